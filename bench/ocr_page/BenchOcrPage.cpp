// Page recognition on generated pages: character error rate and time per page, clean pages and
// camera-like pages (cropped by the processing chain first), with Tesseract (chi_sim) run on the
// very same page images in the same run as the comparison baseline.
//
// Environment:
//   TSL_OCR_TEMPLATE   template file (default: OCR_RLDA_LN_Gra.tpl beside the program)
//   TSL_OCR_PAGES      pages per set of prose pages (default 6)
//   TSL_OCR_KIND_PAGES pages per set of each other page kind (default 3)
//   TSL_OCR_KINDS      comma-separated page kinds to run (default: all; see PageKinds.h)
//   TSL_OCR_SEED_BASE  first seed of the other kinds' pages (default 4000, the report set)
//   TSL_OCR_SAVE_DIR   keep the page images, truths and both recognisers' texts there
//   TSL_OCR_HALF       "tuning" makes the pages from the tuning half of the texts, for looking
//                      at errors while tuning; reported figures use the evaluation half (default)
//   TSL_OCR_TECH_TUNING=1  technical prose from the tuning half of the manual pages, clean seeds
//                      500…, camera seeds 600… (for tuning; the report uses the evaluation half)
//
// Both texts are compared with white space removed; full-width digits and letters count as their
// ASCII forms, and ASCII , ; : ? ! ( ) as the full-width marks, for both recognisers alike.

#include "PageKinds.h"
#include "capture/CaptureJob.h"
#include "ocr/DocOCR.h"
#include "ocr/OCREngine.h"
#include "ocr/OcrJob.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sys/resource.h>
#include <tuple>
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

int PagesPerSet(pagegen::PageKind kind) {
    const bool prose = kind == pagegen::PageKind::Prose;
    const char* v = std::getenv(prose ? "TSL_OCR_PAGES" : "TSL_OCR_KIND_PAGES");
    const int n = v ? std::atoi(v) : (prose ? 6 : 3);
    return n > 0 ? n : (prose ? 6 : 3);
}

bool TechTuning() {
    const char* v = std::getenv("TSL_OCR_TECH_TUNING");
    return v && *v && *v != '0';
}

uint32_t SeedBase() {
    const char* v = std::getenv("TSL_OCR_SEED_BASE");
    return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 4000u;
}

pagegen::TextHalf Half() {
    const char* v = std::getenv("TSL_OCR_HALF");
    return v && std::string(v) == "tuning" ? pagegen::TextHalf::Tuning
                                           : pagegen::TextHalf::Evaluation;
}

bool KindWanted(pagegen::PageKind kind) {
    const char* v = std::getenv("TSL_OCR_KINDS");
    if (!v || !*v) {
        return true;
    }
    const std::string list = std::string(",") + v + ",";
    return list.find(std::string(",") + pagegen::KindName(kind) + ",") != std::string::npos;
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

// Prose pages: clean (seeds 100…) and camera-like (seeds 200…). Other kinds: clean seeds
// base + 100·kind + k, camera-like base + 50 + 100·kind + k, base 4000 (TSL_OCR_SEED_BASE; the
// pages looked at while tuning the layout were made with bases 5000, 3000 and 1000, never 4000,
// and from the tuning half of the texts). All kinds read the evaluation half of their texts.
// Fonts cycle through the usual faces with the held-out face first, sizes through 10-16 pt.
// Technical prose (`tech`) comes from the manual pages, clean seeds 300…,
// camera seeds 400…
const std::vector<EvalPage>& Pages(pagegen::PageKind kind, bool camera, bool tech = false) {
    static std::map<std::tuple<int, bool, bool>, std::vector<EvalPage>> cache;
    const std::tuple<int, bool, bool> key(static_cast<int>(kind), camera, tech);
    auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second;
    }
    std::vector<EvalPage>& pages = cache[key];
    pagegen::CTextCorpus corpus;
    const bool tuning = TechTuning();
    const pagegen::TextHalf techHalf = tuning ? pagegen::TextHalf::Tuning : Half();
    if (!(tech ? pagegen::LoadTechProse(corpus, techHalf) : corpus.Load(Half()))) {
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
    const bool prose = kind == pagegen::PageKind::Prose;
    const int n = PagesPerSet(kind);
    for (int k = 0; k < n; ++k) {
        pagegen::PageOptions options;
        options.seed =
            tech    ? (camera ? 400u : 300u) + (tuning ? 200u : 0u) + static_cast<uint32_t>(k)
            : prose ? (camera ? 200u : 100u) + static_cast<uint32_t>(k)
                    : SeedBase() + 100u * static_cast<uint32_t>(kind) + (camera ? 50u : 0u) +
                          static_cast<uint32_t>(k);
        options.font = fonts[static_cast<size_t>(k) % fonts.size()];
        options.pointSize = 10.0 + (k * 3) % 7;
        options.maxCharacters = 500;
        pagegen::GeneratedPage generated;
        if (!pagegen::RenderKind(kind, corpus, options, generated)) {
            continue;
        }
        EvalPage page;
        page.truth = generated.truth;
        char label[128];
        std::snprintf(label, sizeof label, "%s_%s_%02d", tech ? "tech" : pagegen::KindName(kind),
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

void BM_Tessalune(benchmark::State& state, pagegen::PageKind kind, bool camera, bool tech) {
    const std::vector<EvalPage>& pages = Pages(kind, camera, tech);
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

void BM_Tesseract(benchmark::State& state, pagegen::PageKind kind, bool camera, bool tech) {
    const std::vector<EvalPage>& pages = Pages(kind, camera, tech);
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

// Pages that hold no text or are out of the ordinary: the recogniser must come back in bounded
// time with empty or partial text. Reported: seconds, processor seconds and characters read.
cv::Mat BadPage(const std::string& name) {
    std::mt19937 rng(17);
    if (name == "all_rules") {
        cv::Mat page(2480, 1748, CV_8UC3, cv::Scalar::all(255));
        for (int y = 40; y < page.rows; y += 56) {
            cv::line(page, {40, y}, {page.cols - 40, y}, cv::Scalar::all(30), 3);
        }
        for (int x = 40; x < page.cols; x += 170) {
            cv::line(page, {x, 40}, {x, page.rows - 40}, cv::Scalar::all(30), 3);
        }
        return page;
    }
    if (name == "all_picture") {
        // A photograph-like page: soft shapes, texture and edges everywhere.
        return pagegen::PhotographLikePage({1748, 2480}, 17);
    }
    if (name == "all_barcode") {
        cv::Mat page(2480, 1748, CV_8UC3, cv::Scalar::all(255));
        for (int y = 60; y + 200 < page.rows; y += 260) {
            for (int x = 60; x < page.cols - 60;) {
                const int w = 3 * (1 + static_cast<int>(rng() % 3));
                cv::rectangle(page, cv::Rect(x, y, w, 200), cv::Scalar::all(0), cv::FILLED);
                x += w + 3 * (1 + static_cast<int>(rng() % 3));
            }
        }
        return page;
    }
    pagegen::CTextCorpus corpus;
    std::vector<pagegen::FontChoice> fonts;
    pagegen::FontChoice font;
    if (!corpus.Load(pagegen::TextHalf::Evaluation) ||
        !pagegen::FindFont("Noto Sans CJK SC", font)) {
        return {};
    }
    if (name == "receipt_20000px") {
        // Receipts one under the other down a 20,000-pixel roll.
        cv::Mat roll(0, 945, CV_8UC3);
        for (uint32_t k = 0; roll.rows < 20000; ++k) {
            pagegen::PageOptions options;
            options.font = font;
            options.seed = 7000 + k;
            pagegen::GeneratedPage g;
            if (!pagegen::RenderKind(pagegen::PageKind::Receipt, corpus, options, g)) {
                return {};
            }
            roll.push_back(g.page);
        }
        return roll.rowRange(0, 20000).clone();
    }
    if (name == "one_character") {
        pagegen::PageOptions options;
        options.font = font;
        options.maxCharacters = 1;
        options.seed = 7100;
        pagegen::GeneratedPage g;
        return pagegen::RenderKind(pagegen::PageKind::Prose, corpus, options, g) ? g.page
                                                                                 : cv::Mat();
    }
    if (name == "page_40MP") {
        pagegen::PageOptions options;
        options.font = font;
        options.pointSize = 14;
        options.dpi = 1000; // A5 at 1000 dpi: 5827 x 8268, 48 MP cut to 40 MP
        options.pageSize = {5827, 8268};
        options.margin = 500;
        options.maxCharacters = 700;
        options.seed = 7200;
        pagegen::GeneratedPage g;
        if (!pagegen::RenderKind(pagegen::PageKind::Prose, corpus, options, g)) {
            return {};
        }
        return g.page.rowRange(0, 40'000'000 / 5827).clone();
    }
    return {};
}

void BM_BadInput(benchmark::State& state, const std::string& name) {
    const cv::Mat page = BadPage(name);
    const std::string tpl = TemplatePath();
    if (page.empty() || tpl.empty()) {
        state.SkipWithError("no page or no recognition template");
        return;
    }
    std::string text;
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds(RUSAGE_SELF);
        CDocOCR ocr;
        if (!ocr.LoadTemplate(tpl)) {
            state.SkipWithError("the template does not load");
            return;
        }
        ocr.RecognizePage(page, text, {}, false);
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu = CpuSeconds(RUSAGE_SELF) - c0;
    }
    state.counters["s"] = seconds;
    state.counters["cpu_s"] = cpu;
    state.counters["chars_read"] = static_cast<double>(pagegen::ToU32(text).size());
    state.counters["megapixels"] = page.total() / 1e6;
    if (std::getenv("TSL_OCR_SAVE_DIR")) {
        std::ofstream(WorkDir() + "/bad_" + name + ".tessalune.txt", std::ios::binary) << text;
        cv::imwrite(WorkDir() + "/bad_" + name + ".png", page);
    }
}

// Both recognisers on every page kind, clean and camera-like, side by side.
int main(int argc, char** argv) {
    for (pagegen::PageKind kind : pagegen::AllKinds()) {
        // Technical prose (the manual pages) is prose from other texts, measured after prose.
        for (bool tech : {false, true}) {
            if (!KindWanted(kind) || (tech && kind != pagegen::PageKind::Prose)) {
                continue;
            }
            for (bool camera : {false, true}) {
                const std::string set = std::string(tech ? "tech" : pagegen::KindName(kind)) +
                                        (camera ? "/camera" : "/clean");
                benchmark::RegisterBenchmark(("Tessalune/" + set).c_str(), BM_Tessalune, kind,
                                             camera, tech)
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
                benchmark::RegisterBenchmark(("Tesseract/" + set).c_str(), BM_Tesseract, kind,
                                             camera, tech)
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            }
        }
    }
    for (const char* bad : {"all_rules", "all_picture", "all_barcode", "receipt_20000px",
                            "one_character", "page_40MP"}) {
        benchmark::RegisterBenchmark((std::string("BadInput/") + bad).c_str(), BM_BadInput,
                                     std::string(bad))
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
