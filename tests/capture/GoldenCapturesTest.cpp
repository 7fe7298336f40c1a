// Golden captures: every case in tests/data/capture/cases runs through tessalune-cli process
// and must write exactly the files its .expected lists (see the README there).

#include "CliRunner.h"
#include "ScratchDir.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Each case is a .ini fragment with a .expected file of the same stem; the fragment's first line
// names an image under kFrames.
const std::string kCases = std::string(TSL_TEST_DATA_DIR) + "/capture/cases";
const std::string kFrames = std::string(TSL_TEST_DATA_DIR) + "/capture/frames";

// Each .ini stem becomes one test, sorted so the instantiated order stays stable.
std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kCases)) {
        if (e.path().extension() == ".ini") {
            names.push_back(e.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "pages=N" of a PDF (pdfinfo) or multi-page TIFF (libtiff).
int PageCount(const std::string& path) {
    // TIFFs are counted by their directories through libtiff and any other file through pdfinfo;
    // -1 means the file could not be opened or no Pages line was read.
    if (path.ends_with(".tif")) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) {
            return -1;
        }
        const int n = TIFFNumberOfDirectories(tif);
        TIFFClose(tif);
        return n;
    }
    FILE* p = ::popen(("pdfinfo '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) {
        return -1;
    }
    char line[512];
    int pages = -1;
    // Lines that don't match leave pages unchanged, so the last matching line wins.
    while (std::fgets(line, sizeof line, p)) {
        std::sscanf(line, "Pages: %d", &pages);
    }
    ::pclose(p);
    return pages;
}

// What the output folder holds, in the .expected shape.
std::string Describe(const std::string& folder, bool collected) {
    std::vector<std::string> lines;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        const std::string path = e.path().string();
        // In a collecting case every entry is described by page count; otherwise PDFs get page
        // counts and images their width x height, read unchanged so the stored size is reported.
        if (collected || path.ends_with(".pdf")) {
            lines.push_back(name + " pages=" + std::to_string(PageCount(path)));
            continue;
        }
        const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
        lines.push_back(name + " " + std::to_string(image.cols) + "x" + std::to_string(image.rows));
    }
    // Sorting makes the text independent of directory order, so it can be compared with a sorted
    // .expected.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

class GoldenCapture : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCapture, WritesWhatTheCaseExpects) {
    const std::string name = GetParam();
    const std::string fragment = ReadText(kCases + "/" + name + ".ini");
    const std::string expected = ReadText(kCases + "/" + name + ".expected");
    const std::string frameLine = fragment.substr(0, fragment.find('\n'));
    // The prefix "; frame: " is nine characters long, so substr(9) leaves the frame's file name.
    ASSERT_EQ(frameLine.rfind("; frame: ", 0), 0u) << name << ": first line names the frame";
    const std::string frame = kFrames + "/" + frameLine.substr(9);

    tsl::test::ScratchDir dir;
    fs::create_directories(dir / "out");
    tsl::CIniFile ini;
    ini.Parse(fragment);
    // Prefix naming without a dated folder, unless the case says otherwise.
    for (auto [section, key, value] :
         {std::tuple{"FILE", "TypeofImageName", "0"}, std::tuple{"IMAGE", "DATEFOLDER", "0"}}) {
        // A default is set only when the fragment leaves that key out.
        if (!ini.Get(section, key)) {
            ini.Set(section, key, value);
        }
    }
    ASSERT_TRUE(ini.Save(dir / "Sys.ini"));

    const auto r =
        tsl::test::RunCli(dir.Path(), {"process", "--ini", dir / "Sys.ini", frame, dir / "out/"});
    // An .expected file starting with "exit " holds the status the run must end with, and the
    // output folder must then stay empty.
    if (expected.rfind("exit ", 0) == 0) {
        EXPECT_EQ(r.status, std::stoi(expected.substr(5))) << r.err;
        EXPECT_TRUE(fs::is_empty(dir / "out")) << "a failed capture writes nothing";
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    // A PDFORTIF key anywhere in the fragment marks a collecting case, which is described by page
    // counts.
    const bool collected = fragment.find("PDFORTIF=") != std::string::npos;
    EXPECT_EQ(Describe(dir / "out", collected), expected) << name;
}

// The demo page cut out of its desk still gives its barcode as the file name: a box found on
// the cut page must not hide the code beside it.
TEST(CaptureBarcodeName, CutDemoPageIsNamedAfterItsCode) {
    const std::string scene = std::string(TSL_BIN_DIR) + "/demo-scene.jpg";
    // The scene file comes from another program's build, so the test is skipped when it is absent.
    if (!fs::exists(scene)) {
        GTEST_SKIP() << "the demo scene is drawn with the desktop program";
    }
    tsl::test::ScratchDir dir;
    fs::create_directories(dir / "out");
    const auto r =
        tsl::test::RunCli(dir.Path(), {"process", "--set", "IMAGE/CUTPAGETYPE=1", "--set",
                                       "OTHER/RECOGNIZE=TRUE", scene, dir / "out/page"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/TSL-2026-0815.jpg")) << r.out << r.err;
}

// gtest allows only letters, digits and underscores in parameter names, so dashes in case names
// become underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenCapture, ::testing::ValuesIn(CaseNames()),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
