/*
 * Tests CCaptureWriter in a fresh temporary folder for each test. The fixture builds a writer from
 * its own settings and a recording notifier, writes a list of images under a base name, and then
 * checks the returned paths, the folder listing, the barcode names the writer collected and the
 * messages it sent. Barcode pages come from a synthetic code generator, so each test decides which
 * code a page holds. The settings changed between cases (recognition, text output, merge and
 * page-file modes, colour mode) decide whether codes become file names, a JSON text file or a
 * collection name.
 */
#include "capture/CaptureWriter.h"

#include "SyntheticCodes.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using ZXing::BarcodeFormat;
namespace fs = std::filesystem;

namespace {

// Keeps every message text in arrival order and drops the second argument, so tests can compare
// the exact sequence of notices or check that none were sent.
class RecordingNotifier : public tsl::INotifier {
public:
    void Message(const std::string& text, const std::string& = {}) override {
        messages.push_back(text);
    }
    std::vector<std::string> messages;
};

// Reads the whole file as raw bytes, so JSON and note contents compare exactly.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class CaptureWriterTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place and creates the folder, so each test writes into its
    // own directory; JPEG output is the default, so images get a .jpg extension unless a test
    // changes the format.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tsl-capture-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        settings.imageFormat = tsl::ImageFormat::Jpg;
        settings.colorMode = tsl::ColorMode::Colour;
        settings.xDpi = settings.yDpi = 200;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Files of the output folder, sorted.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.push_back(e.path().filename().string());
        }
        // directory_iterator gives entries in no set order, so sorting makes the listing
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Each call builds a new writer from the current settings, so a test may change settings
    // between calls; the collected barcode names are copied out before the writer is destroyed.
    std::vector<std::string> Write(const tsl::ImageList& images, const std::string& base = "B") {
        tsl::CCaptureWriter job(settings, &notifier);
        std::vector<std::string> written;
        EXPECT_EQ(job.WriteCaptureImages(images, dir + "/" + base, written), 0);
        barcodeNames = job.barcodeNames;
        return written;
    }

    // A white 640 x 400 page holding one black Code 128 symbol of the given text.
    static cv::Mat Code128(const std::string& text) {
        return tsl::test::MakeCleanCodePage(BarcodeFormat::Code128, text, 3, cv::Scalar::all(0),
                                            cv::Scalar::all(255), cv::Size(640, 400));
    }

    std::string dir;
    tsl::CSystemParams settings;
    RecordingNotifier notifier;
    std::vector<std::string> barcodeNames;
};

} // namespace

TEST_F(CaptureWriterTest, SuffixesOnlyForSeveralImages) {
    const cv::Mat blank(60, 80, CV_8UC3, cv::Scalar::all(200));
    // Three images get the _00, _01 and _02 suffixes, while a single image keeps the bare base.
    EXPECT_EQ(Write({blank, blank, blank}),
              (std::vector<std::string>{dir + "/B_00.jpg", dir + "/B_01.jpg", dir + "/B_02.jpg"}));
    // A base with printf-like characters is used as it stands.
    EXPECT_EQ(Write({blank}, "%s%n"), (std::vector<std::string>{dir + "/%s%n.jpg"}));
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{"%s%n.jpg", "B_00.jpg", "B_01.jpg", "B_02.jpg"}));
    EXPECT_TRUE(notifier.messages.empty()) << "recognition is off";

    // An empty image is not written and not listed; the others are.
    EXPECT_EQ(Write({cv::Mat(), blank}, "C"), (std::vector<std::string>{dir + "/C_01.jpg"}));

    // An unknown format writes nothing, and nothing is listed.
    settings.imageFormat = static_cast<tsl::ImageFormat>(9);
    EXPECT_TRUE(Write({blank}, "D").empty());
    EXPECT_FALSE(fs::exists(dir + "/D"));
}

TEST_F(CaptureWriterTest, TextModeWritesOneJsonFileInPageOrder) {
    settings.barcodeEnabled = 1;
    settings.barcodeToText = 1;
    const auto written =
        Write({tsl::test::MakeCleanCodePage(BarcodeFormat::EAN13, "4006381333931"),
               tsl::test::MakeCleanCodePage(BarcodeFormat::EAN13, "9780201379624")});
    // With both barcode switches set, the images keep the base names and every code goes into one
    // B.txt as JSON, one object per page in page order and keyed by format name; one notice gives
    // the text file's path.
    EXPECT_EQ(written, (std::vector<std::string>{dir + "/B_00.jpg", dir + "/B_01.jpg"}));
    EXPECT_EQ(ReadAll(dir + "/B.txt"),
              R"({"Code":[{"EAN-13":"4006381333931"},{"EAN-13":"9780201379624"}]})");
    EXPECT_EQ(notifier.messages, (std::vector<std::string>{"条码内容保存在 " + dir + "/B.txt !"}));
}

TEST_F(CaptureWriterTest, NothingFoundIsReportedAndTheImagesKeepTheirNames) {
    settings.barcodeEnabled = 1;
    // A blank page has no code, so the image keeps the base name and exactly one no-barcode notice
    // is sent.
    EXPECT_EQ(Write({cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255))}),
              (std::vector<std::string>{dir + "/B.jpg"}));
    EXPECT_EQ(notifier.messages, (std::vector<std::string>{"没有识别出条形码！"}));
}

TEST_F(CaptureWriterTest, FileNameModeUsesTheFirstUsableBarcode) {
    settings.barcodeEnabled = 1;
    // Only the first page's code names the capture, so both pages take INV-7 with suffixes and
    // OTHER is ignored.
    EXPECT_EQ(Write({Code128("INV-7"), Code128("OTHER")}),
              (std::vector<std::string>{dir + "/INV-7_00.jpg", dir + "/INV-7_01.jpg"}));
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_FALSE(fs::exists(dir + "/INV-7.txt")) << "the probe file is removed";

    // A file of the probe's name is never touched; the capture takes the next free name.
    std::ofstream(dir + "/PROBE.txt") << "notes";
    EXPECT_EQ(Write({Code128("PROBE")}), (std::vector<std::string>{dir + "/PROBE-1.jpg"}));
    EXPECT_EQ(ReadAll(dir + "/PROBE.txt"), "notes");

    // The same code again: the earlier capture is kept.
    EXPECT_EQ(Write({Code128("INV-7")}, "B2"), (std::vector<std::string>{dir + "/INV-7-1.jpg"}));
    // Moving on to a free name is silent.
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(CaptureWriterTest, FileNameModeRefusesUnsafeBarcodes) {
    settings.barcodeEnabled = 1;
    // Each code holds a slash, a parent step, a leading dot or a colon; each is refused, so the
    // image falls back to B and one refusal notice is sent.
    for (const std::string code : {"A/B", "../up", ".hidden", "12:34"}) {
        SCOPED_TRACE(code);
        notifier.messages.clear();
        EXPECT_EQ(Write({Code128(code)}), (std::vector<std::string>{dir + "/B.jpg"}));
        EXPECT_EQ(notifier.messages,
                  (std::vector<std::string>{"条码中含有特殊字符不能作为文件名"}));
        // Removing B.jpg between rounds keeps the bare name free; otherwise the next round would
        // move on to B-1.
        fs::remove(dir + "/B.jpg");
    }
    EXPECT_TRUE(Listing().empty());
    // Checks that the ../up code placed nothing in the folder above the output folder.
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "up.jpg"));
}

TEST_F(CaptureWriterTest, ListModeCollectsNamesQuietly) {
    settings.barcodeEnabled = 1;
    // Both merge mode 0 with a PDF collection and merge mode 1 with single files write all three
    // images and collect only the accepted codes (the colon code is dropped, the quoted one kept),
    // with no notice.
    for (int mode : {0, 1}) {
        settings.mergeMode = mode;
        settings.pageFileMode = mode == 0 ? tsl::PageFileMode::Pdf : tsl::PageFileMode::SingleFiles;
        notifier.messages.clear();
        const auto written = Write({Code128("12:34"), Code128("1234"), Code128("say \"x\"")},
                                   "L" + std::to_string(mode));
        EXPECT_EQ(written.size(), 3u);
        EXPECT_EQ(barcodeNames, (std::vector<std::string>{"1234", "say \"x\""}));
        EXPECT_TRUE(notifier.messages.empty());
    }
    EXPECT_FALSE(fs::exists(dir + "/L0.txt"));
}

TEST_F(CaptureWriterTest, BlackAndWhiteCaptureIsReadAndWrittenAsBilevelTiff) {
    settings.barcodeEnabled = 1;
    settings.colorMode = tsl::ColorMode::BlackWhite;
    settings.imageFormat = tsl::ImageFormat::Default;
    cv::Mat bw;
    cv::cvtColor(Code128("BW-42"), bw, cv::COLOR_BGR2GRAY);
    // A greyscale black-and-white page with the Default format is still read for its code and gets
    // a .tif named after it.
    EXPECT_EQ(Write({bw}), (std::vector<std::string>{dir + "/BW-42.tif"}));
}

TEST_F(CaptureWriterTest, CollectionNamedAfterTheFirstUsableBarcode) {
    settings.barcodeEnabled = 1;
    settings.pageFileMode = tsl::PageFileMode::Pdf;
    tsl::CCaptureWriter job(settings, &notifier);
    std::vector<std::string> pages;
    // Pages are written under a hidden base; the first code has a colon, so CollectionBase takes
    // BOOK-1 from the second page.
    job.WriteCaptureImages({Code128("12:34"), Code128("BOOK-1")}, dir + "/.tmp", pages);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(job.CollectionBase(dir + "/B"), dir + "/BOOK-1");
    EXPECT_EQ(job.WriteCollection(pages, dir + "/BOOK-1"), dir + "/BOOK-1.pdf");
    // WriteCollection returns the path it wrote, or an empty string when it writes nothing.
    EXPECT_EQ(job.WriteCollection(pages, dir + "/BOOK-1"), "") << "never replaced";

    // settings is a public member of the writer, so switching it to multi-page TIFF gives a .tif
    // beside the PDF under the same base.
    job.settings.pageFileMode = tsl::PageFileMode::MultiPageTif;
    job.settings.colorMode = tsl::ColorMode::Grey;
    EXPECT_EQ(job.WriteCollection(pages, dir + "/BOOK-1"), dir + "/BOOK-1.tif");
    // One missing page fails the whole collection and leaves no partial file.
    EXPECT_EQ(job.WriteCollection({pages[0], dir + "/missing.jpg"}, dir + "/X"), "");
    EXPECT_FALSE(fs::exists(dir + "/X.tif"));
    EXPECT_TRUE(notifier.messages.empty());

    // With no collected names, CollectionBase falls back to the given base and sends one notice.
    job.barcodeNames.clear();
    EXPECT_EQ(job.CollectionBase(dir + "/B"), dir + "/B");
    EXPECT_EQ(notifier.messages,
              (std::vector<std::string>{"没有识别出条码，或识别出的条码内容不适合当文件名！"}));
}

TEST_F(CaptureWriterTest, MergeStacksTwoFiles) {
    ASSERT_TRUE(cv::imwrite(dir + "/a.png", cv::Mat(400, 600, CV_8UC3, cv::Scalar(0, 0, 255))));
    ASSERT_TRUE(cv::imwrite(dir + "/b.png", cv::Mat(300, 500, CV_8UC3, cv::Scalar(255, 0, 0))));
    tsl::CCaptureWriter job(settings, &notifier);
    // The first file is stacked above the second: the width is the larger one, 600, and the height
    // is the sum, 400 + 300 = 700, written as JPEG.
    EXPECT_EQ(job.MergeImages(dir + "/a.png", dir + "/b.png", dir + "/m", true, 0), dir + "/m.jpg");
    const cv::Mat merged = cv::imread(dir + "/m.jpg");
    EXPECT_EQ(merged.size(), cv::Size(600, 700));
    // A missing input gives an empty path and no output file.
    EXPECT_EQ(job.MergeImages(dir + "/a.png", dir + "/missing.png", dir + "/n", true, 0), "");
    EXPECT_FALSE(fs::exists(dir + "/n.jpg"));
}
