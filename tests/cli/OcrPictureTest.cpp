// tessalune-cli ocr on a page that is one photograph: soft shapes, grain and edges everywhere,
// no print. The texture must not come out as marks and thin letters.

#include "CliRunner.h"
#include "PageKinds.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <filesystem>

namespace {

TEST(CliOcrPicture, PhotographGivesAtMostAFewCharacters) {
    const std::string tpl = std::string(TSL_BIN_DIR) + "/OCR_RLDA_LN_Gra.tpl";
    if (!std::filesystem::exists(tpl)) {
        GTEST_SKIP() << "no recognition template";
    }
    tsl::test::ScratchDir home;
    const cv::Mat page = tsl::pagegen::PhotographLikePage({1748, 2480}, 17);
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
