// tessalune-cli ocr on a page that is one photograph: soft shapes, grain and edges everywhere,
// no print. The texture must not come out as marks and thin letters.

#include "CliRunner.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <filesystem>
#include <random>

namespace {

TEST(CliOcrPicture, PhotographGivesAtMostAFewCharacters) {
    const std::string tpl = std::string(TSL_BIN_DIR) + "/OCR_RLDA_LN_Gra.tpl";
    if (!std::filesystem::exists(tpl)) {
        GTEST_SKIP() << "no recognition template";
    }
    tsl::test::ScratchDir home;
    std::mt19937 rng(17);
    cv::Mat page(2480, 1748, CV_8UC3);
    cv::Mat coarse(31, 22, CV_8UC3);
    cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::resize(coarse, page, page.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(page.size(), CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(25));
    page += grain;
    for (int k = 0; k < 300; ++k) {
        const cv::Point c(static_cast<int>(rng() % 1748), static_cast<int>(rng() % 2480));
        cv::circle(page, c, 5 + static_cast<int>(rng() % 80),
                   cv::Scalar(rng() % 256, rng() % 256, rng() % 256), -1, cv::LINE_AA);
    }
    const std::string file = home.Path() + "/photo.png";
    ASSERT_TRUE(cv::imwrite(file, page));
    const tsl::test::CliResult r = tsl::test::RunCli(home.Path(), {"ocr", "--template", tpl, file});
    ASSERT_GE(r.status, 0) << r.err;
    size_t shown = 0;
    for (unsigned char c : r.out) {
        shown += !std::isspace(c) && (c & 0xC0) != 0x80; // code points that are not white space
    }
    EXPECT_LE(shown, 3u) << r.out;
}

} // namespace
