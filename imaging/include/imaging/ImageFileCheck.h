#pragma once
// What an image file's bytes promise before anything is decoded, and the one decode guard every
// loader and every command goes through: a known format (BMP, JPEG, PNG, TIFF, GIF), a picture
// no larger than kMaxImagePixels, data that is not cut short, a JPEG with a sane number of scans.
// The checks read headers only; nothing is allocated for the picture before they pass.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace tsl {

// Largest picture any loader decodes (pixels).
constexpr long long kMaxImagePixels = 100'000'000LL;
// Largest image file read at all (bytes).
constexpr long long kMaxImageFileBytes = 1LL << 30;
// Most scans a JPEG file may have (a progressive file has about ten).
constexpr int kMaxJpegScans = 256;

enum class ImageFileKind { Unknown, Bmp, Png, Jpeg, Gif, Tiff };

struct ImageHeaderInfo {
    ImageFileKind format = ImageFileKind::Unknown;
    long long width = -1; // -1: the header does not say
    long long height = -1;
    int scans = 0; // JPEG: start-of-scan markers
    bool truncated = false;
    // -1 when unknown; held at the largest long long instead of overflowing.
    long long Pixels() const {
        if (width < 0 || height < 0) {
            return -1;
        }
        if (width != 0 && height > std::numeric_limits<long long>::max() / width) {
            return std::numeric_limits<long long>::max();
        }
        return width * height;
    }
};

// Reads the headers of a BMP, PNG, JPEG, GIF or TIFF file held in memory.
ImageHeaderInfo InspectImageBytes(const uint8_t* data, size_t size);

// Empty when bytes with this header may be decoded, otherwise why not ("is too large (...)",
// "is truncated (...)", ...), worded to follow the file's name.
std::string HeaderProblem(const ImageHeaderInfo& info);

// Reads a regular file of at most kMaxImageFileBytes (never blocks on a FIFO or device). Empty
// reason on success, otherwise why not ("no such file", "is not a regular file", ...).
std::string ReadImageFileBytes(const std::string& path, std::vector<uint8_t>& bytes);

// The file check of a command, before it decodes: empty when `path` may be loaded, otherwise
// the reason. `info` receives what the header says.
std::string CheckImageFile(const std::string& path, ImageHeaderInfo* info = nullptr);

// Loads an image file for display, printing and recognition: always 8-bit blue-green-red
// (palettes applied, grey expanded), or empty with `problem` (when given) set to the reason.
cv::Mat LoadColourImage(const std::string& path, std::string* problem = nullptr);

} // namespace tsl
