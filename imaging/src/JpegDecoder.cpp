// JPEG files with libjpeg-turbo: grey → CV_8UC1, colour → CV_8UC3 (blue, green, red), CMYK
// converted to colour. Quiet on damaged data; a file that ends before its last scanline or
// whose coded data is damaged gives no image rather than a picture with made-up grey parts.

#include "ImageFileFormats.h"

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace tsl::detail {

namespace {

struct QuietErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool truncated = false;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<QuietErrors*>(cinfo->err)->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<QuietErrors*>(cinfo->err);
    if (level < 0) {
        ++err->pub.num_warnings;
        switch (err->pub.msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            // The decoder would fill what it cannot read with grey.
            err->truncated = true;
            break;
        default:
            break;
        }
    }
}

void OutputMessage(j_common_ptr) {}

// Everything that must survive a longjmp lives outside the setjmp frame.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    QuietErrors err;
    cv::Mat out;
    std::vector<uint8_t> cmykRow;
};

bool Decode(JpegJob& job, const uint8_t* data, size_t size) {
    jpeg_decompress_struct& c = job.cinfo;
    if (setjmp(job.err.jump)) {
        return false;
    }
    jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    if (c.image_width == 0 || c.image_height == 0 ||
        int64_t(c.image_width) * int64_t(c.image_height) > kMaxLoadPixels) {
        return false;
    }
    const bool cmyk = c.num_components == 4;
    if (c.num_components == 1) {
        c.out_color_space = JCS_GRAYSCALE;
    } else if (c.num_components == 3) {
        c.out_color_space = JCS_EXT_BGR;
    } else if (cmyk) {
        c.out_color_space = JCS_CMYK;
    } else {
        return false;
    }
    jpeg_start_decompress(&c);
    const int W = static_cast<int>(c.output_width);
    const int H = static_cast<int>(c.output_height);
    job.out.create(H, W, c.num_components == 1 ? CV_8UC1 : CV_8UC3);
    if (cmyk) {
        job.cmykRow.resize(size_t(W) * 4);
    }
    while (c.output_scanline < c.output_height) {
        const int r = static_cast<int>(c.output_scanline);
        JSAMPROW row = cmyk ? job.cmykRow.data() : job.out.ptr<uint8_t>(r);
        if (jpeg_read_scanlines(&c, &row, 1) != 1) {
            return false;
        }
        if (cmyk) {
            // Stored inverted (as every CMYK JPEG in practice is): ink = k - (255 - v) * k / 256.
            const uint8_t* s = job.cmykRow.data();
            uint8_t* d = job.out.ptr<uint8_t>(r);
            for (int x = 0; x < W; ++x, s += 4, d += 3) {
                const int k = s[3];
                d[0] = uint8_t(k - (((255 - s[2]) * k) >> 8));
                d[1] = uint8_t(k - (((255 - s[1]) * k) >> 8));
                d[2] = uint8_t(k - (((255 - s[0]) * k) >> 8));
            }
        }
        if (job.err.truncated) {
            return false;
        }
    }
    jpeg_finish_decompress(&c);
    return !job.err.truncated;
}

} // namespace

cv::Mat DecodeJpeg(const uint8_t* data, size_t size) {
    JpegJob job;
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = ErrorExit;
    job.err.pub.emit_message = EmitMessage;
    job.err.pub.output_message = OutputMessage;
    jpeg_create_decompress(&job.cinfo);
    const bool ok = Decode(job, data, size);
    jpeg_destroy_decompress(&job.cinfo);
    return ok ? job.out : cv::Mat();
}

} // namespace tsl::detail
