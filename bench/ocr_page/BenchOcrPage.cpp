// Page recognition on generated pages: character error rate and time per page, clean pages and
// camera-like pages (cropped by the processing chain first), with Tesseract (chi_sim) run on the
// very same page images in the same run as the comparison baseline.
//
// Environment:
//   TSL_OCR_TEMPLATE   template file (default: OCR_RLDA_LN_Gra.tpl beside the program)
//   TSL_OCR_PAGES      pages per set (default 6)
//   TSL_OCR_SAVE_DIR   keep the page images, truths and both recognisers' texts there
//
// Both texts are compared with white space removed; full-width digits and letters count as their
// ASCII forms, and ASCII , ; : ? ! ( ) as the full-width marks, for both recognisers alike.

#include "PageGenerator.h"
#include "capture/CaptureJob.h"
#include "ocr/DocOCR.h"
#include "ocr/OCREngine.h"
#include "ocr/OcrJob.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tsl;
using Clock = std::chrono::steady_clock;

namespace {

struct EvalPage {
    cv::Mat image; // what both recognisers see
    std::string truth;
    std::string file; // the same image as a PNG file, for Tesseract
    std::string label;
};

std::string Normalise(const std::string& text) {
    std::string out = FoldFullWidthAlnum(text);
    static const std::map<char, std::string> marks{
        {',', "，"}, {';', "；"}, {':', "："}, {'?', "？"}, {'!', "！"}, {'(', "（"}, {')', "）"}};
    std::string result;
    for (char c : out) {
        auto it = marks.find(c);
        if (it != marks.end()) {
            result += it->second;
        } else {
            result += c;
        }
    }
    return result;
}

int PagesPerSet() {
    const char* v = std::getenv("TSL_OCR_PAGES");
    const int n = v ? std::atoi(v) : 6;
    return n > 0 ? n : 6;
}

std::string WorkDir() {
    if (const char* keep = std::getenv("TSL_OCR_SAVE_DIR")) {
        fs::create_directories(keep);
        return keep;
    }
    static const std::string dir = [] {
        std::string d =
            (fs::temp_directory_path() / ("bench_ocr_page_" + std::to_string(getpid()))).string();
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string TemplatePath() {
    if (const char* t = std::getenv("TSL_OCR_TEMPLATE")) {
        return t;
    }
    const std::string beside = std::string(TSL_BIN_DIR) + "/" + kTemplateFileName;
    if (fs::exists(beside)) {
        return beside;
    }
    return DefaultTemplatePath();
}

// Clean pages (seeds 100…) and camera-like pages (seeds 200…): fonts cycle through the usual
// faces with the held-out face first, sizes through 10-16 pt. Technical prose (kind 1) comes
// from the evaluation half of the manual pages, clean seeds 300…, camera seeds 400….
const std::vector<EvalPage>& Pages(bool camera, int kind = 0) {
    static std::map<std::pair<bool, int>, std::vector<EvalPage>> cache;
    auto it = cache.find({camera, kind});
    if (it != cache.end()) {
        return it->second;
    }
    std::vector<EvalPage>& pages = cache[{camera, kind}];
    pagegen::CTextCorpus corpus;
    if (!(kind == 1 ? pagegen::LoadTechProse(corpus, pagegen::TextHalf::Evaluation)
                    : corpus.Load())) {
        return pages;
    }
    std::vector<pagegen::FontChoice> fonts;
    for (const auto& family : pagegen::DefaultFamilies()) {
        pagegen::FontChoice f;
        if (pagegen::FindFont(family, f)) {
            fonts.push_back(f);
        }
    }
    if (fonts.empty()) {
        return pages;
    }
    CSystemParams settings;
    settings.cropMode = tsl::CropMode::Automatic;
    const CSystemParams recognition = MakeRecognitionSettings(settings, nullptr);
    const int n = PagesPerSet();
    for (int k = 0; k < n; ++k) {
        pagegen::PageOptions options;
        options.seed =
            (camera ? 200u : 100u) + 200u * static_cast<uint32_t>(kind) + static_cast<uint32_t>(k);
        options.font = fonts[static_cast<size_t>(k) % fonts.size()];
        options.pointSize = 10.0 + (k * 3) % 7;
        options.maxCharacters = 500;
        pagegen::GeneratedPage generated;
        if (!pagegen::RenderPage(corpus.Take(options.maxCharacters, options.seed), options,
                                 generated)) {
            continue;
        }
        EvalPage page;
        page.truth = generated.truth;
        char label[128];
        std::snprintf(label, sizeof label, "%s%s_%02d", kind == 1 ? "tech_" : "",
                      camera ? "camera" : "clean", k);
        page.label = label;
        if (camera) {
            const pagegen::CameraShot shot = pagegen::PhotographPage(generated.page, options.seed);
            page.image = ProcessForRecognition(recognition, shot.frame);
            if (page.image.empty()) {
                std::cerr << "bench_ocr_page: the processing chain found no page in " << label
                          << "\n";
                continue;
            }
            cv::imwrite(WorkDir() + "/" + label + "_frame.jpg", shot.frame);
        } else {
            page.image = generated.page;
        }
        page.file = WorkDir() + "/" + label + ".png";
        cv::imwrite(page.file, page.image);
        std::ofstream(WorkDir() + "/" + label + ".truth.txt", std::ios::binary) << page.truth;
        std::cerr << "bench_ocr_page: " << label << " " << options.font.family << " "
                  << options.pointSize << " pt, " << page.image.cols << "x" << page.image.rows
                  << "\n";
        pages.push_back(std::move(page));
    }
    return pages;
}

// Processor seconds used so far by this process (self) or by its ended children.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Report(benchmark::State& state, size_t errors, size_t length, double seconds, size_t pages,
            double cpuSeconds) {
    state.counters["CER_%"] = length ? 100.0 * static_cast<double>(errors) / length : 100.0;
    state.counters["s_per_page"] = pages ? seconds / pages : 0.0;
    state.counters["cpu_s_per_page"] = pages ? cpuSeconds / pages : 0.0;
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["chars"] = static_cast<double>(length);
}

void SaveText(const EvalPage& page, const char* who, const std::string& text) {
    if (std::getenv("TSL_OCR_SAVE_DIR")) {
        std::ofstream(WorkDir() + "/" + page.label + "." + who + ".txt", std::ios::binary) << text;
    }
}

void BM_Tessalune(benchmark::State& state) {
    const bool camera = state.range(0) != 0;
    const std::vector<EvalPage>& pages = Pages(camera, static_cast<int>(state.range(1)));
    const std::string tpl = TemplatePath();
    if (pages.empty() || tpl.empty()) {
        state.SkipWithError("no pages or no recognition template");
        return;
    }
    size_t errors = 0, length = 0;
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        errors = length = 0;
        seconds = 0;
        cpu = 0;
        for (const EvalPage& page : pages) {
            // One job per page, as in the program: load the template, recognise.
            const auto t0 = Clock::now();
            const double c0 = CpuSeconds(RUSAGE_SELF);
            CDocOCR ocr;
            if (!ocr.LoadTemplate(tpl)) {
                state.SkipWithError("the template does not load");
                return;
            }
            std::string text;
            ocr.RecognizePage(page.image, text, {}, false);
            seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            cpu += CpuSeconds(RUSAGE_SELF) - c0;
            size_t e = 0, n = 0;
            pagegen::CharacterErrorRate(Normalise(text), Normalise(page.truth), &e, &n);
            errors += e;
            length += n;
            SaveText(page, "tessalune", text);
        }
    }
    Report(state, errors, length, seconds, pages.size(), cpu);
}

bool HaveTesseract() {
    return std::system("tesseract --list-langs 2>/dev/null | grep -qx chi_sim") == 0;
}

void BM_Tesseract(benchmark::State& state) {
    const bool camera = state.range(0) != 0;
    const std::vector<EvalPage>& pages = Pages(camera, static_cast<int>(state.range(1)));
    if (pages.empty() || !HaveTesseract()) {
        state.SkipWithError("tesseract with chi_sim is not installed (bench/ocr_page/setup.sh)");
        return;
    }
    size_t errors = 0, length = 0;
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        errors = length = 0;
        seconds = 0;
        cpu = 0;
        for (const EvalPage& page : pages) {
            const std::string cmd = "OMP_THREAD_LIMIT=1 tesseract '" + page.file +
                                    "' stdout -l chi_sim --dpi 300 2>/dev/null";
            const auto t0 = Clock::now();
            const double c0 = CpuSeconds(RUSAGE_CHILDREN);
            std::string text;
            if (FILE* f = popen(cmd.c_str(), "r")) {
                char buf[4096];
                size_t got;
                while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
                    text.append(buf, got);
                }
                pclose(f);
            }
            seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            cpu += CpuSeconds(RUSAGE_CHILDREN) - c0;
            size_t e = 0, n = 0;
            pagegen::CharacterErrorRate(Normalise(text), Normalise(page.truth), &e, &n);
            errors += e;
            length += n;
            SaveText(page, "tesseract", text);
        }
    }
    Report(state, errors, length, seconds, pages.size(), cpu);
}

} // namespace

// Arguments: camera (0 clean, 1 photographed), kind (0 prose, 1 technical prose).
BENCHMARK(BM_Tessalune)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"camera", "kind"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Tesseract)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"camera", "kind"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
