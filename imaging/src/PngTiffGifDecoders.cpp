// PNG (libpng), TIFF (libtiff) and GIF (giflib) files with their stored values.

#include "ImageFileFormats.h"

#include <opencv2/imgproc.hpp>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace tsl::detail {

namespace {

// Uses the 0.299, 0.587 and 0.114 luma weights scaled by 1000, which keeps the arithmetic in
// integers. TIFF colormap entries of 65535 still fit an int.
int Luminance(int r, int g, int b) {
    return 114 * b + 587 * g + 299 * r;
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PngSource {
    // Reads never move pos past size, so size minus pos cannot wrap.
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // A short buffer raises a libpng error instead of copying past the end. The error reaches
    // PngError, so control does not return here.
    if (n > src->size - src->pos) {
        png_error(png, "truncated");
    }
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

void PngError(png_structp png, png_const_charp) {
    // Jumps back to the setjmp in ReadPng, discarding the message.
    png_longjmp(png, 1);
}

// Warnings are ignored so that decoding can go on.
void PngWarning(png_structp, png_const_charp) {}

// Everything that must survive a longjmp lives outside the setjmp frame.
struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    cv::Mat out;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> packed;
    // Runs on every exit from DecodePng, including after a longjmp, because the job lives in
    // DecodePng's frame. Null is passed for info when it was never created.
    ~PngJob() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool ReadPng(PngJob& job, PngSource& src, bool colour) {
    // A nonzero return means PngError jumped back here, so any libpng failure after this point
    // ends in false.
    if (setjmp(png_jmpbuf(job.png))) {
        return false;
    }
    png_set_read_fn(job.png, &src, PngRead);
    // Each side is capped at 1048576 before the header is read, and libpng raises an error for
    // larger values.
    png_set_user_limits(job.png, 1u << 20, 1u << 20);
    png_read_info(job.png, job.info);
    png_uint_32 w = 0;
    png_uint_32 h = 0;
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(job.png, job.info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    // The product is formed in 64 bits, so even two maximal sides cannot overflow before the
    // kMaxLoadPixels check.
    if (w == 0 || h == 0 || int64_t(w) * int64_t(h) > kMaxLoadPixels) {
        return false;
    }
    const bool indexed = colorType == PNG_COLOR_TYPE_PALETTE;
    const bool grey = colorType == PNG_COLOR_TYPE_GRAY;
    const bool rgb = colorType == PNG_COLOR_TYPE_RGB;
    const int W = static_cast<int>(w);
    const int H = static_cast<int>(h);
    if (colour) {
        // Every layout to 8-bit blue-green-red: palettes and low bit depths expanded, 16-bit
        // samples cut, transparency dropped.
        png_set_expand(job.png);
        png_set_strip_16(job.png);
        png_set_strip_alpha(job.png);
        png_set_gray_to_rgb(job.png);
        png_set_bgr(job.png);
        job.out.create(H, W, CV_8UC3);
    } else if ((indexed || grey) && depth == 8) {
        job.out.create(H, W, CV_8UC1);
    } else if (rgb && depth == 8) {
        png_set_bgr(job.png);
        job.out.create(H, W, CV_8UC3);
    } else if ((indexed || grey) && depth == 1) {
        // A 1-bit picture is read packed, one row being W rounded up to whole bytes: W of 10 gives
        // 2 bytes a row.
        job.packed.resize((size_t(W) + 7) / 8 * size_t(H));
    } else {
        return false; // alpha, 16-bit samples, 2- and 4-bit pictures
    }
    // Makes png_read_image return finished rows for interlaced files as well.
    png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);
    // Checks that the transforms produced exactly 3 bytes a pixel before libpng writes rows into
    // the 3-channel buffer.
    if (colour && png_get_rowbytes(job.png, job.info) != size_t(W) * 3) {
        return false;
    }
    job.rows.resize(size_t(H));
    for (int r = 0; r < H; ++r) {
        job.rows[size_t(r)] = job.packed.empty()
                                  ? job.out.ptr(r)
                                  : job.packed.data() + (size_t(W) + 7) / 8 * size_t(r);
    }
    png_read_image(job.png, job.rows.data());
    if (!job.packed.empty()) {
        // A set bit is white unless a palette supplies entries 0 and 1. In that case SetBitValue
        // chooses the value from the two entries' luminances.
        uint8_t one = 255;
        png_colorp palette = nullptr;
        int entries = 0;
        if (indexed && png_get_PLTE(job.png, job.info, &palette, &entries) && entries >= 2) {
            one = SetBitValue(Luminance(palette[0].red, palette[0].green, palette[0].blue),
                              Luminance(palette[1].red, palette[1].green, palette[1].blue));
        }
        // The output is allocated only after reading, because the packed rows are expanded into
        // it.
        job.out.create(H, W, CV_8UC1);
        for (int r = 0; r < H; ++r) {
            ExpandBitsRow(job.rows[size_t(r)], W, job.out.ptr(r), one);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TIFF in memory

struct TiffSource {
    const uint8_t* data;
    size_t size;
    toff_t pos;
};

tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    // A read at or past the end gives 0 bytes, and a read near the end gives a short count.
    if (n <= 0 || s->pos >= s->size) {
        return 0;
    }
    const size_t take = std::min<size_t>(size_t(n), s->size - size_t(s->pos));
    std::memcpy(buf, s->data + s->pos, take);
    s->pos += take;
    return static_cast<tsize_t>(take);
}

tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) {
    // The handle is opened read-only, so any write is refused.
    return -1;
}

toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
    // The position is not bounded here; later reads past the end return 0 through TiffRead.
    s->pos = base + off;
    return s->pos;
}

int TiffClose(thandle_t) {
    // Nothing to release, since the buffer belongs to the caller.
    return 0;
}

toff_t TiffSize(thandle_t h) {
    return static_cast<TiffSource*>(h)->size;
}

int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1; // handled: the loader's failure is its empty result
}

// Gathers the picture into one packed raster, row by row or tile by tile, then writes it to an
// 8-bit buffer, expanding 1-bit rows with one as the value of a set bit.
bool ReadTiffSingleSample(TIFF* tif, int W, int H, int bits, cv::Mat& out, uint8_t one) {
    const size_t rowBytes = bits == 1 ? (size_t(W) + 7) / 8 : size_t(W);
    std::vector<uint8_t> raster(rowBytes * size_t(H));
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0;
        uint32_t th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileSize = TIFFTileSize(tif);
        // For 1-bit pictures, tile widths must be a multiple of 8 so that every tile starts on a
        // byte boundary of the raster row.
        if (tw == 0 || th == 0 || tileSize <= 0 || (bits == 1 && tw % 8 != 0)) {
            return false;
        }
        const size_t tileRow = bits == 1 ? tw / 8 : tw;
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        for (uint32_t y = 0; y < uint32_t(H); y += th) {
            for (uint32_t x = 0; x < uint32_t(W); x += tw) {
                if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) {
                    return false;
                }
                const size_t x0 = bits == 1 ? x / 8 : x;
                // Edge tiles are clipped to the row end. For W of 100 and 8-bit tiles 64 wide, the
                // second tile starts at 64 and copies 36 bytes.
                const size_t n = std::min(tileRow, rowBytes - x0);
                // Rows of a bottom tile below the picture are skipped.
                for (uint32_t r = 0; r < th && y + r < uint32_t(H); ++r) {
                    std::memcpy(raster.data() + rowBytes * (y + r) + x0, tile.data() + tileRow * r,
                                n);
                }
            }
        }
    } else {
        // A scanline may hold more than rowBytes, but never less, since only rowBytes of it are
        // copied.
        if (TIFFScanlineSize(tif) < static_cast<tmsize_t>(rowBytes)) {
            return false;
        }
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (int r = 0; r < H; ++r) {
            if (TIFFReadScanline(tif, line.data(), uint32_t(r), 0) < 0) {
                return false;
            }
            std::memcpy(raster.data() + rowBytes * size_t(r), line.data(), rowBytes);
        }
    }
    out.create(H, W, CV_8UC1);
    for (int r = 0; r < H; ++r) {
        const uint8_t* src = raster.data() + rowBytes * size_t(r);
        if (bits == 1) {
            ExpandBitsRow(src, W, out.ptr(r), one);
        } else {
            std::memcpy(out.ptr(r), src, size_t(W));
        }
    }
    return true;
}

cv::Mat ReadTiff(TIFF* tif, bool colour) {
    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t bits = 1;
    uint16_t spp = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
        return {};
    }
    // Tags that are absent keep the libtiff defaults; a missing width or height fails above.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = PHOTOMETRIC_MINISWHITE; // the baseline default
    }
    // Only unsigned integer samples are accepted.
    if (w == 0 || h == 0 || int64_t(w) * int64_t(h) > kMaxLoadPixels ||
        format != SAMPLEFORMAT_UINT) {
        return {};
    }
    const int W = static_cast<int>(w);
    const int H = static_cast<int>(h);
    cv::Mat out;
    const bool palette = photometric == PHOTOMETRIC_PALETTE;
    // Single-sample 1- and 8-bit pictures are copied as stored. In colour mode, palette pictures
    // go to the RGBA path below so that their palette is applied.
    if (spp == 1 && (bits == 1 || bits == 8) && !(colour && palette)) {
        uint8_t one = 255;
        if (bits == 1) {
            if (photometric == PHOTOMETRIC_MINISWHITE) {
                // With min-is-white, a set bit is black. 8-bit min-is-white values are copied
                // without inversion.
                one = 0;
            } else if (photometric == PHOTOMETRIC_PALETTE) {
                uint16_t* r = nullptr;
                uint16_t* g = nullptr;
                uint16_t* b = nullptr;
                if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
                    // Colormap entries are 16-bit, and only entries 0 and 1 are used.
                    one = SetBitValue(Luminance(r[0], g[0], b[0]), Luminance(r[1], g[1], b[1]));
                }
            }
        }
        if (!ReadTiffSingleSample(tif, W, H, bits, out, one)) {
            return {};
        }
        return out;
    }
    const bool rgb = photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR;
    char message[1024];
    // For colour, libtiff's own conversion reads every other layout it knows too.
    if ((spp == 3 && bits == 8 && rgb && extra == 0) || (colour && TIFFRGBAImageOK(tif, message))) {
        std::vector<uint32_t> rgba(size_t(W) * size_t(H));
        // Asks for top-left orientation, so rgba row 0 is the top row of the picture.
        if (!TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
            return {};
        }
        out.create(H, W, CV_8UC3);
        for (int r = 0; r < H; ++r) {
            const uint32_t* s = rgba.data() + size_t(W) * size_t(r);
            uint8_t* d = out.ptr(r);
            for (int x = 0; x < W; ++x, d += 3) {
                // Each packed RGBA word is written in blue, green, red order to match the CV_8UC3
                // layout.
                d[0] = static_cast<uint8_t>(TIFFGetB(s[x]));
                d[1] = static_cast<uint8_t>(TIFFGetG(s[x]));
                d[2] = static_cast<uint8_t>(TIFFGetR(s[x]));
            }
        }
        return out;
    }
    return {}; // alpha, CMYK, 16-bit and other layouts
}

// ---------------------------------------------------------------------------------------------
// GIF

struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int GifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    if (n <= 0) {
        return 0;
    }
    // A request past the end gives a short count, and pos never goes beyond size.
    const size_t take = std::min<size_t>(size_t(n), s->size - s->pos);
    std::memcpy(out, s->data + s->pos, take);
    s->pos += take;
    return static_cast<int>(take);
}

} // namespace

cv::Mat DecodePng(const uint8_t* data, size_t size, bool colour) {
    PngJob job;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!job.png) {
        return {};
    }
    job.info = png_create_info_struct(job.png);
    if (!job.info) {
        return {};
    }
    PngSource src{data, size, 0};
    if (!ReadPng(job, src, colour)) {
        return {};
    }
    return job.out;
}

// The largest single buffer libtiff may take while reading: a whole uncompressed strip of the
// largest picture let in (4 bytes a pixel).
constexpr tmsize_t kMaxTiffSingleAlloc = static_cast<tmsize_t>(kMaxLoadPixels) * 4 + (1 << 20);

cv::Mat DecodeTiff(const uint8_t* data, size_t size, bool colour) {
    TiffSource src{data, size, 0};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) {
        return {};
    }
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffQuiet, nullptr);
    // A forged strip or tile size makes libtiff ask for gigabytes before our pixel cap is
    // consulted; no buffer of a picture within the cap needs more than this.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxTiffSingleAlloc);
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &src, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                  TiffSize, nullptr, nullptr, opts);
    // The options are needed only while opening and are released straight away.
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        return {};
    }
    cv::Mat out;
    // An exception from ReadTiff, such as a failed allocation, still closes the handle before it
    // is rethrown.
    try {
        out = ReadTiff(tif, colour);
    } catch (...) {
        TIFFClose(tif);
        throw;
    }
    TIFFClose(tif);
    return out;
}

cv::Mat DecodeGif(const uint8_t* data, size_t size) {
    GifSource src{data, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, GifRead, &error);
    if (!gif) {
        return {};
    }
    // Closes the GIF handle on every return from here on.
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e = 0;
            DGifCloseFile(g, &e);
        }
    } closer{gif};
    // Only the first picture is read (DGifSlurp would decode every frame of the file), and a
    // damaged or cut-short picture gives no image.
    GifImageDesc d{};
    std::vector<GifByteType> raster;
    const ColorMapObject* map = nullptr;
    // Loops over records until the first image is read. Extensions are skipped by walking their
    // sub-blocks until the library gives a null block.
    for (bool found = false; !found;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            return {};
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) {
                return {};
            }
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) {
                    return {};
                }
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) {
                return {};
            }
            d = gif->Image;
            if (d.Width <= 0 || d.Height <= 0 || int64_t(d.Width) * d.Height > kMaxLoadPixels) {
                return {};
            }
            // The picture's own colour map comes before the global one.
            map = d.ColorMap ? d.ColorMap : gif->SColorMap;
            raster.resize(size_t(d.Width) * size_t(d.Height));
            if (d.Interlace) {
                // Interlaced rows arrive in four passes. For a height of 5, the passes fill row 0,
                // then row 4, then row 2, then rows 1 and 3.
                static const int kStart[4] = {0, 4, 2, 1};
                static const int kStep[4] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4; ++pass) {
                    for (int r = kStart[pass]; r < d.Height; r += kStep[pass]) {
                        if (DGifGetLine(gif, raster.data() + size_t(r) * size_t(d.Width),
                                        d.Width) != GIF_OK) {
                            return {};
                        }
                    }
                }
            } else {
                for (int r = 0; r < d.Height; ++r) {
                    if (DGifGetLine(gif, raster.data() + size_t(r) * size_t(d.Width), d.Width) !=
                        GIF_OK) {
                        return {};
                    }
                }
            }
            found = true;
        } else {
            return {}; // the trailer before any picture
        }
    }
    if (!map || map->ColorCount <= 0) {
        return {};
    }
    // The logical screen size is used, and the picture's own size only when the screen size is
    // missing.
    int W = gif->SWidth;
    int H = gif->SHeight;
    if (W <= 0 || H <= 0) {
        W = d.Width;
        H = d.Height;
    }
    if (W <= 0 || H <= 0 || int64_t(W) * H > kMaxLoadPixels) {
        return {};
    }
    // The logical screen with the first picture placed on its background.
    cv::Mat out(H, W, CV_8UC1, cv::Scalar(gif->SBackGroundColor));
    // The picture is placed at Left and Top, and any part outside the screen is dropped.
    for (int r = 0; r < d.Height; ++r) {
        const int y = d.Top + r;
        if (y < 0 || y >= H) {
            continue;
        }
        const GifByteType* src = raster.data() + size_t(r) * size_t(d.Width);
        for (int x = 0; x < d.Width; ++x) {
            const int X = d.Left + x;
            if (X >= 0 && X < W) {
                out.at<uint8_t>(y, X) = src[x];
            }
        }
    }
    // GIF is the one palette format the system writes itself (colour pages with a quantised
    // palette, grey and black-and-white pages with grey palettes), so its palette is applied:
    // grey palettes give a grey buffer, any other a colour buffer.
    bool greyPalette = true;
    // The palette counts as grey only if every entry has equal red, green and blue.
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        greyPalette = greyPalette && c.Red == c.Green && c.Green == c.Blue;
    }
    // Entries past ColorCount stay zero, so indices beyond the palette become black. The
    // background index goes through the same table.
    cv::Mat lut(1, 256, greyPalette ? CV_8UC1 : CV_8UC3, cv::Scalar::all(0));
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
        const GifColorType& c = map->Colors[i];
        if (greyPalette) {
            lut.at<uint8_t>(i) = c.Red;
        } else {
            lut.at<cv::Vec3b>(i) = cv::Vec3b(c.Blue, c.Green, c.Red);
        }
    }
    if (greyPalette) {
        cv::LUT(out, lut, out);
        return out;
    }
    cv::Mat colour;
    cv::Mat indices3;
    // The index is copied into all three channels so that the 3-channel table turns index i into
    // palette colour i. For example, index 5 becomes (5,5,5), and each channel then looks up its
    // own component of entry 5.
    cv::cvtColor(out, indices3, cv::COLOR_GRAY2BGR);
    cv::LUT(indices3, lut, colour);
    return colour;
}

} // namespace tsl::detail
