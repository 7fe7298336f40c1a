/*
 * Tests LoadImageFile and LoadColourImage on files built in a scratch directory: BMPs assembled
 * byte by byte, palette PNGs, TIFFs and GIFs written through libpng, libtiff and giflib, and files
 * written by OpenCV. Colourful and Bilevel make index pictures with palettes that feed every
 * writer. BlackWhite gives the grey buffer a two-colour picture must load as, and Same demands
 * equal size, type and pixels. The tests expect palette BMP, PNG and TIFF to load as their raw
 * indices and GIF as palette colours in BGR order, or as grey when its palette is grey. One-bit
 * files must load as 0/255 grey, and truncated, unsupported or unreadable files as an empty Mat.
 */
#include "imaging/ImageBuffer.h"
#include "imaging/ImageFileCheck.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <cstring>
#include <functional>

namespace tsl {
namespace {

using Bytes = std::vector<uint8_t>;

// A palette picture: indices in a CV_8UC1 buffer and a palette of (r, g, b).
struct PalettePicture {
    cv::Mat indices;
    std::vector<cv::Vec3b> palette; // r, g, b
};

// Indices 0..n-1 in a pattern, with a palette that is far from grey.
PalettePicture Colourful(int w, int h, int n) {
    PalettePicture p;
    p.indices.create(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Diagonal pattern of indices: x=1, y=1 gives 8. On 37 x 11 the largest sum is 36*3 +
            // 10*5 = 158, so with n=200 not every index appears.
            p.indices.at<uint8_t>(y, x) = uint8_t((x * 3 + y * 5) % n);
        }
    }
    for (int i = 0; i < n; ++i) {
        // Channels wrap modulo 256 through the uint8_t casts: i=3 gives (252, 111, 17), since 3*91
        // = 273.
        p.palette.push_back(cv::Vec3b(uint8_t(255 - i), uint8_t(i * 37), uint8_t(i * 91)));
    }
    return p;
}

// Two-colour picture: indices 0/1.
PalettePicture Bilevel(int w, int h, bool whiteFirst) {
    PalettePicture p;
    p.indices.create(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Stripes three pixels wide that shift by one each row: on row 0, x=0..2 get index 0
            // and x=3..5 get index 1.
            p.indices.at<uint8_t>(y, x) = ((x / 3 + y) % 2) ? 1 : 0;
        }
    }
    const cv::Vec3b black(0, 0, 0);
    const cv::Vec3b white(255, 255, 255);
    // Swapping the order moves white between index 0 and index 1, so a loader must map by palette
    // colour and not by index value.
    p.palette =
        whiteFirst ? std::vector<cv::Vec3b>{white, black} : std::vector<cv::Vec3b>{black, white};
    return p;
}

// The grey buffer a bilevel picture must load as: black pixels 0, white 255.
cv::Mat BlackWhite(const PalettePicture& p) {
    cv::Mat out(p.indices.size(), CV_8UC1);
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            // Black and white have equal channels, so the first palette channel is the grey level,
            // either 0 or 255.
            out.at<uint8_t>(y, x) = p.palette[p.indices.at<uint8_t>(y, x)][0];
        }
    }
    return out;
}

// Little-endian, as BMP headers need: 0x01020304 is pushed as 04 03 02 01.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(uint8_t(v >> (8 * i)));
    }
}

void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Uncompressed bottom-up BMP with 1 or 8 bits per pixel.
Bytes MakeBmp(const PalettePicture& p, int bits) {
    const int w = p.indices.cols;
    const int h = p.indices.rows;
    // BMP rows are padded to a multiple of 4 bytes. With w=37 and 8 bits, (296+31)/32*4 = 40
    // bytes; with w=21 and 1 bit, 4 bytes.
    const size_t row = (size_t(w) * bits + 31) / 32 * 4;
    // The 14-byte file header and the 40-byte info header come first, then 4 bytes per palette
    // entry: 200 colours give 854.
    const uint32_t offset = 54 + 4 * uint32_t(p.palette.size());
    Bytes b{'B', 'M'};
    Put32(b, offset + uint32_t(row * h));
    Put32(b, 0);
    // Offset from the start of the file to the pixel data.
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h));
    Put16(b, 1);
    Put16(b, uint16_t(bits));
    // Compression 0 means uncompressed. The byte offset of this field (30) is patched to RLE8 in
    // BmpVariants.
    Put32(b, 0);
    Put32(b, uint32_t(row * h));
    // Horizontal and vertical resolution in pixels per metre.
    Put32(b, 2835);
    Put32(b, 2835);
    // Colours used equals the palette length. The "important colours" field after it is 0.
    Put32(b, uint32_t(p.palette.size()));
    Put32(b, 0);
    for (const auto& c : p.palette) {
        // BMP palette entries are stored blue, green, red, then a reserved byte.
        b.insert(b.end(), {c[2], c[1], c[0], 0});
    }
    // A positive height means bottom-up, so the last picture row is written first.
    for (int y = h - 1; y >= 0; --y) {
        Bytes r(row, 0);
        for (int x = 0; x < w; ++x) {
            const uint8_t v = p.indices.at<uint8_t>(y, x);
            if (bits == 8) {
                r[size_t(x)] = v;
            } else if (v) {
                // In 1-bit rows the most significant bit is the leftmost pixel: x=9 sets mask 0x40
                // in byte 1. Index 0 leaves the bit clear.
                r[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// libpng write callback that appends each chunk to the Bytes passed as the io pointer in
// png_set_write_fn.
void PngToVector(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes MakePalettePng(const PalettePicture& p, int bits) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng longjmps here on any write error. The structs are freed and an empty buffer comes
    // back.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngToVector, nullptr);
    png_set_IHDR(png, info, uint32_t(p.indices.cols), uint32_t(p.indices.rows), bits,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const auto& c : p.palette) {
        palette.push_back(png_color{c[0], c[1], c[2]});
    }
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_write_info(png, info);
    // Rows hold one index per byte. Packing lets libpng squeeze them into 1, 2 or 4 bits.
    if (bits < 8) {
        png_set_packing(png);
    }
    for (int y = 0; y < p.indices.rows; ++y) {
        png_write_row(png, p.indices.ptr(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One-strip TIFF with 1 or 8 bits; photometric palette, min-is-white or min-is-black.
bool MakeTiff(const std::string& path, const PalettePicture& p, int bits, uint16_t photometric,
              uint16_t compression) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        return false;
    }
    const int w = p.indices.cols;
    const int h = p.indices.rows;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The TIFF colour map must have 2^bits entries per channel, for example 256 at 8 bits. Entries
    // past the palette stay 0.
    std::vector<uint16_t> r(size_t(1) << bits), g(r.size()), b(r.size());
    if (photometric == PHOTOMETRIC_PALETTE) {
        for (size_t i = 0; i < p.palette.size(); ++i) {
            // Scale 8-bit channels to 16 bits: 255 * 257 = 65535.
            r[i] = uint16_t(p.palette[i][0] * 257);
            g[i] = uint16_t(p.palette[i][1] * 257);
            b[i] = uint16_t(p.palette[i][2] * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // TIFF rows pad only to a whole byte: w=21 at 1 bit gives 3 bytes, and w=1001 gives 126.
    const size_t row = (size_t(w) * bits + 7) / 8;
    Bytes strip(row * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t v = p.indices.at<uint8_t>(y, x);
            if (bits == 8) {
                strip[row * y + x] = v;
            } else if (v) {
                // With min-is-white a set bit is black. Bilevel with whiteFirst puts black at
                // index 1, so the same bits serve both the palette and the fax photometric.
                strip[row * y + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    // ROWSPERSTRIP equals the height, so the whole picture is strip 0, written in one call. A
    // negative result means failure.
    const bool ok = TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) >= 0;
    TIFFClose(tif);
    return ok;
}

bool MakeGif(const std::string& path, const PalettePicture& p) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) {
        return false;
    }
    // A GIF colour map needs a power-of-two size of at least 2: 200 colours round up to 256, and 2
    // stay 2.
    int size = 2;
    while (size < int(p.palette.size())) {
        size *= 2;
    }
    std::vector<GifColorType> colors(size_t(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < p.palette.size(); ++i) {
        colors[i] = GifColorType{p.palette[i][0], p.palette[i][1], p.palette[i][2]};
    }
    ColorMapObject* map = GifMakeMapObject(size, colors.data());
    // A global colour map with resolution 8 and background 0, then one non-interlaced image
    // covering the screen with no local map. The row loop stops at the first failed line.
    bool ok = EGifPutScreenDesc(gif, p.indices.cols, p.indices.rows, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, p.indices.cols, p.indices.rows, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < p.indices.rows; ++y) {
        ok = EGifPutLine(gif, const_cast<uint8_t*>(p.indices.ptr(y)), p.indices.cols) == GIF_OK;
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return ok;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are checked first so that norm only compares matching buffers. A NORM_INF
    // difference of 0 means every element is equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(LoadImageFile, PaletteFilesYieldTheirRawIndices) {
    test::ScratchDir dir;
    // The width of 37 makes 8-bit BMP rows pad from 37 to 40 bytes.
    const PalettePicture pic = Colourful(37, 11, 200);
    dir.Write("p.bmp", MakeBmp(pic, 8));
    dir.Write("p.png", MakePalettePng(pic, 8));
    ASSERT_TRUE(MakeTiff(dir / "p.tif", pic, 8, PHOTOMETRIC_PALETTE, COMPRESSION_LZW));
    for (const char* name : {"p.bmp", "p.png", "p.tif"}) {
        // Each loader result must be the CV_8UC1 index buffer itself, not the palette colours.
        EXPECT_TRUE(Same(LoadImageFile(dir / name), pic.indices)) << name;
    }
}

// A 4 x 3 picture in three hand-built BMP layouts: top-down, RLE8 and the old OS/2 header.
TEST(LoadImageFile, BmpVariants) {
    test::ScratchDir dir;
    const PalettePicture pic = Colourful(4, 3, 6);
    Bytes topDown = MakeBmp(pic, 8);
    // Negative height: rows stored top first.
    const uint32_t minus3 = uint32_t(-3);
    // Byte 22 is the height field (14-byte file header, then size and width). A negative height
    // marks rows stored top first.
    std::memcpy(topDown.data() + 22, &minus3, 4);
    // 4 pixels at 8 bits need no padding, so the last 12 bytes are the three rows.
    const size_t pixels = topDown.size() - 12;
    Bytes rows(topDown.begin() + long(pixels), topDown.end());
    for (int r = 0; r < 3; ++r) {
        // File row r holds picture row 2 - r. Copying it to slot r reverses the rows into
        // top-first order.
        std::copy(rows.begin() + (2 - r) * 4, rows.begin() + (3 - r) * 4,
                  topDown.begin() + long(pixels) + r * 4);
    }
    dir.Write("topdown.bmp", topDown);
    EXPECT_TRUE(Same(LoadImageFile(dir / "topdown.bmp"), pic.indices));

    // RLE8, bottom row first: a run, then an absolute run, an end of line each; end of bitmap.
    Bytes rle;
    for (int y = 2; y >= 0; --y) {
        const uint8_t* p = pic.indices.ptr(y);
        // Each row is a run of one pixel (1, p0), an absolute run of three (0, 3, p1, p2, p3), a
        // pad byte because absolute runs end on an even byte, and end of line (0, 0).
        rle.insert(rle.end(), {1, p[0], 0, 3, p[1], p[2], p[3], 0, 0, 0});
    }
    // End-of-bitmap marker.
    rle.insert(rle.end(), {0, 1});
    Bytes rleFile = MakeBmp(pic, 8);
    // Swap the 12 uncompressed pixel bytes for the RLE stream, which starts at the same offset
    // after the palette.
    rleFile.resize(rleFile.size() - 12);
    rleFile.insert(rleFile.end(), rle.begin(), rle.end());
    const uint32_t rle8 = 1;
    // Compression field at byte 30; 1 is RLE8.
    std::memcpy(rleFile.data() + 30, &rle8, 4);
    dir.Write("rle.bmp", rleFile);
    EXPECT_TRUE(Same(LoadImageFile(dir / "rle.bmp"), pic.indices));

    // OS/2 header (12 bytes), 24 bits.
    cv::Mat colour(3, 4, CV_8UC3);
    cv::randu(colour, 0, 256);
    Bytes os2{'B', 'M'};
    // File size: 14-byte file header, 12-byte core header and 36 pixel bytes. The pixel offset 26
    // means no palette at 24 bits.
    Put32(os2, 14 + 12 + 3 * 12);
    Put32(os2, 0);
    Put32(os2, 26);
    Put32(os2, 12);
    // The OS/2 core header stores width, height, planes and bit count as 16-bit fields.
    Put16(os2, 4);
    Put16(os2, 3);
    Put16(os2, 1);
    Put16(os2, 24);
    // Bottom row first. BMP pixels are blue, green, red, as in OpenCV's Mat, so the rows copy
    // straight in.
    for (int y = 2; y >= 0; --y) {
        os2.insert(os2.end(), colour.ptr(y), colour.ptr(y) + 12); // 12 bytes: no padding
    }
    dir.Write("os2.bmp", os2);
    EXPECT_TRUE(Same(LoadImageFile(dir / "os2.bmp"), colour));
}

TEST(LoadImageFile, GifFilesLoadWithTheirPalette) {
    test::ScratchDir dir;
    const PalettePicture pic = Colourful(37, 11, 200);
    ASSERT_TRUE(MakeGif(dir / "colour.gif", pic));
    // GIF colours are expected in OpenCV's BGR order, so the palette's r, g, b are reversed.
    cv::Mat expected(pic.indices.size(), CV_8UC3);
    for (int y = 0; y < expected.rows; ++y) {
        for (int x = 0; x < expected.cols; ++x) {
            const cv::Vec3b rgb = pic.palette[pic.indices.at<uint8_t>(y, x)];
            expected.at<cv::Vec3b>(y, x) = cv::Vec3b(rgb[2], rgb[1], rgb[0]);
        }
    }
    EXPECT_TRUE(Same(LoadImageFile(dir / "colour.gif"), expected));

    PalettePicture greys;
    greys.indices = pic.indices;
    for (int i = 0; i < 200; ++i) {
        greys.palette.push_back(cv::Vec3b::all(uint8_t(255 - i))); // grey, but not index = value
    }
    ASSERT_TRUE(MakeGif(dir / "grey.gif", greys));
    // A grey palette loads as its grey levels in one channel: index 4 loads as 251.
    EXPECT_TRUE(Same(LoadImageFile(dir / "grey.gif"), 255 - pic.indices));
}

TEST(LoadImageFile, OneBitFilesBecomeBlackAndWhite) {
    test::ScratchDir dir;
    // Both palette orders are tried, so each format's loader must read the palette, not the index.
    for (bool whiteFirst : {false, true}) {
        const PalettePicture pic = Bilevel(21, 9, whiteFirst);
        const cv::Mat expected = BlackWhite(pic);
        const std::string tag = whiteFirst ? "w" : "b";
        dir.Write(tag + ".bmp", MakeBmp(pic, 1));
        dir.Write(tag + ".png", MakePalettePng(pic, 1));
        ASSERT_TRUE(MakeTiff(dir / (tag + ".tif"), pic, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE));
        ASSERT_TRUE(MakeGif(dir / (tag + ".gif"), pic));
        for (const char* ext : {".bmp", ".png", ".tif", ".gif"}) {
            const cv::Mat loaded = LoadImageFile(dir / (tag + ext));
            EXPECT_TRUE(Same(loaded, expected)) << tag << ext;
        }
    }
    // Fax-style page: min-is-white G4, a set bit is black.
    const PalettePicture fax = Bilevel(1001, 7, true);
    // A width of 1001 leaves one pixel in the last byte of each row, under G4 compression.
    ASSERT_TRUE(MakeTiff(dir / "fax.tif", fax, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4));
    EXPECT_TRUE(Same(LoadImageFile(dir / "fax.tif"), BlackWhite(fax)));
    // Bilevel PNG as OpenCV writes it (grey, 1 bit).
    cv::Mat page(13, 29, CV_8UC1, cv::Scalar(255));
    page(cv::Rect(3, 2, 11, 5)).setTo(0);
    // OpenCV writes this as a 1-bit grey PNG, which must load back as 0 and 255.
    ASSERT_TRUE(cv::imwrite(dir / "bilevel.png", page, {cv::IMWRITE_PNG_BILEVEL, 1}));
    EXPECT_TRUE(Same(LoadImageFile(dir / "bilevel.png"), page));
}

TEST(LoadImageFile, ColourAndGreyFilesKeepTheirPixels) {
    test::ScratchDir dir;
    cv::Mat colour(23, 31, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::Mat grey(23, 31, CV_8UC1);
    cv::randu(grey, 0, 256);
    for (const char* ext : {".bmp", ".png", ".tif"}) {
        // These formats are written losslessly, so loading must return the exact random pixels.
        ASSERT_TRUE(cv::imwrite(dir / (std::string("c") + ext), colour));
        ASSERT_TRUE(cv::imwrite(dir / (std::string("g") + ext), grey));
        EXPECT_TRUE(Same(LoadImageFile(dir / (std::string("c") + ext)), colour)) << ext;
        EXPECT_TRUE(Same(LoadImageFile(dir / (std::string("g") + ext)), grey)) << ext;
    }
    ASSERT_TRUE(cv::imwrite(dir / "c.jpg", colour));
    ASSERT_TRUE(cv::imwrite(dir / "g.jpg", grey));
    // JPEG is lossy, so the colour file is compared with OpenCV's own decoding of it.
    EXPECT_TRUE(
        Same(LoadImageFile(dir / "c.jpg"), cv::imread(dir / "c.jpg", cv::IMREAD_UNCHANGED)));
    const cv::Mat greyJpeg = LoadImageFile(dir / "g.jpg");
    // For grey JPEG only the single-channel type is checked.
    EXPECT_EQ(greyJpeg.type(), CV_8UC1);
}

TEST(LoadImageFile, OtherDepthsAndBadFilesGiveNoImage) {
    test::ScratchDir dir;
    cv::Mat rgba(8, 8, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    ASSERT_TRUE(cv::imwrite(dir / "alpha.png", rgba));
    ASSERT_TRUE(cv::imwrite(dir / "alpha.tif", rgba));
    cv::Mat deep(8, 8, CV_16UC1, cv::Scalar(4000));
    ASSERT_TRUE(cv::imwrite(dir / "deep.png", deep));
    // A 4-bit palette PNG: the list below expects this depth to give no image, unlike the 1- and
    // 8-bit files.
    dir.Write("four.png", MakePalettePng(Colourful(9, 9, 16), 4));

    cv::Mat colour(40, 60, CV_8UC3);
    cv::randu(colour, 0, 256);
    for (const char* ext : {".png", ".bmp", ".jpg", ".tif"}) {
        ASSERT_TRUE(cv::imwrite(dir / (std::string("full") + ext), colour));
        Bytes bytes = dir.Read(std::string("full") + ext);
        // Truncate each OpenCV-written file to half its length, then to its first 12 bytes.
        bytes.resize(bytes.size() / 2);
        dir.Write(std::string("half") + ext, bytes);
        bytes.resize(12);
        dir.Write(std::string("head") + ext, bytes);
    }
    ASSERT_TRUE(MakeGif(dir / "full.gif", Colourful(60, 40, 200)));
    Bytes gif = dir.Read("full.gif");
    gif.resize(30);
    dir.Write("head.gif", gif);
    dir.Write("empty.png", {});
    dir.Write("junk.jpg", Bytes(5000, 0x5A));
    Bytes liar{'B', 'M'};
    liar.resize(80, 0xFF); // absurd sizes in the header
    dir.Write("liar.bmp", liar);
    // A directory with an image name must also give an empty Mat.
    std::filesystem::create_directory(dir / "folder.png");

    for (const char* name :
         {"alpha.png", "alpha.tif", "deep.png", "four.png", "half.png", "half.bmp", "half.jpg",
          "half.tif", "head.png", "head.bmp", "head.jpg", "head.tif", "head.gif", "empty.png",
          "junk.jpg", "liar.bmp", "folder.png", "missing.png"}) {
        EXPECT_TRUE(LoadImageFile(dir / name).empty()) << name;
    }
    // The empty path gives an empty Mat too.
    EXPECT_TRUE(LoadImageFile("").empty());
}

// Cut BMP files of every layout give no colour image and print nothing (OpenCV's reader, which
// takes the layouts of our own decoder leaves, reports a short file on stderr); whole ones load.
TEST(LoadImageFile, CutBmpFilesFailQuietlyInEveryLayout) {
    test::ScratchDir dir;
    // Builds headers for an 8 x 4 picture with a 16-entry grey palette at offset 118. Entry c is
    // written as c*0x101010, so c=3 gives bytes 30 30 30 00.
    auto header = [](uint16_t bits, uint32_t compression, uint32_t pixelBytes) {
        Bytes b{'B', 'M'};
        Put32(b, 54 + 64 + pixelBytes);
        Put32(b, 0);
        Put32(b, 54 + 64); // a 16-colour palette before the pixels
        Put32(b, 40);
        Put32(b, 8); // width
        Put32(b, 4); // height
        Put16(b, 1);
        Put16(b, bits);
        Put32(b, compression);
        Put32(b, pixelBytes);
        for (int k = 0; k < 4; ++k) {
            // Resolution 2835 for both axes, then colours used and important colours as 0.
            Put32(b, k < 2 ? 2835 : 0);
        }
        for (uint32_t c = 0; c < 16; ++c) {
            Put32(b, c * 0x101010u);
        }
        return b;
    };
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        Bytes pixels;
    };
    Bytes rle4;
    for (int y = 0; y < 4; ++y) {
        // RLE4: a count of 8 with byte 0x12 gives eight pixels alternating indices 1 and 2, then
        // end of line.
        rle4.insert(rle4.end(), {8, 0x12, 0, 0}); // eight pixels, end of line
    }
    rle4.insert(rle4.end(), {0, 1});
    const Case cases[] = {
        {"32-bit", 32, 0, Bytes(8 * 4 * 4, 0x40)},
        {"4-bit", 4, 0, Bytes(4 * 4, 0x12)},
        {"rle4", 4, 2, rle4},
    };
    for (const Case& c : cases) {
        Bytes whole = header(c.bits, c.compression, uint32_t(c.pixels.size()));
        whole.insert(whole.end(), c.pixels.begin(), c.pixels.end());
        dir.Write(std::string(c.name) + ".bmp", whole);
        EXPECT_EQ(LoadColourImage(dir / (std::string(c.name) + ".bmp")).size(), cv::Size(8, 4))
            << c.name;
        // Cut to one byte short, six bytes short, and to a single pixel byte after the palette (54
        // + 64 + 1 = 119).
        for (const size_t keep : {whole.size() - 1, whole.size() - 6, size_t(54 + 64 + 1)}) {
            Bytes cut(whole.begin(), whole.begin() + long(keep));
            dir.Write("cut.bmp", cut);
            // Captures stderr around the load so the test can demand that nothing is printed.
            testing::internal::CaptureStderr();
            const cv::Mat m = LoadColourImage(dir / "cut.bmp");
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_EQ(printed, "") << c.name << " cut to " << keep;
            // Only uncompressed cuts must give an empty Mat. For RLE4 cuts, only the silence is
            // checked.
            if (c.compression == 0) {
                EXPECT_TRUE(m.empty()) << c.name << " cut to " << keep;
            }
        }
    }
}

} // namespace
} // namespace tsl
