/*
 * Tests WriteJpeg, which encodes a grey or BGR matrix to "<base>.jpg" with a given density and
 * quality and returns the written path or an empty string. ReadHeader rereads the header through
 * libjpeg, with an error manager that jumps back through setjmp instead of ending the process.
 * TablesFor asks libjpeg for the quantisation tables it would use at the same quality. EncodeRgb
 * builds a reference stream so the writer's whole output can be compared byte for byte, and the
 * last tests cover views with padded rows and every failing input.
 */
#include "output/ImageWriter.h"

#include "imaging/ImageBuffer.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace tsl {
namespace {

// Fields read from a JPEG header. ok becomes true only after the header is parsed, and the -1
// defaults tell an unread value apart from a stored 0.
struct JpegHeader {
    bool ok = false;
    bool jfif = false;
    int densityUnit = -1;
    int xDensity = -1;
    int yDensity = -1;
    int components = 0;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    bool progressive = false;
    std::vector<std::vector<int>> tables;
};

// pub must be the first member so the jpeg_error_mgr pointer that libjpeg keeps in c->err can be
// cast back to the whole struct.
struct ThrowingError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which never returns, with a jump back to the setjmp in
// ReadHeader.
void ErrorExit(j_common_ptr c) {
    longjmp(reinterpret_cast<ThrowingError*>(c->err)->jump, 1);
}

JpegHeader ReadHeader(const std::string& path) {
    JpegHeader h;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return h;
    }
    jpeg_decompress_struct d;
    ThrowingError err;
    // The error manager is installed before jpeg_create_decompress so that errors raised during
    // creation are already caught.
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    // setjmp returns nonzero only when ErrorExit jumps back. The partial state is then destroyed
    // and a default header with ok false is returned.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        std::fclose(f);
        return JpegHeader{};
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    // TRUE requires an image to follow; a tables-only stream counts as an error and ends in the
    // jump above.
    jpeg_read_header(&d, TRUE);
    h.jfif = d.saw_JFIF_marker;
    h.densityUnit = d.density_unit;
    h.xDensity = d.X_density;
    h.yDensity = d.Y_density;
    h.components = d.num_components;
    h.colorSpace = d.jpeg_color_space;
    h.progressive = d.progressive_mode;
    // Only the table slots the file defines are non-null, so the list has one entry per stored
    // table.
    for (auto* t : d.quant_tbl_ptrs) {
        if (t) {
            h.tables.emplace_back(t->quantval, t->quantval + DCTSIZE2);
        }
    }
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    h.ok = true;
    return h;
}

// The luminance and chrominance tables libjpeg uses for `quality` with force-baseline.
std::vector<std::vector<int>> TablesFor(int quality) {
    // Tables are read right after jpeg_set_quality, without compressing anything. Passing TRUE
    // limits every entry to 255, as baseline JPEG requires.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    std::vector<std::vector<int>> tables;
    // For a three-component input, jpeg_set_defaults fills only the first two slots.
    for (int i = 0; i < 2; ++i) {
        tables.emplace_back(c.quant_tbl_ptrs[i]->quantval, c.quant_tbl_ptrs[i]->quantval + 64);
    }
    jpeg_destroy_compress(&c);
    return tables;
}

// Flat regions at known coordinates let the colour check sample the middle of each one.
cv::Mat Page() {
    cv::Mat page(120, 160, CV_8UC3, cv::Scalar(240, 240, 240));
    page(cv::Rect(10, 10, 60, 40)).setTo(cv::Scalar(0, 0, 255));  // red
    page(cv::Rect(90, 10, 60, 40)).setTo(cv::Scalar(255, 0, 0));  // blue
    page(cv::Rect(10, 70, 140, 40)).setTo(cv::Scalar(0, 160, 0)); // green
    return page;
}

TEST(WriteJpeg, DensityAndQualityTables) {
    test::ScratchDir dir;
    struct Case {
        int x, y, quality;
        int expectX, expectY;
    };
    // The last case shows that densities wider than 16 bits are truncated: 70000 & 0xFFFF = 4464.
    const Case cases[] = {
        {300, 300, 80, 300, 300},
        {0, 0, 80, 0, 0}, // stored as given (the TIFF writer falls back to 96)
        {200, 150, 50, 200, 150},
        {70000, 96, 95, 70000 & 0xFFFF, 96}, // low 16 bits
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string base = dir / ("q" + std::to_string(n++));
        const std::string written = WriteJpeg(Page(), base, c.x, c.y, c.quality);
        ASSERT_EQ(written, base + ".jpg");
        const JpegHeader h = ReadHeader(written);
        ASSERT_TRUE(h.ok);
        EXPECT_TRUE(h.jfif);
        // Density unit 1 means dots per inch in the JFIF header.
        EXPECT_EQ(h.densityUnit, 1);
        EXPECT_EQ(h.xDensity, c.expectX);
        EXPECT_EQ(h.yDensity, c.expectY);
        EXPECT_FALSE(h.progressive);
        EXPECT_EQ(h.components, 3);
        ASSERT_EQ(h.tables.size(), 2u);
        // Equality with libjpeg's own tables shows that the quality value reached the encoder
        // unchanged and with baseline forced.
        EXPECT_EQ(h.tables, TablesFor(c.quality)) << "quality " << c.quality;
    }
}

TEST(WriteJpeg, GreyIsOneComponentAndColourKeepsRedAndBlue) {
    test::ScratchDir dir;
    // A one-channel matrix must be stored as a single grayscale component, not expanded to three.
    cv::Mat grey(50, 70, CV_8UC1, cv::Scalar(30));
    const std::string g = WriteJpeg(grey, dir / "grey", 300, 300, 80);
    ASSERT_FALSE(g.empty());
    const JpegHeader h = ReadHeader(g);
    EXPECT_EQ(h.components, 1);
    EXPECT_EQ(h.colorSpace, JCS_GRAYSCALE);

    const cv::Mat page = Page();
    // The copy lets the test check that the writer does not swap red and blue inside the caller's
    // matrix.
    const cv::Mat before = page.clone();
    const std::string c = WriteJpeg(page, dir / "colour", 300, 300, 90);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(cv::norm(page, before, cv::NORM_INF), 0) << "the caller's buffer must not change";
    const cv::Mat back = cv::imread(c, cv::IMREAD_COLOR);
    ASSERT_FALSE(back.empty());
    // The sample points lie inside Page's red and blue rectangles. In BGR order, index 2 is red
    // and index 0 is blue.
    const cv::Vec3b red = back.at<cv::Vec3b>(30, 40);
    const cv::Vec3b blue = back.at<cv::Vec3b>(30, 120);
    EXPECT_GT(red[2], 200);
    EXPECT_LT(red[0], 50);
    EXPECT_GT(blue[0], 200);
    EXPECT_LT(blue[2], 50);
}

// Plain libjpeg on red-green-red pixels, the way the swapped clone would be written.
std::vector<uint8_t> EncodeRgb(const cv::Mat& rgb, int dpi, int quality) {
    // jpeg_mem_dest allocates the output buffer with malloc as it grows, so the buffer is released
    // with free after being copied into the vector.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(rgb.cols);
    c.image_height = JDIMENSION(rgb.rows);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.density_unit = 1;
    c.X_density = UINT16(dpi);
    c.Y_density = UINT16(dpi);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Each row is fetched through ptr, so a matrix with padded rows is still read correctly.
        // The const_cast is needed because JSAMPROW is non-const even though libjpeg only reads
        // the row.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.ptr<uint8_t>(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

// Random pixels make any difference in colour conversion or encoder settings show up in the bytes.
// The writer's output must equal libjpeg fed the RGB-swapped matrix at the same density and
// quality.
TEST(WriteJpeg, SameBytesAsLibjpegOnTheSwappedPixels) {
    test::ScratchDir dir;
    cv::Mat photo(97, 133, CV_8UC3);
    cv::randu(photo, 0, 256);
    ASSERT_FALSE(WriteJpeg(photo, dir / "p", 300, 300, 80).empty());
    EXPECT_EQ(dir.Read("p.jpg"), EncodeRgb(SwapToRgb(photo), 300, 80));
}

TEST(WriteJpeg, RowsAreTakenAtTheRowStep) {
    test::ScratchDir dir;
    cv::Mat big(200, 300, CV_8UC3);
    cv::randu(big, 0, 256);
    // A 101x77 view inside a 300-wide matrix has a row step of 900 bytes but only 303 bytes of
    // pixels per row, so reading it as contiguous would mix rows.
    const cv::Mat view = big(cv::Rect(17, 9, 101, 77)); // not continuous
    const std::string a = WriteJpeg(view, dir / "view", 300, 300, 80);
    const std::string b = WriteJpeg(view.clone(), dir / "clone", 300, 300, 80);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(dir.Read("view.jpg"), dir.Read("clone.jpg"));
}

// Covers an existing target, an empty base name, an empty matrix, four channels, 16-bit depth, a
// missing folder and a regular file used as a folder. Each must return "" and create nothing.
TEST(WriteJpeg, FailuresLeaveNothing) {
    test::ScratchDir dir;
    dir.Write("taken.jpg", {'o', 'l', 'd'});
    dir.Write("file", {'x'});
    const cv::Mat page = Page();
    EXPECT_EQ(WriteJpeg(page, dir / "taken", 300, 300, 80), "");
    EXPECT_EQ(WriteJpeg(page, "", 300, 300, 80), "");
    EXPECT_EQ(WriteJpeg(cv::Mat(), dir / "empty", 300, 300, 80), "");
    EXPECT_EQ(WriteJpeg(cv::Mat(8, 8, CV_8UC4, cv::Scalar(1)), dir / "four", 300, 300, 80), "");
    EXPECT_EQ(WriteJpeg(cv::Mat(8, 8, CV_16UC1, cv::Scalar(1)), dir / "deep", 300, 300, 80), "");
    EXPECT_EQ(WriteJpeg(page, dir / "missing/page", 300, 300, 80), "");
    EXPECT_EQ(WriteJpeg(page, dir / "file/page", 300, 300, 80), "");
    // libjpeg refuses pictures wider than 65500: its error must come back as a failure.
    EXPECT_EQ(WriteJpeg(cv::Mat(2, 70000, CV_8UC1, cv::Scalar(9)), dir / "wide", 300, 300, 80), "");
    // The listing check would catch a partial file left behind after libjpeg's error on the wide
    // picture.
    EXPECT_EQ(dir.Read("taken.jpg"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"file", "taken.jpg"}));
}

} // namespace
} // namespace tsl
