// Barcodes in camera frames: small modules on a turned, tilted page are read from the
// straightened page, and hostile frames end quickly with nothing read.

#include "SynthCodes.h"
#include "barcode/Barcode.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>

namespace {

TEST(ReadBarcodes, SmallModulesOnATiltedPageInACameraFrame) {
    int withCode = 0, read = 0;
    for (int i = 0; i < 16; ++i) {
        const tsl::synth::CodeFrame c = tsl::synth::MakeCodeFrame(4711, i, {1600, 1200});
        if (c.describe == "skipped") {
            continue;
        }
        SCOPED_TRACE(c.describe);
        tsl::BarcodeResults results;
        ASSERT_TRUE(tsl::ReadBarcodes(c.frame.image, results, false));
        for (const auto& r : results) {
            EXPECT_EQ(r.text, c.text) << "false read";
            EXPECT_EQ(r.format, c.type);
        }
        if (!c.type.empty()) {
            ++withCode;
            read += !results.empty() && results.front().text == c.text;
        }
    }
    std::printf("small-module codes in camera frames: %d of %d read\n", read, withCode);
    EXPECT_GE(read * 10, withCode * 7);
}

TEST(ReadBarcodes, HostileFramesEndQuicklyWithNothingRead) {
    cv::Mat noise(1944, 2592, CV_8UC3);
    cv::theRNG().state = 9;
    cv::randu(noise, 0, 256);
    const struct {
        const char* what;
        cv::Mat image;
        bool scans; // a scan runs (true) or the image is refused (false)
    } cases[] = {
        {"uniform 5 MP", cv::Mat(1944, 2592, CV_8UC3, cv::Scalar(128, 128, 128)), true},
        {"pure noise 5 MP", noise, true},
        {"1 px high", cv::Mat(1, 4000, CV_8UC3, cv::Scalar(200, 10, 10)), true},
        {"30000 px wide", cv::Mat(40, 30000, CV_8UC1, cv::Scalar(90)), true},
        {"16-bit", cv::Mat(600, 800, CV_16UC3, cv::Scalar::all(40000)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        tsl::BarcodeResults results{{"stale", "entry"}};
        EXPECT_EQ(tsl::ReadBarcodes(c.image, results, false), c.scans);
        EXPECT_TRUE(results.empty());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // About a second for 5 MP of noise on an idle machine; the bound only catches a
        // search that runs away, also on a machine busy with other builds.
        EXPECT_LT(seconds, 30.0);
    }
}

} // namespace
