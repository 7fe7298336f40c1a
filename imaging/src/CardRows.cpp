#include "CardRows.h"

#include "DocumentShape.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tsl::detail {

namespace {

// Share of the points from a to b (working pixels) that have an edge of `mask` within `reach`
// pixels across the line; points outside the mask do not count. 0 when fewer than 8 count.
double EdgeShare(const cv::Mat& mask, cv::Point2f a, cv::Point2f b, int reach) {
    const double length = cv::norm(b - a);
    if (!(length >= 1)) {
        return 0;
    }
    const cv::Point2f d = (b - a) * static_cast<float>(1.0 / length);
    const cv::Point2f n(-d.y, d.x);
    int samples = 0, on = 0;
    for (double t = 0; t <= length; t += 1.0) {
        const cv::Point2f p = a + d * static_cast<float>(t);
        const int px = cvRound(p.x), py = cvRound(p.y);
        if (px < 0 || py < 0 || px >= mask.cols || py >= mask.rows) {
            continue;
        }
        ++samples;
        for (int o = -reach; o <= reach; ++o) {
            const int qx = cvRound(p.x + n.x * o), qy = cvRound(p.y + n.y * o);
            if (qx >= 0 && qy >= 0 && qx < mask.cols && qy < mask.rows &&
                mask.at<uchar>(qy, qx) != 0) {
                ++on;
                break;
            }
        }
    }
    return samples >= 8 ? static_cast<double>(on) / samples : 0;
}

// Follows an edge of `mask` from `start` along `dir` (a unit vector) for at most `maxLength`
// pixels, letting it drift sideways where the edge leads (the found document's sides may lie
// a degree off the row's). Returns the distance to its last edge pixel before a gap longer
// than `maxGap`; `end` receives that point.
float FollowEdge(const cv::Mat& mask, cv::Point2f start, cv::Point2f dir, float maxLength,
                 int maxGap, cv::Point2f& end) {
    const cv::Point2f n(-dir.y, dir.x);
    float offset = 0;
    float last = 0;
    end = start;
    int gap = 0;
    for (float t = 1; t <= maxLength; t += 1) {
        const cv::Point2f p = start + dir * t + n * offset;
        bool found = false;
        for (const int o : {0, -1, 1, -2, 2}) {
            const cv::Point2f q = p + n * static_cast<float>(o);
            const int x = cvRound(q.x), y = cvRound(q.y);
            if (x >= 0 && y >= 0 && x < mask.cols && y < mask.rows && mask.at<uchar>(y, x) != 0) {
                offset += 0.5f * o;
                last = t;
                end = q;
                found = true;
                break;
            }
        }
        gap = found ? 0 : gap + 1;
        if (gap > maxGap) {
            break;
        }
    }
    return last;
}

// True when a document of `rects` (frame pixels) has its centre inside `outline` (pixels of
// the scale `s`), or `outline`'s centre lies inside it.
bool KnownDocument(const Contour& outline, double s, const std::vector<cv::RotatedRect>& rects) {
    std::vector<cv::Point2f> shape;
    cv::Point2f centre(0, 0);
    for (const cv::Point2f p : outline) {
        shape.push_back(p * static_cast<float>(1.0 / s));
        centre += shape.back() * (1.0f / outline.size());
    }
    for (const cv::RotatedRect& r : rects) {
        cv::Point2f pts[4];
        r.points(pts);
        const std::vector<cv::Point2f> poly(pts, pts + 4);
        if (cv::pointPolygonTest(poly, centre, false) >= 0 ||
            cv::pointPolygonTest(shape, r.center, false) >= 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Cards lying edge to edge in a row where only some stand out from the desk: a pale card
// against a clear one leaves the clear one alone as a region. The row's sides then run on
// past the clear card's corners on the edges of the lowest threshold. Where both sides of a
// found document run on beyond one of its ends for most of its length, up to an edge across
// them, the rest of the row is taken when it differs from the desk around it, parted like any
// region, and sought around in turn. `rects` are in frame pixels, `s` the working scale and
// `g` the gradient size; `faint` is the edge mask of the lowest threshold, `faintWide` the
// same widened by a pixel.
void AddRestOfRows(const cv::Mat& image, const EdgeMaps& maps, const cv::Mat& faint,
                   const cv::Mat& faintWide, const DetectionParams& params, double s, int g,
                   std::vector<cv::RotatedRect>& rects) {
    cv::Mat colour;
    if (rects.empty() || faint.size() != maps.reduced.size() || faintWide.size() != faint.size() ||
        !WorkingColour(maps.reduced, colour)) {
        return;
    }
    const double minArea = params.multiShare * maps.reduced.rows * maps.reduced.cols;
    const double minAreaFrame = params.multiShare * image.rows * image.cols;
    const cv::Rect inside(0, 0, maps.reduced.cols, maps.reduced.rows);
    constexpr size_t kMaxDocuments = 12;
    for (size_t i = 0; i < rects.size() && rects.size() < kMaxDocuments; ++i) {
        const cv::RotatedRect r = rects[i];
        const cv::Point2f centre = r.center * static_cast<float>(s);
        const float extent[2] = {static_cast<float>(r.size.width * s + g),
                                 static_cast<float>(r.size.height * s + g)};
        const double a = r.angle * CV_PI / 180.0;
        const cv::Point2f axis[2] = {
            {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))},
            {static_cast<float>(-std::sin(a)), static_cast<float>(std::cos(a))}};
        for (int k = 0; k < 2; ++k) {
            const cv::Point2f across = axis[1 - k];
            const float length = extent[k];
            const float width = extent[1 - k];
            for (const float sign : {-1.0f, 1.0f}) {
                const cv::Point2f out = axis[k] * sign;
                // The document's end and the two corners on it.
                const cv::Point2f end = centre + out * (length / 2);
                const cv::Point2f c1 = end - across * (width / 2);
                const cv::Point2f c2 = end + across * (width / 2);
                cv::Point2f e1, e2;
                const float run1 = FollowEdge(faint, c1, out, 3.3f * length, 6, e1);
                const float run2 = FollowEdge(faint, c2, out, 3.3f * length, 6, e2);
                if (std::min(run1, run2) < 0.7f * length) {
                    continue;
                }
                // A document found already lies against this end: nothing to seek.
                const cv::Point2f next = (end + out * (length / 2)) * static_cast<float>(1.0 / s);
                if (std::any_of(rects.begin(), rects.end(), [&](const cv::RotatedRect& other) {
                        cv::Point2f pts[4];
                        other.points(pts);
                        return cv::pointPolygonTest(std::vector<cv::Point2f>(pts, pts + 4), next,
                                                    false) >= 0;
                    })) {
                    continue;
                }
                // The far end: the nearest edge across both sides (the next seam or the row's
                // end), else where the sides end together.
                auto sideAt = [&](cv::Point2f c, cv::Point2f e, float run, float t) {
                    return c + (e - c) * (t / run);
                };
                const float reach = std::min(run1, run2);
                float rest = 0;
                for (float t = std::floor(0.7f * length); t <= reach && rest == 0; t += 1) {
                    if (EdgeShare(faint, sideAt(c1, e1, run1, t), sideAt(c2, e2, run2, t), 1) >=
                        0.75) {
                        rest = t;
                    }
                }
                if (rest == 0 && std::fabs(run1 - run2) <= 0.2f * length) {
                    double acrossShare = 0;
                    for (float shift = -6; shift <= 4; shift += 1) {
                        acrossShare = std::max(acrossShare,
                                               EdgeShare(faint, sideAt(c1, e1, run1, reach + shift),
                                                         sideAt(c2, e2, run2, reach + shift), 1));
                    }
                    rest = acrossShare >= 0.5 ? reach : 0;
                }
                if (rest == 0) {
                    continue;
                }
                const cv::Point2f f1 = sideAt(c1, e1, run1, rest);
                const cv::Point2f f2 = sideAt(c2, e2, run2, rest);
                const Contour outline = {c1, c2, f2, f1};
                const cv::Rect box = cv::boundingRect(outline);
                if ((box & inside) != box) {
                    continue;
                }
                const cv::RotatedRect restRect = cv::minAreaRect(outline);
                const cv::Point2f middle = restRect.center * static_cast<float>(1.0 / s);
                if (KnownDocument(outline, s, rects)) {
                    continue;
                }
                const RegionMeasures m = MeasureRegion(outline, colour, faintWide);
                if (m.contrast < 0.8 || m.support < 0.8 || m.area <= minArea) {
                    continue;
                }
                const cv::RotatedRect found(
                    middle,
                    cv::Size2f(static_cast<float>((restRect.size.width - g) / s),
                               static_cast<float>((restRect.size.height - g) / s)),
                    restRect.angle);
                for (const cv::RotatedRect& piece : SplitTouching(image, found, minAreaFrame)) {
                    cv::Point2f pts[4];
                    piece.points(pts);
                    if (!KnownDocument(Contour(pts, pts + 4), 1.0, rects)) {
                        rects.push_back(piece);
                    }
                }
            }
        }
    }
}

} // namespace tsl::detail
