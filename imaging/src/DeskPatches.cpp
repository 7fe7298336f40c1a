#include "DeskPatches.h"

#include "DocumentShape.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsl::detail {

namespace {

// One side of a region's rectangle seen across it: how the inside differs from the desk.
struct SideAcross {
    // The median difference, inside less outside, in the channel that tells them apart best.
    double step = 0;
    // The share of the side's points where that channel differs by kLeastPointStep at least,
    // the same way as the median.
    double along = 0;
    // The largest change across 2 pixels of the side's mean profile in that channel, against its
    // change across 16: near 1 or above on a step, low on a shadow's ramp.
    double steepness = 0;
};

// The least difference of one channel, inside less outside, at a point of a side that shows a
// step there.
constexpr double kLeastPointStep = 2.0;
// How far the profile across a side reaches either way (pixels at the working scale).
constexpr int kProfileReach = 8;

// The sides of `region`'s rectangle that have enough points with the picture on both sides,
// compared a few pixels in and out as MeasureRegion does.
std::vector<SideAcross> MeasureSides(const Contour& region, const cv::Mat& colour) {
    std::vector<SideAcross> sides;
    const cv::RotatedRect r = cv::minAreaRect(region);
    const cv::Rect picture(0, 0, colour.cols, colour.rows);
    auto at = [&](cv::Point2f p, cv::Vec3d& v) {
        const cv::Point q(cvRound(p.x), cvRound(p.y));
        if (!picture.contains(q)) {
            return false;
        }
        const cv::Vec3b c = colour.at<cv::Vec3b>(q);
        v = cv::Vec3d(c[0], c[1], c[2]);
        return true;
    };
    constexpr int kProfile = 2 * kProfileReach + 1;
    for (const RectSide& edge : OutwardSides(r)) {
        const cv::Point2f a = edge.a;
        const cv::Point2f d = edge.d;
        const cv::Point2f n = edge.n;
        const double length = edge.length;
        std::vector<cv::Vec3d> differences;
        std::vector<cv::Vec3d> profile(kProfile, cv::Vec3d(0, 0, 0));
        int profiles = 0;
        for (double t = 0; t <= length; t += 1.0) {
            const cv::Point2f p = a + d * static_cast<float>(t);
            cv::Vec3d in(0, 0, 0), out(0, 0, 0), v;
            int nIn = 0, nOut = 0;
            for (int depth = 3; depth <= 5; ++depth) {
                if (at(p - n * static_cast<float>(depth), v)) {
                    in += v;
                    ++nIn;
                }
                if (at(p + n * static_cast<float>(depth), v)) {
                    out += v;
                    ++nOut;
                }
            }
            if (nIn > 0 && nOut > 0) {
                differences.push_back(in / nIn - out / nOut);
            }
            cv::Vec3d across[kProfile];
            bool whole = true;
            for (int o = -kProfileReach; o <= kProfileReach && whole; ++o) {
                whole = at(p + n * static_cast<float>(o), across[o + kProfileReach]);
            }
            if (whole) {
                for (int o = 0; o < kProfile; ++o) {
                    profile[o] += across[o];
                }
                ++profiles;
            }
        }
        if (differences.size() < 6) {
            continue;
        }
        SideAcross side;
        int channel = 0;
        for (int ch = 0; ch < 3; ++ch) {
            std::vector<double> values;
            for (const cv::Vec3d& diff : differences) {
                values.push_back(diff[ch]);
            }
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            const double median = values[values.size() / 2];
            if (std::fabs(median) > std::fabs(side.step)) {
                side.step = median;
                channel = ch;
            }
        }
        int stepped = 0;
        for (const cv::Vec3d& diff : differences) {
            stepped += diff[channel] * side.step > 0 && std::fabs(diff[channel]) >= kLeastPointStep;
        }
        side.along = static_cast<double>(stepped) / differences.size();
        side.steepness = std::numeric_limits<double>::infinity();
        if (profiles > 0) {
            // The profile runs from inside (index 0) to outside.
            const double total = std::fabs(profile[kProfile - 1][channel] - profile[0][channel]);
            double narrow = 0;
            for (int o = 1; o + 1 < kProfile; ++o) {
                narrow =
                    std::max(narrow, std::fabs(profile[o + 1][channel] - profile[o - 1][channel]));
            }
            if (total > 0) {
                side.steepness = narrow / total;
            }
        }
        sides.push_back(side);
    }
    return sides;
}

// The largest difference, over the channels, between the median inside `region`'s rectangle
// (a few pixels in from its sides) and the median of a band of desk a few pixels outside it,
// against the spread of that band; -1 when either holds too few pixels.
double InsideAgainstDesk(const Contour& region, const cv::Mat& colour) {
    const cv::RotatedRect r = cv::minAreaRect(region);
    const double a = r.angle * CV_PI / 180.0;
    const cv::Point2f ex(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    const cv::Point2f ey(-ex.y, ex.x);
    const float halfWidth = r.size.width / 2;
    const float halfHeight = r.size.height / 2;
    // Distances from the rectangle's sides (pixels at the working scale).
    constexpr float kInside = 3.0f, kBandFrom = 3.0f, kBandTo = 7.0f;
    const cv::Rect box = r.boundingRect();
    const cv::Rect area = cv::Rect(box.x - 8, box.y - 8, box.width + 16, box.height + 16) &
                          cv::Rect(0, 0, colour.cols, colour.rows);
    std::vector<uchar> in[3], band[3];
    for (int y = area.y; y < area.y + area.height; ++y) {
        const cv::Vec3b* row = colour.ptr<cv::Vec3b>(y);
        for (int x = area.x; x < area.x + area.width; ++x) {
            const cv::Point2f d =
                cv::Point2f(static_cast<float>(x), static_cast<float>(y)) - r.center;
            const float beyond =
                std::max(std::fabs(d.dot(ex)) - halfWidth, std::fabs(d.dot(ey)) - halfHeight);
            std::vector<uchar>* to = beyond <= -kInside                         ? in
                                     : beyond >= kBandFrom && beyond <= kBandTo ? band
                                                                                : nullptr;
            if (to) {
                for (int c = 0; c < 3; ++c) {
                    to[c].push_back(row[x][c]);
                }
            }
        }
    }
    constexpr size_t kLeastPixels = 20;
    if (in[0].size() < kLeastPixels || band[0].size() < kLeastPixels) {
        return -1;
    }
    auto median = [](std::vector<uchar>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return static_cast<double>(v[v.size() / 2]);
    };
    double best = 0;
    for (int c = 0; c < 3; ++c) {
        const double inside = median(in[c]);
        const double desk = median(band[c]);
        std::vector<uchar> deviations;
        for (const uchar v : band[c]) {
            deviations.push_back(static_cast<uchar>(std::abs(v - static_cast<int>(desk))));
        }
        // The median deviation, scaled to a standard deviation.
        const double spread = 1.4826 * median(deviations);
        best = std::max(best, std::fabs(inside - desk) / (spread + 2.0));
    }
    return best;
}

// A side counts as a shadow's ramp below this steepness.
constexpr double kRampSteepness = 0.5;
// A side is a step over its length when its points differ the same way over this share of it.
constexpr double kStepAlong = 0.6;
// Below this the inside is the desk itself (InsideAgainstDesk).
constexpr double kInsideIsDesk = 0.45;

} // namespace

// True when a region found at a lower threshold is the desk, not a document. A document is a
// step from the desk along its sides: along two of them at least (a corner) even where the
// others are lost in a shadow or lie against another document. A shadow's soft edges are ramps.
// The desk continues across one side of a patch of desk (no step there over much of its
// length): of a patch of shadow, darker than the desk along the sides that step, and of a patch
// between the shadows of fingers, a pen and a coin, lighter than the desk beside it along some
// sides and darker along others, whose inside is like the desk around it.
bool IsDeskPatch(const Contour& region, const cv::Mat& colour) {
    int measured = 0;
    int steps = 0;
    bool open = false, lighter = false, darker = false;
    for (const SideAcross& side : MeasureSides(region, colour)) {
        ++measured;
        const bool along = side.along >= kStepAlong;
        steps += along && side.steepness >= kRampSteepness;
        open = open || !along;
        lighter = lighter || (along && side.step > 0);
        darker = darker || (along && side.step < 0);
    }
    if (measured >= 2 && steps < 2) {
        return true;
    }
    if (!open || !darker) {
        return false;
    }
    if (!lighter) {
        return true; // the shadow of fingers with the desk between them
    }
    const double inside = InsideAgainstDesk(region, colour);
    return inside >= 0 && inside < kInsideIsDesk;
}

// `found` without the patches of desk among them (IsDeskPatch).
std::vector<Contour> WithoutDeskPatches(std::vector<Contour> found, const cv::Mat& colour) {
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Contour& c) { return IsDeskPatch(c, colour); }),
                found.end());
    return found;
}

} // namespace tsl::detail
