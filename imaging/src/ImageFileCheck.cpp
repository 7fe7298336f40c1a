// Header checks of image files, made before anything is decoded.

#include "imaging/ImageFileCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tsl {

namespace {

// Big- and little-endian readers; callers must make sure the bytes read lie within the buffer.
uint32_t Be16(const uint8_t* b) {
    return (uint32_t(b[0]) << 8) | uint32_t(b[1]);
}
uint32_t Be32(const uint8_t* b) {
    return (Be16(b) << 16) | Be16(b + 2);
}
uint32_t Le16(const uint8_t* b) {
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8);
}
uint32_t Le32(const uint8_t* b) {
    return Le16(b) | (Le16(b + 2) << 16);
}

// False when the buffer is shorter than the magic.
bool Starts(const uint8_t* b, size_t n, const char* magic, size_t m) {
    return n >= m && std::memcmp(b, magic, m) == 0;
}

void InspectPng(const uint8_t* b, size_t n, ImageHeaderInfo& r) {
    // IHDR must be the first chunk: an 8-byte signature, a 4-byte length, then the type at 12,
    // with width at 16 and height at 20.
    if (n < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) {
        r.truncated = true;
        return;
    }
    r.width = Be32(b + 16);
    r.height = Be32(b + 20);
    // Walk the chunks: the file must reach its IEND chunk.
    r.truncated = true;
    // A chunk is its data length plus 12 (length, type, CRC), e.g. IHDR of 13 bytes moves at from
    // 8 to 33.
    for (size_t at = 8; at + 12 <= n;) {
        if (std::memcmp(b + at + 4, "IEND", 4) == 0) {
            r.truncated = false;
            break;
        }
        // In 64-bit so that a huge length cannot wrap; a chunk reaching past the end leaves
        // truncated set.
        const uint64_t step = uint64_t(Be32(b + at)) + 12;
        if (step > n - at) {
            break;
        }
        at += static_cast<size_t>(step);
    }
}

void InspectJpeg(const uint8_t* b, size_t n, ImageHeaderInfo& r) {
    // Frame size from the first start-of-frame segment.
    for (size_t i = 2; i + 9 < n;) {
        if (b[i] != 0xFF) {
            break;
        }
        const uint8_t m = b[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        // Start-of-frame markers C0 to CF, leaving out C4, C8 and CC; after the 2-byte length and
        // 1-byte precision come the height at 5 and the width at 7.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            r.height = Be16(b + i + 5);
            r.width = Be16(b + i + 7);
            break;
        }
        // A scan start or the image end before any frame header leaves the size as it was.
        if (m == 0xDA || m == 0xD9) {
            break;
        }
        // The segment length counts its own two bytes, so the next marker is 2 + length further
        // on.
        i += 2 + Be16(b + i + 2);
    }
    // Entropy-coded data never holds a marker (0xFF is always followed by 0 or a restart
    // marker there), so every FF DA starts a scan and an end-of-image marker must follow the
    // last one.
    size_t lastScan = std::string::npos;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xDA) {
            ++r.scans;
            lastScan = i;
        }
    }
    bool end = false;
    if (lastScan != std::string::npos) {
        // The end-of-image search starts after the last scan marker; a file with no scan counts as
        // truncated.
        for (size_t i = lastScan + 2; i + 1 < n && !end; ++i) {
            end = b[i] == 0xFF && b[i + 1] == 0xD9;
        }
    }
    r.truncated = !end;
}

void InspectBmp(const uint8_t* b, size_t n, ImageHeaderInfo& r) {
    if (n < 26) {
        r.truncated = true;
        return;
    }
    // A header size of 12 is the short header with 16-bit dimensions; the others hold signed
    // 32-bit ones, where a negative height means top-down rows, hence the absolute values.
    const uint32_t headerSize = Le32(b + 14);
    if (headerSize == 12) {
        r.width = Le16(b + 18);
        r.height = Le16(b + 20);
        return;
    }
    r.width = std::llabs(static_cast<long long>(static_cast<int32_t>(Le32(b + 18))));
    r.height = std::llabs(static_cast<long long>(static_cast<int32_t>(Le32(b + 22))));
}

// Skips GIF data sub-blocks starting at `at`; false when the file ends first.
bool SkipSubBlocks(const uint8_t* b, size_t n, size_t& at) {
    while (at < n) {
        // Each sub-block starts with its length byte and a zero length ends the run; at may pass
        // n, and then the result is false.
        const size_t len = b[at];
        ++at;
        if (len == 0) {
            return true;
        }
        at += len;
    }
    return false;
}

// The logical screen and the first picture (the only one the loader decodes): the size is the
// larger of the two, and the first picture's data must be complete.
void InspectGif(const uint8_t* b, size_t n, ImageHeaderInfo& r) {
    if (n < 13) {
        r.truncated = true;
        return;
    }
    r.width = Le16(b + 6);
    r.height = Le16(b + 8);
    size_t at = 13;
    if (b[10] & 0x80) {
        // The global colour table is 3 * 2^(k + 1) bytes, e.g. k = 7 gives 768.
        at += 3u << ((b[10] & 7) + 1);
    }
    r.truncated = true;
    while (at < n) {
        const uint8_t kind = b[at];
        if (kind == 0x21) { // extension: label, then sub-blocks
            // Skips the 0x21 introducer and the label byte.
            at += 2;
            if (!SkipSubBlocks(b, n, at)) {
                return;
            }
        } else if (kind == 0x2C) {
            if (at + 10 > n) {
                return;
            }
            // Image descriptor: separator, left and top (two bytes each), then width at 5, height
            // at 7 and flags at 9.
            const long long w = Le16(b + at + 5);
            const long long h = Le16(b + at + 7);
            if (w * h > r.width * r.height) {
                r.width = w;
                r.height = h;
            }
            const uint8_t flags = b[at + 9];
            at += 10;
            if (flags & 0x80) {
                at += 3u << ((flags & 7) + 1);
            }
            // Only the first picture's data decides truncated; the function returns after it.
            ++at; // LZW minimum code size
            r.truncated = !SkipSubBlocks(b, n, at);
            return;
        } else {
            return; // trailer or garbage before any picture
        }
    }
}

// Width and height of the first page of a TIFF file (SHORT or LONG values only).
void InspectTiff(const uint8_t* b, size_t n, ImageHeaderInfo& r) {
    // The caller has matched the byte order mark: 'I' is little-endian, otherwise big-endian; the
    // first directory offset is at 4.
    const bool little = b[0] == 'I';
    auto u16 = [&](size_t at) { return little ? Le16(b + at) : Be16(b + at); };
    auto u32 = [&](size_t at) { return little ? Le32(b + at) : Be32(b + at); };
    const uint64_t ifd = u32(4);
    if (ifd + 2 > n) {
        r.truncated = true;
        return;
    }
    const size_t count = u16(static_cast<size_t>(ifd));
    for (size_t k = 0; k < count; ++k) {
        // Each 12-byte entry holds tag, type and count, then the value at 8; types 3 and 4 are 16-
        // and 32-bit, and any other type gives -1.
        const uint64_t e = ifd + 2 + 12 * uint64_t(k);
        if (e + 12 > n) {
            r.truncated = true;
            break;
        }
        const uint32_t tag = u16(e);
        const uint32_t type = u16(e + 2);
        const long long value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : -1;
        if (tag == 256) {
            r.width = value;
        } else if (tag == 257) {
            r.height = value;
        }
    }
}

} // namespace

ImageHeaderInfo InspectImageBytes(const uint8_t* b, size_t n) {
    ImageHeaderInfo r;
    if (b == nullptr) {
        return r;
    }
    // The format is picked by signature; bytes matching none leave r as constructed. TIFF needs 8
    // bytes for its directory offset.
    if (Starts(b, n, "\x89PNG\r\n\x1a\n", 8)) {
        r.format = ImageFileKind::Png;
        InspectPng(b, n, r);
    } else if (Starts(b, n, "\xFF\xD8\xFF", 3)) {
        r.format = ImageFileKind::Jpeg;
        InspectJpeg(b, n, r);
    } else if (Starts(b, n, "BM", 2)) {
        r.format = ImageFileKind::Bmp;
        InspectBmp(b, n, r);
    } else if (Starts(b, n, "GIF87a", 6) || Starts(b, n, "GIF89a", 6)) {
        r.format = ImageFileKind::Gif;
        InspectGif(b, n, r);
    } else if (n >= 8 && (Starts(b, n, "II*\0", 4) || Starts(b, n, "MM\0*", 4))) {
        r.format = ImageFileKind::Tiff;
        InspectTiff(b, n, r);
    }
    return r;
}

std::string HeaderProblem(const ImageHeaderInfo& info) {
    if (info.format == ImageFileKind::Unknown) {
        return "is not a readable image (not a BMP, JPEG, PNG, TIFF or GIF file)";
    }
    // Checks run in this order and the first hit is reported; an empty string means no problem.
    // Sizes are whole millions, rounded down.
    if (info.Pixels() > kMaxImagePixels) {
        return "is too large (" + std::to_string(info.Pixels() / 1'000'000) +
               " megapixels; at most " + std::to_string(kMaxImagePixels / 1'000'000) + ")";
    }
    if (info.truncated) {
        return "is truncated (the image data ends early)";
    }
    if (info.scans > kMaxJpegScans) {
        return "is damaged (" + std::to_string(info.scans) + " JPEG scans; at most " +
               std::to_string(kMaxJpegScans) + ")";
    }
    return {};
}

std::string ReadImageFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (path.empty()) {
        return "no such file";
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT ? "no such file"
                               : "cannot be opened (" + std::string(std::strerror(errno)) + ")";
    }
    struct stat st {};
    std::string problem;
    // fstat on the open descriptor, so the checks apply to the very file that is read.
    if (::fstat(fd, &st) != 0) {
        problem = "cannot be read";
    } else if (S_ISDIR(st.st_mode)) {
        problem = "is a folder, not an image file";
    } else if (!S_ISREG(st.st_mode)) {
        problem = "is not a regular file";
    } else if (st.st_size == 0) {
        problem = "is empty (0 bytes)";
    } else if (st.st_size > kMaxImageFileBytes) {
        problem = "is too large (more than 1 GiB)";
    }
    if (problem.empty()) {
        try {
            bytes.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            problem = "is too large to be read";
        }
    }
    size_t done = 0;
    while (problem.empty() && done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted read is retried.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // End of file before st_size bytes means the file shrank after fstat.
            problem = got == 0 ? "changed while it was read" : "cannot be read";
            break;
        }
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    // On any problem bytes is left empty; on success it holds the whole file.
    if (!problem.empty()) {
        bytes.clear();
    }
    return problem;
}

std::string CheckImageFile(const std::string& path, ImageHeaderInfo* info) {
    std::vector<uint8_t> bytes;
    std::string problem = ReadImageFileBytes(path, bytes);
    if (!problem.empty()) {
        return problem;
    }
    const ImageHeaderInfo header = InspectImageBytes(bytes.data(), bytes.size());
    // info is filled only when the file was read.
    if (info) {
        *info = header;
    }
    return HeaderProblem(header);
}

} // namespace tsl
