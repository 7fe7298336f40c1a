/*
 * Tests CMultiPageTiff, which is opened with a target path and an announced page count and then
 * takes pages, by file name or matrix, each with a page type. The target name appears only after
 * Close. Results are checked three ways: ReadPages collects the tags of every directory through
 * libtiff, the tiffinfo command must accept the file, and decoded pixels are compared with the
 * source images. The second test runs through misuse and failing inputs, then checks the folder
 * listing so that any partial or temporary file would show.
 */
#include "output/MultiPageTiff.h"

#include "OutputTestUtil.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

using tsl::CMultiPageTiff;
using namespace tsl::test;

namespace {

// Tag values for one directory; a field stays 0 when TIFFGetField finds no such tag.
struct PageInfo {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, page = 0, pages = 0, unit = 0;
    float xres = 0, yres = 0;
};

// Returns one entry per directory in file order, or an empty list when the file can't be opened.
std::vector<PageInfo> ReadPages(const std::string& path) {
    std::vector<PageInfo> out;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return out;
    }
    // The do-while handles the first directory, which TIFFOpen has already loaded, before
    // TIFFReadDirectory moves on to the next.
    do {
        PageInfo p;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &p.photometric);
        // TIFFTAG_PAGENUMBER holds two uint16 values: the zero-based page number and the total
        // page count.
        TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &p.page, &p.pages);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &p.xres);
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &p.yres);
        TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &p.unit);
        out.push_back(p);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return out;
}

// A colour test page: left half pure red, right half a grey ramp, a black bar at the top.
cv::Mat TestPage(int w, int h) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(255, 255, 255));
    m(cv::Rect(0, 0, w / 2, h)).setTo(cv::Scalar(0, 0, 255));
    for (int x = w / 2; x < w; ++x) {
        // The ramp runs from 0 up to just under 255. With w = 640, columns 320..639 get 255 * (x -
        // 320) / 320, which gives 0 to 254.
        m(cv::Rect(x, 0, 1, h)).setTo(cv::Scalar::all(255 * (x - w / 2) / (w - w / 2)));
    }
    // The bar is h / 8 rows high, so the first row is black all the way across.
    m(cv::Rect(0, 0, w, h / 8)).setTo(cv::Scalar::all(0));
    return m;
}

} // namespace

TEST(MultiPageTiff, ColourGreyAndBilevelPagesCarryTheirTags) {
    TempFolder dir;
    const cv::Mat colour = TestPage(640, 480);
    const cv::Mat other = TestPage(1001, 300); // mixed sizes; 1001 is not a multiple of 8
    ASSERT_TRUE(cv::imwrite(dir / "a.png", colour));
    // The grey page is compared against this JPEG as decoded, because b.jpg, not other, is what
    // the writer reads.
    ASSERT_TRUE(cv::imwrite(dir / "b.jpg", other, {cv::IMWRITE_JPEG_QUALITY, 95}));
    ASSERT_TRUE(cv::imwrite(dir / "c.png", other));

    const std::string target = dir / "out.tif";
    CMultiPageTiff tiff;
    // The count of 3 is the number of pages announced; any page after the third is refused.
    ASSERT_TRUE(tiff.Open(target, 3));
    EXPECT_FALSE(tiff.Open(target, 3)); // already open
    tiff.SetResolution(300, 150);
    // A quality below the allowed range is raised to 25, as Quality() then reports.
    tiff.SetQuality(10);
    EXPECT_EQ(tiff.Quality(), 25);
    tiff.SetQuality(90);
    // Page types 0, 1 and 2 produce the colour JPEG, grey JPEG and bilevel Group 4 pages listed in
    // expect.
    EXPECT_TRUE(tiff.AddPage(dir / "a.png", 0));
    EXPECT_TRUE(tiff.AddPage(dir / "b.jpg", 1));
    EXPECT_FALSE(Exists(target)) << "nothing at the target name before Close";
    EXPECT_TRUE(tiff.AddPage(dir / "c.png", 2));
    EXPECT_FALSE(tiff.AddPage(dir / "c.png", 2)) << "count reached";
    EXPECT_EQ(tiff.PageIndex(), 3);
    ASSERT_TRUE(tiff.Close());
    EXPECT_EQ(dir.Listing(), "a.png\nb.jpg\nc.png\nout.tif\n") << "no temporary file left";

    const auto pages = ReadPages(target);
    ASSERT_EQ(pages.size(), 3u);
    struct Expect {
        uint32_t width, height;
        uint16_t bits, samples, compression, photometric;
    } expect[3] = {{640, 480, 8, 3, COMPRESSION_JPEG, PHOTOMETRIC_RGB},
                   {1001, 300, 8, 1, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK},
                   {1008, 300, 1, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages[i].width, expect[i].width);
        EXPECT_EQ(pages[i].height, expect[i].height);
        EXPECT_EQ(pages[i].bits, expect[i].bits);
        EXPECT_EQ(pages[i].samples, expect[i].samples);
        EXPECT_EQ(pages[i].compression, expect[i].compression);
        EXPECT_EQ(pages[i].photometric, expect[i].photometric);
        EXPECT_EQ(pages[i].page, i);
        EXPECT_EQ(pages[i].pages, 3);
        EXPECT_FLOAT_EQ(pages[i].xres, 300.f);
        EXPECT_FLOAT_EQ(pages[i].yres, 150.f);
        EXPECT_EQ(pages[i].unit, RESUNIT_INCH);
    }

    // The standard reader agrees.
    int status = 0;
    const std::string info = RunCommand("tiffinfo " + Quote(target) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Page Number: 2-3"), std::string::npos) << info;

    // Pixels: red stays red (no red/blue exchange), grey is the weighted grey of the colour
    // file, and the bilevel padding columns read as white.
    TIFF* t = TIFFOpen(target.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> rgba(640 * 480);
    // TIFFReadRGBAImageOriented decodes the JPEG page into packed RGBA; the sample at column 100,
    // row 240 lies in the red half.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(t, 640, 480, rgba.data(), ORIENTATION_TOPLEFT, 0));
    const uint32_t px = rgba[240 * 640 + 100];
    EXPECT_GT(TIFFGetR(px), 200u);
    EXPECT_LT(TIFFGetB(px), 60u);

    ASSERT_TRUE(TIFFReadDirectory(t));
    std::vector<uint8_t> grey(1001 * 300);
    // Strip 0 is read into a buffer the size of the whole page, which assumes the page is stored
    // as a single strip.
    ASSERT_GT(TIFFReadEncodedStrip(t, 0, grey.data(), grey.size()), 0);
    cv::Mat expectGrey;
    cv::cvtColor(cv::imread(dir / "b.jpg"), expectGrey, cv::COLOR_BGR2GRAY);
    const cv::Mat got(300, 1001, CV_8UC1, grey.data());
    // A mean absolute difference below 3 per pixel allows for JPEG loss.
    EXPECT_LT(cv::norm(got, expectGrey, cv::NORM_L1) / got.total(), 3.0);
    // The red half has grey 0.299 * 255 = 76 (not 0.114 * 255 = 29).
    EXPECT_NEAR(got.at<uint8_t>(150, 100), 76, 6);

    ASSERT_TRUE(TIFFReadDirectory(t));
    // Each bilevel row takes 1008 / 8 = 126 bytes.
    std::vector<uint8_t> bits(126 * 300);
    ASSERT_GT(TIFFReadEncodedStrip(t, 0, bits.data(), bits.size()), 0);
    for (int y = 0; y < 300; y += 37) {
        // Since 1001 = 125 * 8 + 1, byte 125 of each row holds one real pixel in its top bit and
        // seven padding bits; under MINISWHITE a 0 bit is white.
        EXPECT_EQ(bits[y * 126 + 125] & 0x7F, 0) << "padding columns of row " << y << " are white";
    }
    // The first byte holds eight pixels of the black bar, and under MINISWHITE black is 1, giving
    // 0xFF.
    EXPECT_EQ(bits[0], 0xFF) << "the black bar is black";
    TIFFClose(t);
}

TEST(MultiPageTiff, FailuresLeaveNothingBehind) {
    TempFolder dir;
    ASSERT_TRUE(cv::imwrite(dir / "p.png", TestPage(64, 48)));
    tsl::test::WriteAll(dir / "empty.jpg", "");
    tsl::test::WriteAll(dir / "junk.png", "not an image at all");

    {
        CMultiPageTiff tiff;
        // A page count of 0 is refused.
        EXPECT_FALSE(tiff.Open(dir / "x.tif", 0));
        EXPECT_FALSE(tiff.AddPage(dir / "p.png", 0)) << "nothing open";
        ASSERT_TRUE(tiff.Open(dir / "x.tif", 4));
        EXPECT_FALSE(tiff.AddPage(dir / "missing.png", 0));
        EXPECT_FALSE(tiff.AddPage(dir / "empty.jpg", 0));
        EXPECT_FALSE(tiff.AddPage(dir / "junk.png", 1));
        // Only page types 0 to 2 are accepted.
        EXPECT_FALSE(tiff.AddPage(dir / "p.png", 3)) << "unknown page type";
        EXPECT_FALSE(tiff.AddPage(cv::Mat(), 0));
        EXPECT_EQ(tiff.PageIndex(), 0);
        // Close fails when no page was written, and the target is never created.
        EXPECT_FALSE(tiff.Close()) << "no page written";
        EXPECT_TRUE(tiff.Close() == false) << "closing twice is safe";
    }
    {
        // Destroying the object without Close must discard the pending output, so y.tif is absent
        // from the listing below.
        CMultiPageTiff tiff; // destroyed without Close
        ASSERT_TRUE(tiff.Open(dir / "y.tif", 2));
        EXPECT_TRUE(tiff.AddPage(dir / "p.png", 0));
    }
    {
        // An existing file is never replaced.
        tsl::test::WriteAll(dir / "z.tif", "keep me");
        CMultiPageTiff tiff;
        EXPECT_FALSE(tiff.Open(dir / "z.tif", 1));
        EXPECT_EQ(tsl::test::ReadAll(dir / "z.tif"), "keep me");
    }
    // Only the inputs and the untouched z.tif remain.
    EXPECT_EQ(dir.Listing(), "empty.jpg\njunk.png\np.png\nz.tif\n");

    // Fewer pages than announced: the file is kept with the pages that were written.
    CMultiPageTiff tiff;
    ASSERT_TRUE(tiff.Open(dir / "w.tif", 3));
    // Writing one page of the three announced and then closing still succeeds.
    ASSERT_TRUE(tiff.AddPage(dir / "p.png", 2));
    ASSERT_TRUE(tiff.Close());
    EXPECT_EQ(ReadPages(dir / "w.tif").size(), 1u);

    CMultiPageTiff unwritable;
    // A target in a nonexistent folder fails at Open already.
    EXPECT_FALSE(unwritable.Open(dir / "no-such-folder/v.tif", 1));
}
