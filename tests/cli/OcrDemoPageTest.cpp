// tessalune-cli ocr --crop on the demo scene: the whole page is read, the ruled table row by
// row, every note line and the signature line, and no bar of the barcode comes out as letters.

#include "CliRunner.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Position of the first line holding all the pieces, in order; -1 when none does.
int LineWith(const std::vector<std::string>& lines, const std::vector<std::string>& pieces) {
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t at = 0;
        bool all = true;
        for (const std::string& p : pieces) {
            at = lines[i].find(p, at);
            if (at == std::string::npos) {
                all = false;
                break;
            }
            at += p.size();
        }
        if (all) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(CliOcrDemoPage, TableNotesAndSignatureAreRead) {
    const std::string scene = std::string(TSL_BIN_DIR) + "/demo-scene.jpg";
    const std::string tpl = std::string(TSL_BIN_DIR) + "/OCR_RLDA_LN_Gra.tpl";
    if (!std::filesystem::exists(scene) || !std::filesystem::exists(tpl)) {
        GTEST_SKIP() << "no demo scene or no recognition template";
    }
    tsl::test::ScratchDir home;
    const tsl::test::CliResult r =
        tsl::test::RunCli(home.Path(), {"ocr", "--crop", "--template", tpl, scene});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);

    // Every row of the table on a line of its own, cells left to right, rows top to bottom.
    const std::vector<std::vector<std::string>> rows{
        {"序号", "书名", "册数", "归还日期"},
        {"1", "城市规划原理", "1", "2027-01-10"},
        {"2", "中国古代建筑史", "2", "2027-01-10"},
        {"3", "数字图像处理", "1", "2027-01-24"},
        {"4", "档案管理实务", "1", "2027-01-24"},
        {"5", "汉字信息处理", "1", "2027-02-07"}};
    int previous = -1;
    for (const auto& row : rows) {
        const int at = LineWith(lines, row);
        EXPECT_GT(at, previous) << row[1] << "\n" << r.out;
        previous = at;
    }
    // Cells of one row are set apart (a tab or six spaces), not run together.
    EXPECT_GE(LineWith(lines, {"序号", "      ", "书名", "      ", "册数", "      ", "归还日期"}),
              0)
        << r.out;

    // The notes in order after the table, then the signature line.
    for (const char* note :
         {"说明：", "一、借阅期限为四周，可续借一次。", "二、请爱护图书，不得在书上涂写或折页。",
          "三、逾期归还每册每日收取滞纳金零点二元。"}) {
        const int at = LineWith(lines, {note});
        EXPECT_GT(at, previous) << note << "\n" << r.out;
        previous = at;
    }
    const int signature = LineWith(lines, {"借阅人签字：", "经办人："});
    EXPECT_GT(signature, previous) << r.out;
    // Neither the blanks to sign on nor the stamp over them come out as text, and the barcode's
    // bars are not read as letters.
    if (signature >= 0) {
        const std::string& s = lines[static_cast<size_t>(signature)];
        EXPECT_EQ(s.find("_"), std::string::npos) << s;
        EXPECT_EQ(s.find("—"), std::string::npos) << s;
        EXPECT_EQ(s.find("一"), std::string::npos) << s;
        EXPECT_EQ(s.find("借阅专用"), std::string::npos) << s;
    }
    EXPECT_EQ(r.out.find("lll"), std::string::npos) << r.out;
    EXPECT_GE(LineWith(lines, {"图书借阅登记单"}), 0) << r.out;
}

} // namespace
