// Image buffer helpers and the packed 24-bit frame raster.

#include "imaging/ImageBuffer.h"

#include "imaging/Rotate.h"

#include "core/AtomicFile.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tsl {

namespace {

// 14-byte file header plus 40-byte information header; the pixels start right after.
constexpr size_t kBmpHeaderSize = 54;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// 14-byte file header + 40-byte information header of a bottom-up 24-bit BMP.
void FillBmpHeader(uint8_t* h, int width, int height, size_t imageBytes, int pixelsPerMetre) {
    std::memset(h, 0, kBmpHeaderSize);
    h[0] = 'B';
    h[1] = 'M';
    // The total file size, then the pixel offset and the information header size.
    PutLe32(h + 2, static_cast<uint32_t>(kBmpHeaderSize + imageBytes));
    PutLe32(h + 10, kBmpHeaderSize);
    PutLe32(h + 14, 40);
    // A positive height marks rows stored bottom-up, which matches the raster's own row order.
    PutLe32(h + 18, static_cast<uint32_t>(width));
    PutLe32(h + 22, static_cast<uint32_t>(height));
    // One plane and 24 bits per pixel; compression and the palette counts stay 0 from the memset.
    PutLe16(h + 26, 1);
    PutLe16(h + 28, 24);
    PutLe32(h + 38, static_cast<uint32_t>(pixelsPerMetre));
    PutLe32(h + 42, static_cast<uint32_t>(pixelsPerMetre));
}

// E.g. 30000 x 30000 gives 2.7e9 bytes and is refused, because the limit is 2^31.
bool ValidSize(int width, int height) {
    // Keep width * height * 3 well inside the address space and inside a BMP's 32-bit sizes.
    return width > 0 && height > 0 &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u < (1ull << 31);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CBottomUpRaster

bool CBottomUpRaster::RotateInto(const uint8_t* pixels, uint8_t* target, int width, int height,
                                 int angle) const {
    // target must hold width * height * 3 bytes; the Mat below wraps it without copying.
    if (!pixels || !target || !ValidSize(width, height)) {
        return false;
    }
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
        return false;
    }
    // Read top-down, bottom-up rows are the picture upside down; a turn of the upside-down
    // picture is the opposite turn of the picture, so the one quarter-turn copy serves here too.
    const bool swapped = angle == 90 || angle == 270;
    cv::Mat out(swapped ? width : height, swapped ? height : width, CV_8UC3, target);
    // Rows are packed at width * 3 bytes with no padding. 90 becomes 270 and 0 stays 0. The data
    // check requires that the result landed in target and not in a buffer that out reallocated.
    return RotateFrameInto(pixels, width, height, static_cast<size_t>(width) * 3,
                           (360 - angle) % 360, cv::Rect(0, 0, width, height), out) &&
           out.data == target;
}

bool CBottomUpRaster::SetRotated(const uint8_t* pixels, int width, int height, int angle) {
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
        return false;
    }
    if (!pixels || !ValidSize(width, height)) {
        return false;
    }
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    // The source may be our own pixels (rotating in place): rotate from a copy then.
    std::vector<uint8_t> own;
    // A source inside storage_ would be overwritten while it is read, so it is copied first.
    if (!storage_.empty() && pixels >= storage_.data() &&
        pixels < storage_.data() + storage_.size()) {
        try {
            // No more than storage_ holds is copied; when the caller claims more bytes than that,
            // the shorter copy fails the size check below.
            own.assign(pixels, pixels + std::min(bytes, storage_.size()));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (own.size() < bytes) {
            return false;
        }
        pixels = own.data();
    }
    const bool swapped = angle == 90 || angle == 270;
    const int newWidth = swapped ? height : width;
    const int newHeight = swapped ? width : height;
    // Same size in either orientation: the array is reused.
    const bool reuse = (newWidth == width_ && newHeight == height_) ||
                       (newWidth == height_ && newHeight == width_);
    // The array is kept only when the new picture has the same dimensions in some order and the
    // same byte count; otherwise it is replaced, which moves data_.
    if (!reuse || storage_.size() != bytes) {
        try {
            std::vector<uint8_t> fresh(bytes);
            storage_.swap(fresh);
        } catch (const std::bad_alloc&) {
            // On allocation failure the raster is left empty rather than holding the old picture.
            storage_.clear();
            storage_.shrink_to_fit();
            data_ = nullptr;
            width_ = 0;
            height_ = 0;
            return false;
        }
    }
    data_ = storage_.data();
    // Runs after the allocation so that data_ points at the current array, as PixelPointer's
    // callers read it.
    RotateInto(pixels, data_, width, height, angle);
    width_ = newWidth;
    height_ = newHeight;
    return true;
}

bool CBottomUpRaster::Set(const uint8_t* pixels, int width, int height) {
    return SetRotated(pixels, width, height, 0);
}

const uint8_t* CBottomUpRaster::Pixels() const {
    return storage_.empty() ? nullptr : storage_.data();
}

// Refreshes data_ on each call so it tracks the array after a Set reallocates; the returned
// address is that of the member and lives as long as the raster.
uint8_t* const* CBottomUpRaster::PixelPointer() {
    data_ = storage_.empty() ? nullptr : storage_.data();
    return &data_;
}

void CBottomUpRaster::GetSize(int& width, int& height) const {
    width = width_;
    height = height_;
}

cv::Mat CBottomUpRaster::Crop() const {
    return Crop(Rect{0, 0, width_, height_});
}

// rect is in top-down picture coordinates with right and bottom exclusive; anything outside the
// raster or empty gives an empty Mat.
cv::Mat CBottomUpRaster::Crop(const Rect& rect) const {
    if (storage_.empty() || width_ <= 0 || height_ <= 0) {
        return {};
    }
    if (rect.left < 0 || rect.top < 0 || rect.right > width_ || rect.bottom > height_ ||
        rect.right <= rect.left || rect.bottom <= rect.top) {
        return {};
    }
    try {
        const int rows = rect.bottom - rect.top;
        const int cols = rect.right - rect.left;
        // A new continuous Mat: the result is a copy and not a view of storage_.
        cv::Mat out(rows, cols, CV_8UC3);
        const size_t stride = static_cast<size_t>(width_) * 3;
        for (int n = 0; n < rows; ++n) {
            // Picture row rect.top + n is stored row height_ - 1 - (rect.top + n), e.g. height 10,
            // top 2, n 0 gives stored row 7.
            const uint8_t* src = storage_.data() +
                                 static_cast<size_t>(height_ - 1 - (rect.top + n)) * stride +
                                 static_cast<size_t>(rect.left) * 3;
            std::memcpy(out.ptr(n), src, static_cast<size_t>(cols) * 3);
        }
        return out;
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Stored rows are written in their own order, because a BMP with positive height is bottom-up as
// well.
bool CBottomUpRaster::SaveWhole(const std::string& path) const {
    if (path.empty() || storage_.empty()) {
        return false;
    }
    // Rows are padded to four bytes as every BMP reader expects; for widths whose row is
    // already a multiple of four the file is the raw raster behind the headers.
    const size_t row = static_cast<size_t>(width_) * 3;
    // E.g. width 5 gives a 15-byte row padded to 16; the zero-filled vector leaves the pad bytes
    // 0.
    const size_t padded = (row + 3) & ~size_t(3);
    try {
        std::vector<uint8_t> file(kBmpHeaderSize + padded * height_, 0);
        FillBmpHeader(file.data(), width_, height_, padded * height_, 0);
        for (int r = 0; r < height_; ++r) {
            std::memcpy(file.data() + kBmpHeaderSize + padded * r, storage_.data() + row * r, row);
        }
        return WriteFileAtomically(path, file.data(), file.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CBottomUpRaster::SaveBitmap(const std::string& path, const Rect& rect) const {
    if (path.empty() || storage_.empty()) {
        return false;
    }
    if (rect.left < 0 || rect.top < 0 || rect.right > width_ || rect.bottom > height_ ||
        rect.right <= rect.left || rect.bottom <= rect.top) {
        return false;
    }
    const int cols = rect.right - rect.left;
    const int rows = rect.bottom - rect.top;
    const size_t row = static_cast<size_t>(cols) * 3;
    const size_t padded = (row + 3) & ~size_t(3);
    const size_t stride = static_cast<size_t>(width_) * 3;
    try {
        std::vector<uint8_t> file(kBmpHeaderSize + padded * rows, 0);
        FillBmpHeader(file.data(), cols, rows, padded * rows, 96);
        // Bottom row of the rectangle first: picture row bottom-1 is stored row H-bottom.
        for (int k = 0; k < rows; ++k) {
            // E.g. height 10, rect.bottom 8, k 0 gives stored row 2, which is picture row 7, the
            // rectangle's last.
            const int storedRow = height_ - rect.bottom + k;
            std::memcpy(file.data() + kBmpHeaderSize + padded * k,
                        storage_.data() + stride * storedRow + static_cast<size_t>(rect.left) * 3,
                        row);
        }
        return WriteFileAtomically(path, file.data(), file.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Image buffer operations

bool CropToRect(const cv::Mat& image, ImageList& list, int x, int y, int width, int height) {
    if (image.empty() || image.dims != 2) {
        return false;
    }
    // Clamps the rectangle to the image in 64-bit so that x + width cannot overflow, e.g. x = -5,
    // width 20, 10 columns gives 0 to 10.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, image.cols);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, image.rows);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) {
        return false;
    }
    try {
        // The clone lets the list entry own its pixels, apart from image.
        cv::Mat piece = image(cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0))).clone();
        list.push_back(piece);
        return true;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

Rect ApplyCutMargins(const Rect& full, int cutLeft, int cutTop, int cutRight, int cutBottom) {
    // Any negative margin, or margins that meet or cross, returns full unchanged; e.g. left 0 to
    // 100 with cuts of 30 and 70 gives 30 >= 30 and returns full.
    if (cutLeft < 0 || cutTop < 0 || cutRight < 0 || cutBottom < 0) {
        return full;
    }
    Rect r = full;
    // 64-bit arithmetic: huge margins must not wrap around into a valid-looking rectangle.
    const int64_t left = int64_t(full.left) + cutLeft;
    const int64_t top = int64_t(full.top) + cutTop;
    const int64_t right = int64_t(full.right) - cutRight;
    const int64_t bottom = int64_t(full.bottom) - cutBottom;
    if (left >= right || top >= bottom) {
        return full;
    }
    r.left = int(left);
    r.top = int(top);
    r.right = int(right);
    r.bottom = int(bottom);
    return r;
}

namespace {

// kBitReverse[b]: the bits of b in the opposite order (bit 0 becomes bit 7).
constexpr std::array<uint8_t, 256> MakeBitReverse() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i) {
            if (b & (1 << i)) {
                // E.g. b = 0x01 gives 0x80 and b = 0x06 gives 0x60.
                r |= 0x80 >> i;
            }
        }
        t[size_t(b)] = uint8_t(r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverse();

} // namespace

// Pixels below 125 become set bits, with the first pixel in the top bit of each byte; out must
// hold (width + 7) / 8 bytes.
void PackBilevelRow(const uint8_t* row, int width, uint8_t* out) {
    if (!row || !out || width <= 0) {
        return;
    }
    int k = 0;
#if defined(__SSE2__)
    // 16 pixels at a time: v < 125 exactly when min(v, 124) == v. movemask puts pixel i in
    // bit i; the file wants the first pixel in the top bit of each byte.
    const __m128i limit = _mm_set1_epi8(char(124));
    // SSE2 has no unsigned less-than, so min against 124 and an equality test mark the lanes with
    // v <= 124 with 0xFF.
    for (; k + 16 <= width; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v));
        // The low mask byte holds pixels k to k + 7 with pixel k in bit 0; reversing it puts pixel
        // k in bit 7.
        out[k >> 3] = kBitReverse[size_t(mask & 0xFF)];
        out[(k >> 3) + 1] = kBitReverse[size_t((mask >> 8) & 0xFF)];
    }
#endif
    // Handles the 8-pixel groups the vector loop leaves, and all of them when SSE2 is absent.
    for (; k + 8 <= width; k += 8) {
        const uint8_t* p = row + k;
        out[k >> 3] = static_cast<uint8_t>(
            ((p[0] < 125) << 7) | ((p[1] < 125) << 6) | ((p[2] < 125) << 5) | ((p[3] < 125) << 4) |
            ((p[4] < 125) << 3) | ((p[5] < 125) << 2) | ((p[6] < 125) << 1) | (p[7] < 125));
    }
    // The last partial byte, e.g. width 10: k = 8, pixels 8 and 9 go to bits 0x80 and 0x40.
    if (k < width) {
        uint8_t v = 0;
        for (int i = 0; k + i < width; ++i) {
            if (row[k + i] < 125) {
                v |= static_cast<uint8_t>(0x80 >> i);
            }
        }
        out[k >> 3] = v; // the unused low bits stay 0
    }
}

std::vector<uint8_t> PackBilevelRow(const uint8_t* row, int width) {
    if (!row || width <= 0) {
        return {};
    }
    // Zero-filled and sized (width + 7) / 8, the size the pointer form writes.
    std::vector<uint8_t> out((static_cast<size_t>(width) + 7) / 8, 0);
    PackBilevelRow(row, width, out.data());
    return out;
}

cv::Mat SwapToRgb(const cv::Mat& image) {
    if (image.empty()) {
        return {};
    }
    try {
        cv::Mat out;
        if (image.type() == CV_8UC3) {
            cv::cvtColor(image, out, cv::COLOR_BGR2RGB);
        } else if (image.type() == CV_8UC4) {
            cv::cvtColor(image, out, cv::COLOR_BGRA2RGBA);
        } else {
            // Types other than 8-bit three- or four-channel are copied unchanged; OpenCV or
            // allocation errors give an empty Mat.
            out = image.clone();
        }
        return out;
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

cv::Mat ToGrey(const cv::Mat& image) {
    if (image.empty()) {
        return {};
    }
    try {
        cv::Mat out;
        // One channel is copied. Three and four channels are read as BGR and BGRA. Other channel
        // counts, such as two, give an empty Mat.
        switch (image.channels()) {
        case 1:
            return image.clone();
        case 3:
            cv::cvtColor(image, out, cv::COLOR_BGR2GRAY);
            return out;
        case 4:
            cv::cvtColor(image, out, cv::COLOR_BGRA2GRAY);
            return out;
        default:
            return {};
        }
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace tsl
