/*
 * Tests the barcode module's public calls on fixed cases: building the JSON result text, the
 * file-name check, and reading synthetic code pages in colour and in grey. Every JSON string
 * produced here is also loaded by a separate python3 process, which must parse it and find one
 * entry per result under "Code". ReadBarcodes is expected to empty its results on every call,
 * return false for images it refuses, and return true whenever a scan ran, even if nothing was
 * found. Cases that need zxing-cpp are skipped or cut short when HaveZxing reports it missing.
 */
#include "barcode/Barcode.h"

#include "SyntheticCodes.h"

#include <ZXing/CharacterSet.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using tsl::BarcodeResults;
using ZXing::BarcodeFormat;

namespace {

// True when python's json module parses `text` and finds exactly `entries` code entries.
bool PythonParses(const std::string& text, size_t entries) {
    // mkstemp replaces the six X's in place, so the template must be a writable array and not a
    // string literal.
    char path[] = "/tmp/tsl-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return false;
    }
    // Only the name is needed; the text is written by reopening the file in binary mode, so its
    // bytes reach python unchanged.
    close(fd);
    std::ofstream(path, std::ios::binary) << text;
    // The script exits 0 on a matching count and 3 on a wrong one, and fails with an exception
    // when the text is not JSON or has no "Code" key.
    const std::string command =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
        "sys.exit(0 if len(d[\"Code\"])==" +
        std::to_string(entries) + " else 3)' " + path;
    // Any non-zero status counts as not parsed, including a missing python3.
    const int status = std::system(command.c_str());
    std::remove(path);
    return status == 0;
}

} // namespace

TEST(BarcodeJson, ValidUtf8JsonWhateverTheData) {
    struct Case {
        BarcodeResults results;
        std::string expected;
    } cases[] = {
        {{{"EAN-13", "abc"}, {"QR-Code", "xyz"}},
         R"({"Code":[{"EAN-13":"abc"},{"QR-Code":"xyz"}]})"},
        {{{"CODE-128", "say \"hi\" \\ bye"}}, R"({"Code":[{"CODE-128":"say \"hi\" \\ bye"}]})"},
        {{{"QR-Code", "line1\nline2\ttab\x01"}},
         R"({"Code":[{"QR-Code":"line1\nline2\ttab\u0001"}]})"},
        {{{"QR-Code", "\xE4\xB8\xAD\xE6\x96\x87"}},
         "{\"Code\":[{\"QR-Code\":\"\xE4\xB8\xAD\xE6\x96\x87\"}]}"},
        // Binary data: bytes that are not UTF-8 become U+FFFD.
        {{{"QR-Code", std::string("a\xFF\xC3(b\0c", 7)}},
         std::string("{\"Code\":[{\"QR-Code\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\\u0000c\"}]}")},
    };
    for (const auto& c : cases) {
        std::string json;
        ASSERT_TRUE(tsl::BuildBarcodeJson(c.results, json));
        EXPECT_EQ(json, c.expected);
        EXPECT_TRUE(tsl::IsValidUtf8(json));
        EXPECT_TRUE(PythonParses(json, c.results.size())) << json;
    }
    // With no results BuildBarcodeJson returns false and leaves the output string as it was.
    std::string untouched = "keep";
    EXPECT_FALSE(tsl::BuildBarcodeJson({}, untouched));
    EXPECT_EQ(untouched, "keep");
}

// 200 'x' characters pass and 201 fail. Empty names, dot names, a leading dot, both slash kinds, :
// * ? < > |, control bytes, NUL and invalid UTF-8 are refused, while spaces and double quotes
// pass.
TEST(BarcodeFileName, RefusesTextsThatCannotSafelyNameAFile) {
    const std::pair<std::string, bool> cases[] = {
        {"1234", true},
        {"INV 2024-05 \"draft\"", true}, // the double quote is allowed
        {"\xE5\x8F\x91\xE7\xA5\xA8", true},
        {std::string(200, 'x'), true},
        {std::string(201, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"A/B", false},
        {"..\\..\\x", false},
        {"12:34", false},
        {"a*b", false},
        {"a?b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"tab\there", false},
        {"new\nline", false},
        {std::string("nul\0x", 5), false},
        {"bad\xFFutf8", false},
    };
    for (const auto& [text, usable] : cases) {
        EXPECT_EQ(tsl::IsUsableAsFileName(text), usable) << text;
    }
}

// Each code is read from a colour page with the third argument false, then from a grey copy with
// it true.
TEST(ReadBarcodes, ReadsCodesByZbarNames) {
    struct Case {
        BarcodeFormat format;
        std::string text;
        std::string type;
    } cases[] = {
        {BarcodeFormat::EAN13, "4006381333931", "EAN-13"},
        {BarcodeFormat::Code128, "INV-2024/05", "CODE-128"},
        {BarcodeFormat::QRCode, "https://example.org/\xE6\x96\x87", "QR-Code"},
        {BarcodeFormat::PDF417, "PDF417 needs the second decoder", "PDF417"},
        // A short Code 39 needs more than one agreeing scan line; a clean print has many.
        {BarcodeFormat::Code39, "K7", "CODE-39"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const cv::Mat page = tsl::test::MakeCleanCodePage(c.format, c.text);
        BarcodeResults results;
        ASSERT_TRUE(tsl::ReadBarcodes(page, results, false));
        // Without zxing-cpp the PDF417 page must still scan without error, but its result is not
        // checked.
        if (c.type == "PDF417" && !tsl::HaveZxing()) {
            continue;
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].format, c.type);
        EXPECT_EQ(results[0].text, c.text);

        // The same code on a black-and-white page is read without thresholding.
        cv::Mat bw;
        cv::cvtColor(page, bw, cv::COLOR_BGR2GRAY);
        // The results vector is reused, so a size of 1 shows that the call replaces earlier
        // entries instead of adding to them.
        ASSERT_TRUE(tsl::ReadBarcodes(bw, results, true));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].text, c.text);
    }
}

// zbar reads a UPC-A symbol as an EAN-13 with a leading 0; zxing-cpp's readings are named alike.
TEST(ReadBarcodes, SecondDecoderNamesUpcAsZbarDoes) {
    if (!tsl::HaveZxing()) {
        GTEST_SKIP() << "built without zxing-cpp";
    }
    const cv::Mat page = tsl::test::MakeCleanCodePage(BarcodeFormat::UPCA, "036000291452");
    // The threshold and grey passes are both off, so the reading must come from the remaining
    // decoder.
    tsl::BarcodeReadOptions zxingOnly;
    zxingOnly.thresholdPass = false;
    zxingOnly.greyPass = false;
    BarcodeResults results;
    ASSERT_TRUE(tsl::ReadBarcodes(page, results, false, zxingOnly));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].format, "EAN-13");
    // The 12-digit UPC-A text gains a leading zero: 036000291452 becomes 0036000291452.
    EXPECT_EQ(results[0].text, "0036000291452");
    // With all passes on, the same code still gives one result, not two readings under different
    // names.
    ASSERT_TRUE(tsl::ReadBarcodes(page, results, false));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].format, "EAN-13");
    EXPECT_EQ(results[0].text, "0036000291452");
}

TEST(ReadBarcodes, GreyUsesBlueGreenRedWeights) {
    // Blue ink on red paper: ink grey 0.114 * 255 = 29, paper 0.299 * 255 = 76. With red and
    // blue exchanged the code would turn into light bars on dark paper, which no pass reads.
    const cv::Mat page = tsl::test::MakeCleanCodePage(BarcodeFormat::Code128, "BLUE-ON-RED", 3,
                                                      cv::Scalar(255, 0, 0), cv::Scalar(0, 0, 255));
    BarcodeResults results;
    ASSERT_TRUE(tsl::ReadBarcodes(page, results, false));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, "BLUE-ON-RED");
}

TEST(ReadBarcodes, BadImagesAndNothingFound) {
    // A stale entry is placed first to prove that even a refused image leaves the results empty.
    BarcodeResults results = {{"stale", "entry"}};
    EXPECT_FALSE(tsl::ReadBarcodes(cv::Mat(), results, false));
    EXPECT_TRUE(results.empty());
    // An empty 0x0 image, 16-bit depth and two channels are refused. The 8-bit one- and
    // three-channel images below are scanned.
    EXPECT_FALSE(tsl::ReadBarcodes(cv::Mat(0, 0, CV_8UC3), results, false));
    EXPECT_FALSE(tsl::ReadBarcodes(cv::Mat(10, 10, CV_16UC1, cv::Scalar(0)), results, false));
    EXPECT_FALSE(tsl::ReadBarcodes(cv::Mat(10, 10, CV_8UC2, cv::Scalar(0)), results, false));

    // Tiny, blank and noise images run to the end and find nothing.
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 255);
    for (const cv::Mat& m : {cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)),
                             cv::Mat(3, 500, CV_8UC3, cv::Scalar::all(255)), noise}) {
        results = {{"stale", "entry"}};
        EXPECT_TRUE(tsl::ReadBarcodes(m, results, false));
        EXPECT_TRUE(results.empty());
    }

    // A region of interest (rows with padding) is read like a whole image.
    const cv::Mat page = tsl::test::MakeCleanCodePage(BarcodeFormat::EAN13, "4006381333931");
    // The ROI shares its parent's row step, so each row is longer than 701 pixels in memory and
    // the reader must follow the step.
    const cv::Mat roi = page(cv::Rect(50, 0, 701, 600));
    ASSERT_TRUE(tsl::ReadBarcodes(roi, results, false));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, "4006381333931");
}

TEST(ReadBarcodes, BinaryQrCodeGivesDefinedTexts) {
    std::wstring bytes; // byte values 0x80 ... 0xFE, one per character
    for (int i = 0; i < 64; ++i) {
        // i from 0 to 63 gives 0x80, 0x82, ... 0xFE, all outside ASCII, so the payload is not
        // valid UTF-8 text.
        bytes += static_cast<wchar_t>(0x80 + i * 2);
    }
    ZXing::MultiFormatWriter writer(BarcodeFormat::QRCode);
    writer.setEncoding(ZXing::CharacterSet::BINARY).setMargin(4);
    const ZXing::BitMatrix bits = writer.encode(bytes, 1, 1);
    cv::Mat modules(bits.height(), bits.width(), CV_8UC1);
    for (int y = 0; y < bits.height(); ++y) {
        for (int x = 0; x < bits.width(); ++x) {
            // Set cells become black (0) and clear cells white (255).
            modules.at<uint8_t>(y, x) = bits.get(x, y) ? 0 : 255;
        }
    }
    cv::Mat page;
    // Nearest-neighbour scaling turns each matrix cell into a sharp 6x6 pixel block.
    cv::resize(modules, page, cv::Size(), 6, 6, cv::INTER_NEAREST);
    BarcodeResults results;
    ASSERT_TRUE(tsl::ReadBarcodes(page, results, false));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].format, "QR-Code");
    std::string json;
    ASSERT_TRUE(tsl::BuildBarcodeJson(results, json));
    EXPECT_TRUE(tsl::IsValidUtf8(json));
    EXPECT_TRUE(PythonParses(json, 1)) << json;
    // A decoded text that is raw bytes must still give valid JSON, but it must never be usable as
    // a file name.
    if (!tsl::IsValidUtf8(results[0].text)) {
        EXPECT_FALSE(tsl::IsUsableAsFileName(results[0].text));
    }
}
