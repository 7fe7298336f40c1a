#include "DocumentShape.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tsl::detail {

namespace {

// The border of the median filtered channels of the edge maps.
constexpr int kSmoothedBorder = 3;

} // namespace

bool RampCandidates(const EdgeMaps& maps, double factor, cv::Mat& candidates) {
    for (const cv::Mat& padded : maps.smoothed) {
        if (padded.rows != maps.strength.rows + 2 * kSmoothedBorder ||
            padded.cols != maps.strength.cols + 2 * kSmoothedBorder || padded.type() != CV_8U) {
            return false;
        }
    }
    cv::compare(maps.strength, cv::Scalar(maps.mean + factor * std::sqrt(maps.stddev)), candidates,
                cv::CMP_GT);
    candidates &= maps.ramp;
    return true;
}

cv::Mat StepsOnRamps(const EdgeMaps& maps, double factor, int threshold) {
    cv::Mat steps = cv::Mat::zeros(maps.strength.size(), CV_8U);
    constexpr int p = kSmoothedBorder;
    cv::Mat candidates;
    if (!RampCandidates(maps, factor, candidates)) {
        return steps;
    }
    for (int y = 0; y < steps.rows; ++y) {
        const uchar* c = candidates.ptr<uchar>(y);
        uchar* out = steps.ptr<uchar>(y);
        for (int x = 0; x < steps.cols; ++x) {
            if (!c[x]) {
                continue;
            }
            int sum = 0;
            for (const cv::Mat& padded : maps.smoothed) {
                const uchar* row = padded.ptr<uchar>(y + p) + p;
                const int nx = row[x + 1] - row[x - 1];
                const int ny =
                    padded.ptr<uchar>(y + p + 1)[x + p] - padded.ptr<uchar>(y + p - 1)[x + p];
                const int ex = 3 * nx - (row[x + 3] - row[x - 3]);
                const int ey =
                    3 * ny - (padded.ptr<uchar>(y + 2 * p)[x + p] - padded.ptr<uchar>(y)[x + p]);
                // Only where the step itself lies, not beside it where the wide difference
                // alone sees it.
                sum += (ex * nx > 0 ? std::abs(ex) : 0) + (ey * ny > 0 ? std::abs(ey) : 0);
            }
            out[x] = sum > threshold ? 255 : 0;
        }
    }
    return steps;
}

cv::Mat SpreadSteps(const EdgeMaps& maps, double factor, int minStep) {
    cv::Mat steps = cv::Mat::zeros(maps.strength.size(), CV_8U);
    constexpr int p = kSmoothedBorder;
    cv::Mat candidates;
    if (!RampCandidates(maps, factor, candidates)) {
        return steps;
    }
    const int rows = steps.rows;
    const int cols = steps.cols;
    // A padded channel's value at (x, y) of the picture, the picture's border repeated outward.
    auto at = [&](const cv::Mat& padded, int x, int y) {
        return static_cast<int>(padded.ptr<uchar>(std::clamp(y, -p, rows - 1 + p) +
                                                  p)[std::clamp(x, -p, cols - 1 + p) + p]);
    };
    for (int y = 0; y < rows; ++y) {
        const uchar* c = candidates.ptr<uchar>(y);
        uchar* out = steps.ptr<uchar>(y);
        for (int x = 0; x < cols; ++x) {
            if (!c[x]) {
                continue;
            }
            int near = 0, far = 0, inner = 0, flanks = 0;
            for (const cv::Mat& padded : maps.smoothed) {
                const int centre = at(padded, x, y);
                // The change across 6 pixels in its two halves, either side of this pixel.
                const int halves[2][2] = {
                    {at(padded, x + 3, y) - centre, centre - at(padded, x - 3, y)},
                    {at(padded, x, y + 3) - centre, centre - at(padded, x, y - 3)}};
                for (const auto& [a, b] : halves) {
                    near += std::abs(a + b);
                    inner += a * b > 0 ? std::min(std::abs(a), std::abs(b)) : 0;
                }
                const int ends[4] = {at(padded, x + 6, y), at(padded, x - 6, y),
                                     at(padded, x, y + 6), at(padded, x, y - 6)};
                far += std::abs(ends[0] - ends[1]) + std::abs(ends[2] - ends[3]);
                flanks += std::abs(ends[0] - at(padded, x + 3, y)) +
                          std::abs(at(padded, x - 3, y) - ends[1]) +
                          std::abs(ends[2] - at(padded, x, y + 3)) +
                          std::abs(at(padded, x, y - 3) - ends[3]);
            }
            // The change is over within the reach of the 6-pixel difference (a step, not a
            // ramp that goes on rising), and this pixel lies inside it, not at its foot.
            out[x] =
                near >= minStep && 2 * far < 3 * near && 4 * inner >= near && 2 * flanks <= near
                    ? 255
                    : 0;
        }
    }
    return steps;
}

} // namespace tsl::detail
