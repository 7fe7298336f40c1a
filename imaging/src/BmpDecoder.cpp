// BMP files (Windows and OS/2 headers; 1, 8 and 24 bits; uncompressed and RLE8).

#include "ImageFileFormats.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace tsl::detail {

namespace {

// Reads four bytes as a little-endian unsigned value; the caller must make sure all four lie
// inside the data.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The same weights as ToGrey, scaled by 1000 so no division is needed: white (255, 255, 255) gives
// 255000 and black gives 0.
int Luminance(const uint8_t* bgr) {
    return 114 * bgr[0] + 587 * bgr[1] + 299 * bgr[2];
}

// RLE8 into a bottom-up index raster; pixels the stream never reaches stay 0.
bool DecodeRle8(const uint8_t* p, size_t n, cv::Mat& out, bool bottomUp) {
    const int w = out.cols;
    const int h = out.rows;
    int x = 0;
    int y = 0; // counted from the first stored row
    size_t i = 0;
    // Writes only inside the raster but still advances x, so a run past the right edge is dropped
    // rather than wrapped onto the next row.
    auto put = [&](uint8_t v) {
        if (x < w && y < h) {
            out.at<uint8_t>(bottomUp ? h - 1 - y : y, x) = v;
        }
        ++x;
    };
    // Codes come in byte pairs (count, value); a lone trailing byte is ignored.
    while (i + 1 < n) {
        const uint8_t count = p[i];
        const uint8_t value = p[i + 1];
        i += 2;
        if (count > 0) {
            for (int k = 0; k < count; ++k) {
                put(value);
            }
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            return true;
        } else if (value == 2) { // delta
            // A delta needs two more bytes; both are unsigned, so it can only move right and
            // towards later stored rows.
            if (i + 1 >= n) {
                return false;
            }
            x += p[i];
            y += p[i + 1];
            i += 2;
        } else { // absolute run, padded to an even length
            // Only the literal bytes are checked against the end; the padding byte may step past
            // it, which ends the loop. A run of 5 consumes 6 bytes.
            if (i + value > n) {
                return false;
            }
            for (int k = 0; k < value; ++k) {
                put(p[i + k]);
            }
            i += value + (value & 1);
        }
        // Once past the last stored row nothing more can be drawn.
        if (y >= h) {
            return true;
        }
    }
    return true; // a stream without its end marker still yields what it drew
}

} // namespace

// Reads the most significant bit first, so pixel 9 is byte 1 under mask 0x40. Set bits become
// `one` and clear bits become 255 - one.
void ExpandBitsRow(const uint8_t* bits, int width, uint8_t* out, uint8_t one) {
    const uint8_t zero = static_cast<uint8_t>(255 - one);
    for (int k = 0; k < width; ++k) {
        out[k] = (bits[k >> 3] & (0x80 >> (k & 7))) ? one : zero;
    }
}

namespace {

// Indices through the file's palette into blue-green-red; entries the palette lacks are black.
cv::Mat ApplyBmpPalette(const cv::Mat& indices, const uint8_t* data, size_t paletteOffset,
                        size_t entrySize, uint32_t colorsUsed, uint32_t offBits) {
    // The table starts all black, so indices the palette lacks map to black.
    cv::Mat lut(1, 256, CV_8UC3, cv::Scalar::all(0));
    size_t entries = colorsUsed != 0 ? std::min<size_t>(colorsUsed, 256) : 256;
    // The palette must also fit between its start and the pixel data. With a 40-byte header it
    // starts at 54, so offBits 1078 and 4-byte entries allow (1078 - 54) / 4 = 256 entries.
    if (offBits > paletteOffset) {
        entries = std::min<size_t>(entries, (offBits - paletteOffset) / entrySize);
    } else {
        entries = 0;
    }
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = data + paletteOffset + i * entrySize;
        lut.at<cv::Vec3b>(static_cast<int>(i)) = cv::Vec3b(e[0], e[1], e[2]);
    }
    cv::Mat indices3;
    cv::Mat colour;
    // A 3-channel table needs 3-channel input, so each index is first copied into all three
    // channels.
    cv::cvtColor(indices, indices3, cv::COLOR_GRAY2BGR);
    cv::LUT(indices3, lut, colour);
    return colour;
}

} // namespace

cv::Mat DecodeBmp(const uint8_t* data, size_t size, bool colour) {
    // 26 bytes cover the file header and the core-header fields read below.
    if (size < 26) {
        return {};
    }
    const uint32_t offBits = Le32(data + 10);
    const uint32_t headerSize = Le32(data + 14);
    int64_t width = 0;
    int64_t height = 0;
    int bpp = 0;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    size_t paletteEntrySize = 4;
    if (headerSize == 12) { // OS/2 core header
        width = Le16(data + 18);
        height = static_cast<int16_t>(Le16(data + 20));
        bpp = Le16(data + 24);
        paletteEntrySize = 3;
    } else if (headerSize >= 40 && size >= 14 + 40) {
        width = static_cast<int32_t>(Le32(data + 18));
        height = static_cast<int32_t>(Le32(data + 22));
        bpp = Le16(data + 28);
        compression = Le32(data + 30);
        colorsUsed = Le32(data + 46);
    } else {
        return {};
    }
    const bool bottomUp = height > 0;
    if (height < 0) {
        height = -height;
    }
    // Both sides fit in 32 bits, so the 64-bit product cannot overflow.
    if (width <= 0 || height <= 0 || width * height > kMaxLoadPixels) {
        return {};
    }
    if (offBits >= size) {
        return {};
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const uint8_t* pixels = data + offBits;
    const size_t available = size - offBits;

    // Compression 1 is RLE8, which is accepted only for bottom-up files.
    if (bpp == 8 && compression == 1) {
        if (!bottomUp) {
            return {};
        }
        // Starts at index 0, so pixels skipped by delta or end-of-line codes stay 0.
        cv::Mat out(h, w, CV_8UC1, cv::Scalar(0));
        if (!DecodeRle8(pixels, available, out, bottomUp)) {
            return {};
        }
        // The palette follows the 14-byte file header and the info header.
        return colour ? ApplyBmpPalette(out, data, 14 + size_t(headerSize), paletteEntrySize,
                                        colorsUsed, offBits)
                      : out;
    }
    if (compression != 0 || (bpp != 1 && bpp != 8 && bpp != 24)) {
        return {}; // 4, 16 and 32 bits, bit fields, RLE4 and embedded JPEG/PNG
    }
    // Rows are padded to whole 4-byte words. At 24 bits, w = 10 gives (240 + 31) / 32 * 4 = 32
    // bytes; at 1 bit it gives 4 bytes.
    const size_t rowBytes = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    if (available < rowBytes * static_cast<size_t>(h)) {
        return {}; // truncated
    }
    const int channels = bpp == 24 ? 3 : 1;
    cv::Mat out(h, w, channels == 3 ? CV_8UC3 : CV_8UC1);

    // The value for set bits; it stays 255 when the palette is missing or too short.
    uint8_t one = 255;
    if (bpp == 1) {
        const size_t paletteOffset = 14 + size_t(headerSize);
        const uint32_t entries = colorsUsed ? colorsUsed : 2;
        if (entries >= 2 && paletteOffset + 2 * paletteEntrySize <= offBits) {
            one = SetBitValue(Luminance(data + paletteOffset),
                              Luminance(data + paletteOffset + paletteEntrySize));
        }
    }
    for (int r = 0; r < h; ++r) {
        // Output row r reads stored row h - 1 - r when the file is bottom-up, so the result is
        // always top-down.
        const uint8_t* src = pixels + rowBytes * static_cast<size_t>(bottomUp ? h - 1 - r : r);
        uint8_t* dst = out.ptr(r);
        if (bpp == 1) {
            ExpandBitsRow(src, w, dst, one);
        } else {
            std::memcpy(dst, src, static_cast<size_t>(w) * channels);
        }
    }
    // Only 8-bit indices go through the palette; without `colour` the caller gets raw indices.
    if (colour && bpp == 8) {
        return ApplyBmpPalette(out, data, 14 + size_t(headerSize), paletteEntrySize, colorsUsed,
                               offBits);
    }
    return out;
}

// Returns a copy of a Windows-header BMP's bytes when its header is plausible, otherwise empty. It
// accepts any depth from 1 to 32 bits and compressions that DecodeBmp refuses.
std::vector<uint8_t> BmpForFallback(const uint8_t* data, size_t size) {
    if (size < 14 + 40 || Le32(data + 14) < 40) {
        return {};
    }
    const uint32_t offBits = Le32(data + 10);
    const int64_t width = static_cast<int32_t>(Le32(data + 18));
    int64_t height = static_cast<int32_t>(Le32(data + 22));
    const int bpp = Le16(data + 28);
    const uint32_t compression = Le32(data + 30);
    height = height < 0 ? -height : height;
    if (width <= 0 || height <= 0 || width * height > kMaxLoadPixels || offBits >= size ||
        bpp <= 0 || bpp > 32) {
        return {};
    }
    std::vector<uint8_t> bytes(data, data + size);
    // RLE data has no fixed length, so the copy gets zero bytes appended: 2 per row plus 1024, for
    // example 3024 bytes for 1000 rows.
    if (compression == 1 || compression == 2) { // RLE8, RLE4
        bytes.resize(size + 2 * static_cast<size_t>(height) + 1024, 0);
        return bytes;
    }
    // Uncompressed data must hold every padded row, by the same rule as DecodeBmp.
    const size_t rowBytes = ((static_cast<size_t>(width) * static_cast<size_t>(bpp) + 31) / 32) * 4;
    if (size - offBits < rowBytes * static_cast<size_t>(height)) {
        return {};
    }
    return bytes;
}

} // namespace tsl::detail
