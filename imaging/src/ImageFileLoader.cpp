// LoadImageFile: image files into image buffers with their stored values.
//
// 24-bit colour → CV_8UC3 (blue, green, red); 8-bit files → CV_8UC1 holding the stored bytes
// (palette indices are NOT mapped through the palette); 1-bit files → CV_8UC1 of 0 and 255;
// any other layout (alpha, 16-bit samples, 2/4-bit palettes) and unreadable files → empty.
//
// A 1-bit picture whose palette puts white at index 0 and black at 1 (min-is-white fax pages
// included) still loads with black as 0. GIF files, which the system writes itself with real
// palettes, load with their palette applied (grey palettes → CV_8UC1, others → CV_8UC3).
// OpenCV's decoders apply palettes, so palette formats (BMP, PNG, TIFF, GIF) are read here
// directly, and JPEG too (quietly, and a cut-short file gives no image); everything else is
// decoded by OpenCV.

#include "ImageFileFormats.h"
#include "imaging/ImageBuffer.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace tsl {

namespace {

constexpr uint64_t kMaxFileBytes = 1ull << 31;

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return !bytes.empty();
}

bool StartsWith(const std::vector<uint8_t>& b, const char* magic, size_t n) {
    return b.size() >= n && std::equal(b.begin(), b.begin() + static_cast<long>(n),
                                       reinterpret_cast<const uint8_t*>(magic));
}

cv::Mat DecodeWithOpenCv(const std::vector<uint8_t>& bytes) {
    cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data()));
    cv::Mat img = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
    if (img.empty() || img.depth() != CV_8U || img.dims != 2) {
        return {};
    }
    if (img.channels() == 1 || img.channels() == 3) {
        return img;
    }
    return {}; // alpha and other layouts
}

} // namespace

cv::Mat LoadImageFile(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    try {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(path, bytes)) {
            return {};
        }
        if (StartsWith(bytes, "BM", 2)) {
            return detail::DecodeBmp(bytes.data(), bytes.size());
        }
        if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) {
            return detail::DecodePng(bytes.data(), bytes.size());
        }
        if (StartsWith(bytes, "II*\0", 4) || StartsWith(bytes, "MM\0*", 4)) {
            return detail::DecodeTiff(bytes.data(), bytes.size());
        }
        if (StartsWith(bytes, "GIF87a", 6) || StartsWith(bytes, "GIF89a", 6)) {
            return detail::DecodeGif(bytes.data(), bytes.size());
        }
        if (StartsWith(bytes, "\xFF\xD8\xFF", 3)) {
            return detail::DecodeJpeg(bytes.data(), bytes.size());
        }
        return DecodeWithOpenCv(bytes);
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
}

} // namespace tsl
