// Output benchmarks: a PDF of ten camera-size JPEG pages against copying the same bytes once,
// and barcode reading of a camera-size page pass by pass.

#include "barcode/Barcode.h"
#ifdef TSL_HAVE_SYNTH_CODES
#include "SynthCodes.h"
#endif
#include "core/AtomicFile.h"
#include "output/PdfWriter.h"

#include "SyntheticCodes.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 10;
// 2592 x 1944 is 5,038,848 pixels, about a 5 MP camera frame; every page and barcode test image
// here uses this size.
constexpr int kWidth = 2592;
constexpr int kHeight = 1944;

// A camera-like page: paper with text lines, a photo-like gradient and sensor noise.
cv::Mat CameraPage(int seed) {
    // The paper colour (225, 230, 235) is also the background handed to MakeCleanCodePage below,
    // so the pasted code blends into the page.
    cv::Mat page(kHeight, kWidth, CV_8UC3, cv::Scalar(225, 230, 235));
    cv::RNG rng(seed);
    for (int y = 120; y < kHeight - 120; y += 46) {
        // The step (120 to 260) and the box width (60 to 220) are drawn separately, so
        // neighbouring boxes may overlap; x stops before kWidth - 300, so a box ends at most at
        // 2292 + 220 = 2512, inside the page.
        for (int x = 150; x < kWidth - 300; x += rng.uniform(120, 260)) {
            cv::rectangle(page, cv::Rect(x, y, rng.uniform(60, 220), 22),
                          cv::Scalar::all(rng.uniform(20, 90)), cv::FILLED);
        }
    }
    cv::Mat noise(page.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    // Adding an 8-bit noise image saturates at 255, so bright paper can clip where noise is added.
    page += noise;
    return page;
}

// Built on the first call to Pages(), which every benchmark makes before its timed loop, so JPEG
// encoding of the ten pages is never timed; the destructor deletes the whole folder at program
// exit.
struct PageFiles {
    PageFiles() {
        // The process id in the folder name keeps concurrent runs from sharing or deleting each
        // other's files.
        folder = (fs::temp_directory_path() / ("tsl-bench-outputs-" + std::to_string(getpid())))
                     .string();
        fs::create_directories(folder);
        for (int i = 0; i < kPages; ++i) {
            files.push_back(folder + "/page" + std::to_string(i) + ".jpg");
            cv::imwrite(files.back(), CameraPage(i), {cv::IMWRITE_JPEG_QUALITY, 80});
        }
    }
    ~PageFiles() { fs::remove_all(folder); }
    std::string folder;
    std::vector<std::string> files;
};

PageFiles& Pages() {
    static PageFiles pages;
    return pages;
}

void BM_WritePdfPages(benchmark::State& state) {
    auto& pages = Pages();
    const std::string out = pages.folder + "/out.pdf";
    for (auto _ : state) {
        tsl::PdfWriter writer;
        writer.SetOutputName(out);
        // Stopping at the first failure keeps later iterations from timing a writer that already
        // failed.
        if (!writer.WritePdfPages(pages.files)) {
            state.SkipWithError("WritePdfPages failed");
            break;
        }
        // Deleting the PDF with timing paused means only the writing is measured, and each
        // iteration starts without an existing output file.
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WritePdfPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes read from disk and written out once, through the same safe file writer
// (temporary file, sync, move into place).
void BM_ReadAndWriteOnce(benchmark::State& state) {
    auto& pages = Pages();
    const std::string out = pages.folder + "/copy.bin";
    // Reading the JPEGs happens inside the timed loop, so this baseline counts reading plus one
    // write of the same bytes.
    for (auto _ : state) {
        tsl::CAtomicFile file(out);
        file.Open();
        for (const auto& path : pages.files) {
            // The buffer is sized from the file on disk; a failed open leaves got at 0, which the
            // check below reports as an error.
            std::vector<char> bytes(fs::file_size(path));
            FILE* in = std::fopen(path.c_str(), "rb");
            const size_t got = in != nullptr ? std::fread(bytes.data(), 1, bytes.size(), in) : 0;
            if (in != nullptr) {
                std::fclose(in);
            }
            if (got != bytes.size() ||
                ::write(file.Fd(), bytes.data(), got) != static_cast<ssize_t>(got)) {
                state.SkipWithError("read or write failed");
            }
        }
        // Commit is the step that syncs and moves the temporary file into place, so it must stay
        // inside the timed region to match the PDF writer's disk work.
        file.Commit();
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadAndWriteOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// Barcode pages: one with a code the first pass reads, one without any code (every pass runs).
const cv::Mat& CodePage(bool withCode) {
    // Built once on first use; the 600 x 200 code is copied at (1800, 100), which fits inside the
    // 2592 x 1944 page.
    static const cv::Mat with = [] {
        cv::Mat page = CameraPage(99);
        const cv::Mat code = tsl::test::MakeCleanCodePage(
            ZXing::BarcodeFormat::Code128, "INV-2026-000417", 3, cv::Scalar::all(30),
            cv::Scalar(225, 230, 235), cv::Size(600, 200));
        code.copyTo(page(cv::Rect(1800, 100, 600, 200)));
        return page;
    }();
    // Seed 98 differs from the page seeds 0 to 9 and from 99, so this page shares no layout with
    // the others.
    static const cv::Mat without = CameraPage(98);
    return withCode ? with : without;
}

void ReadWith(benchmark::State& state, bool withCode, tsl::BarcodeReadOptions options) {
    const cv::Mat& page = CodePage(withCode);
    tsl::BarcodeResults results;
    for (auto _ : state) {
        // The same results object is reused every iteration, so the symbols counter reports the
        // count from the last call.
        tsl::ReadBarcodes(page, results, false, options);
        benchmark::DoNotOptimize(results);
    }
    state.counters["symbols"] = static_cast<double>(results.size());
}

void BM_ReadBarcodes_CodeFoundInFirstPass(benchmark::State& state) {
    ReadWith(state, true, {});
}
void BM_ReadBarcodes_NoCode_AllPasses(benchmark::State& state) {
    ReadWith(state, false, {});
}
void BM_ReadBarcodes_NoCode_ThresholdPassOnly(benchmark::State& state) {
    // The three flags follow the field order of BarcodeReadOptions; each of these three benchmarks
    // turns exactly one on.
    ReadWith(state, false, {true, false, false});
}
void BM_ReadBarcodes_NoCode_GreyPassOnly(benchmark::State& state) {
    ReadWith(state, false, {false, true, false});
}
void BM_ReadBarcodes_NoCode_ZxingPassOnly(benchmark::State& state) {
    ReadWith(state, false, {false, false, true});
}
BENCHMARK(BM_ReadBarcodes_CodeFoundInFirstPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBarcodes_NoCode_AllPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBarcodes_NoCode_ThresholdPassOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBarcodes_NoCode_GreyPassOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBarcodes_NoCode_ZxingPassOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TSL_HAVE_SYNTH_CODES
// 5 MP camera frames of a turned, tilted page: one with a small-module code, one without.
const cv::Mat& CameraFrame(bool withCode) {
    static const cv::Mat with = tsl::synth::MakeCodeFrame(2718, 1).frame.image;
    static const cv::Mat without = tsl::synth::MakeCodeFrame(2718, 7).frame.image;
    return withCode ? with : without;
}

void ReadCameraFrame(benchmark::State& state, bool withCode) {
    // One OpenCV thread keeps the frame timings free of thread scheduling.
    cv::setNumThreads(1);
    const cv::Mat& frame = CameraFrame(withCode);
    tsl::BarcodeResults results;
    for (auto _ : state) {
        tsl::ReadBarcodes(frame, results, false);
        benchmark::DoNotOptimize(results);
    }
    state.counters["symbols"] = static_cast<double>(results.size());
}
void BM_ReadBarcodes_CameraFrame5MP_WithCode(benchmark::State& state) {
    ReadCameraFrame(state, true);
}
void BM_ReadBarcodes_CameraFrame5MP_NoCode(benchmark::State& state) {
    ReadCameraFrame(state, false);
}
// Five repetitions reported only as aggregates (mean, median, standard deviation) smooth out
// run-to-run spread on the larger frames.
BENCHMARK(BM_ReadBarcodes_CameraFrame5MP_WithCode)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_ReadBarcodes_CameraFrame5MP_NoCode)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
#endif

} // namespace

BENCHMARK_MAIN();
