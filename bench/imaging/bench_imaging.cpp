// Imaging benchmarks on one core: the page finder run on every preview frame, and whole
// captures (colour: automatic crop, paper-white normalisation, JPEG q80 write; black-and-white:
// automatic crop, binarisation, speck removal, border clean-up, G4 write) against the time of
// only writing the same frame as a JPEG.

#include "SynthFrames.h"
#include "capture/ProcessingChain.h"
#include "imaging/DocumentDetect.h"
#include "imaging/Enhance.h"
#include "imaging/MultiDocument.h"
#include "output/ImageWriter.h"
#include "settings/SystemParams.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Built once, on the first call, and handed out by reference to every benchmark that reads it, so
// making the 2592 x 1944 single page on a wooden desk is never part of a timed loop.
const cv::Mat& Frame() {
    static const cv::Mat frame = [] {
        tsl::synth::FrameSpec setup;
        setup.scene = tsl::synth::Scene::SinglePage;
        setup.desk = tsl::synth::Desk::Wood;
        setup.size = {2592, 1944};
        return tsl::synth::MakeFrame(setup, 3).image;
    }();
    return frame;
}

// The directory is made once by mkdtemp, with plain /tmp if that fails. The counter then gives
// each call its own name: the first call yields "<dir>/f0", the next "<dir>/f1", so no write lands
// on a file still held by an earlier one.
std::string TempBase() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/bench_imaging_XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    static int n = 0;
    return dir + "/f" + std::to_string(n++);
}

// Each written file is deleted straight after its write, so long runs do not fill the temporary
// directory; an empty path is skipped.
void Remove(const std::string& path) {
    if (!path.empty()) {
        std::remove(path.c_str());
    }
}

void BM_FindDocumentRect(benchmark::State& state) {
    // OpenCV is held to one thread here and in every benchmark below, so the figures are for one
    // core, as the header states.
    cv::setNumThreads(1);
    const cv::Mat& f = Frame();
    for (auto _ : state) {
        cv::RotatedRect r;
        tsl::Contour outline;
        benchmark::DoNotOptimize(tsl::FindDocumentRect(f, tsl::DetectionParams{}, r, outline));
    }
}

// Several cards on a wooden desk, 2592 x 1944: the several-documents finder of the live outline
// and the chain.
void BM_FindDocumentRects(benchmark::State& state) {
    cv::setNumThreads(1);
    // Four cards are made once, like the single page, and kept for every run of this benchmark.
    static const cv::Mat cards = [] {
        tsl::synth::FrameSpec setup;
        setup.scene = tsl::synth::Scene::SeveralCards;
        setup.desk = tsl::synth::Desk::Wood;
        setup.size = {2592, 1944};
        setup.documentCount = 4;
        return tsl::synth::MakeFrame(setup, 3).image;
    }();
    for (auto _ : state) {
        std::vector<cv::RotatedRect> rects;
        benchmark::DoNotOptimize(tsl::FindDocumentRects(cards, tsl::DetectionParams{}, rects));
    }
}

// The baseline: the same frame written with the same 300, 300, 80 arguments as the colour capture,
// so the gap between the two is the cost of the processing chain.
void BM_JpegWriteOnly(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat& f = Frame();
    for (auto _ : state) {
        Remove(tsl::WriteJpeg(f, TempBase(), 300, 300, 80));
    }
}

void BM_ColourCapture(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat& f = Frame();
    tsl::CSystemParams settings;
    settings.cropMode = tsl::CropMode::Automatic;
    settings.colorMode = tsl::ColorMode::Colour;
    for (auto _ : state) {
        tsl::ImageList list;
        // Only the first image the chain puts in the list is written, mirroring the single JPEG
        // write of the baseline.
        tsl::ProcessFrame(settings, f, list);
        Remove(tsl::WriteJpeg(list.front(), TempBase(), 300, 300, 80));
    }
}

void BM_BlackWhiteCapture(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat& f = Frame();
    tsl::CSystemParams settings;
    settings.cropMode = tsl::CropMode::Automatic;
    settings.colorMode = tsl::ColorMode::BlackWhite;
    settings.noiseSize = 1;
    for (auto _ : state) {
        tsl::ImageList list;
        tsl::ProcessFrame(settings, f, list);
        // The black-and-white result goes through the bilevel TIFF writer instead of JPEG; its
        // file is removed like the others.
        Remove(tsl::WriteBilevelTiff(list.front(), TempBase(), 300, 300));
    }
}

void BM_BinariseDocument(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat& f = Frame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tsl::BinariseDocument(f, 21, 301, 0.4));
    }
}

void BM_RemoveShadow(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat& f = Frame();
    tsl::CImageProcess p;
    for (auto _ : state) {
        // A new empty output each iteration, so no buffer from an earlier call is carried over
        // into the next.
        cv::Mat out;
        p.RemoveShadow(f, out, 50);
        benchmark::DoNotOptimize(out.data);
    }
}

} // namespace

// Five repetitions with only the aggregates reported give mean, median and spread instead of five
// separate lines.
BENCHMARK(BM_FindDocumentRect)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_FindDocumentRects)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_JpegWriteOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_ColourCapture)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_BlackWhiteCapture)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
// These two run once each, without the repeated aggregates of the benchmarks above.
BENCHMARK(BM_BinariseDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveShadow)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
