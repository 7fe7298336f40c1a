#pragma once
// Decoders of the palette-carrying formats for LoadImageFile (private to tsl_imaging).
// Each returns CV_8UC3 (24-bit), CV_8UC1 (8-bit stored values, or 1-bit as 0/255) or empty.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

#include <vector>

namespace tsl::detail {

// With `colour` the BMP, PNG and TIFF decoders apply palettes and give CV_8UC3 for every
// layout they can read (alpha dropped, 16-bit samples cut to 8).
cv::Mat DecodeBmp(const uint8_t* data, size_t size, bool colour = false);
// The bytes to hand OpenCV's BMP reader for the layouts DecodeBmp leaves to it, or empty when
// the file is too short for what its header declares. That reader prints a short file on
// stderr instead of failing quietly: uncompressed rows must all be there, and RLE files get
// end-of-line codes after their end, so a cut one ends at the picture's last line.
std::vector<uint8_t> BmpForFallback(const uint8_t* data, size_t size);
cv::Mat DecodePng(const uint8_t* data, size_t size, bool colour = false);
cv::Mat DecodeTiff(const uint8_t* data, size_t size, bool colour = false);
cv::Mat DecodeGif(const uint8_t* data, size_t size);
// Damaged entropy-coded data (a corrupt Huffman code, a missing marker, data cut short) gives no
// image rather than a picture filled with grey.
cv::Mat DecodeJpeg(const uint8_t* data, size_t size);

// Largest picture the decoders accept (pixels); larger headers are treated as damaged files.
constexpr int64_t kMaxLoadPixels = 100'000'000;

// Expands a 1-bit row (most significant bit first): a set bit becomes `one`, a clear bit
// 255 - `one`.
void ExpandBitsRow(const uint8_t* bits, int width, uint8_t* out, uint8_t one);

// Value for a set bit of a 1-bit picture with a two-entry palette: 255, unless entry 1 is the
// darker of the two (a white-on-index-0 palette), where a set bit is black (0).
inline uint8_t SetBitValue(int lum0, int lum1) {
    return lum1 < lum0 ? 0 : 255;
}

} // namespace tsl::detail
