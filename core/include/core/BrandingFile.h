#pragma once
// The optional branding file "data.dat": logo, link, splash picture, owner line and caption.
// Every number is a 32-bit little-endian signed integer; texts are stored scrambled
// (count N, N numbers A, N numbers B, byte i = (B[i] - A[i]) mod 256, GBK text).
//
//   1 height H1, width W1        2 the logo: H1 rows of W1*3 bytes (blue, green, red) padded
//   3 link                         to a multiple of 4, top row first
//   4 height H2 (0: no splash)   5 with H2 != 0: width W2 and the splash rows as in 2
//   6 a text read past           7 optional: bytes b0, b1 (owner line hidden when equal), 2 more
//   8 optional: a text read past 9 optional: the caption  10 optional: the owner line's text
//
// Reading stops quietly where the file ends or a field cannot be what it claims; what was read
// before stays.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tsl {

struct BrandingPicture {
    int width = 0;
    int height = 0;
    std::string bgr; // height rows of width * 3 bytes (blue, green, red), top row first
    bool Empty() const { return width <= 0 || height <= 0; }
};

struct BrandingData {
    BrandingPicture logo;       // empty: no logo picture
    std::string link;           // UTF-8
    BrandingPicture splash;     // empty: no splash window
    bool ownerLineShown = true; // hidden only when field 7 holds two equal bytes
    std::string caption;        // UTF-8, at most 255 GBK bytes; empty: the resource caption
    std::string ownerText;      // UTF-8, at most 255 GBK bytes; empty: the resource text
};

// Never more than this is read of a branding file.
inline constexpr size_t kBrandingFileLimit = size_t(256) << 20;

// Reads the fields of `bytes` into `out` (fields that are missing keep their defaults).
void ParseBrandingBytes(std::span<const uint8_t> bytes, BrandingData& out);
// -1 when the file cannot be opened, otherwise 0.
int ReadBrandingData(const std::string& path, BrandingData& out);

} // namespace tsl
