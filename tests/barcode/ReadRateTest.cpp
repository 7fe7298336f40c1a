// Read rate of ReadBarcodes against zbarimg alone and zxing-cpp alone, on the same synthetic
// pages and in the same run. ReadBarcodes must read at least as many codes as the better of the
// two, and must never report a code that is not on the page.

#include "barcode/Barcode.h"

#include "SyntheticCodes.h"

// Must be defined before the zxing-cpp include to take effect there.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace {

// Counts each page's expected code that was found, and every other text reported for it.
struct Score {
    int read = 0;
    int wrong = 0; // codes reported that are not on the page
    // For a page with no code, every text found counts as wrong. For a page with a code, each
    // extra text besides the expected one counts as wrong.
    void Add(const tsl::test::CodeSample& s, const std::set<std::string>& found) {
        if (!s.text.empty() && found.count(s.text) != 0) {
            ++read;
        }
        for (const auto& text : found) {
            if (text != s.text) {
                ++wrong;
            }
        }
    }
};

// zbarimg on all files at once; per file the set of data texts it printed.
std::map<std::string, std::set<std::string>> RunZbarimg(const std::vector<std::string>& files) {
    // One zbarimg process handles every file. Each path is single-quoted so the shell passes it as
    // one argument.
    std::string command = "zbarimg -q --xml";
    for (const auto& f : files) {
        command += " '" + f + "'";
    }
    command += " 2>/dev/null";
    std::string xml;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            xml.append(buffer, n);
        }
        pclose(pipe);
    }
    std::map<std::string, std::set<std::string>> out;
    // The non-greedy bodies stop at the first closing tag, so each source element and each CDATA
    // text is taken separately. The href holds the path exactly as passed, so files[i] finds its
    // entry.
    const std::regex source(R"(<source href='([^']*)'>([\s\S]*?)</source>)");
    const std::regex data(R"(<data><!\[CDATA\[([\s\S]*?)\]\]></data>)");
    for (std::sregex_iterator it(xml.begin(), xml.end(), source), end; it != end; ++it) {
        const std::string body = (*it)[2];
        auto& set = out[(*it)[1]];
        for (std::sregex_iterator d(body.begin(), body.end(), data); d != end; ++d) {
            set.insert((*d)[1]);
        }
    }
    return out;
}

// The view wraps the Mat's memory with its row step, so padded rows are read correctly. At most
// one text is returned per page.
std::set<std::string> RunZxingAlone(const cv::Mat& bgr) {
    std::set<std::string> out;
    const ZXing::ImageView view(bgr.data, bgr.cols, bgr.rows, ZXing::ImageFormat::BGR,
                                static_cast<int>(bgr.step[0]));
    // The single-symbol call: with its default hints this library version may abort when it
    // finds one linear code twice.
    const ZXing::Result r = ZXing::ReadBarcode(view, ZXing::DecodeHints{});
    if (r.isValid()) {
        out.insert(r.text());
    }
    return out;
}

} // namespace

// Skipped when zbarimg is not installed, because the comparison needs it.
TEST(ReadRate, AtLeastTheBetterOfZbarimgAndZxingWithNoFalseReads) {
    if (std::system("zbarimg --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zbarimg is not installed";
    }
    const char* countText = std::getenv("TSL_READRATE_SAMPLES");
    // TSL_READRATE_SAMPLES overrides the default of 100 pages. A value that is not a number gives
    // 0 pages from atoi.
    const int count = countText != nullptr ? std::atoi(countText) : 100;
    std::string folder = (std::filesystem::temp_directory_path() / "tsl-readrate-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);

    std::vector<tsl::test::CodeSample> samples;
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        // The fixed seed 2026 with index i makes each run produce the same pages.
        samples.push_back(tsl::test::MakeCodeSample(2026, i));
        files.push_back(folder + "/" + std::to_string(i) + ".png");
        ASSERT_TRUE(cv::imwrite(files.back(), samples.back().page));
    }
    const auto zbarimg = RunZbarimg(files);

    Score ours, zbarOnly, zxingOnly;
    int withCode = 0;
    // Holds, per code type: pages, then reads by ReadBarcodes, zbarimg and zxing, in that order.
    std::map<std::string, std::array<int, 4>> byType; // pages, ours, zbarimg, zxing
    for (int i = 0; i < count; ++i) {
        const auto& s = samples[i];
        withCode += s.text.empty() ? 0 : 1;
        tsl::BarcodeResults results;
        ASSERT_TRUE(tsl::ReadBarcodes(s.page, results, false));
        std::set<std::string> found;
        for (const tsl::BarcodeResult& code : results) {
            found.insert(code.text);
            // The format is checked only for the right text. Wrong texts are caught by the loop
            // below.
            if (code.text == s.text) {
                EXPECT_EQ(code.format, s.type) << s.describe;
            }
        }
        ours.Add(s, found);
        const auto z = zbarimg.find(files[i]);
        const std::set<std::string> zbarFound =
            z == zbarimg.end() ? std::set<std::string>{} : z->second;
        zbarOnly.Add(s, zbarFound);
        const std::set<std::string> zxingFound = RunZxingAlone(s.page);
        zxingOnly.Add(s, zxingFound);
        const bool oursRead = found.count(s.text) != 0;
        if (!s.text.empty()) {
            auto& row = byType[s.type];
            row[0] += 1;
            row[1] += oursRead ? 1 : 0;
            row[2] += zbarFound.count(s.text) != 0 ? 1 : 0;
            row[3] += zxingFound.count(s.text) != 0 ? 1 : 0;
        }
        // This only prints a note and never fails the test. The overall comparison is made once
        // after the loop.
        if (!s.text.empty() && !oursRead && (zbarFound.count(s.text) || zxingFound.count(s.text))) {
            std::printf("note: another reader found the code on %s\n", s.describe.c_str());
        }
        for (const auto& text : found) {
            EXPECT_EQ(text, s.text) << "false read on " << s.describe;
        }
    }
    std::filesystem::remove_all(folder);

    std::printf("read rate on %d pages (%d with a code):\n", count, withCode);
    std::printf("  ReadBarcodes   %3d read, %d false\n", ours.read, ours.wrong);
    std::printf("  zbarimg alone  %3d read, %d false\n", zbarOnly.read, zbarOnly.wrong);
    std::printf("  zxing alone    %3d read, %d false\n", zxingOnly.read, zxingOnly.wrong);
    std::printf("  by type (pages: ReadBarcodes / zbarimg / zxing):\n");
    for (const auto& [type, row] : byType) {
        std::printf("    %-9s %3d: %3d / %3d / %3d\n", type.c_str(), row[0], row[1], row[2],
                    row[3]);
    }
    RecordProperty("ours", ours.read);
    RecordProperty("zbarimg", zbarOnly.read);
    RecordProperty("zxing", zxingOnly.read);
    // A tie with the better reader passes. False reads by the other two readers are only printed,
    // while any by ReadBarcodes fail.
    EXPECT_GE(ours.read, std::max(zbarOnly.read, zxingOnly.read));
    EXPECT_EQ(ours.wrong, 0);
}
