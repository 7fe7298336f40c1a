/*
 * Tests the PDF output by writing documents from image files of several formats and checking them
 * with external tools. pdfinfo reports the page count and each page size in points, and pdftoppm
 * renders pages to grey pixels that OpenCV reads back. Input images are built with OpenCV, libtiff
 * and libjpeg directly, so that photometric, entropy coding and header layout are under the test's
 * control. The PdfTest fixture points TMPDIR at a second folder for each test and fails if
 * anything is left in it, so every writer run must remove its intermediate files.
 */
#include "output/PdfWriter.h"

#include "output/ImageWriter.h"
#include "output/MultiPageTiff.h"

#include "OutputTestUtil.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <functional>
#include <regex>
#include <sys/stat.h>

using namespace tsl::test;

namespace {

// Page sizes in points as pdfinfo reports them; empty when pdfinfo fails.
std::vector<std::pair<int, int>> PdfPageSizes(const std::string& pdf) {
    int status = 0;
    const std::string info =
        RunCommand("pdfinfo -f 1 -l 1000 " + Quote(pdf) + " 2>/dev/null", &status);
    std::vector<std::pair<int, int>> sizes;
    if (status != 0) {
        return sizes;
    }
    const std::regex line(R"(Page\s+\d+ size:\s+([0-9.]+) x ([0-9.]+) pts)");
    for (std::sregex_iterator it(info.begin(), info.end(), line), end; it != end; ++it) {
        // stoi stops at the decimal point, so a width of 362.88 points reads as 362; pages up to
        // 1000 are listed, one pair per "Page N size" line.
        sizes.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    }
    return sizes;
}

// Page `page` rendered at 72 dpi (one pixel per point) in grey.
cv::Mat Render(const std::string& pdf, int page, const TempFolder& dir) {
    // -singlefile makes pdftoppm write exactly prefix.pgm instead of a numbered name. The file is
    // removed at once so later renders and the final folder listing see no leftovers; a failed
    // render leaves an empty Mat.
    const std::string prefix = dir / "render";
    const std::string n = std::to_string(page);
    RunCommand("pdftoppm -r 72 -gray -singlefile -f " + n + " -l " + n + " " + Quote(pdf) + " " +
               Quote(prefix) + " 2>/dev/null");
    cv::Mat m = cv::imread(prefix + ".pgm", cv::IMREAD_GRAYSCALE);
    std::filesystem::remove(prefix + ".pgm");
    return m;
}

// A 1-bit TIFF without compression, black-is-zero, written directly with libtiff.
void WriteMinIsBlackTiff(const std::string& path, const cv::Mat& grey) {
    // Pixels of 125 or above set their bit, which under MINISBLACK means white. Bits are packed
    // most significant first, eight pixels per byte, so x = 9 sets 0x40 in byte 1.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, grey.cols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, grey.rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // One strip holds the whole image.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, grey.rows);
    // Rounds up: 333 columns need 42 bytes, and the last byte carries 3 padding bits left at zero,
    // which is black here.
    std::vector<uint8_t> row((grey.cols + 7) / 8);
    for (int y = 0; y < grey.rows; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < grey.cols; ++x) {
            if (grey.at<uint8_t>(y, x) >= 125) {
                row[x / 8] |= 0x80 >> (x % 8);
            }
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

// White page with a black square in its top-left quarter.
cv::Mat SquarePage(int w, int h) {
    // The square is w/4 by h/4 and starts at (w/8, h/8), so for 120 x 90 it covers columns 15..44
    // and rows 11..32.
    cv::Mat m(h, w, CV_8UC1, cv::Scalar(255));
    m(cv::Rect(w / 8, h / 8, w / 4, h / 4)).setTo(0);
    return m;
}

class PdfTest : public ::testing::Test {
protected:
    // setenv with overwrite 1 replaces any existing TMPDIR; scratch is a member, so it exists
    // before SetUp and is removed only after TearDown.
    void SetUp() override {
        // Intermediate files must go to TMPDIR and disappear again.
        setenv("TMPDIR", scratch.Path().c_str(), 1);
    }
    void TearDown() override {
        // The listing runs while scratch still exists and before TMPDIR is unset.
        EXPECT_EQ(scratch.Listing(), "") << "temporary files left behind";
        unsetenv("TMPDIR");
    }
    TempFolder dir;
    TempFolder scratch;
};

} // namespace

TEST_F(PdfTest, OnePagePerFileInOrderSizedToTheImage) {
    // 1944/4 rows by 2592/4 columns gives the 648 x 486 expected for page 1; the other non-TIFF
    // pages likewise expect one point per pixel.
    cv::Mat colour(1944 / 4, 2592 / 4, CV_8UC3, cv::Scalar(30, 160, 220));
    ASSERT_TRUE(cv::imwrite(dir / "a.jpg", colour));
    ASSERT_TRUE(cv::imwrite(dir / "b.png", SquarePage(300, 200)));
    ASSERT_TRUE(cv::imwrite(dir / "c.JPG", SquarePage(120, 90)));
    ASSERT_TRUE(cv::imwrite(dir / "d.bmp", colour(cv::Rect(0, 0, 50, 70))));
    {
        tsl::CMultiPageTiff tiff; // the system's own 1-bit G4 page, white is zero
        ASSERT_TRUE(tiff.Open(dir / "e.tif", 1));
        // 1001 columns are stored 1008 wide, which is why the expected size below starts from 1008
        // pixels.
        ASSERT_TRUE(tiff.AddPage(SquarePage(1001, 400), 2));
        ASSERT_TRUE(tiff.Close());
    }
    WriteMinIsBlackTiff(dir / "f.tif", SquarePage(333, 222));
    cv::Mat greyTiff = SquarePage(200, 100);
    ASSERT_TRUE(cv::imwrite(dir / "g.tif", greyTiff)); // 8-bit: re-encoded as JPEG

    tsl::PdfWriter writer;
    ASSERT_TRUE(writer.SetOutputName(dir / "book.tif"));
    EXPECT_EQ(writer.OutputName(), dir / "book.pdf");
    ASSERT_TRUE(writer.WritePdfPages({dir / "a.jpg", dir / "b.png", dir / "c.JPG", dir / "d.bmp",
                                      dir / "e.tif", dir / "f.tif", dir / "g.tif"}));
    // e.tif carries the writer's 200 dpi: 1008 x 400 pixels are 362.9 x 144 points
    const std::vector<std::pair<int, int>> expect = {{648, 486}, {300, 200}, {120, 90}, {50, 70},
                                                     {362, 144}, {333, 222}, {200, 100}};
    // Page 5 traced: 1008 * 72 / 200 = 362.88 and 400 * 72 / 200 = 144, read back as 362 x 144.
    EXPECT_EQ(PdfPageSizes(dir / "book.pdf"), expect);

    // The JPEG file is embedded byte for byte.
    const std::string pdf = ReadAll(dir / "book.pdf");
    // The search needs a.jpg's bytes to appear contiguously in the PDF, so any re-encoding or
    // added stream filter fails it.
    EXPECT_NE(pdf.find(ReadAll(dir / "a.jpg")), std::string::npos);

    // 1-bit pages keep white paper white and black ink black, whatever their photometric.
    for (int page : {5, 6}) {
        SCOPED_TRACE(page);
        const cv::Mat r = Render(dir / "book.pdf", page, dir);
        ASSERT_FALSE(r.empty());
        // page 5 is drawn reduced (200 dpi at 72): the corner pixel averages a few columns
        EXPECT_GE(r.at<uint8_t>(r.rows - 5, r.cols - 5), 250) << "paper";
        // Ten pixels right and below the square's top-left corner, scaled along with the page, so
        // the point lies inside the ink on both pages.
        EXPECT_EQ(r.at<uint8_t>(r.rows / 8 + 10, r.cols / 8 + 10), 0) << "ink";
    }
    // Page 3 is c.JPG (120 x 90, one pixel per point). Pixel (16, 20) lies in the square spanning
    // rows 11..32 and columns 15..44, and (80, 110) is paper; the thresholds allow for JPEG loss.
    const cv::Mat jpegPage = Render(dir / "book.pdf", 3, dir);
    ASSERT_FALSE(jpegPage.empty());
    EXPECT_LT(jpegPage.at<uint8_t>(90 / 8 + 5, 120 / 8 + 5), 40);
    EXPECT_GT(jpegPage.at<uint8_t>(80, 110), 215);
}

TEST_F(PdfTest, PagesTakeTheirSizeFromTheImageResolution) {
    // an A4 page captured at 300 dpi, and one at 150 x 75 dpi (JFIF density)
    const cv::Mat a4(3508, 2480, CV_8UC3, cv::Scalar(250, 250, 250));
    // WriteJpeg takes a name without extension and returns a non-empty string on success; the
    // pages are then used as a4.jpg and wide.jpg.
    ASSERT_FALSE(tsl::WriteJpeg(a4, dir / "a4", 300, 300, 80).empty());
    ASSERT_FALSE(tsl::WriteJpeg(SquarePage(300, 150), dir / "wide", 150, 75, 80).empty());
    {
        tsl::CMultiPageTiff tiff;
        ASSERT_TRUE(tiff.Open(dir / "bw.tif", 1));
        tiff.SetResolution(300, 300);
        // The bilevel A4 page at 300 dpi must come out at the same size in points as the JPEG A4
        // page.
        ASSERT_TRUE(tiff.AddPage(SquarePage(2480, 3508), 2));
        ASSERT_TRUE(tiff.Close());
    }
    tsl::PdfWriter writer;
    ASSERT_TRUE(writer.SetOutputName(dir / "sized.pdf"));
    ASSERT_TRUE(writer.WritePdfPages({dir / "a4.jpg", dir / "wide.jpg", dir / "bw.tif"}));
    // 2480 x 3508 pixels at 300 dpi are 595.2 x 841.92 points, truncated to 595 x 841. The wide
    // page, 300 x 150 pixels at 150 x 75 dpi, is 144 x 144.
    const std::vector<std::pair<int, int>> expect = {{595, 841}, {144, 144}, {595, 841}};
    EXPECT_EQ(PdfPageSizes(dir / "sized.pdf"), expect);
}

// The output name comes from cutting the extension (scan.jpg to scan.pdf, shot.PNG to shot.pdf),
// and each image gives one page of one point per pixel.
TEST_F(PdfTest, ImageFileToPdfWritesBesideTheSource) {
    ASSERT_TRUE(cv::imwrite(dir / "scan.jpg", SquarePage(2592, 1944)));
    ASSERT_TRUE(tsl::ImageFileToPdf(dir / "scan.jpg"));
    EXPECT_TRUE(Exists(dir / "scan.jpg")) << "the source stays";
    EXPECT_EQ(PdfPageSizes(dir / "scan.pdf"), (std::vector<std::pair<int, int>>{{2592, 1944}}));

    ASSERT_TRUE(cv::imwrite(dir / "shot.PNG", SquarePage(64, 32)));
    ASSERT_TRUE(tsl::ImageFileToPdf(dir / "shot.PNG"));
    EXPECT_EQ(PdfPageSizes(dir / "shot.pdf"), (std::vector<std::pair<int, int>>{{64, 32}}));
}

// Only a dot after the last slash counts as an extension, and a leading dot as in .hidden is kept
// as part of the name.
TEST(PdfNaming, CutsAtTheLastDotOfTheFileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"/s/page.jpg", "/s/page.pdf"},
        {"/s/a.b.tif", "/s/a.b.pdf"},
        {"/scans.old/page", "/scans.old/page.pdf"}, // a dot in a folder name stays
        {"/s/.hidden", "/s/.hidden.pdf"},
        {"name", "name.pdf"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(tsl::PdfPathFor(in), out) << in;
    }
}

// Each list must fail as a whole and leave no partial document: an empty list, a good page
// followed by a missing one, an empty file, undecodable bytes, a JPEG cut to 40 bytes, and an
// empty path.
TEST_F(PdfTest, BadPagesLeaveNoFile) {
    ASSERT_TRUE(cv::imwrite(dir / "ok.jpg", SquarePage(100, 100)));
    const std::string good = ReadAll(dir / "ok.jpg");
    WriteAll(dir / "zero.jpg", "");
    WriteAll(dir / "junk.png", "definitely not a picture");
    WriteAll(dir / "head.jpg", good.substr(0, 40)); // only the first bytes of a JPEG

    const std::vector<std::vector<std::string>> lists = {
        {},
        {dir / "ok.jpg", dir / "missing.jpg"},
        {dir / "zero.jpg"},
        {dir / "ok.jpg", dir / "junk.png"},
        {dir / "head.jpg"},
        {""},
    };
    for (size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        tsl::PdfWriter writer;
        // The name has no extension; OutputName reports whatever the writer made of it, so the
        // existence check follows that name.
        writer.SetOutputName(dir / ("bad" + std::to_string(i)));
        EXPECT_FALSE(writer.WritePdfPages(lists[i]));
        EXPECT_FALSE(Exists(writer.OutputName()));
    }
    EXPECT_FALSE(tsl::ImageFileToPdf(dir / "zero.jpg"));
    EXPECT_FALSE(Exists(dir / "zero.pdf"));

    // A truncated JPEG goes through the decoder: either a readable PDF or none at all.
    WriteAll(dir / "half.jpg", good.substr(0, good.size() / 2));
    // A decoder may accept a truncated JPEG by filling in the missing data, so either outcome
    // passes as long as the file on disk matches it.
    if (tsl::ImageFileToPdf(dir / "half.jpg")) {
        EXPECT_EQ(PdfPageSizes(dir / "half.pdf").size(), 1u);
    } else {
        EXPECT_FALSE(Exists(dir / "half.pdf"));
    }

    // An existing PDF is never replaced; an unwritable folder gives false.
    WriteAll(dir / "ok.pdf", "older document");
    // ok.pdf already exists, so converting ok.jpg must fail without touching it.
    EXPECT_FALSE(tsl::ImageFileToPdf(dir / "ok.jpg"));
    EXPECT_EQ(ReadAll(dir / "ok.pdf"), "older document");
    tsl::PdfWriter nowhere;
    nowhere.SetOutputName(dir / "no-such-folder/x.pdf");
    EXPECT_FALSE(nowhere.WritePdfPages({dir / "ok.jpg"}));
    // Proves that none of the failures above left a bad*.pdf, x.pdf, render or temporary file in
    // dir; half.pdf is allowed only if that conversion succeeded.
    EXPECT_EQ(dir.Listing(), "half.jpg\n" +
                                 std::string(Exists(dir / "half.pdf") ? "half.pdf\n" : "") +
                                 "head.jpg\njunk.png\nok.jpg\nok.pdf\nzero.jpg\n");
}

namespace {

// A grey JPEG with arithmetic coding (which many PDF readers cannot show).
std::string ArithmeticJpeg(const cv::Mat& grey) {
    // jpeg_mem_dest allocates the output buffer, which is freed once the bytes are copied out.
    // arith_code is set after jpeg_set_defaults, which would otherwise reset it.
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(grey.cols);
    c.image_height = static_cast<JDIMENSION>(grey.rows);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    c.arith_code = TRUE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg takes non-const rows, hence the const_cast on OpenCV's row pointer.
        JSAMPROW row = const_cast<uchar*>(grey.ptr(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// Encodes in memory with OpenCV's JPEG writer; a failed encode leaves an empty string.
std::string Encode(const cv::Mat& m, std::vector<int> params = {}) {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", m, bytes, params);
    return {bytes.begin(), bytes.end()};
}

} // namespace

TEST_F(PdfTest, JpegPagesGoInAsTheirOwnData) {
    cv::Mat colour;
    cv::cvtColor(SquarePage(640, 480), colour, cv::COLOR_GRAY2BGR);
    colour(cv::Rect(400, 300, 100, 100)).setTo(cv::Scalar(200, 40, 40));
    const std::string plain = Encode(colour);
    // comment segments that push the frame header far beyond the first kilobytes
    std::string longHeader = plain.substr(0, 2);
    for (int i = 0; i < 3; ++i) {
        const std::string text(60000, 'c');
        const size_t length = text.size() + 2;
        longHeader += std::string{'\xFF', '\xFE', static_cast<char>(length >> 8),
                                  static_cast<char>(length & 0xFF)} +
                      text;
    }
    longHeader += plain.substr(2);
    const std::pair<std::string, std::string> embedded[] = {
        {"plain.jpg", plain},
        {"grey.jpg", Encode(SquarePage(640, 480))},
        {"progressive.jpg", Encode(colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"longheader.jpg", longHeader},
        {"trailer.jpg", plain + std::string(20000, '\0')}, // bytes after the end marker
    };
    std::vector<std::string> pages;
    for (const auto& [name, bytes] : embedded) {
        WriteAll(dir / name, bytes);
        pages.push_back(dir / name);
    }
    WriteAll(dir / "arith.jpg", ArithmeticJpeg(SquarePage(640, 480)));
    pages.push_back(dir / "arith.jpg");

    tsl::PdfWriter writer;
    ASSERT_TRUE(writer.SetOutputName(dir / "own.pdf"));
    ASSERT_TRUE(writer.WritePdfPages(pages));
    EXPECT_EQ(PdfPageSizes(dir / "own.pdf"),
              (std::vector<std::pair<int, int>>(pages.size(), {640, 480})));
    const std::string pdf = ReadAll(dir / "own.pdf");
    for (const auto& [name, bytes] : embedded) {
        // Every file except arith.jpg must appear unchanged, including its comment segments and
        // trailing zeros.
        EXPECT_NE(pdf.find(bytes), std::string::npos) << name << " is not embedded as it is";
    }
    EXPECT_EQ(pdf.find(ReadAll(dir / "arith.jpg")), std::string::npos)
        << "arithmetic coding is re-encoded";
    // Each page is rendered at one pixel per point. Pixel (80, 100) lies in the square spanning
    // columns 80..239 and rows 60..179, and (20, 600) is paper at the top right, even for the
    // re-encoded page.
    for (int page = 1; page <= static_cast<int>(pages.size()); ++page) {
        SCOPED_TRACE(pages[page - 1]);
        const cv::Mat r = Render(dir / "own.pdf", page, dir);
        ASSERT_EQ(r.size(), cv::Size(640, 480));
        EXPECT_LT(r.at<uint8_t>(480 / 8 + 20, 640 / 8 + 20), 40) << "ink";
        EXPECT_GT(r.at<uint8_t>(20, 600), 215) << "paper";
    }
}

// Page files are copied into the document from file to file; where the pages lie on another file
// system than the document (captures on a RAM disk, say), the same bytes go in by reading and
// writing, also when a page is larger than the writer's buffer.
TEST_F(PdfTest, JpegPagesFromAnotherFileSystemGoInUnchanged) {
    cv::Mat noise(1400, 1800, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    // Random noise barely compresses, so at quality 100 the 1800 x 1400 image lies well above 2u
    // << 20, which is 2 MiB.
    const std::string large = Encode(noise, {cv::IMWRITE_JPEG_QUALITY, 100});
    ASSERT_GT(large.size(), 2u << 20) << "larger than the writer's buffer";
    const std::string small = Encode(SquarePage(320, 240));

    struct stat here {
    }, shm{};
    // st_dev differs only when dir and /dev/shm sit on different file systems; if /dev/shm is
    // missing or on the same one, only the pass from dir runs.
    const bool otherFs = ::stat(dir.Path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
                         here.st_dev != shm.st_dev;
    std::string shmFolder = "/dev/shm/tsl-pdf-XXXXXX";
    if (!otherFs || mkdtemp(shmFolder.data()) == nullptr) {
        shmFolder.clear();
    }
    // The same three pages are written first from dir and then from /dev/shm, with small.jpg used
    // twice.
    for (const std::string& folder : {dir.Path(), shmFolder}) {
        if (folder.empty()) {
            continue; // no second file system here
        }
        SCOPED_TRACE(folder);
        WriteAll(folder + "/large.jpg", large);
        WriteAll(folder + "/small.jpg", small);
        tsl::PdfWriter writer;
        writer.SetOutputName(dir / "copied.pdf");
        ASSERT_TRUE(writer.WritePdfPages(
            {folder + "/small.jpg", folder + "/large.jpg", folder + "/small.jpg"}));
        const std::string pdf = ReadAll(writer.OutputName());
        EXPECT_NE(pdf.find(large), std::string::npos);
        const size_t first = pdf.find(small);
        ASSERT_NE(first, std::string::npos);
        // Searching again from the end of the first match requires the repeated page to be
        // embedded twice rather than once.
        EXPECT_NE(pdf.find(small, first + small.size()), std::string::npos);
        EXPECT_EQ(PdfPageSizes(writer.OutputName()),
                  (std::vector<std::pair<int, int>>{{320, 240}, {1800, 1400}, {320, 240}}));
        // The document is removed so the next pass starts without it.
        std::filesystem::remove(writer.OutputName());
    }
    if (!shmFolder.empty()) {
        std::filesystem::remove_all(shmFolder);
    }
}

// Headers read ahead (when the pages were collected) stand for the files as they were then: a
// page rewritten, replaced or removed since is never written on its old header.
TEST_F(PdfTest, HeadersReadAheadOnlyStandForUnchangedFiles) {
    ASSERT_FALSE(tsl::WriteJpeg(SquarePage(300, 150), dir / "wide", 150, 75, 80).empty());
    // The grey SquarePage is stored with one component, and the header reports the JFIF density
    // passed to WriteJpeg.
    const tsl::JpegPageHeader wide = tsl::ReadJpegPageHeader(dir / "wide.jpg");
    ASSERT_TRUE(wide.Valid());
    EXPECT_EQ(wide.width, 300);
    EXPECT_EQ(wide.height, 150);
    EXPECT_EQ(wide.components, 1);
    EXPECT_DOUBLE_EQ(wide.dpiX, 150);
    EXPECT_DOUBLE_EQ(wide.dpiY, 75);
    ASSERT_TRUE(cv::imwrite(dir / "square.png", SquarePage(120, 120)));
    // A PNG and a missing file both give an invalid header rather than an error.
    EXPECT_FALSE(tsl::ReadJpegPageHeader(dir / "square.png").Valid());
    EXPECT_FALSE(tsl::ReadJpegPageHeader(dir / "missing.jpg").Valid());

    const std::string tall = Encode(SquarePage(200, 400));
    const std::string other = Encode(SquarePage(260, 100));
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change; // done to the page after its header
        std::vector<std::pair<int, int>> sizes;         // empty: no document
    };
    // Unchanged keeps the header's 144 x 144 points. A page rewritten or replaced afterwards must
    // be measured again, at one point per pixel, and a removed page must fail the whole document.
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, {{144, 144}}},
        {"rewritten in place", [&](const std::string& p) { WriteAll(p, tall); }, {{200, 400}}},
        {"replaced by another file",
         [&](const std::string& p) {
             WriteAll(p + ".new", other);
             std::filesystem::rename(p + ".new", p);
         },
         {{260, 100}}},
        {"removed", [](const std::string& p) { std::filesystem::remove(p); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string page = dir / "page.jpg";
        std::filesystem::copy_file(dir / "wide.jpg", page);
        const tsl::JpegPageHeader header = tsl::ReadJpegPageHeader(page);
        ASSERT_TRUE(header.Valid());
        c.change(page);
        tsl::PdfWriter writer;
        writer.SetOutputName(dir / "ahead.pdf");
        // the PNG's header (of no use to a PNG page) is passed over
        const bool wrote = writer.WritePdfPages(
            {page, dir / "square.png"}, {header, tsl::ReadJpegPageHeader(dir / "wide.jpg")});
        if (c.sizes.empty()) {
            EXPECT_FALSE(wrote);
            EXPECT_FALSE(Exists(writer.OutputName()));
        } else {
            ASSERT_TRUE(wrote);
            auto sizes = c.sizes;
            sizes.emplace_back(120, 120);
            EXPECT_EQ(PdfPageSizes(writer.OutputName()), sizes);
            // The bytes of the page as it now is, not as they were when the header was read, must
            // be the ones embedded.
            EXPECT_NE(ReadAll(writer.OutputName()).find(ReadAll(page)), std::string::npos);
        }
        std::filesystem::remove(writer.OutputName());
        // page.jpg must go before the next case, because copy_file with default options throws
        // when the target exists.
        std::filesystem::remove(page);
    }
}
