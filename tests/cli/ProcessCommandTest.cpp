// tessalune-cli process, run as a separate program.

#include "CliRunner.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Exit status and captured output streams of one program run; -1 is the default status.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates or truncates the file. The temporary stream is closed at the end of the statement, so
// the bytes are on disk before the next line runs.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets a fresh temporary root with in/, out/ and home/, plus a JPEG input photo.
class ProcessCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, which is why a writable buffer is
        // passed.
        std::string tmpl = (fs::temp_directory_path() / "tsl-cli-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        fs::create_directories(root_ + "/out");
        fs::create_directories(root_ + "/home");
        fs::create_directories(root_ + "/in");
        photo_ = root_ + "/in/photo.jpg";
        // Written at quality 90; this is the input for most runs.
        cv::imwrite(photo_, Photo(), {cv::IMWRITE_JPEG_QUALITY, 90});
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(root_, ec);
    }

    // A page-like picture: light rectangle with dark lines on a darker background.
    static cv::Mat Photo() {
        // 400 x 300, the size the tests expect back when nothing is cut or resized.
        cv::Mat img(300, 400, CV_8UC3, cv::Scalar(60, 90, 120));
        cv::rectangle(img, cv::Rect(80, 40, 240, 220), cv::Scalar(235, 240, 240), cv::FILLED);
        for (int y = 70; y < 240; y += 18) {
            cv::line(img, cv::Point(100, y), cv::Point(300, y), cv::Scalar(30, 30, 30), 2);
        }
        return img;
    }

    // Runs tessalune-cli with a private HOME and XDG folders below the test's folder.
    Result Run(std::vector<std::string> args, const std::vector<std::string>& wrapper = {}) const {
        // The wrapper, when given, goes in front of the program, as Unprivileged sets it up.
        const auto r = tsl::test::RunCli(root_ + "/home", std::move(args), wrapper);
        return {r.status, r.out, r.err};
    }

    // The wrapper under which file permissions bind the program (see UnprivilegedWrapper); with
    // one, the unprivileged user may pass through the test's folder and owns home/ and out/.
    bool Unprivileged(std::vector<std::string>& wrapper, std::string& reason) const {
        // Returns false with a reason when no wrapper can be had. True with an empty wrapper means
        // the runs stay as the current user and ownership is left alone.
        if (!tsl::test::UnprivilegedWrapper(wrapper, reason)) {
            return false;
        }
        if (!wrapper.empty()) {
            ::chmod(root_.c_str(), 0755);
            for (const std::string folder : {root_ + "/home", root_ + "/out"}) {
                ::lchown(folder.c_str(), tsl::test::kUnprivilegedId, tsl::test::kUnprivilegedId);
                for (const auto& e : fs::recursive_directory_iterator(folder)) {
                    ::lchown(e.path().c_str(), tsl::test::kUnprivilegedId,
                             tsl::test::kUnprivilegedId);
                }
            }
        }
        return true;
    }

    // Sorted paths of everything below a folder, relative to it; an empty list proves nothing was
    // written.
    std::vector<std::string> List(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            names.push_back(fs::relative(e.path(), folder).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;
    std::string photo_;
};

// The JFIF density (units, x, y) and the first luminance quantiser of a JPEG file.
struct JpegFacts {
    // -1 marks a fact not found in the file.
    int units = -1, xDensity = -1, yDensity = -1, firstQuant = -1;
};
// Walks the JPEG marker segments from offset 2, just past the start-of-image marker. Each segment
// is 0xFF, a type byte and a big-endian length. The walk stops at start of scan, because
// entropy-coded data follows.
JpegFacts ReadJpegFacts(const std::string& bytes) {
    JpegFacts f;
    size_t i = 2;
    while (i + 4 < bytes.size() && static_cast<uint8_t>(bytes[i]) == 0xFF) {
        const uint8_t marker = bytes[i + 1];
        const size_t len = (uint8_t(bytes[i + 2]) << 8) | uint8_t(bytes[i + 3]);
        const size_t body = i + 4;
        // For a JFIF APP0 segment, the units are at body offset 7 and the big-endian X and Y
        // densities at 8–9 and 10–11.
        if (marker == 0xE0 && bytes.compare(body, 5, std::string("JFIF\0", 5)) == 0) {
            f.units = uint8_t(bytes[body + 7]);
            f.xDensity = (uint8_t(bytes[body + 8]) << 8) | uint8_t(bytes[body + 9]);
            f.yDensity = (uint8_t(bytes[body + 10]) << 8) | uint8_t(bytes[body + 11]);
        } else if (marker == 0xDB && f.firstQuant < 0) {
            // In the first quantisation-table segment, body byte 0 holds precision and table id,
            // so byte 1 is the first quantiser value; later tables are ignored.
            f.firstQuant = uint8_t(bytes[body + 1]);
        } else if (marker == 0xDA) {
            break;
        }
        // The length covers itself but not the two marker bytes, hence 2 + len.
        i += 2 + len;
    }
    return f;
}

TEST_F(ProcessCommand, WritesAJpegWithTheConfiguredDensityAndQuality) {
    const std::string base = root_ + "/out/page";
    // Section and key names are matched regardless of case, as "image/ydpi" shows.
    Result r = Run({"process", "--set", "IMAGE/XDPI=200", "--set", "image/ydpi=150", "--set",
                    "IMAGE/JPGQuality=90", photo_, base});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output carries exactly the written path and a newline.
    EXPECT_EQ(r.out, base + ".jpg\n");
    JpegFacts f = ReadJpegFacts(ReadAll(base + ".jpg"));
    EXPECT_EQ(f.units, 1); // dots per inch
    EXPECT_EQ(f.xDensity, 200);
    EXPECT_EQ(f.yDensity, 150);
    EXPECT_EQ(f.firstQuant, 3); // libjpeg's luminance table at quality 90

    // The defaults of a first start: 300 dpi, quality 50.
    r = Run({"process", photo_, root_ + "/out/defaults"});
    ASSERT_EQ(r.status, 0) << r.err;
    f = ReadJpegFacts(ReadAll(root_ + "/out/defaults.jpg"));
    EXPECT_EQ(f.xDensity, 300);
    // 16 is the first value of the standard luminance table at quality 50.
    EXPECT_EQ(f.firstQuant, 16);
    cv::Mat back = cv::imread(root_ + "/out/defaults.jpg", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(back.size(), cv::Size(400, 300));
    EXPECT_EQ(back.channels(), 3);

    // Without --ini no settings file is written anywhere.
    EXPECT_EQ(List(root_ + "/home"), std::vector<std::string>{});
}

TEST_F(ProcessCommand, ColourModesAndFormatsFollowTheSettings) {
    // COLOR=1 asks for grey. The written path is taken from the first output line, because
    // IMG_FORMAT=3 picks the extension.
    Result r = Run({"process", "--set", "IMAGE/COLOR=1", "--set", "IMAGE/IMG_FORMAT=3", photo_,
                    root_ + "/out/grey"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string written = r.out.substr(0, r.out.find('\n'));
    cv::Mat grey = cv::imread(written, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(grey.empty()) << written;
    EXPECT_EQ(grey.channels(), 1);

    // The frame as the camera would hand it over: margins (multiples of 4), view rotation and
    // capture size.
    struct Frame {
        std::vector<std::string> sets;
        cv::Size size;
    };
    // Margins round up to multiples of 4 (10 becomes 12 and 2 becomes 4, giving 388 x 296).
    // Margins that add up to more than the frame cut nothing at all. Rotation by 90 swaps the
    // sides, and DocCamWidth/Height set the frame size.
    const Frame frames[] = {
        {{"IMAGE/CutLeft=10", "IMAGE/CutTop=2"}, {388, 296}},
        {{"IMAGE/CutLeft=9", "IMAGE/CutRight=400"}, {400, 300}}, // more than the frame: no cut
        {{"OTHER/ROTATION=90"}, {300, 400}},
        {{"OTHER/ROTATION=180", "IMAGE/CutBottom=100"}, {400, 200}},
        {{"IMAGE/DocCamWidth=800", "IMAGE/DocCamHeight=600"}, {800, 600}},
    };
    int n = 0;
    for (const auto& f : frames) {
        std::vector<std::string> args = {"process"};
        for (const auto& set : f.sets) {
            args.insert(args.end(), {"--set", set});
        }
        // A distinct base per case keeps the collision naming from adding suffixes.
        const std::string base = root_ + "/out/frame" + std::to_string(n++);
        args.insert(args.end(), {photo_, base});
        r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cv::imread(base + ".jpg").size(), f.size) << f.sets.front();
    }

    // User rectangle: a 100 x 50 cut of the frame.
    r = Run({"process", "--set", "IMAGE/CUTPAGETYPE=2", "--set", "POSITION/Document=10,20,110,70",
             photo_, root_ + "/out/cut"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cv::imread(root_ + "/out/cut.jpg").size(), cv::Size(100, 50));
}

TEST_F(ProcessCommand, IniFileIsCreatedWithDefaultsAndOverridesStayOutOfIt) {
    // The conf/ folder does not exist yet and must be created along with the file.
    const std::string ini = root_ + "/home/conf/Sys.ini";
    Result r = Run({"process", "--ini", ini, "--set", "IMAGE/XDPI=123", photo_, root_ + "/out/a"});
    ASSERT_EQ(r.status, 0) << r.err;
    tsl::CIniFile file;
    ASSERT_EQ(file.Load(ini), tsl::CIniFile::LoadStatus::Ok);
    // The file keeps the default of 300, while --set 123 applies only to this run, as the JPEG's
    // density shows.
    EXPECT_EQ(file.Get("IMAGE", "XDPI"), "300");
    EXPECT_EQ(file.Get("IMAGE", "CHANNELS"), "false");
    EXPECT_EQ(file.Get("Language", "Current"), "CN");
    EXPECT_EQ(ReadJpegFacts(ReadAll(root_ + "/out/a.jpg")).xDensity, 123);

    // Values from the file are used; a file with junk and a huge line still works.
    WriteAll(ini, std::string("\x01\xff junk\n", 8) + std::string(1 << 20, 'q') +
                      "\n[IMAGE]\nXDPI=77\n[IMAGE]\nXDPI=1\n");
    r = Run({"process", "--ini", ini, photo_, root_ + "/out/b"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadJpegFacts(ReadAll(root_ + "/out/b.jpg")).xDensity, 77);
}

TEST_F(ProcessCommand, NeverOverwritesAnEarlierCapture) {
    const std::string base = root_ + "/out/page";
    // Only the multi-document name page_00.jpg exists, yet the first run already writes
    // page-1.jpg; each later run takes the next number.
    WriteAll(base + "_00.jpg", "earlier capture");
    std::vector<std::string> outs;
    for (int i = 0; i < 3; ++i) {
        Result r = Run({"process", photo_, base});
        ASSERT_EQ(r.status, 0) << r.err;
        outs.push_back(r.out);
    }
    EXPECT_EQ(outs,
              (std::vector<std::string>{base + "-1.jpg\n", base + "-2.jpg\n", base + "-3.jpg\n"}));
    EXPECT_EQ(ReadAll(base + "_00.jpg"), "earlier capture");
}

TEST_F(ProcessCommand, SeveralDocumentsGetSuffixesAndAFreshBaseTheNextTime) {
    cv::Mat desk(600, 800, CV_8UC3, cv::Scalar(60, 90, 120));
    for (int k = 0; k < 2; ++k) {
        const cv::Rect r(60 + k * 380, 120, 300, 360);
        cv::rectangle(desk, r, cv::Scalar(235, 240, 240), cv::FILLED);
        for (int y = r.y + 30; y < r.br().y - 30; y += 20) {
            cv::line(desk, cv::Point(r.x + 20, y), cv::Point(r.br().x - 20, y),
                     cv::Scalar(30, 30, 30), 2);
        }
    }
    const std::string two = root_ + "/in/two.jpg";
    cv::imwrite(two, desk);
    const std::string base = root_ + "/out/desk";
    const std::vector<std::string> args = {
        "process", "--set", "IMAGE/CUTPAGETYPE=1", "--set", "IMAGE/ISMUTICUTPAGE=TRUE", two, base};
    Result first = Run(args);
    ASSERT_EQ(first.status, 0) << first.err;
    // Two documents give the _00 and _01 suffixes on the same base.
    EXPECT_EQ(first.out, base + "_00.jpg\n" + base + "_01.jpg\n");
    Result second = Run(args);
    ASSERT_EQ(second.status, 0) << second.err;
    // The second run finds the base taken and moves to desk-1, keeping the suffixes.
    EXPECT_EQ(second.out, base + "-1_00.jpg\n" + base + "-1_01.jpg\n");
}

TEST_F(ProcessCommand, FolderOutputUsesTheCaptureNaming) {
    const std::string ini = root_ + "/home/Sys.ini";
    const std::string out = root_ + "/out";
    // Naming type 0 builds prefix plus running number, printed as DOC00041 for index 41.
    tsl::WriteProfileString(ini, "FILE", "TypeofImageName", "0");
    tsl::WriteProfileString(ini, "FILE", "PREFIX", "DOC");
    tsl::WriteProfileString(ini, "IMAGE", "INDEX", "41");
    // An output with a trailing slash and one without both mean the folder.
    Result r = Run({"process", "--ini", ini, photo_, out + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "/DOC00041.jpg\n");
    r = Run({"process", "--ini", ini, photo_, out});
    EXPECT_EQ(r.out, out + "/DOC00042.jpg\n"); // the running number moved on
    // INDEX is saved after each capture: 41 and 42 were used, so 43 is next.
    EXPECT_EQ(tsl::ReadProfileString(ini, "IMAGE", "INDEX"), "43");

    // --name is free naming; the name must stay inside the folder.
    r = Run({"process", "--name", "\xE5\x90\x88\xE5\x90\x8C", photo_, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "/\xE5\x90\x88\xE5\x90\x8C.jpg\n");
    // Names with a parent reference or a separator are refused with status 2.
    for (const char* bad : {"../escape", "a/b", ".."}) {
        r = Run({"process", "--set", "FILE/TypeofImageName=2", "--name", bad, photo_, out});
        EXPECT_EQ(r.status, 2) << bad;
    }
    // Free naming without any --name is refused as well.
    r = Run({"process", "--set", "FILE/TypeofImageName=2", photo_, out});
    EXPECT_EQ(r.status, 2);

    // The day folder of DATEFOLDER is made inside the output folder.
    r = Run({"process", "--set", "IMAGE/DATEFOLDER=1", photo_, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::path(r.out).parent_path().parent_path().string(), out);
    // One day folder of 8 characters, directly under the output folder.
    EXPECT_EQ(fs::path(r.out).parent_path().filename().string().size(), 8u);
}

TEST_F(ProcessCommand, BadInputFailsWithOneLineAndLeavesNothingBehind) {
    const std::string in = root_ + "/in/";
    // Empty file, half a JPEG, half a PNG and 5000 bytes of 0x7f.
    WriteAll(in + "zero.jpg", "");
    const std::string jpeg = ReadAll(photo_);
    WriteAll(in + "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    std::vector<uchar> png;
    cv::imencode(".png", Photo(), png);
    WriteAll(in + "truncated.png", std::string(png.begin(), png.begin() + png.size() / 2));
    WriteAll(in + "junk.jpg", std::string(5000, '\x7f'));
    // A PNG header that claims 30000 x 30000 pixels.
    std::string huge(png.begin(), png.end());
    // These eight bytes overwrite the width and height fields of the PNG IHDR chunk, which start
    // at byte 16.
    const char dims[8] = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30};
    huge.replace(16, 8, dims, 8);
    WriteAll(in + "huge.png", huge);
    // A TIFF whose first page claims 40000 x 40000 pixels.
    const char tiff[] = "II*\0\x08\0\0\0"                      // header, first page at 8
                        "\x02\0"                               // two entries
                        "\x00\x01\x04\0\x01\0\0\0\x40\x9c\0\0" // width 40000
                        "\x01\x01\x04\0\x01\0\0\0\x40\x9c\0\0" // height 40000
                        "\0\0\0\0";
    WriteAll(in + "huge.tif", std::string(tiff, sizeof tiff - 1));
    // A settings file over 64 MB (sparse: no disk space used).
    WriteAll(in + "big.ini", "[IMAGE]\nXDPI=200\n");
    // One byte past 64 MiB, so the limit counts exactly 64 MiB as allowed.
    fs::resize_file(in + "big.ini", (64u << 20) + 1);

    const std::string out = root_ + "/out/x";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Each case must exit with the given status, name the phrase on standard error, print nothing
    // on standard output and leave out/ empty.
    const Case cases[] = {
        {{"process", in + "missing.jpg", out}, 2, "no such file"},
        {{"process", in, out}, 2, "folder"},
        {{"process", in + "zero.jpg", out}, 2, "empty"},
        {{"process", in + "truncated.jpg", out}, 2, "truncated"},
        {{"process", in + "truncated.png", out}, 2, "truncated"},
        {{"process", in + "junk.jpg", out}, 2, "not a readable image"},
        {{"process", in + "huge.png", out}, 2, "too large"},
        {{"process", in + "huge.tif", out}, 2, "too large"},
        {{"process", photo_, root_ + "/gone/x"}, 2, "does not exist"},
        {{"process", photo_, root_ + "/gone/"}, 2, "does not exist"},
        {{"process", photo_}, 2, "missing arguments"},
        {{"process", "--set", "XDPI=3", photo_, out}, 2, "SECTION/KEY=VALUE"},
        {{"process", "--set", "IMAGE/XDPl=3", photo_, out}, 2, "unknown setting"},
        {{"process", "--bogus", photo_, out}, 2, "unknown option"},
        {{"process", "--name", "n", photo_, out}, 2, "folder"},
        {{"process", "--ini", in, photo_, out}, 2, "settings file"},
        {{"process", "--ini", in + "big.ini", photo_, out}, 2, "larger than 64 MB"},
        // Values a key does not keep are refused, with what the key takes.
        {{"process", "--set", "WaterMark/Position=7", photo_, out}, 2, "takes 0 top left"},
        {{"process", "--set", "IMAGE/JPGQuality=5", photo_, out}, 2, "10...100"},
        {{"process", "--set", "IMAGE/SHADOW=true", photo_, out}, 2, "TRUE or FALSE"},
        // A user rectangle outside the frame leaves nothing to write.
        {{"process", "--set", "IMAGE/CUTPAGETYPE=2", "--set", "POSITION/Document=900,900,990,990",
          photo_, out},
         1,
         "no image"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args);
        // The label is the second-to-last argument, or the command itself for a two-element list.
        const std::string where = c.args.size() > 1 ? c.args[c.args.size() - 2] : c.args[0];
        EXPECT_EQ(r.status, c.status) << where;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << where << ": " << r.err;
        EXPECT_EQ(r.out, "") << where;
        // Standard error may hold at most two newline characters.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') <= 2, true) << r.err;
        EXPECT_EQ(List(root_ + "/out"), std::vector<std::string>{}) << where;
    }
    // None of the failing runs leaves a settings file or anything else in home/.
    EXPECT_EQ(List(root_ + "/home"), std::vector<std::string>{});
}

TEST_F(ProcessCommand, SettingsFileWeMayNotWriteIsNeverReplaced) {
    const std::string ini = root_ + "/home/Sys.ini";
    // The file's JPGQuality=500 does not stop the run, unlike --set JPGQuality=5, and it stays in
    // the file as written.
    const std::string text = "[FILE]\nTypeofImageName=0\nPREFIX=RO\n[IMAGE]\nINDEX=7\n"
                             "DATEFOLDER=0\nJPGQuality=500\n";
    WriteAll(ini, text);
    ::chmod(ini.c_str(), 0444);
    const std::string out = root_ + "/out";
    Result r = Run({"process", "--ini", ini, photo_, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "/RO00007.jpg\n");
    // The capture succeeds and uses index 7, but the run warns that the next number could not be
    // stored.
    EXPECT_NE(r.err.find("running number was not saved"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(ini), text);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // Content and mode are unchanged, and no other file was left next to it.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(List(root_ + "/home"), std::vector<std::string>{"Sys.ini"});

    // A writable file is not rewritten by loading: only the running number moves on.
    ::chmod(ini.c_str(), 0644);
    r = Run({"process", "--ini", ini, photo_, out});
    ASSERT_EQ(r.status, 0) << r.err;
    tsl::CIniFile after;
    ASSERT_EQ(after.Load(ini), tsl::CIniFile::LoadStatus::Ok);
    // Only INDEX moves, from 7 to 8; no defaults such as XDPI are added to an existing file.
    EXPECT_EQ(after.Get("IMAGE", "INDEX"), "8");
    EXPECT_EQ(after.Get("IMAGE", "JPGQuality"), "500");
    EXPECT_EQ(after.Get("IMAGE", "XDPI"), std::nullopt);

    std::vector<std::string> wrapper;
    std::string reason;
    // Mode 0 only blocks a user bound by file permissions, hence the wrapper.
    if (!Unprivileged(wrapper, reason)) {
        GTEST_SKIP() << "an unreadable settings file: " << reason;
    }
    ::chmod(ini.c_str(), 0);
    r = Run({"process", "--ini", ini, photo_, out}, wrapper);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
}

TEST_F(ProcessCommand, UnwritableOutputFolderIsReportedAndNothingIsWritten) {
    std::vector<std::string> wrapper;
    std::string reason;
    if (!Unprivileged(wrapper, reason)) {
        GTEST_SKIP() << reason;
    }
    const std::string locked = root_ + "/out/locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    Result r = Run({"process", photo_, locked + "/x"}, wrapper);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("not writable"), std::string::npos) << r.err;
    // a folder that cannot be made below it, and a collection into it
    r = Run({"process", photo_, locked + "/sub/x"}, wrapper);
    // Only a non-zero status is required when the subfolder cannot be made.
    EXPECT_NE(r.status, 0) << r.err;
    // PDFORTIF=1 collects into one document, and it is refused in the locked folder just like a
    // single image.
    r = Run({"process", "--set", "IMAGE/PDFORTIF=1", photo_, locked + "/doc"}, wrapper);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not writable"), std::string::npos) << r.err;
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(List(locked), std::vector<std::string>{});
}

} // namespace
