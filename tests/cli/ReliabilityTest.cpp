// tessalune-cli under races, faults and hostile files: nothing lost, nothing half-written, one
// clear line on stderr.

#include "CliRunner.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using tsl::test::CliResult;
using tsl::test::RunCli;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below `folder` (relative names, hidden ones included), sorted.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(e.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A desk with `count` light pages side by side, each with dark lines.
cv::Mat Desk(int count) {
    cv::Mat desk(520, 300 * count + 80, CV_8UC3, cv::Scalar(60, 90, 120));
    for (int k = 0; k < count; ++k) {
        const cv::Rect r(60 + k * 300, 80 + 20 * k, 220, 300 + 40 * k);
        cv::rectangle(desk, r, cv::Scalar(235, 240, 240), cv::FILLED);
        for (int y = r.y + 30; y < r.br().y - 30; y += 20) {
            cv::line(desk, cv::Point(r.x + 20, y), cv::Point(r.br().x - 20, y),
                     cv::Scalar(30, 30, 30), 2);
        }
    }
    return desk;
}

const std::vector<std::string> kSeveral = {"--set", "IMAGE/CUTPAGETYPE=1", "--set",
                                           "IMAGE/ISMUTICUTPAGE=TRUE"};

class Reliability : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "tmp");
        one_ = dir_ / "in/one.jpg";
        three_ = dir_ / "in/three.jpg";
        cv::imwrite(one_, Desk(1));
        cv::imwrite(three_, Desk(3));
    }
    // Runs tessalune-cli with its own temporary folder, through `wrapper` when given.
    CliResult Run(const std::vector<std::string>& args,
                  const std::vector<std::string>& wrapper = {}) const {
        std::vector<std::string> through = {"env", "TMPDIR=" + dir_ / "tmp"};
        through.insert(through.end(), wrapper.begin(), wrapper.end());
        return RunCli(dir_ / "home", args, through);
    }
    std::vector<std::string> Process(std::vector<std::string> settings, const std::string& image,
                                     const std::string& base) const {
        std::vector<std::string> args = {"process"};
        args.insert(args.end(), settings.begin(), settings.end());
        args.push_back(image);
        args.push_back(base);
        return args;
    }
    // Nothing hidden is left in the output folder or the temporary folder.
    void ExpectNoLeftovers() const {
        for (const auto& name : Tree(dir_ / "out")) {
            EXPECT_NE(fs::path(name).filename().string()[0], '.') << name;
        }
        EXPECT_TRUE(Tree(dir_ / "tmp").empty());
    }
    tsl::test::ScratchDir dir_;
    std::string one_, three_;
};

// Eight runs at once to one base, several rounds: every capture is written, each under its
// own base, every page of a capture under the same base.
TEST_F(Reliability, ParallelRunsToOneBaseLoseNoCapture) {
    struct Case {
        std::string image;
        std::vector<std::string> settings;
        size_t pages;
    };
    const std::vector<Case> cases = {{one_, {}, 1}, {three_, kSeveral, 3}};
    for (const Case& c : cases) {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const int kRuns = 8, kRounds = 3;
        std::set<std::string> files;
        std::map<std::string, size_t> pagesPerBase;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::future<CliResult>> runs;
            for (int k = 0; k < kRuns; ++k) {
                runs.push_back(std::async(std::launch::async, [&] {
                    return Run(Process(c.settings, c.image, dir_ / "out/scan"));
                }));
            }
            for (auto& run : runs) {
                const CliResult r = run.get();
                ASSERT_EQ(r.status, 0) << r.err;
                const auto written = Lines(r.out);
                ASSERT_EQ(written.size(), c.pages) << r.out;
                std::set<std::string> bases;
                for (const auto& path : written) {
                    EXPECT_TRUE(files.insert(path).second) << path << " reported twice";
                    const std::string name = fs::path(path).stem().string();
                    bases.insert(c.pages > 1 ? name.substr(0, name.rfind('_')) : name);
                }
                ASSERT_EQ(bases.size(), 1u) << r.out; // one capture, one base
                EXPECT_EQ(++pagesPerBase[*bases.begin()], 1u) << "base used twice";
            }
        }
        EXPECT_EQ(files.size(), size_t(kRuns * kRounds) * c.pages);
        EXPECT_EQ(Tree(dir_ / "out").size(), files.size());
        ExpectNoLeftovers();
    }
}

// A file-size limit is a full disk: a clear message, exit 1, no partial or hidden file anywhere.
TEST_F(Reliability, FileSizeLimitIsHandledLikeAFullDisk) {
    const std::vector<std::vector<std::string>> settings = {
        {},
        {"--set", "IMAGE/IMG_FORMAT=3"},
        {"--set", "IMAGE/IMG_FORMAT=5"},
        {"--set", "IMAGE/COLOR=2"},
        {"--set", "IMAGE/PDFORTIF=1"},
        {"--set", "IMAGE/PDFORTIF=2", "--set", "IMAGE/IMG_FORMAT=3"},
    };
    // 100 bytes: no image file of this program is that small.
    for (const auto& s : settings) {
        const CliResult r =
            Run(Process(s, one_, dir_ / "out/full"), {"prlimit", "--fsize=100", "--"});
        SCOPED_TRACE(testing::PrintToString(s));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(Tree(dir_ / "out").empty()) << testing::PrintToString(Tree(dir_ / "out"));
        ExpectNoLeftovers();
    }
    // The other writers too.
    cv::imwrite(dir_ / "in/big.png", Desk(2));
    const std::vector<std::vector<std::string>> commands = {
        {"pdf", dir_ / "out/doc.pdf", dir_ / "in/big.png"},
        {"tiff", dir_ / "out/doc.tif", "0:" + dir_ / "in/big.png"},
        {"merge", dir_ / "in/big.png", one_, dir_ / "out/merged"},
    };
    for (const auto& c : commands) {
        const CliResult r = Run(c, {"prlimit", "--fsize=100", "--"});
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.find("readable image"), std::string::npos)
            << r.err; // not the image's fault
        EXPECT_TRUE(Tree(dir_ / "out").empty());
        ExpectNoLeftovers();
    }
}

// Sizes of the files a capture of `image` writes without any limit.
std::vector<uintmax_t> PageSizes(const CliResult& r) {
    std::vector<uintmax_t> sizes;
    for (const auto& path : Lines(r.out)) {
        sizes.push_back(fs::file_size(path));
    }
    return sizes;
}

// The disk fills between the pages of a several-documents capture: the pages written stay, and
// the command says that only part of the capture is there.
TEST_F(Reliability, PartlyWrittenCaptureIsReportedAsSuch) {
    const CliResult free = Run(Process(kSeveral, three_, dir_ / "out/probe"));
    ASSERT_EQ(free.status, 0) << free.err;
    const auto sizes = PageSizes(free);
    ASSERT_EQ(sizes.size(), 3u);
    const uintmax_t limit = *std::max_element(sizes.begin(), sizes.end()) - 1;
    const size_t fit = static_cast<size_t>(
        std::count_if(sizes.begin(), sizes.end(), [&](uintmax_t s) { return s <= limit; }));
    ASSERT_GT(fit, 0u);

    const CliResult r = Run(Process(kSeveral, three_, dir_ / "out/desk"),
                            {"prlimit", "--fsize=" + std::to_string(limit), "--"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(std::to_string(fit) + " of 3"), std::string::npos) << r.err;
    for (const auto& path : Lines(r.out)) {
        EXPECT_NE(r.err.find(path), std::string::npos) << "not listed: " << path;
        EXPECT_FALSE(cv::imread(path).empty()) << path;
    }
    EXPECT_EQ(Lines(r.out).size(), fit);
    ExpectNoLeftovers();

    // The same capture from the (virtual) camera: never reported as complete.
    const std::string ini = dir_ / "in/grab.ini";
    Put(ini, "[Device]\nVirtualSource=" + three_ +
                 "\nDocVendorId=0000\nDocProductId=0000\n[IMAGE]\nCUTPAGETYPE=1\n"
                 "ISMUTICUTPAGE=TRUE\nDATEFOLDER=0\n");
    const CliResult grabbed = Run({"grab", "--ini", ini, dir_ / "out/probe-grab"});
    ASSERT_EQ(grabbed.status, 0) << grabbed.err;
    const auto grabSizes = PageSizes(grabbed);
    ASSERT_EQ(grabSizes.size(), 3u);
    const uintmax_t grabLimit = *std::max_element(grabSizes.begin(), grabSizes.end()) - 1;
    const CliResult partGrab = Run({"grab", "--ini", ini, dir_ / "out/grab"},
                                   {"prlimit", "--fsize=" + std::to_string(grabLimit), "--"});
    EXPECT_EQ(partGrab.status, 1) << partGrab.out;
    EXPECT_NE(partGrab.err.find("of 3"), std::string::npos) << partGrab.err;
    EXPECT_EQ(Lines(partGrab.err).size(), 1u) << partGrab.err;
    ExpectNoLeftovers();
}

// A collection that cannot be written keeps its pages as image files and says so; pages the
// program writes itself (GIF) and pages of any size are collected.
TEST_F(Reliability, FailedCollectionKeepsThePages) {
    const std::vector<std::string> pdfOfGrey = {"--set", "IMAGE/PDFORTIF=2", "--set",
                                                "IMAGE/COLOR=1"};
    std::vector<std::string> settings = kSeveral;
    settings.insert(settings.end(), pdfOfGrey.begin(), pdfOfGrey.end());
    // The pages alone, to learn their sizes: the PDF around them is larger than the largest.
    std::vector<std::string> plain = kSeveral;
    plain.insert(plain.end(), {"--set", "IMAGE/COLOR=1"});
    const CliResult probe = Run(Process(plain, three_, dir_ / "out/probe"));
    ASSERT_EQ(probe.status, 0) << probe.err;
    const auto sizes = PageSizes(probe);
    for (const auto& path : Lines(probe.out)) {
        fs::remove(path);
    }
    const uintmax_t limit = *std::max_element(sizes.begin(), sizes.end()) + 16;

    const CliResult r = Run(Process(settings, three_, dir_ / "out/book"),
                            {"prlimit", "--fsize=" + std::to_string(limit), "--"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("kept"), std::string::npos) << r.err;
    const auto kept = Lines(r.out);
    ASSERT_EQ(kept.size(), 3u) << r.out;
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], dir_ / ("out/book_0" + std::to_string(i) + ".jpg"));
        EXPECT_EQ(fs::file_size(kept[i]), sizes[i]);
    }
    ExpectNoLeftovers();

    // Collections of GIF pages and of pages under 3 or over 14,400 pixels are written.
    cv::imwrite(dir_ / "in/tiny.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 0, 255)));
    cv::imwrite(dir_ / "in/long.png", cv::Mat(15000, 4, CV_8UC3, cv::Scalar(255, 255, 255)));
    for (const std::string& mode : {"1", "2"}) {
        for (const std::string& image : {one_, dir_ / "in/tiny.png", dir_ / "in/long.png"}) {
            const CliResult c =
                Run(Process({"--set", "IMAGE/PDFORTIF=" + mode, "--set", "IMAGE/IMG_FORMAT=5"},
                            image, dir_ / "out/gif"));
            EXPECT_EQ(c.status, 0) << mode << " " << image << ": " << c.err;
            EXPECT_EQ(Lines(c.out).size(), 1u);
        }
    }
}

// Files the program writes itself are read by every command.
TEST_F(Reliability, EveryCommandReadsTheProgramsOwnFiles) {
    for (const std::string& format : {"1", "3", "4", "5"}) {
        const CliResult w =
            Run(Process({"--set", "IMAGE/IMG_FORMAT=" + format}, one_, dir_ / "in/own" + format));
        ASSERT_EQ(w.status, 0) << w.err;
        const std::string page = Lines(w.out).at(0);
        const std::vector<std::vector<std::string>> commands = {
            {"barcode", page},
            {"detect", page},
            {"pdf", dir_ / "out/p" + format + ".pdf", page},
            {"tiff", dir_ / "out/t" + format + ".tif", "1:" + page},
            {"merge", page, page, dir_ / "out/m" + format},
            {"process", page, dir_ / "out/again" + format},
        };
        for (const auto& c : commands) {
            const CliResult r = Run(c);
            EXPECT_NE(r.status, 2) << c[0] << " " << page << ": " << r.err;
        }
    }
}

// Two-byte big-endian and little-endian helpers for hand-made headers.
std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Le16(uint16_t v) {
    return {char(v), char(v >> 8)};
}

// Hostile images: refused by every command with exit 2 and one line, before any large
// allocation or long decode.
TEST_F(Reliability, HostileImagesAreRefusedByEveryCommand) {
    // A 20000 x 20000 PNG header (the data never comes).
    Put(dir_ / "in/huge.png", std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" +
                                  Be32(20000) + Be32(20000) + std::string("\x08\x02\0\0\0", 5) +
                                  Be32(0) + Be32(0) + "IEND" + Be32(0));
    // A GIF with a 1 x 1 screen and a 40000 x 40000 picture.
    Put(dir_ / "in/huge.gif", "GIF89a" + Le16(1) + Le16(1) + std::string("\x80\0\0", 3) +
                                  std::string(6, '\0') + "," + Le16(0) + Le16(0) + Le16(40000) +
                                  Le16(40000) + std::string("\0\x08\x02\x4c\x01\0;", 7));
    // A Radiance picture: not one of the formats the program reads.
    Put(dir_ / "in/sky.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 60000 +X 60000\n");
    // A JPEG whose coded data is damaged in the middle (the end marker is there).
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", Desk(1), jpeg);
    std::string damaged(jpeg.begin(), jpeg.end());
    const size_t scan = damaged.find("\xFF\xDA");
    damaged = damaged.substr(0, scan + (damaged.size() - scan) / 2) + "\xFF\xD9";
    Put(dir_ / "in/damaged.jpg", damaged);
    // A JPEG with thousands of scans.
    std::string scans(jpeg.begin(), jpeg.begin() + static_cast<long>(scan));
    for (int k = 0; k < 2000; ++k) {
        scans += std::string("\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 10);
    }
    Put(dir_ / "in/scans.jpg", scans + "\xFF\xD9");
    // A TIFF whose size tags have an unknown type.
    Put(dir_ / "in/types.tif", std::string("II*\0\x08\0\0\0", 8) + Le16(2) +
                                   std::string("\0\x01\x0d\0\x01\0\0\0\xff\xff\xff\xff", 12) +
                                   std::string("\x01\x01\x0d\0\x01\0\0\0\xff\xff\xff\xff", 12) +
                                   std::string(4, '\0'));
    ::mkfifo((dir_ / "in/fifo.jpg").c_str(), 0600);

    const std::string tpl = std::string(TSL_BIN_DIR) + "/OCR_quick.tpl";
    for (const std::string name :
         {"huge.png", "huge.gif", "sky.hdr", "damaged.jpg", "scans.jpg", "types.tif", "fifo.jpg"}) {
        const std::string image = dir_ / ("in/" + name);
        const std::vector<std::vector<std::string>> commands = {
            {"process", image, dir_ / "out/x"},
            {"barcode", image},
            {"detect", image},
            {"pdf", dir_ / "out/x.pdf", image},
            {"tiff", dir_ / "out/x.tif", "0:" + image},
            {"merge", image, one_, dir_ / "out/m"},
            {"ocr", "--template", tpl, image},
            {"orientation", "--template", tpl, image},
        };
        for (const auto& c : commands) {
            const CliResult r = Run(c, {"timeout", "60"});
            EXPECT_EQ(r.status, 2) << c[0] << " " << name << ": " << r.err;
            EXPECT_EQ(Lines(r.err).size(), 1u) << c[0] << " " << name << ": " << r.err;
            EXPECT_NE(r.err.find(image), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(Tree(dir_ / "out").empty());
    ExpectNoLeftovers();
}

// A FIFO as recognition template is refused, not waited on.
TEST_F(Reliability, FifoTemplateIsRefused) {
    ::mkfifo((dir_ / "in/fifo.tpl").c_str(), 0600);
    for (const std::string command : {"ocr", "orientation"}) {
        const CliResult r =
            Run({command, "--template", dir_ / "in/fifo.tpl", one_}, {"timeout", "60"});
        EXPECT_EQ(r.status, 2) << command << ": " << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    }
}

// A template whose blocks each load but do not fit together (the projection with rows and
// columns swapped) is refused instead of giving blank text.
TEST_F(Reliability, TemplateWhoseBlocksDoNotFitIsRefused) {
    std::string tpl = Bytes(std::string(TSL_BIN_DIR) + "/OCR_quick.tpl");
    const size_t tag = tpl.find("-TRS");
    ASSERT_NE(tag, std::string::npos);
    // The next block's header: rows, columns, type (little-endian 32-bit each).
    std::swap_ranges(tpl.begin() + long(tag) + 4, tpl.begin() + long(tag) + 8,
                     tpl.begin() + long(tag) + 8);
    Put(dir_ / "in/swapped.tpl", tpl);
    for (const std::string command : {"ocr", "orientation"}) {
        const CliResult r = Run({command, "--template", dir_ / "in/swapped.tpl", one_});
        EXPECT_EQ(r.status, 2) << command << ": " << r.out << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    }
}

// Words after "--" are names, "-h" included; a PDF needs a file name.
TEST_F(Reliability, ArgumentsMeanWhatTheySay) {
    const CliResult h = Run({"barcode", "--", "-h"});
    EXPECT_EQ(h.status, 2) << h.out; // a file named -h that does not exist, not the usage
    EXPECT_NE(h.err.find("-h"), std::string::npos);
    EXPECT_EQ(Run({"barcode", "-h"}).status, 0);

    const CliResult folder = Run({"pdf", dir_ / "out/", one_});
    EXPECT_EQ(folder.status, 2) << folder.err;
    EXPECT_TRUE(Tree(dir_ / "out").empty()); // no hidden out/.pdf
    // Names and values with line breaks are quoted on the one line of the message.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"process", "--set", "IMAGE/INDEX=1\nX", one_, dir_ / "out/a"},
          std::vector<std::string>{"barcode", dir_ / "in/no\nsuch\r.png"},
          std::vector<std::string>{"pdf", dir_ / "out/x.pdf", dir_ / "in/\x1b[2J.png"}}) {
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(Lines(r.err).size(), r.err.find("usage:") == std::string::npos ? 1u : 2u)
            << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
}

// Settings at the ends of their ranges neither overflow nor lose the capture.
TEST_F(Reliability, ExtremeNumbersStayInRange) {
    // The running index and the margins at the largest int: the file is written, the index
    // never wraps to a negative number.
    const std::string ini = dir_ / "in/Sys.ini";
    Put(ini, "[FILE]\nTypeofImageName=0\n[IMAGE]\nINDEX=2147483647\nCutLeft=2147483647\n"
             "CutTop=536870911\n");
    const CliResult r = Run({"process", "--ini", ini, one_, dir_ / "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(Bytes(ini).find("INDEX=-"), std::string::npos) << Bytes(ini);
}

} // namespace
