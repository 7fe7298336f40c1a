// LoadImageFile and LoadColourImage: image files into image buffers.
//
// LoadImageFile keeps stored values: 24-bit colour → CV_8UC3 (blue, green, red); 8-bit files →
// CV_8UC1 holding the stored bytes (palette indices are NOT mapped through the palette); 1-bit
// files → CV_8UC1 of 0 and 255; any other layout (alpha, 16-bit samples, 2/4-bit palettes) and
// unreadable files → empty. A 1-bit picture whose palette puts white at index 0 and black at 1
// (min-is-white fax pages included) still loads with black as 0. GIF files, which the system
// writes itself with real palettes, load with their palette applied (grey palettes → CV_8UC1,
// others → CV_8UC3).
//
// LoadColourImage gives blue-green-red for every layout the decoders read.
//
// Both go through the header checks of ImageFileCheck.h first, and both decode only the five
// formats the system knows with their own libraries (quietly: nothing is printed).

#include "ImageFileFormats.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageFileCheck.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tsl {

namespace {

constexpr const char* kUnreadable = "is not a readable image (damaged, or a layout that cannot be "
                                    "read)";

cv::Mat Decode(const ImageHeaderInfo& info, const std::vector<uint8_t>& bytes, bool colour) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    cv::Mat out;
    switch (info.format) {
    case ImageFileKind::Bmp:
        out = detail::DecodeBmp(data, size, colour);
        if (out.empty() && colour) {
            // 4-, 16- and 32-bit, bit-field and RLE4 files: OpenCV's own BMP reader (the header
            // check above has bounded the size).
            std::vector<uint8_t> whole = detail::BmpForFallback(data, size);
            if (!whole.empty()) {
                cv::Mat raw(1, static_cast<int>(whole.size()), CV_8UC1, whole.data());
                out = cv::imdecode(raw, cv::IMREAD_COLOR);
            }
        }
        break;
    case ImageFileKind::Png:
        out = detail::DecodePng(data, size, colour);
        break;
    case ImageFileKind::Tiff:
        out = detail::DecodeTiff(data, size, colour);
        break;
    case ImageFileKind::Gif:
        out = detail::DecodeGif(data, size);
        break;
    case ImageFileKind::Jpeg:
        out = detail::DecodeJpeg(data, size);
        break;
    case ImageFileKind::Unknown:
        break;
    }
    if (colour && !out.empty() && out.channels() == 1) {
        cv::Mat bgr;
        cv::cvtColor(out, bgr, cv::COLOR_GRAY2BGR);
        out = bgr;
    }
    return out;
}

cv::Mat Load(const std::string& path, bool colour, std::string* problem) {
    std::string why;
    cv::Mat out;
    try {
        std::vector<uint8_t> bytes;
        why = ReadImageFileBytes(path, bytes);
        if (why.empty()) {
            const ImageHeaderInfo info = InspectImageBytes(bytes.data(), bytes.size());
            why = HeaderProblem(info);
            if (why.empty()) {
                out = Decode(info, bytes, colour);
                if (out.empty()) {
                    why = kUnreadable;
                }
            }
        }
    } catch (const cv::Exception&) {
        out.release();
        why = kUnreadable;
    } catch (const std::bad_alloc&) {
        out.release();
        why = "is too large to be loaded (out of memory)";
    } catch (const std::length_error&) {
        out.release();
        why = kUnreadable;
    }
    if (problem) {
        *problem = why;
    }
    return out;
}

} // namespace

cv::Mat LoadImageFile(const std::string& path) {
    return Load(path, false, nullptr);
}

cv::Mat LoadColourImage(const std::string& path, std::string* problem) {
    return Load(path, true, problem);
}

} // namespace tsl
