// Quarter turns of packed 24-bit pixels, eight destination rows at a time.

#include "imaging/Rotate.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstring>
#include <new>

namespace tsl {

namespace {

// Source rows per pass of the quarter-turn copy.
constexpr int kChunk = 64;

inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

#if defined(__SSE2__)
inline void Store4(uint8_t* d, __m128i v) {
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(d, &x, 4);
}

// Eight pixels of one source row (24 bytes at s, 28 readable) to eight destination rows `os`
// bytes apart, in reading order or reversed; four bytes are written per pixel.
template <bool Reversed> inline void StoreEight(const uint8_t* s, uint8_t* d, size_t os) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
    auto at = [&](int j) { return d + os * (Reversed ? 7 - j : j); };
    Store4(at(0), a);
    Store4(at(1), _mm_srli_si128(a, 3));
    Store4(at(2), _mm_srli_si128(a, 6));
    Store4(at(3), _mm_srli_si128(a, 9));
    Store4(at(4), b);
    Store4(at(5), _mm_srli_si128(b, 3));
    Store4(at(6), _mm_srli_si128(b, 6));
    Store4(at(7), _mm_srli_si128(b, 9));
}
#endif

} // namespace

bool RotateFrameInto(const uint8_t* data, int width, int height, size_t stride, int angle,
                     const cv::Rect& crop, cv::Mat& out) {
    if (!data || width <= 0 || height <= 0) {
        return false;
    }
    if (crop.x < 0 || crop.y < 0 || crop.width <= 0 || crop.height <= 0 ||
        crop.x + crop.width > width || crop.y + crop.height > height) {
        return false;
    }
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
        return false;
    }
    const uint8_t* src = data + static_cast<size_t>(crop.y) * stride + crop.x * 3;
    const int w = crop.width;
    const int h = crop.height;
    try {
        if (angle == 0 || angle == 180) {
            out.create(h, w, CV_8UC3);
        } else {
            out.create(w, h, CV_8UC3);
        }
    } catch (const cv::Exception&) {
        return false;
    }
    switch (angle) {
    case 0:
        for (int y = 0; y < h; ++y) {
            std::memcpy(out.ptr(y), src + stride * y, static_cast<size_t>(w) * 3);
        }
        break;
    case 180:
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src + stride * (h - 1 - y) + (w - 1) * 3;
            uint8_t* d = out.ptr(y);
            for (int x = 0; x < w; ++x, d += 3, s -= 3) {
                CopyPixel(d, s);
            }
        }
        break;
    default: {
        // 90 (clockwise): out(r, c) = in(h - 1 - c, r); 270: out(r, c) = in(c, w - 1 - r).
        // Eight destination rows at a time: one source row gives 24 contiguous bytes, one
        // pixel for each of the eight rows, so every source cache line is used whole while the
        // eight destination rows are written as streams. Chunks of kChunk source rows keep the
        // lines of one pass in the cache for the next group.
        const ptrdiff_t step =
            angle == 90 ? -static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(stride);
        const size_t os = out.step[0];
        int r = 0;
        for (; r + 8 <= w; r += 8) {
            // Source column of the group's lowest address, and whether 28 bytes can be read
            // from it without leaving the source row.
            const int low = angle == 90 ? r : w - 8 - r;
            const bool wide = static_cast<size_t>(crop.x + low) * 3 + 28 <= stride;
            for (int c0 = 0; c0 < h; c0 += kChunk) {
                const int c1 = std::min(c0 + kChunk, h);
                uint8_t* d = out.ptr(r) + c0 * 3;
                const uint8_t* s = src + stride * (angle == 90 ? h - 1 - c0 : c0) + low * 3;
                int c = c0;
#if defined(__SSE2__)
                // Four bytes are stored per pixel; the fourth is overwritten by the next pixel,
                // so the last pixel of each destination row is left to the plain loop.
                const int wideEnd = wide ? (c1 == h ? c1 - 1 : c1) : c0;
                if (angle == 90) {
                    for (; c < wideEnd; ++c, s += step, d += 3) {
                        StoreEight<false>(s, d, os);
                    }
                } else {
                    for (; c < wideEnd; ++c, s += step, d += 3) {
                        StoreEight<true>(s, d, os);
                    }
                }
#endif
                for (; c < c1; ++c, s += step, d += 3) {
                    for (int j = 0; j < 8; ++j) {
                        CopyPixel(d + os * j, s + 3 * (angle == 90 ? j : 7 - j));
                    }
                }
            }
        }
        for (; r < w; ++r) { // the last rows, one at a time
            const int column = angle == 90 ? r : w - 1 - r;
            const uint8_t* s = src + stride * (angle == 90 ? h - 1 : 0) + column * 3;
            uint8_t* d = out.ptr(r);
            for (int c = 0; c < h; ++c, s += step, d += 3) {
                CopyPixel(d, s);
            }
        }
        break;
    }
    }
    return true;
}

cv::Mat RotateFrame(const uint8_t* data, int width, int height, size_t stride, int angle,
                    const cv::Rect& crop) {
    cv::Mat out;
    try {
        if (!RotateFrameInto(data, width, height, stride, angle, crop, out)) {
            return {};
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return out;
}

} // namespace tsl
