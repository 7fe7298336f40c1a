/*
 * Checks the bilevel TIFF writer by reading its files back through libtiff. The tests compare the
 * tags of the single page, each stored scanline against PackBilevelRow, the resolution fallback,
 * and the grey conversion of colour input. They also confirm that failing calls leave an existing
 * file and the folder as they were. ReadTiff gathers all of this into a TiffPage whose ok flag
 * requires every tag and every row read.
 */
#include "output/ImageWriter.h"

#include "imaging/ImageBuffer.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <tiffio.h>

namespace tsl {
namespace {

// A text-like black-and-white page: bars of "words" on white.
cv::Mat TextPage(int w, int h) {
    // Bars 6 pixels high every 12 rows, with their widths and the gaps between them varying with
    // position through the modular terms.
    cv::Mat page(h, w, CV_8UC1, cv::Scalar(255));
    for (int y = 4; y + 6 < h; y += 12) {
        for (int x = 3; x + 8 < w; x += 9 + (x * 7 + y) % 11) {
            page(cv::Rect(x, y, 5 + (x + y) % 4, 6)).setTo(0);
        }
    }
    return page;
}

// page and pages start at 99 so that an unset PAGENUMBER cannot pass for page 0 of 1.
struct TiffPage {
    bool ok = false;
    uint32_t width = 0, length = 0, rowsPerStrip = 0, subfile = 0;
    uint16_t bits = 0, spp = 0, compression = 0, photometric = 0, fill = 0, planar = 0;
    uint16_t unit = 0, page = 99, pages = 99;
    float xres = 0, yres = 0;
    int directories = 0;
    std::vector<std::vector<uint8_t>> rows;
};

TiffPage ReadTiff(const std::string& path) {
    TiffPage p;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        return p;
    }
    // ok needs every listed tag set in the directory; TIFFGetField fails for a tag the file does
    // not carry.
    p.ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) &&
           TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.length) &&
           TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &p.bits) &&
           TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp) &&
           TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip) &&
           TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression) &&
           TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric) &&
           TIFFGetField(tif, TIFFTAG_FILLORDER, &p.fill) &&
           TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &p.planar) &&
           TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xres) &&
           TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yres) &&
           TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &p.unit) &&
           TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &p.subfile) &&
           TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.page, &p.pages);
    // TIFFScanlineSize gives the decoded row in bytes, (width + 7) / 8 for one-bit data: 1008
    // columns give 126.
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t r = 0; p.ok && r < p.length; ++r) {
        // A failed read ends the loop at the next check, but the partly filled row is still
        // pushed.
        p.ok = TIFFReadScanline(tif, line.data(), r, 0) >= 0;
        p.rows.push_back(line);
    }
    // Counts the current directory and each further one TIFFReadDirectory moves to, so a
    // single-page file gives 1.
    do {
        ++p.directories;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return p;
}

TEST(WriteBilevelTiff, TagTableAndPixels) {
    test::ScratchDir dir;
    const cv::Mat page = TextPage(1001, 67); // 1001 wide: stored 1008 wide
    const std::string written = WriteBilevelTiff(page, dir / "page", 300, 200);
    ASSERT_EQ(written, dir / "page.tif");
    const TiffPage t = ReadTiff(written);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.width, 1008u);
    EXPECT_EQ(t.length, 67u);
    EXPECT_EQ(t.bits, 1);
    EXPECT_EQ(t.spp, 1);
    EXPECT_EQ(t.rowsPerStrip, 67u);
    EXPECT_EQ(t.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(t.fill, FILLORDER_MSB2LSB);
    EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(t.unit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(t.xres, 300);
    EXPECT_FLOAT_EQ(t.yres, 200);
    EXPECT_EQ(t.subfile, uint32_t(FILETYPE_PAGE));
    EXPECT_EQ(t.page, 0);
    EXPECT_EQ(t.pages, 1);
    EXPECT_EQ(t.directories, 1);
    for (int r = 0; r < page.rows; ++r) {
        // The last packed byte holds column 1000 in its top bit and seven padding bits below it,
        // which must be 0, white under MINISWHITE.
        const auto packed = PackBilevelRow(page.ptr<uint8_t>(r), page.cols);
        ASSERT_EQ(t.rows[size_t(r)], packed) << "row " << r;
        EXPECT_EQ(packed.back() & 0x7F, 0) << "padding columns are white";
    }
}

TEST(WriteBilevelTiff, ResolutionFallsBackTo96) {
    test::ScratchDir dir;
    // Zero or a negative value on either axis turns both axes into 96; 1 is accepted as it is.
    const struct {
        int x, y;
        float ex, ey;
    } cases[] = {
        {0, 0, 96, 96}, {0, 300, 96, 96}, {300, -5, 96, 96}, {1, 1, 1, 1}, {600, 400, 600, 400}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string written =
            WriteBilevelTiff(TextPage(40, 30), dir / std::to_string(n++), c.x, c.y);
        ASSERT_FALSE(written.empty());
        const TiffPage t = ReadTiff(written);
        EXPECT_FLOAT_EQ(t.xres, c.ex) << c.x << "x" << c.y;
        EXPECT_FLOAT_EQ(t.yres, c.ey) << c.x << "x" << c.y;
    }
}

TEST(WriteBilevelTiff, ColourPagesAreThresholdedOnTheirGrey) {
    test::ScratchDir dir;
    cv::Mat colour(10, 16, CV_8UC3, cv::Scalar(255, 255, 255));
    colour(cv::Rect(0, 0, 8, 10)).setTo(cv::Scalar(0, 0, 255));   // red: grey 76, black
    colour(cv::Rect(8, 0, 8, 10)).setTo(cv::Scalar(255, 255, 0)); // cyan: grey 226, white
    const std::string written = WriteBilevelTiff(colour, dir / "c", 300, 300);
    ASSERT_FALSE(written.empty());
    const TiffPage t = ReadTiff(written);
    ASSERT_TRUE(t.ok);
    // Under MINISWHITE black is 1, so eight black columns and then eight white ones pack to FF 00.
    EXPECT_EQ(t.rows[0], (std::vector<uint8_t>{0xFF, 0x00}));
}

TEST(WriteBilevelTiff, FailuresLeaveNothing) {
    test::ScratchDir dir;
    dir.Write("taken.tif", {'o', 'l', 'd'});
    const cv::Mat page = TextPage(40, 30);
    // taken.tif already exists, so this write must fail; an empty base name, an empty image and a
    // missing folder must fail too, each returning an empty string.
    EXPECT_EQ(WriteBilevelTiff(page, dir / "taken", 300, 300), "");
    EXPECT_EQ(WriteBilevelTiff(page, "", 300, 300), "");
    EXPECT_EQ(WriteBilevelTiff(cv::Mat(), dir / "empty", 300, 300), "");
    EXPECT_EQ(WriteBilevelTiff(page, dir / "missing/page", 300, 300), "");
    EXPECT_EQ(dir.Read("taken.tif"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // Only the original file remains, so no partial or temporary file survives any failure.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"taken.tif"});
}

} // namespace
} // namespace tsl
