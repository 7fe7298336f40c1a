/*
 * Reads size and completeness from image file headers without decoding any pixels. CheckImageFile
 * uses stat to reject missing, non-regular, empty or over-1-GiB files, then reads the whole file
 * into memory. It hands the bytes to InspectImageBytes, which picks a parser by signature and
 * fills in width, height and the truncated flag. The pixel limit is checked before truncation, so
 * a file that is both oversized and cut short is reported as too large.
 */
#include "ImageFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace cli {

namespace {

constexpr unsigned long long kMaxFileBytes = 1ULL << 30;

// These read big- and little-endian unsigned integers at a byte offset; the caller must first make
// sure those bytes exist.
uint32_t Be32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
uint32_t Be16(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 8) | uint32_t(uint8_t(b[at + 1]));
}
uint32_t Le16(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8);
}
// Built from two 16-bit halves and reinterpreted as signed, since a BMP height may be negative.
int32_t Le32(const std::string& b, size_t at) {
    return static_cast<int32_t>(Le16(b, at) | (Le16(b, at + 2) << 16));
}

// Width and height of the first page of a TIFF file.
void TiffSize(const std::string& b, ImageFileInfo& r) {
    // The byte order comes from the II or MM signature, and the offset of the first directory sits
    // at byte 4.
    const bool little = b[0] == 'I';
    auto u16 = [&](size_t at) { return little ? Le16(b, at) : Be16(b, at); };
    auto u32 = [&](size_t at) { return little ? static_cast<uint32_t>(Le32(b, at)) : Be32(b, at); };
    const size_t n = b.size();
    const size_t ifd = u32(4);
    if (ifd + 2 > n) {
        return;
    }
    const size_t count = u16(ifd);
    for (size_t k = 0; k < count; ++k) {
        const size_t e = ifd + 2 + 12 * k;
        if (e + 12 > n) {
            break;
        }
        const uint32_t tag = u16(e);
        const uint32_t type = u16(e + 2);
        // Only SHORT (type 3) and LONG (type 4) values are read; any other type stores -1, the
        // same as an unknown size.
        const long long value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : -1;
        if (tag == 256) {
            r.width = value;
        } else if (tag == 257) {
            r.height = value;
        }
    }
}

} // namespace

ImageFileInfo InspectImageBytes(const std::string& b) {
    ImageFileInfo r;
    const size_t n = b.size();
    // In a PNG, IHDR is the first chunk, so width and height sit at bytes 16 and 20, right after
    // the signature.
    if (n >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        r.width = Be32(b, 16);
        r.height = Be32(b, 20);
        // Walk the chunks: the file must reach its IEND chunk.
        r.truncated = true;
        for (size_t at = 8; at + 12 <= n;) {
            const unsigned long long length = Be32(b, at);
            if (b.compare(at + 4, 4, "IEND") == 0) {
                r.truncated = false;
                break;
            }
            // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence
            // length + 12. For example, a 13-byte IHDR moves the position from 8 to 33. Running
            // past the data ends the loop with truncated still true.
            at += static_cast<size_t>(std::min<unsigned long long>(length + 12, n));
        }
    } else if (n >= 4 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) {
        // Frame size from the first start-of-frame segment.
        size_t i = 2;
        while (i + 9 < n) {
            if (uint8_t(b[i]) != 0xFF) {
                break;
            }
            const uint8_t m = uint8_t(b[i + 1]);
            if (m == 0xFF) {
                ++i;
                continue;
            }
            // These are the start-of-frame markers C0 to CF, leaving out C4, C8 and CC, which are
            // not frame headers. Height is read before width because the segment stores them in
            // that order.
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                r.height = Be16(b, i + 5);
                r.width = Be16(b, i + 7);
                break;
            }
            // Start of scan: no frame header follows, so the walk stops without a size.
            if (m == 0xDA) {
                break;
            }
            // Skips the 2-byte marker and then its segment, whose 2-byte length counts itself.
            i += 2 + Be16(b, i + 2);
        }
        // Entropy-coded data never holds a marker, so an end-of-image marker must follow the
        // last start-of-scan.
        const size_t sos = b.rfind("\xFF\xDA");
        r.truncated = sos == std::string::npos || b.find("\xFF\xD9", sos) == std::string::npos;
    } else if (n >= 26 && b.compare(0, 2, "BM") == 0) {
        // A BMP height is negative for top-down rows, so both sides are made positive.
        r.width = std::llabs(static_cast<long long>(Le32(b, 18)));
        r.height = std::llabs(static_cast<long long>(Le32(b, 22)));
    } else if (n >= 10 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0)) {
        r.width = Le16(b, 6);
        r.height = Le16(b, 8);
    } else if (n >= 8 && (b.compare(0, 4, std::string("II*\0", 4)) == 0 ||
                          b.compare(0, 4, std::string("MM\0*", 4)) == 0)) {
        TiffSize(b, r);
    }
    return r;
}

std::string CheckImageFile(const std::string& path, long long maxPixels, ImageFileInfo* info) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return "no such file";
    }
    if (S_ISDIR(st.st_mode)) {
        return "is a folder, not an image file";
    }
    if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    if (st.st_size == 0) {
        return "is empty (0 bytes)";
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
        return "is too large (more than 1 GiB)";
    }
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return "cannot be opened";
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An unknown size gives Pixels() -1, which never exceeds the limit, so only a known size can
    // fail this check.
    const ImageFileInfo check = InspectImageBytes(bytes);
    if (info) {
        *info = check;
    }
    if (check.Pixels() > maxPixels) {
        // Megapixels are whole millions rounded down; for example, 8000x6000 gives 48.
        return "is too large (" + std::to_string(check.Pixels() / 1'000'000) +
               " megapixels; at most " + std::to_string(maxPixels / 1'000'000) + ")";
    }
    if (check.truncated) {
        return "is truncated (the image data ends early)";
    }
    return {};
}

} // namespace cli
