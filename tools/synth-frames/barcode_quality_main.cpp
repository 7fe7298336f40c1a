// tessalune-barcode-quality [COUNT] [SEED] [-v] [EAN-13]: camera frames of pages with one
// small-module barcode each (every eighth without), read by ReadBarcodes and by zxing-cpp alone on
// the same frames; read rates, false reads, per type, and the time of ReadBarcodes per frame.

#include "SynthCodes.h"
#include "barcode/Barcode.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::set<std::string> ZxingAlone(const cv::Mat& bgr) {
    std::set<std::string> out;
    const ZXing::ImageView view(bgr.data, bgr.cols, bgr.rows, ZXing::ImageFormat::BGR,
                                static_cast<int>(bgr.step[0]));
    // The single-symbol call with the library's default hints.
    const ZXing::Result r = ZXing::ReadBarcode(view, ZXing::DecodeHints{});
    if (r.isValid()) {
        out.insert(r.text());
    }
    return out;
}

double ThreadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 80;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5;
    bool verbose = false;
    std::string only; // "EAN-13": every code an EAN-13 symbol
    for (int k = 3; k < argc; ++k) {
        if (std::strcmp(argv[k], "-v") == 0) {
            verbose = true;
        } else {
            only = argv[k];
        }
    }
    cv::setNumThreads(1);
    int withCode = 0, ours = 0, oursFalse = 0, zx = 0, zxFalse = 0;
    std::map<std::string, std::array<int, 3>> byType; // frames, ours, zxing
    std::vector<double> timeWith, timeWithout;
    for (int i = 0; i < count; ++i) {
        const tsl::synth::CodeFrame c = tsl::synth::MakeCodeFrame(seed, i, {2592, 1944}, only);
        if (c.describe == "skipped") {
            continue;
        }
        const cv::Mat& image = c.frame.image;
        tsl::BarcodeResults results;
        // Processor time of this thread: on a machine shared with other builds the wall time
        // says more about the others than about the reader.
        const double t0 = ThreadMilliseconds();
        tsl::ReadBarcodes(image, results, false);
        const double ms = ThreadMilliseconds() - t0;
        (c.type.empty() ? timeWithout : timeWith).push_back(ms);
        bool read = false;
        for (const auto& r : results) {
            if (r.text == c.text && r.format == c.type) {
                read = true;
            } else {
                ++oursFalse;
                std::printf("false read on %s: %s %s\n", c.describe.c_str(), r.format.c_str(),
                            r.text.c_str());
            }
        }
        const std::set<std::string> z = ZxingAlone(image);
        const bool zread = !c.text.empty() && z.count(c.text) != 0;
        zxFalse += static_cast<int>(z.size()) - (zread ? 1 : 0);
        if (!c.type.empty()) {
            ++withCode;
            ours += read;
            zx += zread;
            auto& row = byType[c.type];
            row[0]++;
            row[1] += read;
            row[2] += zread;
            if (verbose && !read) {
                std::printf("  missed %s (%.0f ms)%s\n", c.describe.c_str(), ms,
                            zread ? " (zxing alone read it)" : "");
            }
        }
    }
    std::printf("camera frames with a code: %d (seed %llu)\n", withCode,
                static_cast<unsigned long long>(seed));
    std::printf("  ReadBarcodes   %3d read (%.1f%%), %d false\n", ours,
                withCode ? 100.0 * ours / withCode : 0.0, oursFalse);
    std::printf("  zxing alone    %3d read (%.1f%%), %d false\n", zx,
                withCode ? 100.0 * zx / withCode : 0.0, zxFalse);
    for (const auto& [type, row] : byType) {
        std::printf("    %-9s %3d: %3d / %3d\n", type.c_str(), row[0], row[1], row[2]);
    }
    std::printf(
        "  ReadBarcodes processor time: with a code median %.0f ms, max %.0f ms; without median "
        "%.0f ms, max %.0f ms\n",
        Median(timeWith),
        timeWith.empty() ? 0 : *std::max_element(timeWith.begin(), timeWith.end()),
        Median(timeWithout),
        timeWithout.empty() ? 0 : *std::max_element(timeWithout.begin(), timeWithout.end()));
    return 0;
}
