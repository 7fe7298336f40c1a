// Barcodes in camera frames: small modules on a turned, tilted page are read from the
// straightened page, and hostile frames end quickly with nothing read.

#include "SynthCodes.h"
#include "SyntheticCodes.h"
#include "barcode/Barcode.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <set>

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

// EAN-13 symbols of small, blurred modules: the blurred bars at a symbol's end can be scanned
// as other digits that still meet the check digit (frame 124 was read as 0022100004870 by a
// single pass). Such a reading is not reported; the others are still read.
TEST(ReadBarcodes, BlurredEanSymbolsGiveNoWrongDigits) {
    int withCode = 0, read = 0;
    for (int i = 118; i < 126; ++i) {
        const tsl::synth::CodeFrame c = tsl::synth::MakeCodeFrame(90102, i, {2592, 1944}, "EAN-13");
        if (c.type.empty()) {
            continue;
        }
        SCOPED_TRACE(c.describe);
        tsl::BarcodeResults results;
        ASSERT_TRUE(tsl::ReadBarcodes(c.frame.image, results, false));
        for (const auto& r : results) {
            EXPECT_EQ(r.format + " " + r.text, c.type + " " + c.text) << "false read";
        }
        ++withCode;
        read += !results.empty();
    }
    EXPECT_GE(read * 10, withCode * 7) << read << " of " << withCode;
}

// A blurred code's bars must not come out as a one- or two-character Code 128.
TEST(ReadBarcodes, BlurredBarsGiveNoShortCode128) {
    const tsl::synth::CodeFrame c = tsl::synth::MakeCodeFrame(606217, 136, {2592, 1944});
    ASSERT_FALSE(c.type.empty());
    SCOPED_TRACE(c.describe);
    tsl::BarcodeResults results;
    ASSERT_TRUE(tsl::ReadBarcodes(c.frame.image, results, false));
    for (const auto& r : results) {
        EXPECT_EQ(r.format + " " + r.text, c.type + " " + c.text) << "false read";
    }
}

// Linear codes of 1.5 to 1.9 pixels a module under blur and keystone, whose places the passes
// on the whole place did not read: each is read, as its own text and nothing else.
TEST(ReadBarcodes, SmallBlurredLinearCodesAreReadAcrossTheirBars) {
    const struct {
        uint64_t seed;
        int index;
    } frames[] = {{182001, 29}, {182001, 40}, {182001, 110}};
    for (const auto& f : frames) {
        const tsl::synth::CodeFrame c = tsl::synth::MakeCodeFrame(f.seed, f.index, {2592, 1944});
        ASSERT_FALSE(c.type.empty());
        SCOPED_TRACE(c.describe);
        tsl::BarcodeResults results;
        ASSERT_TRUE(tsl::ReadBarcodes(c.frame.image, results, false));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].format + " " + results[0].text, c.type + " " + c.text);
    }
}

// Only the places of a camera frame that look like a code are decoded: codes of large modules
// and codes turned on a desk where no page is found must still be found and read.
TEST(ReadBarcodes, LargeAndTurnedCodesInAFrameWithoutAPage) {
    using F = ZXing::BarcodeFormat;
    const struct {
        F format;
        const char* text;
        int module;   // frame pixels a module
        double angle; // degrees
    } cases[] = {
        {F::QRCode, "https://example.org/a/b/c", 3, 30},
        {F::QRCode, "https://example.org/a/b/c", 15, 0},
        {F::Code128, "INV-2026-000417", 3, 30},
        {F::Code128, "INV-2026-000417", 9, 0},
        {F::EAN13, "4006381333931", 6, 30},
        {F::EAN13, "4006381333931", 15, 0},
        {F::PDF417, "REF 0123456789ABCDEF", 6, 0},
        {F::PDF417, "REF 0123456789ABCDEF", 3, 30},
    };
    const cv::Size frame(2592, 1944);
    const cv::Scalar paper(235, 240, 245);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " module " + std::to_string(c.module) + " angle " +
                     std::to_string(c.angle));
        // Large modules: drawn small and enlarged, so a linear code keeps its height in step.
        const int k = c.module > 6 ? c.module / 3 : 1;
        cv::Mat image = tsl::test::MakeCleanCodePage(c.format, c.text, c.module / k,
                                                     cv::Scalar::all(20), paper, frame / k);
        cv::resize(image, image, frame, 0, 0, cv::INTER_LINEAR);
        const cv::Mat turn = cv::getRotationMatrix2D(
            cv::Point2f(frame.width / 2.0f, frame.height / 2.0f), c.angle, 1);
        cv::warpAffine(image, image, turn, frame, cv::INTER_LINEAR, cv::BORDER_CONSTANT, paper);
        cv::GaussianBlur(image, image, cv::Size(), 0.8);
        tsl::BarcodeResults results;
        ASSERT_TRUE(tsl::ReadBarcodes(image, results, false));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results.front().text, c.text);
    }
}

// Once a code is read the dearer tries stop, but every code the first pass reads is reported:
// two codes side by side on one desk, one of them turned.
TEST(ReadBarcodes, EveryCodeOfAFrameIsReported) {
    using F = ZXing::BarcodeFormat;
    const cv::Scalar paper(235, 240, 245);
    cv::Mat frame(1944, 2592, CV_8UC3, paper);
    const cv::Mat left = tsl::test::MakeCleanCodePage(F::Code128, "LEFT-0042", 4,
                                                      cv::Scalar::all(20), paper, {1000, 900});
    cv::Mat right = tsl::test::MakeCleanCodePage(F::QRCode, "right side", 6, cv::Scalar::all(20),
                                                 paper, {1000, 900});
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(500, 450), 20, 1);
    cv::warpAffine(right, right, turn, right.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, paper);
    left.copyTo(frame(cv::Rect(200, 500, 1000, 900)));
    right.copyTo(frame(cv::Rect(1400, 500, 1000, 900)));
    cv::GaussianBlur(frame, frame, cv::Size(), 0.8);
    tsl::BarcodeResults results;
    ASSERT_TRUE(tsl::ReadBarcodes(frame, results, false));
    std::set<std::string> texts;
    for (const auto& r : results) {
        texts.insert(r.text);
    }
    EXPECT_EQ(texts, (std::set<std::string>{"LEFT-0042", "right side"}));
}

// QR codes of modules under 2.5 frame pixels blur away on the reduced pictures the search for
// code places measures: they lie among lines of print on a page, turned, slightly defocused.
TEST(ReadBarcodes, SmallQrCodesAmongPrint) {
    const std::string text = "https://files.example.net/q7rk2m9x";
    const cv::Mat modules = tsl::test::detail::Modules(ZXing::BarcodeFormat::QRCode, text);
    const struct {
        double module; // frame pixels a module
        double angle;  // degrees
    } cases[] = {{2.0, 0}, {2.0, 35}, {2.2, 10}, {2.2, 45}, {1.8, 20}};
    const cv::Size size(2592, 1944);
    for (const auto& c : cases) {
        SCOPED_TRACE("module " + std::to_string(c.module) + " angle " + std::to_string(c.angle));
        cv::Mat frame(size, CV_8UC3, cv::Scalar(70, 80, 90)); // the desk
        const cv::Rect page(500, 350, 1600, 1250);
        frame(page).setTo(cv::Scalar(228, 232, 236));
        const char* words[] = {"Invoice",  "2026-0815", "total",   "1234.50", "paid",     "by",
                               "transfer", "to",        "account", "77",      "Shanghai", "order"};
        int w = 0;
        for (int y = page.y + 60; y < page.br().y - 40; y += 34) {
            std::string line;
            for (int k = 0; k < 9; ++k) {
                line += std::string(words[w % 12]) + (w % 5 == 0 ? "  " : " ");
                ++w;
            }
            cv::putText(frame, line, cv::Point(page.x + 40 + (w % 7) * 9, y),
                        cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar::all(40), 2);
        }
        cv::Mat code;
        cv::resize(modules, code,
                   cv::Size(cvRound(modules.cols * c.module), cvRound(modules.rows * c.module)), 0,
                   0, cv::INTER_AREA);
        code = 40 + code * (190.0 / 255);
        cv::cvtColor(code, code, cv::COLOR_GRAY2BGR);
        code.copyTo(frame(cv::Rect(cv::Point(page.x + 900, page.y + 500), code.size())));
        const cv::Mat turn =
            cv::getRotationMatrix2D(cv::Point2f(size.width / 2.0f, size.height / 2.0f), c.angle, 1);
        cv::warpAffine(frame, frame, turn, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::GaussianBlur(frame, frame, cv::Size(), 0.7);
        cv::Mat noise(size, CV_16SC3);
        cv::theRNG().state = 17;
        cv::randn(noise, 0, 3);
        frame.convertTo(frame, CV_16SC3);
        frame += noise;
        frame.convertTo(frame, CV_8UC3);
        tsl::BarcodeResults results;
        ASSERT_TRUE(tsl::ReadBarcodes(frame, results, false));
        EXPECT_EQ(results.size(), 1u);
        if (results.empty()) {
            continue;
        }
        EXPECT_EQ(results.front().format, "QR-Code");
        EXPECT_EQ(results.front().text, text);
    }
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
