#include "FastMedian.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace tsl::detail {

namespace {

constexpr int kBlock = 64;

// The upper bits of a median come from counts shared by neighbouring pixels: the window values
// below each level (multiples of kLevelStep), counted per column of the window and then summed
// across it.
constexpr int kCoarseBits = 3;
constexpr int kLevels = (1 << kCoarseBits) - 1;
constexpr int kLevelStep = 256 >> kCoarseBits;

// One block of output pixels. The median is the largest m with at most `rank` window values
// below m. Its upper bits are the number of levels with at most `rank` values below them (the
// counts grow with the level); the lower bits are built bit by bit from the top, counting
// for the whole block at once (the fixed-size loops vectorise and stay in registers).
template <int N>
__attribute__((always_inline)) inline void
MedianBlock(const schar* const* rows, const uchar* levelCounts, int stride, int x0, int k, int rank,
            int n, uchar* __restrict out) {
    // The rows hold value - 128 as signed bytes, so that one signed compare does the counting.
    // Counts are compared in bytes too (at most 121), which keeps the compares narrow.
    const schar most = static_cast<schar>(rank);
    uchar result[N];
    schar cand[N];
    schar count[N];
    uchar level[N];
    uchar below[N];
    for (int i = 0; i < N; ++i) {
        level[i] = 0;
    }
    for (int j = 0; j < kLevels; ++j) {
        for (int i = 0; i < N; ++i) {
            below[i] = 0;
        }
        for (int dx = 0; dx < k; ++dx) {
            const uchar* __restrict c = levelCounts + j * stride + x0 + dx;
            for (int i = 0; i < N; ++i) {
                below[i] = static_cast<uchar>(below[i] + c[i]);
            }
        }
        for (int i = 0; i < N; ++i) {
            level[i] =
                static_cast<uchar>(level[i] + (static_cast<schar>(below[i]) <= most ? 1 : 0));
        }
    }
    for (int i = 0; i < N; ++i) {
        result[i] = static_cast<uchar>(level[i] * kLevelStep);
    }
    for (int bit = 7 - kCoarseBits; bit >= 0; --bit) {
        const uchar b = static_cast<uchar>(1u << bit);
        for (int i = 0; i < N; ++i) {
            cand[i] = static_cast<schar>((result[i] | b) ^ 0x80);
            count[i] = 0;
        }
        for (int dy = 0; dy < k; ++dy) {
            for (int dx = 0; dx < k; ++dx) {
                const schar* __restrict p = rows[dy] + x0 + dx;
                for (int i = 0; i < N; ++i) {
                    count[i] = static_cast<schar>(count[i] + (p[i] < cand[i] ? 1 : 0));
                }
            }
        }
        for (int i = 0; i < N; ++i) {
            result[i] = count[i] <= most ? static_cast<uchar>(result[i] | b) : result[i];
        }
    }
    for (int i = 0; i < n; ++i) {
        out[x0 + i] = result[i];
    }
}

__attribute__((TSL_ROW_CLONES)) void MedianRow(const schar* const* rows, const uchar* levelCounts,
                                               int stride, int cols, int k, int rank,
                                               uchar* __restrict out) {
    int x0 = 0;
    for (; x0 + kBlock <= cols; x0 += kBlock) {
        MedianBlock<kBlock>(rows, levelCounts, stride, x0, k, rank, kBlock, out);
    }
    if (x0 < cols) {
        // The rows are padded by at least kBlock on the right, so a full block may be read.
        MedianBlock<kBlock>(rows, levelCounts, stride, x0, k, rank, cols - x0, out);
    }
}

// Moves the per-column counts of values below each level down a row: the row `enter` comes
// into the window, the row `leave` goes out of it.
__attribute__((TSL_ROW_CLONES)) void CountLevels(const schar* __restrict enter,
                                                 const schar* __restrict leave, int cols,
                                                 uchar* __restrict levelCounts, int stride) {
    for (int j = 0; j < kLevels; ++j) {
        const schar level = static_cast<schar>(kLevelStep * (j + 1) - 128);
        uchar* __restrict c = levelCounts + j * stride;
        for (int x = 0; x < cols; ++x) {
            c[x] =
                static_cast<uchar>(c[x] + (enter[x] < level ? 1 : 0) - (leave[x] < level ? 1 : 0));
        }
    }
}

} // namespace

void MedianFilter(const cv::Mat& src, cv::Mat& dst, int ksize) {
    if (src.empty() || src.type() != CV_8UC1 || ksize < 3 || ksize > 11 || (ksize % 2) == 0) {
        cv::medianBlur(src, dst, ksize);
        return;
    }
    const int r = ksize / 2;
    cv::Mat padded;
    cv::copyMakeBorder(src, padded, r, r, r, r, cv::BORDER_REPLICATE);
    // Room for the last, partial block to read a whole block (the values there are unused).
    cv::Mat wide = cv::Mat::zeros(padded.rows, padded.cols + kBlock, CV_8UC1);
    cv::bitwise_xor(padded, cv::Scalar(0x80), wide(cv::Rect(0, 0, padded.cols, padded.rows)));
    cv::Mat out(src.size(), CV_8UC1);
    std::vector<const schar*> rows(static_cast<size_t>(ksize));
    const int rank = ksize * ksize / 2;
    // Per level, the count of each padded column's values below it in the window's rows: at
    // most 11, and at most 121 summed across a window.
    const int stride = wide.cols;
    std::vector<uchar> levelCounts(static_cast<size_t>(kLevels * stride), 0);
    // The first window's rows come in against a row of 255s, below no level.
    const std::vector<schar> none(static_cast<size_t>(stride), 127);
    for (int dy = 0; dy < ksize; ++dy) {
        CountLevels(wide.ptr<schar>(dy), none.data(), stride, levelCounts.data(), stride);
    }
    for (int y = 0; y < src.rows; ++y) {
        if (y > 0) {
            CountLevels(wide.ptr<schar>(y + ksize - 1), wide.ptr<schar>(y - 1), stride,
                        levelCounts.data(), stride);
        }
        for (int dy = 0; dy < ksize; ++dy) {
            rows[static_cast<size_t>(dy)] = wide.ptr<schar>(y + dy);
        }
        MedianRow(rows.data(), levelCounts.data(), stride, src.cols, ksize, rank,
                  out.ptr<uchar>(y));
    }
    dst = out;
}

namespace {

__attribute__((TSL_ROW_CLONES)) void MeanRow(int cols, const uchar* __restrict r0,
                                             const uchar* __restrict r1, const uchar* __restrict r2,
                                             const uchar* __restrict r3, const uchar* __restrict r4,
                                             uchar* __restrict out) {
    for (int x = 0; x < cols; ++x) {
        // A sum of 5 never lies halfway between two multiples of 5: rounding up at .5 is the
        // same as the library's rounding to nearest.
        const int sum = r0[x] + r1[x] + r2[x] + r3[x] + r4[x];
        out[x] = static_cast<uchar>((sum + 2) / 5);
    }
}

} // namespace

void MeanOfFiveRows(const cv::Mat& src, cv::Mat& dst) {
    // The library reads a view's rows beyond its ends from the picture around it.
    if (src.empty() || src.type() != CV_8UC1 || src.rows < 3 || src.isSubmatrix()) {
        cv::blur(src, dst, cv::Size(1, 5));
        return;
    }
    const int h = src.rows;
    // Row y of the picture mirrored at its ends: -1 -> 1, h -> h - 2.
    auto mirrored = [h](int y) { return y < 0 ? -y : y >= h ? 2 * h - 2 - y : y; };
    cv::Mat out(src.size(), CV_8UC1);
    for (int y = 0; y < h; ++y) {
        MeanRow(src.cols, src.ptr<uchar>(mirrored(y - 2)), src.ptr<uchar>(mirrored(y - 1)),
                src.ptr<uchar>(y), src.ptr<uchar>(mirrored(y + 1)), src.ptr<uchar>(mirrored(y + 2)),
                out.ptr<uchar>(y));
    }
    dst = out;
}

} // namespace tsl::detail
