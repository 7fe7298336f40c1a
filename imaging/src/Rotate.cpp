// Quarter turns of packed 24-bit pixels.
//
// A quarter turn reads the source down its columns, which touches a new cache line (and a new
// page) for every pixel. The turn therefore works in tiles of kTileRows destination rows by
// kTileCols destination columns, small enough for the first-level cache, and asks for the lines
// of a tile kAhead tiles on while it works on the current one: the source lines for reading and
// the destination lines for writing (a destination line is otherwise read in before it is
// written).
// Inside a tile, 4x4 pixel blocks are turned in registers: four rows of four pixels are widened
// to 32 bits a pixel, transposed and packed again, so that every load and store moves 12 bytes.
//
// Streaming stores write around the caches. A turned frame of several megabytes does not stay in
// the caches anyway, and ordinary stores first read every destination line in, then write it
// back. Written this way each line goes to memory once, but only when it is filled whole while
// the processor still combines its pieces: the streaming turn therefore works in tiles 64 pixels
// (192 bytes, three lines) wide, four destination rows at a time, 48 bytes at a time, on rows that
// start on line boundaries.

#include "imaging/Rotate.h"

#if defined(__x86_64__) || defined(__i386__)
#define TSL_ROTATE_X86 1
#include <cpuid.h>
#include <tmmintrin.h>
#endif
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace tsl {

namespace {

constexpr int kTileRows = 32;   // destination rows per tile
constexpr int kTileCols = 32;   // destination columns per tile
constexpr int kAhead = 4;       // tiles between the one prefetched and the one turned
constexpr int kStreamTile = 64; // destination rows and columns per tile of the streaming turn

std::atomic<bool> vectorPaths{true};

inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

// One quarter turn of a crop: `src` points at its top-left pixel, rows `stride` bytes apart;
// `readable` is how many bytes of each source row may be read from `src`'s column on.
struct QuarterTurn {
    const uint8_t* src;
    size_t stride;
    size_t readable;
    int w, h; // crop size
    bool clockwise;
    uint8_t* out;
    size_t os;
    int outRows, outCols; // w, h

    // Source of destination pixel (r, c).
    const uint8_t* At(int r, int c) const {
        return clockwise ? src + stride * (h - 1 - c) + r * 3
                         : src + stride * c + static_cast<size_t>(w - 1 - r) * 3;
    }
    // First of the four source pixels that become column c of destination rows r..r+3, and the
    // step to the next destination column's four.
    const uint8_t* BlockSource(int r, int c) const {
        return clockwise ? src + stride * (h - 1 - c) + r * 3
                         : src + stride * c + static_cast<size_t>(w - 4 - r) * 3;
    }
    ptrdiff_t SourceStep() const {
        return clockwise ? -static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(stride);
    }
    // Source column at which the four pixels of destination rows r..r+3 begin.
    int BlockColumn(int r) const { return clockwise ? r : w - 4 - r; }

    // The rows r0..r1-1, columns c0..c1-1 of the destination, one pixel at a time.
    void Plain(int r0, int r1, int c0, int c1) const {
        for (int r = r0; r < r1; ++r) {
            uint8_t* d = out + os * r + c0 * 3;
            for (int c = c0; c < c1; ++c, d += 3) {
                CopyPixel(d, At(r, c));
            }
        }
    }
};

void TurnPlain(const QuarterTurn& t) {
    for (int r0 = 0; r0 < t.outRows; r0 += kTileRows) {
        const int r1 = std::min(r0 + kTileRows, t.outRows);
        for (int c0 = 0; c0 < t.outCols; c0 += kTileCols) {
            t.Plain(r0, r1, c0, std::min(c0 + kTileCols, t.outCols));
        }
    }
}

#if defined(TSL_ROTATE_X86)

#define TSL_SSSE3 __attribute__((target("ssse3,prfchw")))

TSL_SSSE3 inline __m128i Widen(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}

TSL_SSSE3 inline __m128i Pack(__m128i v) {
    return _mm_shuffle_epi8(v,
                            _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
}

TSL_SSSE3 inline __m128i Load12(const uint8_t* s) {
    uint32_t tail;
    std::memcpy(&tail, s + 8, 4);
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                              _mm_cvtsi32_si128(static_cast<int>(tail)));
}

TSL_SSSE3 inline __m128i Load(const uint8_t* s, bool wide) {
    return wide ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)) : Load12(s);
}

// Stores 12 bytes; a wide store writes 16, the last four to be overwritten by the next block.
TSL_SSSE3 inline void Store(uint8_t* d, __m128i v, bool wide) {
    if (wide) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    std::memcpy(d + 8, &tail, 4);
}

// Four rows of four pixels (s, s + ss, ...) turned: v[i] holds pixel i of every source row, the
// four pixels of one destination row in its low 12 bytes (the top four are zero).
TSL_SSSE3 inline void Turn4x4(const uint8_t* s, ptrdiff_t ss, bool wideLoad, __m128i v[4]) {
    const __m128i x0 = Widen(Load(s, wideLoad));
    const __m128i x1 = Widen(Load(s + ss, wideLoad));
    const __m128i x2 = Widen(Load(s + 2 * ss, wideLoad));
    const __m128i x3 = Widen(Load(s + 3 * ss, wideLoad));
    const __m128i t0 = _mm_unpacklo_epi32(x0, x1);
    const __m128i t1 = _mm_unpacklo_epi32(x2, x3);
    const __m128i t2 = _mm_unpackhi_epi32(x0, x1);
    const __m128i t3 = _mm_unpackhi_epi32(x2, x3);
    v[0] = Pack(_mm_unpacklo_epi64(t0, t1));
    v[1] = Pack(_mm_unpackhi_epi64(t0, t1));
    v[2] = Pack(_mm_unpacklo_epi64(t2, t3));
    v[3] = Pack(_mm_unpackhi_epi64(t2, t3));
}

// The turned block to four destination rows (d, d + ds, ...): pixel i of source row k becomes
// pixel k of destination row i.
TSL_SSSE3 inline void Block(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, bool wideLoad,
                            bool wideStore) {
    __m128i v[4];
    Turn4x4(s, ss, wideLoad, v);
    for (int i = 0; i < 4; ++i) {
        Store(d + i * ds, v[i], wideStore);
    }
}

// Four groups of 12 bytes (top four bytes zero) as 48 bytes from `d`, a 16-byte boundary, in
// three streaming stores.
TSL_SSSE3 inline void Stream48(uint8_t* d, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
    auto* o = reinterpret_cast<__m128i*>(d);
    _mm_stream_si128(o, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
    _mm_stream_si128(o + 1, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
    _mm_stream_si128(o + 2, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

// What a prefetch asks for of the destination lines of a tile.
enum DestinationPrefetch { kDestinationNone, kDestinationRead, kDestinationWrite };

template <DestinationPrefetch Destination>
TSL_SSSE3 void PrefetchTile(const QuarterTurn& t, int r0, int c0, int tileRows, int tileCols) {
    const int r1 = std::min(r0 + tileRows, t.outRows);
    const int c1 = std::min(c0 + tileCols, t.outCols);
    // Source: one row segment per destination column.
    const size_t first = static_cast<size_t>(t.clockwise ? r0 : t.w - r1) * 3;
    const size_t last = static_cast<size_t>(t.clockwise ? r1 : t.w - r0) * 3 - 1;
    for (int c = c0; c < c1; ++c) {
        const uint8_t* row = t.clockwise ? t.src + t.stride * (t.h - 1 - c) : t.src + t.stride * c;
        for (size_t o = first; o < last; o += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(row + o), _MM_HINT_T0);
        }
        _mm_prefetch(reinterpret_cast<const char*>(row + last), _MM_HINT_T0);
    }
    if constexpr (Destination == kDestinationNone) {
        return;
    }
    constexpr int rw = Destination == kDestinationWrite ? 1 : 0;
    for (int r = r0; r < r1; ++r) {
        uint8_t* d = t.out + t.os * r + c0 * 3;
        uint8_t* end = t.out + t.os * r + c1 * 3 - 1;
        for (; d < end; d += 64) {
            __builtin_prefetch(d, rw, 3);
        }
        __builtin_prefetch(end, rw, 3);
    }
}

template <DestinationPrefetch Destination> TSL_SSSE3 void TurnBlocks(const QuarterTurn& t) {
    const int rows4 = t.outRows - t.outRows % 4;
    const int tilesPerStrip = (t.outCols + kTileCols - 1) / kTileCols;
    const ptrdiff_t ss = t.SourceStep();
    const ptrdiff_t ds = t.clockwise ? static_cast<ptrdiff_t>(t.os) : -static_cast<ptrdiff_t>(t.os);
    int tile = 0;
    for (int r0 = 0; r0 < rows4; r0 += kTileRows) {
        const int r1 = std::min(r0 + kTileRows, rows4);
        for (int c0 = 0; c0 < t.outCols; c0 += kTileCols, ++tile) {
            const int ahead = tile + kAhead;
            const int pr0 = (ahead / tilesPerStrip) * kTileRows;
            if (pr0 < rows4) {
                PrefetchTile<Destination>(t, pr0, (ahead % tilesPerStrip) * kTileCols, kTileRows,
                                          kTileCols);
            }
            const int c1 = std::min(c0 + kTileCols, t.outCols);
            const int blockEnd = c0 + (c1 - c0) / 4 * 4;
            for (int r = r0; r < r1; r += 4) {
                // A 16-byte load must stay inside the source row.
                const bool wideLoad = static_cast<size_t>(t.BlockColumn(r)) * 3 + 16 <= t.readable;
                const uint8_t* s = t.BlockSource(r, c0);
                uint8_t* d = t.out + t.os * (t.clockwise ? r : r + 3) + c0 * 3;
                for (int c = c0; c < blockEnd; c += 4, s += 4 * ss, d += 12) {
                    // Destination rows are written left to right, so the four spare bytes of a
                    // wide store are overwritten next, unless they would pass the row's end.
                    Block(s, ss, d, ds, wideLoad, (c + 4) * 3 + 4 <= t.outCols * 3);
                }
                t.Plain(r, r + 4, blockEnd, c1);
            }
        }
    }
    t.Plain(rows4, t.outRows, 0, t.outCols);
}

// `groups` runs of 16 turned columns of four destination rows (d, d + ds, ...), 48 bytes each,
// streamed. The four 4x4 blocks of a run are turned one after the other and every 16 bytes of a
// row are stored as soon as they are complete, so that few registers are live at a time.
template <bool WideLoad>
TSL_SSSE3 void StreamRuns(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int groups) {
    for (int g = 0; g < groups; ++g, s += 16 * ss, d += 48) {
        auto* o0 = reinterpret_cast<__m128i*>(d);
        auto* o1 = reinterpret_cast<__m128i*>(d + ds);
        auto* o2 = reinterpret_cast<__m128i*>(d + 2 * ds);
        auto* o3 = reinterpret_cast<__m128i*>(d + 3 * ds);
        __m128i a[4], b[4];
        Turn4x4(s, ss, WideLoad, a);
        Turn4x4(s + 4 * ss, ss, WideLoad, b);
        _mm_stream_si128(o0, _mm_or_si128(a[0], _mm_slli_si128(b[0], 12)));
        _mm_stream_si128(o1, _mm_or_si128(a[1], _mm_slli_si128(b[1], 12)));
        _mm_stream_si128(o2, _mm_or_si128(a[2], _mm_slli_si128(b[2], 12)));
        _mm_stream_si128(o3, _mm_or_si128(a[3], _mm_slli_si128(b[3], 12)));
        Turn4x4(s + 8 * ss, ss, WideLoad, a);
        _mm_stream_si128(o0 + 1, _mm_or_si128(_mm_srli_si128(b[0], 4), _mm_slli_si128(a[0], 8)));
        _mm_stream_si128(o1 + 1, _mm_or_si128(_mm_srli_si128(b[1], 4), _mm_slli_si128(a[1], 8)));
        _mm_stream_si128(o2 + 1, _mm_or_si128(_mm_srli_si128(b[2], 4), _mm_slli_si128(a[2], 8)));
        _mm_stream_si128(o3 + 1, _mm_or_si128(_mm_srli_si128(b[3], 4), _mm_slli_si128(a[3], 8)));
        Turn4x4(s + 12 * ss, ss, WideLoad, b);
        _mm_stream_si128(o0 + 2, _mm_or_si128(_mm_srli_si128(a[0], 8), _mm_slli_si128(b[0], 4)));
        _mm_stream_si128(o1 + 2, _mm_or_si128(_mm_srli_si128(a[1], 8), _mm_slli_si128(b[1], 4)));
        _mm_stream_si128(o2 + 2, _mm_or_si128(_mm_srli_si128(a[2], 8), _mm_slli_si128(b[2], 4)));
        _mm_stream_si128(o3 + 2, _mm_or_si128(_mm_srli_si128(a[3], 8), _mm_slli_si128(b[3], 4)));
    }
}

// The quarter turn with streaming stores; `t.out` and `t.os` are multiples of 16 bytes.
TSL_SSSE3 void TurnStreaming(const QuarterTurn& t) {
    const int rows4 = t.outRows - t.outRows % 4;
    const int tilesPerStrip = (t.outCols + kStreamTile - 1) / kStreamTile;
    const ptrdiff_t ss = t.SourceStep();
    const ptrdiff_t ds = t.clockwise ? static_cast<ptrdiff_t>(t.os) : -static_cast<ptrdiff_t>(t.os);
    int tile = 0;
    for (int r0 = 0; r0 < rows4; r0 += kStreamTile) {
        const int r1 = std::min(r0 + kStreamTile, rows4);
        for (int c0 = 0; c0 < t.outCols; c0 += kStreamTile, ++tile) {
            const int ahead = tile + kAhead;
            const int pr0 = (ahead / tilesPerStrip) * kStreamTile;
            if (pr0 < rows4) {
                PrefetchTile<kDestinationNone>(t, pr0, (ahead % tilesPerStrip) * kStreamTile,
                                               kStreamTile, kStreamTile);
            }
            const int c1 = std::min(c0 + kStreamTile, t.outCols);
            const int groups = (c1 - c0) / 16;
            const int runEnd = c0 + groups * 16;
            const int blockEnd = c0 + (c1 - c0) / 4 * 4;
            for (int r = r0; r < r1; r += 4) {
                const bool wideLoad = static_cast<size_t>(t.BlockColumn(r)) * 3 + 16 <= t.readable;
                const uint8_t* s = t.BlockSource(r, c0);
                // Turned row i of a block goes to destination row d + i * ds.
                uint8_t* d = t.out + t.os * (t.clockwise ? r : r + 3) + c0 * 3;
                if (wideLoad) {
                    StreamRuns<true>(s, ss, d, ds, groups);
                } else {
                    StreamRuns<false>(s, ss, d, ds, groups);
                }
                // The row's last few pixels: blocks streamed four bytes at a time (an ordinary
                // store would read the line in first), then single pixels.
                s += static_cast<ptrdiff_t>(groups) * 16 * ss;
                d += groups * 48;
                for (int c = runEnd; c < blockEnd; c += 4, s += 4 * ss, d += 12) {
                    __m128i v[4];
                    Turn4x4(s, ss, wideLoad, v);
                    for (int i = 0; i < 4; ++i) {
                        auto* o = reinterpret_cast<int*>(d + i * ds);
                        _mm_stream_si32(o, _mm_cvtsi128_si32(v[i]));
                        _mm_stream_si32(o + 1, _mm_cvtsi128_si32(_mm_srli_si128(v[i], 4)));
                        _mm_stream_si32(o + 2, _mm_cvtsi128_si32(_mm_srli_si128(v[i], 8)));
                    }
                }
                t.Plain(r, r + 4, blockEnd, c1);
            }
        }
    }
    t.Plain(rows4, t.outRows, 0, t.outCols);
    _mm_sfence(); // the streamed lines are in memory before anyone is told of the frame
}

// 0 or 180 degrees with streaming stores, 16 pixels at a time; `out` rows on 16-byte boundaries.
TSL_SSSE3 void RowsStreaming(const uint8_t* src, size_t stride, size_t readable, int w, int h,
                             bool reverse, cv::Mat& out) {
    const __m128i turn = _mm_setr_epi8(9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1, -1, -1, -1);
    const int run = w - w % 16;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + stride * (reverse ? h - 1 - y : y);
        uint8_t* d = out.ptr(y);
        int x = 0;
        if (reverse) {
            for (; x < run; x += 16, d += 48) {
                __m128i p[4];
                for (int i = 0; i < 4; ++i) {
                    const size_t at = static_cast<size_t>(w - 4 - x - 4 * i) * 3;
                    p[i] = _mm_shuffle_epi8(Load(row + at, at + 16 <= readable), turn);
                }
                Stream48(d, p[0], p[1], p[2], p[3]);
            }
            for (; x < w; ++x, d += 3) {
                CopyPixel(d, row + static_cast<size_t>(w - 1 - x) * 3);
            }
        } else {
            auto* o = reinterpret_cast<__m128i*>(d);
            for (; x < run; x += 16, o += 3) {
                const auto* in = reinterpret_cast<const __m128i*>(row + static_cast<size_t>(x) * 3);
                _mm_stream_si128(o, _mm_loadu_si128(in));
                _mm_stream_si128(o + 1, _mm_loadu_si128(in + 1));
                _mm_stream_si128(o + 2, _mm_loadu_si128(in + 2));
            }
            std::memcpy(d + static_cast<size_t>(run) * 3, row + static_cast<size_t>(run) * 3,
                        static_cast<size_t>(w - run) * 3);
        }
    }
    _mm_sfence();
}

// 180 degrees: every destination row is a source row read backwards, four pixels at a time.
TSL_SSSE3 void TurnHalf(const uint8_t* src, size_t stride, size_t readable, int w, int h,
                        cv::Mat& out) {
    const __m128i reverse = _mm_setr_epi8(9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1, -1, -1, -1);
    const int cols4 = w - w % 4;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + stride * (h - 1 - y);
        uint8_t* d = out.ptr(y);
        int x = 0;
        for (; x < cols4; x += 4, d += 12) {
            const size_t at = static_cast<size_t>(w - 4 - x) * 3;
            const __m128i v = _mm_shuffle_epi8(Load(row + at, at + 16 <= readable), reverse);
            Store(d, v, (x + 4) * 3 + 4 <= w * 3);
        }
        for (; x < w; ++x, d += 3) {
            CopyPixel(d, row + static_cast<size_t>(w - 1 - x) * 3);
        }
    }
}

struct CpuFeatures {
    bool ssse3 = false;
    bool writePrefetch = false;
    CpuFeatures() {
        ssse3 = __builtin_cpu_supports("ssse3");
        unsigned a = 0, b = 0, c = 0, d = 0;
        writePrefetch = __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & bit_PRFCHW) != 0;
    }
};

const CpuFeatures& Cpu() {
    static const CpuFeatures features;
    return features;
}

bool Ssse3() {
    return Cpu().ssse3 && vectorPaths.load(std::memory_order_relaxed);
}

bool StreamInto(const cv::Mat& out) {
    return Ssse3() && reinterpret_cast<uintptr_t>(out.data) % 16 == 0 && out.step[0] % 16 == 0;
}

#endif // TSL_ROTATE_X86

} // namespace

void SetRotateVectorPaths(bool on) {
    vectorPaths.store(on, std::memory_order_relaxed);
}

bool RotateFrameInto(const uint8_t* data, int width, int height, size_t stride, int angle,
                     const cv::Rect& crop, cv::Mat& out, RotateStores stores) {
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
    // Bytes of a source row that may be read from the crop's first column on.
    const size_t readable = static_cast<size_t>(width - crop.x) * 3;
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
#if defined(TSL_ROTATE_X86)
    if (stores == RotateStores::kStreaming && StreamInto(out)) {
        if (angle == 0 || angle == 180) {
            RowsStreaming(src, stride, readable, w, h, angle == 180, out);
        } else {
            TurnStreaming({src, stride, readable, w, h, angle == 90, out.data, out.step[0], w, h});
        }
        return true;
    }
#else
    (void)stores;
#endif
    if (angle == 0) {
        for (int y = 0; y < h; ++y) {
            std::memcpy(out.ptr(y), src + stride * y, static_cast<size_t>(w) * 3);
        }
        return true;
    }
    if (angle == 180) {
#if defined(TSL_ROTATE_X86)
        if (Ssse3()) {
            TurnHalf(src, stride, readable, w, h, out);
            return true;
        }
#endif
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src + stride * (h - 1 - y) + static_cast<size_t>(w - 1) * 3;
            uint8_t* d = out.ptr(y);
            for (int x = 0; x < w; ++x, d += 3, s -= 3) {
                CopyPixel(d, s);
            }
        }
        return true;
    }
    const QuarterTurn turn{src, stride, readable, w, h, angle == 90, out.data, out.step[0], w, h};
#if defined(TSL_ROTATE_X86)
    if (Ssse3()) {
        if (Cpu().writePrefetch) {
            TurnBlocks<kDestinationWrite>(turn);
        } else {
            TurnBlocks<kDestinationRead>(turn);
        }
        return true;
    }
#endif
    TurnPlain(turn);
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
