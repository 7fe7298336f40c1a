// Black-and-white conversion, speck removal, border clean-up, paper white and shadow removal.

#include "imaging/Enhance.h"
#include "imaging/DocumentDetect.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace tsl {
namespace {

TEST(ClearBorderBlack, WhitensBorderAreasUpToFiftyPixels) {
    cv::Mat page(300, 400, CV_8UC1, cv::Scalar(255));
    cv::rectangle(page, cv::Rect(0, 0, 30, 300), cv::Scalar(0), cv::FILLED);    // narrow strip
    cv::rectangle(page, cv::Rect(0, 220, 400, 80), cv::Scalar(0), cv::FILLED);  // wide strip
    cv::rectangle(page, cv::Rect(150, 100, 40, 40), cv::Scalar(0), cv::FILLED); // ink inside
    ASSERT_TRUE(ClearBorderBlack(page));
    EXPECT_EQ(page.at<uchar>(150, 10), 255);  // narrow strip gone
    EXPECT_EQ(page.at<uchar>(280, 200), 255); // wide strip: outer part whitened
    EXPECT_EQ(page.at<uchar>(240, 200), 0);   // ... its inner part (more than 50 in) kept
    EXPECT_EQ(page.at<uchar>(120, 170), 0);   // ink that does not touch the border kept

    cv::Mat empty, colour(10, 10, CV_8UC3);
    EXPECT_FALSE(ClearBorderBlack(empty));
    EXPECT_FALSE(ClearBorderBlack(colour));
    cv::Mat tiny(1, 1, CV_8UC1, cv::Scalar(0));
    EXPECT_TRUE(ClearBorderBlack(tiny));
    EXPECT_EQ(tiny.at<uchar>(0, 0), 255);
}

TEST(RemoveNoise, RemovesSpecksSmallerThanTheSize) {
    cv::Mat page(100, 100, CV_8UC1, cv::Scalar(255));
    cv::rectangle(page, cv::Rect(10, 10, 3, 3), cv::Scalar(0), cv::FILLED); // 9 pixels
    cv::rectangle(page, cv::Rect(50, 50, 5, 2), cv::Scalar(0), cv::FILLED); // 10 pixels
    for (int i = 0; i < 12; ++i) {
        page.at<uchar>(70 + i, 20 + i) = 0; // diagonal chain: one 12-pixel component
    }
    page.at<uchar>(90, 90) = 124; // black: below 125
    page.at<uchar>(92, 92) = 125; // white already
    ASSERT_TRUE(RemoveNoise(page, 10));
    EXPECT_EQ(page.at<uchar>(11, 11), 255);
    EXPECT_EQ(page.at<uchar>(50, 50), 0);
    EXPECT_EQ(page.at<uchar>(75, 25), 0);
    EXPECT_EQ(page.at<uchar>(90, 90), 255);
    EXPECT_EQ(page.at<uchar>(92, 92), 125);

    cv::Mat copy = page.clone();
    EXPECT_TRUE(RemoveNoise(copy, 0));
    EXPECT_EQ(cv::countNonZero(copy != page), 0);
    cv::Mat colour(10, 10, CV_8UC3, cv::Scalar::all(0));
    EXPECT_FALSE(RemoveNoise(colour, 10));
    cv::Mat empty;
    EXPECT_TRUE(RemoveNoise(empty, 10));
}

TEST(NormalisePaperWhite, ScalesGreyPaperToTarget) {
    CImageProcess p;
    // Paper averaging 200 with standard deviation 10, some ink.
    cv::Mat page(200, 200, CV_8UC1);
    for (int y = 0; y < page.rows; ++y) {
        for (int x = 0; x < page.cols; ++x) {
            page.at<uchar>(y, x) = ((x / 5 + y / 5) % 2) ? 210 : 190;
        }
    }
    cv::rectangle(page, cv::Rect(50, 50, 40, 40), cv::Scalar(20), cv::FILLED);
    cv::Mat out;
    p.NormalisePaperWhite(page, out, 240);
    EXPECT_NEAR(out.at<uchar>(0, 0), cvRound(190 * 240.0 / 210), 2);
    EXPECT_NEAR(out.at<uchar>(0, 5), cvRound(210 * 240.0 / 210), 2);
    EXPECT_EQ(page.at<uchar>(0, 0), 190); // input untouched

    // Already white: unchanged, the same buffer.
    cv::Mat white(50, 50, CV_8UC3, cv::Scalar(250, 250, 250));
    cv::rectangle(white, cv::Rect(10, 10, 10, 10), cv::Scalar(0, 0, 0), cv::FILLED);
    p.NormalisePaperWhite(white, out, 240);
    EXPECT_EQ(out.data, white.data);

    // All black: nothing measurable, unchanged (no division by zero).
    cv::Mat black(40, 40, CV_8UC3, cv::Scalar::all(0));
    p.NormalisePaperWhite(black, out, 240);
    EXPECT_EQ(out.data, black.data);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);

    cv::Mat none;
    out = cv::Mat();
    p.NormalisePaperWhite(none, out, 240);
    EXPECT_TRUE(out.empty());
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(100, 100, 100));
    p.NormalisePaperWhite(one, out, 240);
    EXPECT_FALSE(out.empty());
}

// Grey paper (190) with a shadow over its right half (120), black text and a red stamp.
cv::Mat ShadowedPage() {
    cv::Mat page(300, 400, CV_8UC3, cv::Scalar(190, 195, 200)); // slight colour cast
    cv::Mat shade(300, 400, CV_32F, cv::Scalar(1));
    cv::rectangle(shade, cv::Rect(200, 0, 200, 300), cv::Scalar(0.62), cv::FILLED);
    cv::GaussianBlur(shade, shade, cv::Size(0, 0), 15);
    for (int y = 40; y < 260; y += 30) {
        cv::line(page, {60, y}, {340, y}, cv::Scalar(20, 20, 20), 3);
    }
    cv::circle(page, {300, 150}, 30, cv::Scalar(30, 30, 220), cv::FILLED);
    for (int y = 0; y < page.rows; ++y) {
        for (int x = 0; x < page.cols; ++x) {
            auto& p = page.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                p[c] = cv::saturate_cast<uchar>(p[c] * shade.at<float>(y, x));
            }
        }
    }
    return page;
}

TEST(RemoveShadow, LiftsShadowKeepsStampDropsCast) {
    CImageProcess p;
    const cv::Mat page = ShadowedPage();
    cv::Mat out;
    p.RemoveShadow(page, out, 50);
    ASSERT_EQ(out.type(), CV_8UC3);
    ASSERT_EQ(out.size(), page.size());
    const cv::Vec3b lit = out.at<cv::Vec3b>(20, 100);
    const cv::Vec3b shaded = out.at<cv::Vec3b>(20, 330);
    // Both paper areas end near 245 and grey (no colour cast).
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(lit[c], 245, 12);
        EXPECT_NEAR(shaded[c], 245, 12);
        EXPECT_NEAR(lit[c], lit[0], 2);
    }
    // The red stamp stays red.
    const cv::Vec3b stamp = out.at<cv::Vec3b>(150, 300);
    EXPECT_GT(stamp[2], stamp[0] + 60);
    EXPECT_GT(stamp[2], stamp[1] + 60);
    // Text stays dark.
    EXPECT_LT(out.at<cv::Vec3b>(40, 100)[1], 90);

    // Grey input gives grey output; an out-of-range threshold acts as 50.
    cv::Mat grey, g1, g2;
    cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    p.RemoveShadow(grey, g1, 50);
    p.RemoveShadow(grey, g2, 999);
    EXPECT_EQ(g1.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(g1 != g2), 0);
    cv::Mat c1, c2;
    p.RemoveShadow(page, c1, -1);
    p.RemoveShadow(page, c2, 50);
    EXPECT_EQ(cv::countNonZero(cv::Mat(c1 != c2).reshape(1)), 0);

    cv::Mat tiny(1, 3, CV_8UC3, cv::Scalar(10, 200, 30)), t;
    p.RemoveShadow(tiny, t, 50);
    EXPECT_EQ(t.size(), tiny.size());
}

TEST(BinariseDocument, TextBlackPaperWhiteUnderShadow) {
    const cv::Mat page = ShadowedPage();
    const cv::Mat before = page.clone();
    const cv::Mat bw = BinariseDocument(page, 21, 301, 0.4);
    ASSERT_EQ(bw.type(), CV_8UC1);
    ASSERT_EQ(bw.size(), page.size());
    EXPECT_EQ(cv::countNonZero((bw != 0) & (bw != 255)), 0);
    EXPECT_EQ(cv::countNonZero(cv::Mat(page != before).reshape(1)), 0);
    EXPECT_EQ(bw.at<uchar>(55, 100), 255); // lit paper
    EXPECT_EQ(bw.at<uchar>(55, 330), 255); // shaded paper
    EXPECT_EQ(bw.at<uchar>(40, 100), 0);   // text, lit
    EXPECT_EQ(bw.at<uchar>(40, 250), 0);   // text, shaded

    EXPECT_TRUE(BinariseDocument(cv::Mat(), 21, 301, 0.4).empty());
    for (const cv::Mat& odd :
         {cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(3)), cv::Mat(1, 200, CV_8UC1, cv::Scalar::all(3)),
          cv::Mat(5, 5, CV_8UC1, cv::Scalar::all(0))}) {
        const cv::Mat r = BinariseDocument(odd, 21, 301, 0.5);
        if (!r.empty()) {
            EXPECT_EQ(r.size(), odd.size());
        }
    }
}

TEST(AdaptiveBinarise, UsesCorrectedGreyWeights) {
    // Pure blue (B=255) is grey 29 with the corrected weights: darker than its surroundings.
    cv::Mat img(60, 60, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::rectangle(img, cv::Rect(25, 25, 10, 10), cv::Scalar(255, 0, 0), cv::FILLED);
    cv::Mat out;
    AdaptiveBinarise(img, 15, 10, out);
    EXPECT_EQ(out.at<uchar>(30, 30), 0);
    EXPECT_EQ(out.at<uchar>(5, 5), 255);
}

} // namespace
} // namespace tsl

#include "../../imaging/src/DocumentShape.h"
#include "../../imaging/src/FastMedian.h"

namespace tsl {
namespace {

TEST(MedianFilter, SameAsLibraryMedian) {
    cv::Mat img(97, 131, CV_8UC1);
    cv::randu(img, 0, 256);
    cv::Mat smooth;
    cv::GaussianBlur(img, smooth, cv::Size(5, 5), 0);
    for (const cv::Mat& src : {img, smooth, cv::Mat(1, 7, CV_8UC1, cv::Scalar(200)),
                               cv::Mat(40, 1, CV_8UC1, cv::Scalar(3))}) {
        for (int k : {3, 5, 9, 11, 13}) {
            cv::Mat want, got;
            cv::medianBlur(src, want, k);
            detail::MedianFilter(src, got, k);
            EXPECT_EQ(cv::countNonZero(want != got), 0) << "k " << k << " " << src.size();
        }
    }
}

TEST(MeanOfFiveRows, SameAsLibraryBlur) {
    // Every sum of five values once (column s, the window of the middle row), pictures whose
    // mirrored ends reach past the next row, and a view (the library reads beyond its ends).
    cv::Mat sums = cv::Mat::zeros(9, 5 * 255 + 1, CV_8UC1);
    for (int s = 0; s < sums.cols; ++s) {
        for (int k = 0, rest = s; k < 5; ++k, rest -= 255) {
            sums.at<uchar>(2 + k, s) = static_cast<uchar>(std::clamp(rest, 0, 255));
        }
    }
    cv::Mat noise(57, 131, CV_8UC1);
    cv::randu(noise, 0, 256);
    for (const cv::Mat& src :
         {sums, noise, cv::Mat(noise, cv::Rect(3, 5, 100, 3)).clone(),
          cv::Mat(noise, cv::Rect(0, 0, 17, 4)).clone(), cv::Mat(noise, cv::Rect(2, 4, 60, 20)),
          cv::Mat(2, 9, CV_8UC1, 77)}) {
        cv::Mat want, got;
        cv::blur(src, want, cv::Size(1, 5));
        detail::MeanOfFiveRows(src, got);
        EXPECT_EQ(cv::countNonZero(want != got), 0) << src.size();
    }
}

TEST(TraceOutlines, SameAsLibraryOuterContoursAndHoles) {
    // Blobs with holes holding blobs with holes, down several levels, and an empty mask.
    cv::Mat noise(150, 220, CV_8UC1);
    cv::randu(noise, 0, 256);
    std::vector<cv::Mat> masks{cv::Mat::zeros(20, 30, CV_8UC1)};
    for (const double sigma : {1.0, 2.5, 4.0}) {
        cv::Mat smooth;
        cv::GaussianBlur(noise, smooth, cv::Size(), sigma);
        for (const int level : {110, 128, 140}) {
            masks.push_back(smooth > level);
        }
    }
    for (const cv::Mat& mask : masks) {
        std::vector<Contour> outer, all, holes;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(mask, outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        cv::findContours(mask, all, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
        for (size_t i = 0; i < all.size(); ++i) {
            if (hierarchy[i][3] >= 0) {
                holes.push_back(all[i]);
            }
        }
        const detail::MaskOutlines traced = detail::TraceOutlines(mask);
        EXPECT_EQ(traced.outer, outer);
        EXPECT_EQ(traced.holes, holes);
    }
}

TEST(EdgeMaps, StrengthIsTheLibrarySobelOfTheSmoothedChannels) {
    // The derivatives are taken on the way; the picture's border, thin pictures included, must
    // be mirrored as the library's Sobel filter does.
    cv::RNG rng(3);
    for (const cv::Size size :
         {cv::Size(53, 37), cv::Size(2, 3), cv::Size(7, 1), cv::Size(1, 9), cv::Size(1, 1)}) {
        cv::Mat image(size, CV_8UC3);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        const DetectionParams params;
        detail::EdgeMaps maps;
        ASSERT_TRUE(detail::ComputeEdgeMaps(image, params, 1.0, maps));
        std::vector<cv::Mat> channels;
        cv::split(maps.reduced, channels);
        cv::Mat want = cv::Mat::zeros(size, CV_32S);
        for (cv::Mat& ch : channels) {
            detail::MedianFilter(ch, ch, params.smoothSize);
            cv::Mat dx, dy;
            cv::Sobel(ch, dx, CV_16S, 1, 0, 3);
            cv::Sobel(ch, dy, CV_16S, 0, 1, 3);
            cv::Mat both;
            cv::add(cv::abs(dx), cv::abs(dy), both, cv::noArray(), CV_32S);
            want += both;
        }
        cv::Mat got;
        maps.strength.convertTo(got, CV_32S);
        EXPECT_EQ(cv::countNonZero(got != want), 0) << size;
    }
}

} // namespace
} // namespace tsl
