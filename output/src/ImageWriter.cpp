// Single-image writers: JPEG (libjpeg-turbo), 1-bit G4 TIFF (libtiff), the codec library's
// general writer (OpenCV), GIF (giflib), and the choice among them by IMG_FORMAT and COLOR.
//
// Every writer goes through CAtomicFile: the data lands in a temporary file in the target
// folder and is moved to the target name only when complete, never over an existing file.

#include "output/ImageWriter.h"

#include "core/AtomicFile.h"
#include "imaging/ImageBuffer.h"

#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <jpeglib.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <unistd.h>
#include <vector>

namespace tsl {

namespace {

// ---------------------------------------------------------------------------------------------
// JPEG

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    longjmp(err->jump, 1);
}

void JpegQuietMessage(j_common_ptr) {}

// The compression runs in its own frame without C++ objects that need destructors, so that a
// longjmp out of libjpeg skips nothing.
bool CompressJpeg(const cv::Mat& image, FILE* out, int xDpi, int yDpi, int quality) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegQuietMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(image.cols);
    cinfo.image_height = static_cast<JDIMENSION>(image.rows);
    if (image.channels() == 1) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else {
        // libjpeg-turbo reads blue-green-red directly: the same bytes as swapping to RGB
        // first, without a copy of the picture.
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1; // dots per inch
    cinfo.X_density = static_cast<UINT16>(xDpi & 0xFFFF);
    cinfo.Y_density = static_cast<UINT16>(yDpi & 0xFFFF);
    jpeg_start_compress(&cinfo, TRUE);
    constexpr int kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        int n = 0;
        for (; n < kBatch && cinfo.next_scanline + JDIMENSION(n) < cinfo.image_height; ++n) {
            // Rows are taken at the buffer's row step.
            rows[n] = const_cast<JSAMPROW>(image.ptr<uint8_t>(int(cinfo.next_scanline) + n));
        }
        jpeg_write_scanlines(&cinfo, rows, JDIMENSION(n));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TIFF

int TiffRecordError(TIFF*, void* failed, const char*, const char*, va_list) {
    *static_cast<bool*>(failed) = true;
    return 1;
}

int TiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

bool WriteBilevelPage(TIFF* tif, const cv::Mat& grey, int xRes, int yRes) {
    const int width = grey.cols;
    const int height = grey.rows;
    const size_t bytesPerRow = (static_cast<size_t>(width) + 7) / 8;
    bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
              TIFFSetField(tif, TIFFTAG_PAGENUMBER, 0, 1) &&
              TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(bytesPerRow * 8)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
              TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(xRes)) &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(yRes)) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // One strip, fed a packed row at a time: the G4 coder works row by row, so the file is
    // the same as from one packed strip, without a page-sized copy of the picture.
    std::vector<uint8_t> row(bytesPerRow);
    for (int r = 0; ok && r < height; ++r) {
        PackBilevelRow(grey.ptr<uint8_t>(r), width, row.data());
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(r), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif);
    return ok;
}

std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == path.size()) {
        return {};
    }
    return path.substr(dot);
}

bool IsWritableImage(const cv::Mat& image) {
    return !image.empty() && image.dims == 2 && image.depth() == CV_8U;
}

} // namespace

std::string WriteJpeg(const cv::Mat& image, const std::string& path, int xDpi, int yDpi,
                      int quality) {
    if (path.empty() || !IsWritableImage(image) ||
        (image.channels() != 1 && image.channels() != 3)) {
        return {};
    }
    const std::string target = path + ".jpg";
    try {
        CAtomicFile file(target);
        if (!file.Open()) {
            return {};
        }
        FILE* out = file.Stream();
        if (!out || !CompressJpeg(image, out, xDpi, yDpi, quality)) {
            return {}; // the temporary file goes with `file`
        }
        return file.Commit() ? target : std::string();
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const cv::Exception&) {
        return {};
    }
}

std::string WriteBilevelTiff(const cv::Mat& image, const std::string& path, int xDpi, int yDpi) {
    if (path.empty() || !IsWritableImage(image)) {
        return {};
    }
    const std::string target = path + ".tif";
    try {
        // A colour or grey picture is made black-and-white by the same < 125 rule on its grey.
        const cv::Mat grey = image.channels() == 1 ? image : ToGrey(image);
        if (grey.empty()) {
            return {};
        }
        int xRes = 96;
        int yRes = 96;
        if (xDpi >= 1 && yDpi >= 1) {
            xRes = xDpi;
            yRes = yDpi;
        }
        CAtomicFile file(target);
        if (!file.Open()) {
            return {};
        }
        const int fd = ::dup(file.Fd());
        if (fd < 0) {
            return {};
        }
        bool failed = false;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) {
            ::close(fd);
            return {};
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options, TiffRecordError, &failed);
        TIFFOpenOptionsSetWarningHandlerExtR(options, TiffIgnoreWarning, nullptr);
        TIFF* tif = TIFFFdOpenExt(fd, target.c_str(), "w", options);
        TIFFOpenOptionsFree(options);
        if (!tif) {
            ::close(fd);
            return {};
        }
        bool ok = false;
        try {
            ok = WriteBilevelPage(tif, grey, xRes, yRes);
        } catch (...) {
            TIFFClose(tif);
            throw;
        }
        TIFFClose(tif); // flushes and closes the duplicate descriptor
        if (!ok || failed) {
            return {};
        }
        return file.Commit() ? target : std::string();
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const cv::Exception&) {
        return {};
    }
}

bool WriteGeneral(const cv::Mat& image, const std::string& pathWithExtension) {
    if (image.empty() || pathWithExtension.empty()) {
        return false;
    }
    const std::string ext = Extension(pathWithExtension);
    if (ext.empty() || PathExists(pathWithExtension)) {
        return false;
    }
    try {
        std::vector<uchar> bytes;
        if (!cv::imencode(ext, image, bytes) || bytes.empty()) {
            return false;
        }
        return WriteFileAtomically(pathWithExtension, bytes.data(), bytes.size());
    } catch (const cv::Exception&) {
        return false; // unknown extension or an image the encoder refuses
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string WriteImageAs(const cv::Mat& image, const std::string& name,
                         const ImageWriteOptions& options) {
    const bool bilevel = options.colorMode == ColorMode::BlackWhite;
    auto general = [&](const char* ext) {
        const std::string target = name + ext;
        return WriteGeneral(image, target) ? target : std::string();
    };
    switch (options.imageFormat) {
    case ImageFormat::Default:
        return bilevel ? WriteBilevelTiff(image, name, options.xDpi, options.yDpi)
                       : WriteJpeg(image, name, options.xDpi, options.yDpi, options.jpegQuality);
    case ImageFormat::Bmp:
        return general(".BMP");
    case ImageFormat::Jpg:
        return WriteJpeg(image, name, options.xDpi, options.yDpi, options.jpegQuality);
    case ImageFormat::Png:
        return general(".PNG");
    case ImageFormat::Tif:
        return bilevel ? WriteBilevelTiff(image, name, options.xDpi, options.yDpi)
                       : general(".TIF");
    case ImageFormat::Gif: {
        const std::string target = name + ".GIF";
        return WriteGif(image, target, options.colorMode) ? target : std::string();
    }
    default:
        // Unknown formats write nothing; the name stands as the result, as callers expect.
        return name;
    }
}

} // namespace tsl
