#include "EdgeMaps.h"

#include "FastMedian.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace tsl::detail {

namespace {

// Adds one smoothed channel's edge measures: strength |d/dx| + |d/dy| of the Sobel derivatives,
// and the spread of the edge: the central differences across 2 pixels (narrow) and across 6
// pixels (wide), horizontal plus vertical, replicated borders. A step edge (a document's
// border) has wide ~ narrow; a soft ramp (a shadow's penumbra, light falling off across the
// desk) has wide ~ 3 x narrow.
template <typename T, typename Acc>
__attribute__((optimize("O3"))) inline void
AddDerivativesRow(int cols, const T* __restrict a, const T* __restrict b, Acc* __restrict e) {
    for (int x = 0; x < cols; ++x) {
        e[x] = static_cast<Acc>(e[x] + std::abs(static_cast<int>(a[x])) +
                                std::abs(static_cast<int>(b[x])));
    }
}

template <typename Acc>
__attribute__((always_inline)) inline void
AddSpreadRow(int cols, const uchar* __restrict row, const uchar* __restrict up1,
             const uchar* __restrict dn1, const uchar* __restrict up3, const uchar* __restrict dn3,
             Acc* __restrict n, Acc* __restrict w) {
    for (int x = 0; x < cols; ++x) {
        n[x] =
            static_cast<Acc>(n[x] + std::abs(row[x + 1] - row[x - 1]) + std::abs(dn1[x] - up1[x]));
        w[x] =
            static_cast<Acc>(w[x] + std::abs(row[x + 3] - row[x - 3]) + std::abs(dn3[x] - up3[x]));
    }
}

// The 16-bit sums of the usual aperture, built for AVX2 too (clones cannot be templates).
__attribute__((TSL_ROW_CLONES)) void
AddSpreadRow16(int cols, const uchar* __restrict row, const uchar* __restrict up1,
               const uchar* __restrict dn1, const uchar* __restrict up3,
               const uchar* __restrict dn3, ushort* __restrict n, ushort* __restrict w) {
    AddSpreadRow<ushort>(cols, row, up1, dn1, up3, dn3, n, w);
}

template <typename Acc>
void AddSpreadRow(const cv::Mat& padded, int y, cv::Mat& narrow, cv::Mat& wide) {
    constexpr int p = 3; // padding of `padded`
    const uchar* row = padded.ptr<uchar>(y + p) + p;
    const uchar* up1 = padded.ptr<uchar>(y + p - 1) + p;
    const uchar* dn1 = padded.ptr<uchar>(y + p + 1) + p;
    const uchar* up3 = padded.ptr<uchar>(y) + p;
    const uchar* dn3 = padded.ptr<uchar>(y + 2 * p) + p;
    if constexpr (std::is_same_v<Acc, ushort>) {
        AddSpreadRow16(narrow.cols, row, up1, dn1, up3, dn3, narrow.ptr<Acc>(y), wide.ptr<Acc>(y));
    } else {
        AddSpreadRow<Acc>(narrow.cols, row, up1, dn1, up3, dn3, narrow.ptr<Acc>(y),
                          wide.ptr<Acc>(y));
    }
}

// The rows go through functions of their own: restrict-qualified parameters let the loops
// vectorise, which restrict-qualified locals do not.
template <typename T, typename Acc>
void AccumulateRows(const cv::Mat& dx, const cv::Mat& dy, const cv::Mat& padded, cv::Mat& strength,
                    cv::Mat& narrow, cv::Mat& wide) {
    for (int y = 0; y < strength.rows; ++y) {
        AddDerivativesRow<T, Acc>(strength.cols, dx.ptr<T>(y), dy.ptr<T>(y), strength.ptr<Acc>(y));
        AddSpreadRow<Acc>(padded, y, narrow, wide);
    }
}

// Index i = -1 ... n of a row or column of n, mirrored at the ends without repeating the end
// one: cv::Sobel's default border.
int Mirrored101(int i, int n) {
    return n == 1 ? 0 : i < 0 ? -i : i >= n ? 2 * n - 2 - i : i;
}

// |d/dx| + |d/dy| of the 3 x 3 Sobel derivatives from the rows above (r0), at (r1) and below
// (r2), added to `e` for the columns 1 ... cols - 2.
__attribute__((TSL_ROW_CLONES)) void AddSobelRow(int cols, const uchar* __restrict r0,
                                                 const uchar* __restrict r1,
                                                 const uchar* __restrict r2, ushort* __restrict e) {
    for (int x = 1; x < cols - 1; ++x) {
        const int dx =
            (r0[x + 1] - r0[x - 1]) + 2 * (r1[x + 1] - r1[x - 1]) + (r2[x + 1] - r2[x - 1]);
        const int dy = (r2[x - 1] + 2 * r2[x] + r2[x + 1]) - (r0[x - 1] + 2 * r0[x] + r0[x + 1]);
        e[x] = static_cast<ushort>(e[x] + std::abs(dx) + std::abs(dy));
    }
}

// AccumulateRows for the 3 x 3 Sobel derivatives, taken on the way from the smoothed channel
// (`padded`): the same integers as cv::Sobel gives with its default border.
void AccumulateSobel3Rows(const cv::Mat& padded, cv::Mat& strength, cv::Mat& narrow,
                          cv::Mat& wide) {
    constexpr int p = 3; // padding of `padded`
    const int rows = strength.rows;
    const int cols = strength.cols;
    for (int y = 0; y < rows; ++y) {
        const uchar* r0 = padded.ptr<uchar>(Mirrored101(y - 1, rows) + p) + p;
        const uchar* r1 = padded.ptr<uchar>(y + p) + p;
        const uchar* r2 = padded.ptr<uchar>(Mirrored101(y + 1, rows) + p) + p;
        ushort* e = strength.ptr<ushort>(y);
        AddSobelRow(cols, r0, r1, r2, e);
        // The first and last columns, whose outer neighbours are mirrored.
        for (int x = 0; x < cols; x += std::max(1, cols - 1)) {
            const int a = Mirrored101(x - 1, cols);
            const int b = Mirrored101(x + 1, cols);
            const int dx = (r0[b] - r0[a]) + 2 * (r1[b] - r1[a]) + (r2[b] - r2[a]);
            const int dy = (r2[a] + 2 * r2[x] + r2[b]) - (r0[a] + 2 * r0[x] + r0[b]);
            e[x] = static_cast<ushort>(e[x] + std::abs(dx) + std::abs(dy));
        }
        AddSpreadRow<ushort>(padded, y, narrow, wide);
    }
}

// Edge strength of the reduced image: per channel a median filter, then the Sobel derivatives;
// `narrow` and `wide` receive the edge spread. All three are CV_16U when the sums cannot exceed
// 16 bits (aperture 3, at most four channels), CV_32S otherwise. `smoothed` receives the
// filtered channels with their 3-pixel replicated border.
cv::Mat EdgeStrength(const cv::Mat& reduced, int smoothSize, int gradientSize, cv::Mat& narrow,
                     cv::Mat& wide, std::vector<cv::Mat>& smoothed) {
    std::vector<cv::Mat> channels;
    cv::split(reduced, channels);
    const bool small = gradientSize <= 3 && channels.size() <= 4;
    const int acc = small ? CV_16U : CV_32S;
    cv::Mat sum = cv::Mat::zeros(reduced.size(), acc);
    narrow = cv::Mat::zeros(reduced.size(), acc);
    wide = cv::Mat::zeros(reduced.size(), acc);
    cv::Mat dx, dy;
    smoothed.clear();
    // 16-bit derivatives are exact for 8-bit input up to aperture 5; 7 needs more.
    const bool shortDerivatives = gradientSize <= 5;
    for (cv::Mat& ch : channels) {
        if (smoothSize >= 3) {
            detail::MedianFilter(ch, ch, smoothSize | 1);
        }
        cv::Mat padded;
        cv::copyMakeBorder(ch, padded, 3, 3, 3, 3, cv::BORDER_REPLICATE);
        smoothed.push_back(padded);
        if (gradientSize == 3 && small) {
            AccumulateSobel3Rows(padded, sum, narrow, wide);
            continue;
        }
        const int depth = shortDerivatives ? CV_16S : CV_32F;
        cv::Sobel(ch, dx, depth, 1, 0, gradientSize, 1, 0, cv::BORDER_DEFAULT);
        cv::Sobel(ch, dy, depth, 0, 1, gradientSize, 1, 0, cv::BORDER_DEFAULT);
        if (!shortDerivatives) {
            dx.convertTo(dx, CV_32S);
            dy.convertTo(dy, CV_32S);
            AccumulateRows<int, int>(dx, dy, padded, sum, narrow, wide);
        } else if (small) {
            AccumulateRows<short, ushort>(dx, dy, padded, sum, narrow, wide);
        } else {
            AccumulateRows<short, int>(dx, dy, padded, sum, narrow, wide);
        }
    }
    return sum;
}

template <typename Acc>
__attribute__((optimize("O3"))) void MarkRamps(cv::Mat& ramp, const cv::Mat& narrow,
                                               const cv::Mat& wide) {
    const int cols = ramp.cols;
    for (int y = 0; y < ramp.rows; ++y) {
        uchar* __restrict m = ramp.ptr<uchar>(y);
        const Acc* __restrict n = narrow.ptr<Acc>(y);
        const Acc* __restrict w = wide.ptr<Acc>(y);
        for (int x = 0; x < cols; ++x) {
            // wide > 2.2 x narrow: a ramp, not a step
            m[x] = (5 * static_cast<int>(w[x]) > 11 * static_cast<int>(n[x])) ? 255 : 0;
        }
    }
}

} // namespace

int ValidGradientSize(int g) {
    return (g == 1 || g == 3 || g == 5 || g == 7) ? g : 3;
}

bool ComputeEdgeMaps(const cv::Mat& image, const DetectionParams& params, double scale,
                     EdgeMaps& maps) {
    maps = {};
    if (image.empty() || image.depth() != CV_8U || !(scale > 0)) {
        return false;
    }
    const double rows = std::round(image.rows * scale);
    const double cols = std::round(image.cols * scale);
    if (rows < 1 || cols < 1) {
        return false;
    }
    cv::resize(image, maps.reduced, cv::Size(), scale, scale, cv::INTER_LINEAR);
    if (maps.reduced.empty()) {
        return false;
    }
    cv::Mat narrow, wide;
    maps.strength =
        EdgeStrength(maps.reduced, params.smoothSize, ValidGradientSize(params.gradientSize),
                     narrow, wide, maps.smoothed);
    cv::Scalar mean, stddev;
    cv::meanStdDev(maps.strength, mean, stddev);
    maps.mean = mean[0];
    maps.stddev = stddev[0];
    // Only step edges count: a soft ramp (the penumbra of a shadow, light falling off across
    // the desk) is strong on a plain desk but is no document border.
    maps.ramp = cv::Mat::zeros(maps.strength.size(), CV_8U);
    if (narrow.depth() == CV_16U) {
        MarkRamps<ushort>(maps.ramp, narrow, wide);
    } else {
        MarkRamps<int>(maps.ramp, narrow, wide);
    }
    return true;
}

cv::Mat EdgeMask(const EdgeMaps& maps, double factor, const cv::Mat& steps) {
    const double t = maps.mean + factor * std::sqrt(maps.stddev);
    cv::Mat mask;
    cv::compare(maps.strength, cv::Scalar(t), mask, cv::CMP_GT);
    if (steps.size() == maps.ramp.size() && steps.type() == CV_8U) {
        mask.setTo(0, maps.ramp & ~steps);
    } else {
        mask.setTo(0, maps.ramp);
    }
    cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    return mask;
}

} // namespace tsl::detail
