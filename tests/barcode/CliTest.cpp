// The barcode, pdf, tiff and process subcommands as a user runs them: exit status, output, and
// what is left in the folder.

#include "SyntheticCodes.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using ZXing::BarcodeFormat;

namespace {

// status stays -1 when the command could not be started or the program did not exit normally.
struct Result {
    int status = -1;
    std::string out;
};

// Runs the built CLI through the shell from inside the folder, so relative names in the arguments
// resolve there. Standard error is discarded, so only standard output is compared.
Result RunCli(const std::string& arguments, const std::string& folder) {
    Result r;
    // The folder and binary path are quoted, but the arguments are pasted in unquoted, so the
    // shell splits them at spaces.
    const std::string command =
        "cd '" + folder + "' && '" TSL_BIN_DIR "/tessalune-cli' " + arguments + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            r.out.append(buffer, n);
        }
        const int rc = pclose(pipe);
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return r;
}

// Sorted because directory_iterator returns entries in no fixed order, which lets the listing be
// compared with the sorted inputs list.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CliTest : public ::testing::Test {
protected:
    // When the binary is missing the test body is skipped, but TearDown still runs with dir empty,
    // which is why it checks dir.
    void SetUp() override {
        if (!fs::exists(TSL_BIN_DIR "/tessalune-cli")) {
            GTEST_SKIP() << "tessalune-cli is not built";
        }
        // mkdtemp writes the created name back into the pattern's buffer, so the string holds the
        // real folder path afterwards.
        std::string pattern = (fs::temp_directory_path() / "tsl-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ASSERT_TRUE(cv::imwrite(
            dir + "/ean.png", tsl::test::MakeCleanCodePage(BarcodeFormat::EAN13, "4006381333931")));
        ASSERT_TRUE(cv::imwrite(dir + "/qr.jpg",
                                tsl::test::MakeCleanCodePage(BarcodeFormat::QRCode, "BOOK-9")));
        ASSERT_TRUE(
            cv::imwrite(dir + "/blank.jpg", cv::Mat(300, 400, CV_8UC3, cv::Scalar::all(255))));
        // A zero-length file and a text file named .png exist on disk but are not images, unlike
        // missing.png.
        std::ofstream(dir + "/zero.jpg");
        std::ofstream(dir + "/junk.png") << "not a picture";
    }
    void TearDown() override {
        if (!dir.empty()) {
            fs::remove_all(dir);
        }
    }
    std::string dir;
    // Listed in sorted order to match Listing. It holds only what SetUp creates.
    const std::vector<std::string> inputs = {"blank.jpg", "ean.png", "junk.png", "qr.jpg",
                                             "zero.jpg"};
};

} // namespace

// Expected status is 0 when a code is read, 1 when the image loads but has no code (an empty Code
// array is still printed), and 2 for bad arguments or bad input, with nothing on standard output.
TEST_F(CliTest, ExitStatusOutputAndNothingLeftOnFailure) {
    const struct {
        std::string arguments;
        int status;
        std::string out; // expected standard output
    } cases[] = {
        {"barcode ean.png", 0, "{\"Code\":[{\"EAN-13\":\"4006381333931\"}]}\n"},
        {"barcode --bw qr.jpg", 0, "{\"Code\":[{\"QR-Code\":\"BOOK-9\"}]}\n"},
        {"barcode blank.jpg", 1, "{\"Code\":[]}\n"},
        {"barcode missing.png", 2, ""},
        {"barcode zero.jpg", 2, ""},
        {"barcode junk.png", 2, ""},
        {"barcode", 2, ""},
        {"pdf bad.pdf ean.png missing.png", 2, ""},
        {"pdf bad.pdf ean.png zero.jpg", 2, ""},
        {"pdf bad.pdf junk.png", 2, ""},
        {"pdf bad.pdf", 2, ""},
        {"tiff bad.tif 3:ean.png", 2, ""},
        {"tiff bad.tif ean.png", 2, ""},
        {"tiff bad.tif 0:ean.png 1:junk.png", 2, ""},
        {"tiff --dpi 300 bad.tif 0:ean.png", 2, ""},
        {"tiff --quality 0 bad.tif 0:ean.png", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = RunCli(c.arguments, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    // After all the failing runs the folder must hold only the inputs, so no partly written PDF or
    // TIFF remains.
    EXPECT_EQ(Listing(dir), inputs) << "failed runs leave no file";
}

TEST_F(CliTest, PdfAndTiffFromImageFiles) {
    // The blank page has no code but still becomes a page, so pdfinfo must report 3 pages.
    Result r = RunCli("pdf book.pdf ean.png qr.jpg blank.jpg", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "book.pdf\n");
    // Reusing the output name fails with status 2 instead of replacing book.pdf.
    r = RunCli("pdf book.pdf ean.png", dir);
    EXPECT_EQ(r.status, 2) << "an existing file is not replaced";

    int status = 0;
    FILE* info = popen(("pdfinfo '" + dir + "/book.pdf'").c_str(), "r");
    ASSERT_NE(info, nullptr);
    char line[256];
    std::string text;
    while (fgets(line, sizeof line, info) != nullptr) {
        text += line;
    }
    status = pclose(info);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("Pages:           3"), std::string::npos) << text;

    // --dpi takes two numbers, horizontal and vertical, which tiffinfo shows as "300, 150". The
    // pages are compressed as CCITT Group 4.
    r = RunCli("tiff --dpi 300 150 --quality 60 scan.tif 0:ean.png 1:qr.jpg 2:blank.jpg", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "scan.tif\n");
    FILE* tiff = popen(("tiffinfo '" + dir + "/scan.tif' 2>&1").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    text.clear();
    while (fgets(line, sizeof line, tiff) != nullptr) {
        text += line;
    }
    pclose(tiff);
    // For the third page, tiffinfo prints page number 2 of 3.
    EXPECT_NE(text.find("Page Number: 2-3"), std::string::npos) << text;
    EXPECT_NE(text.find("Resolution: 300, 150 pixels/inch"), std::string::npos) << text;
    EXPECT_NE(text.find("CCITT Group 4"), std::string::npos) << text;
}

TEST_F(CliTest, ProcessCollectsPagesNamedAfterTheBarcode) {
    fs::create_directory(dir + "/out");
    const std::string on = "--set OTHER/RECOGNIZE=TRUE ";
    // With recognition on, the output is named after the code text, and PDFORTIF=2 gives a PDF.
    Result r = RunCli("process " + on + "--set IMAGE/PDFORTIF=2 qr.jpg out/", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "out/BOOK-9.pdf\n");
    // BOOK-9.pdf already exists, and the TIFF still gets the -1 suffix even though its extension
    // differs, so a clash is judged on the base name.
    r = RunCli("process " + on + "--set IMAGE/PDFORTIF=1 qr.jpg out/", dir);
    EXPECT_EQ(r.out, "out/BOOK-9-1.tif\n") << "the earlier file keeps its name";
    // BARCODETOFILE writes the JSON next to the image as a .txt with the same base name and,
    // unlike standard output, with no trailing newline.
    r = RunCli("process " + on + "--set IMAGE/BARCODETOFILE=TRUE ean.png out/codes", dir);
    EXPECT_EQ(r.out, "out/codes.jpg\n");
    std::ifstream json(dir + "/out/codes.txt");
    std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"Code\":[{\"EAN-13\":\"4006381333931\"}]}");
    // The exact listing also proves that no working folder or probe file was left behind.
    EXPECT_EQ(Listing(dir + "/out"),
              (std::vector<std::string>{"BOOK-9-1.tif", "BOOK-9.pdf", "codes.jpg", "codes.txt"}))
        << "no page folder or probe file left";
}
