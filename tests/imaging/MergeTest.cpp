// Two captures on one white canvas.

#include "imaging/Merge.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace tsl {
namespace {

TEST(MergeCanvas, SizesAndWhiteFill) {
    const cv::Mat a(400, 600, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat b(300, 500, CV_8UC3, cv::Scalar(40, 50, 60));
    const cv::Mat v = MergeCanvas(a, b, ColorMode::Colour, true, 0);
    // Stacked vertically: width is the wider input (600), height is 400 + 300 = 700.
    ASSERT_EQ(v.size(), cv::Size(600, 700));
    EXPECT_EQ(v.type(), CV_8UC3);
    EXPECT_EQ(v.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(v.at<cv::Vec3b>(400, 0), cv::Vec3b(40, 50, 60));
    // Row 500 falls in the second image's rows 400..699, but column 550 lies past its width of
    // 500, so the pixel is canvas white.
    EXPECT_EQ(v.at<cv::Vec3b>(500, 550), cv::Vec3b(255, 255, 255)); // right of the second

    const cv::Mat h = MergeCanvas(a, b, ColorMode::Colour, false, 10);
    // Side by side with a gap of 10: 600 + 10 + 500 = 1110 wide, and 400 high (the taller input).
    ASSERT_EQ(h.size(), cv::Size(1110, 400));
    EXPECT_EQ(h.at<cv::Vec3b>(0, 605), cv::Vec3b(255, 255, 255)); // the gap
    EXPECT_EQ(h.at<cv::Vec3b>(0, 610), cv::Vec3b(40, 50, 60));
    EXPECT_EQ(h.at<cv::Vec3b>(350, 700), cv::Vec3b(255, 255, 255)); // below the second

    // A negative gap counts as 0, giving 600 + 500 = 1100.
    EXPECT_EQ(MergeCanvas(a, b, ColorMode::Colour, false, -5).size(),
              cv::Size(1100, 400)); // gap >= 0
}

TEST(MergeCanvas, GreyAndBlackWhiteModes) {
    cv::Mat a(100, 100, CV_8UC3, cv::Scalar(255, 0, 0)); // pure blue: grey 29
    cv::Mat b(100, 100, CV_8UC1, cv::Scalar(77));        // already grey: used as it is
    const cv::Mat g = MergeCanvas(a, b, ColorMode::Grey, false, 0);
    ASSERT_EQ(g.type(), CV_8UC1);
    // Pure blue converts with the blue weight of about 0.114: 0.114 * 255 rounds to 29.
    EXPECT_EQ(g.at<uchar>(50, 50), 29);
    EXPECT_EQ(g.at<uchar>(50, 150), 77);

    // Black-and-white: each half thresholded with its own Otsu level.
    cv::Mat dark(100, 100, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::rectangle(dark, cv::Rect(0, 0, 50, 100), cv::Scalar(90, 90, 90), cv::FILLED);
    cv::Mat light(100, 100, CV_8UC3, cv::Scalar(180, 180, 180));
    cv::rectangle(light, cv::Rect(0, 0, 50, 100), cv::Scalar(240, 240, 240), cv::FILLED);
    const cv::Mat bw = MergeCanvas(dark, light, ColorMode::BlackWhite, false, 0);
    ASSERT_EQ(bw.type(), CV_8UC1);
    // Each input gets its own threshold: in the dark one 90 is above the cut and 40 below. In the
    // light one, at columns 110 and 180, 240 is above and 180 below.
    EXPECT_EQ(bw.at<uchar>(50, 10), 255);
    EXPECT_EQ(bw.at<uchar>(50, 80), 0);
    EXPECT_EQ(bw.at<uchar>(50, 110), 255);
    EXPECT_EQ(bw.at<uchar>(50, 180), 0);

    // An empty input gives an empty canvas.
    EXPECT_TRUE(MergeCanvas(cv::Mat(), b, ColorMode::Colour, true, 0).empty());
}

TEST(MergeImageFiles, MissingOrUnreadableFilesGiveNothing) {
    char tmpl[] = "/tmp/merge_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string a = dir + "/a.png", bad = dir + "/bad.png";
    ASSERT_TRUE(cv::imwrite(a, cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3))));
    FILE* f = std::fopen(bad.c_str(), "wb");
    std::fputs("not an image", f);
    std::fclose(f);
    // The same 40 x 30 file stacked twice gives 40 x 60.
    EXPECT_EQ(MergeImageFiles(a, a, ColorMode::Colour, true, 0).size(), cv::Size(40, 60));
    EXPECT_TRUE(MergeImageFiles(a, dir + "/missing.png", ColorMode::Colour, true, 0).empty());
    EXPECT_TRUE(MergeImageFiles(a, bad, ColorMode::Colour, true, 0).empty());
    // An empty path counts as unreadable.
    EXPECT_TRUE(MergeImageFiles("", a, ColorMode::Colour, true, 0).empty());
    std::remove(a.c_str());
    std::remove(bad.c_str());
    ::rmdir(dir.c_str());
}

} // namespace
} // namespace tsl
