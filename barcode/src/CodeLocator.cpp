// Where a code may lie: gradient statistics over small windows of the picture, before any
// decoder runs.

#include "CodeLocator.h"

#include "imaging/DocumentDetect.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tsl {

std::vector<cv::Rect> BarLikeRegions(const cv::Mat& grey) {
    // Modules of 1.5 pixels blur away at half resolution: pages up to 4 megapixels are
    // measured at their own.
    const double f = grey.total() > 4'000'000 ? 0.5 : 1.0;
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
    cv::Mat gx, gy;
    cv::Sobel(small, gx, CV_16S, 1, 0);
    cv::Sobel(small, gy, CV_16S, 0, 1);
    gx = cv::abs(gx);
    gy = cv::abs(gy);
    cv::Mat ax, ay;
    const int window = f < 1 ? 15 : 29;
    cv::boxFilter(gx, ax, CV_32F, cv::Size(window, window));
    cv::boxFilter(gy, ay, CV_32F, cv::Size(window, window));
    constexpr double barLevel = 100; // mean |Sobel| over the window
    constexpr double denseLevel = 150;
    // Bars: strong across one axis, weak along the other (linear codes, PDF417 rows).
    // Dense: strong across both (matrix codes); found first.
    const cv::Mat kinds[] = {(ax > denseLevel) & (ay > denseLevel),
                             ((ax > barLevel) & (ax > 2.5 * ay)) |
                                 ((ay > barLevel) & (ay > 2.5 * ax))};
    std::vector<cv::Rect> boxes;
    for (const cv::Mat& kind : kinds) {
        cv::Mat mask;
        cv::morphologyEx(
            kind, mask, cv::MORPH_CLOSE,
            cv::getStructuringElement(cv::MORPH_RECT, f < 1 ? cv::Size(9, 9) : cv::Size(17, 17)));
        std::vector<Contour> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Rect> found;
        for (const Contour& c : contours) {
            const cv::Rect b = cv::boundingRect(c);
            if (b.width * f >= 12 && b.height * f >= 12 && b.area() * f * f >= 600) {
                const int m = static_cast<int>(12 / f);
                found.push_back(cv::Rect(cvFloor(b.x / f) - m, cvFloor(b.y / f) - m,
                                         cvCeil(b.width / f) + 2 * m,
                                         cvCeil(b.height / f) + 2 * m) &
                                cv::Rect(0, 0, grey.cols, grey.rows));
            }
        }
        std::sort(found.begin(), found.end(),
                  [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
        boxes.insert(boxes.end(), found.begin(), found.end());
    }
    // A region larger than a quarter of the picture is page texture, not a code.
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [&](const cv::Rect& b) {
                                   return static_cast<size_t>(b.area()) * 4 > grey.total();
                               }),
                boxes.end());
    if (boxes.size() > 6) {
        boxes.resize(6);
    }
    return boxes;
}

namespace {

// A place found by LocateCodes, in frame pixels. The thickest patches are tried first: a code
// is a solid patch, a bold word of print that looks alike is a thin one.
struct Find {
    cv::Rect box;
    double thickness = 0; // the patch's smaller side, in frame pixels
    bool bars = false;    // parallel bars (print rarely shows them)
    cv::Vec3d tensor;     // summed structure tensor (xx, yy, xy) over the patch
};

// Gradient levels, as the mean of |Sobel| (3 x 3) over the window; the same at every level of
// reduction, since a reduced code has its edges closer together.
constexpr double kBarLevel = 100;
constexpr double kDenseLevel = 150;
// Bars: the dominant gradient direction carries most of the energy (coherence of the
// structure tensor above 0.7, whatever the angle of the bars).
constexpr double kBarCoherence = 0.7;

// The finds of one reduced picture `level` (reduced by `f` from the frame). The gradients are
// taken on `level`, their window statistics on a picture reduced twice more (a 2 x 2 mean, then
// a 7 x 7 window: about 15 pixels of `level`).
void FindCodeLike(const cv::Mat& level, double f, const cv::Size& frame, std::vector<Find>& out) {
    cv::Mat gx, gy;
    cv::Sobel(level, gx, CV_16S, 1, 0);
    cv::Sobel(level, gy, CV_16S, 0, 1);
    // The five gradient measures, each summed over 2 x 2 pixels in one pass (a mean over the
    // block, as reducing by half would give), then the window.
    const cv::Size coarse((level.cols + 1) / 2, (level.rows + 1) / 2);
    cv::Mat jxx(coarse, CV_32F), jyy(coarse, CV_32F), jxy(coarse, CV_32F), ax(coarse, CV_32F),
        ay(coarse, CV_32F);
    for (int cy = 0; cy < coarse.height; ++cy) {
        const int y0 = 2 * cy;
        const int y1 = std::min(y0 + 1, level.rows - 1);
        const short* gx0 = gx.ptr<short>(y0);
        const short* gx1 = gx.ptr<short>(y1);
        const short* gy0 = gy.ptr<short>(y0);
        const short* gy1 = gy.ptr<short>(y1);
        float* pxx = jxx.ptr<float>(cy);
        float* pyy = jyy.ptr<float>(cy);
        float* pxy = jxy.ptr<float>(cy);
        float* pax = ax.ptr<float>(cy);
        float* pay = ay.ptr<float>(cy);
        for (int cx = 0; cx < coarse.width; ++cx) {
            const int x0 = 2 * cx;
            const int x1 = std::min(x0 + 1, level.cols - 1);
            const int a[4] = {gx0[x0], gx0[x1], gx1[x0], gx1[x1]};
            const int b[4] = {gy0[x0], gy0[x1], gy1[x0], gy1[x1]};
            int sxx = 0, syy = 0, sxy = 0, sax = 0, say = 0;
            for (int k = 0; k < 4; ++k) {
                sxx += a[k] * a[k];
                syy += b[k] * b[k];
                sxy += a[k] * b[k];
                sax += std::abs(a[k]);
                say += std::abs(b[k]);
            }
            pxx[cx] = 0.25f * static_cast<float>(sxx);
            pyy[cx] = 0.25f * static_cast<float>(syy);
            pxy[cx] = 0.25f * static_cast<float>(sxy);
            pax[cx] = 0.25f * static_cast<float>(sax);
            pay[cx] = 0.25f * static_cast<float>(say);
        }
    }
    for (cv::Mat* m : {&jxx, &jyy, &jxy, &ax, &ay}) {
        cv::boxFilter(*m, *m, -1, cv::Size(7, 7));
    }
    const cv::Mat diff = jxx - jyy;
    const cv::Mat sum = jxx + jyy;
    const cv::Mat spread = diff.mul(diff) + 4 * jxy.mul(jxy);
    const cv::Mat coherent = spread > (kBarCoherence * kBarCoherence) * sum.mul(sum);
    const cv::Mat kinds[] = {(ax > kDenseLevel) & (ay > kDenseLevel),
                             ((ax + ay) > kBarLevel) & coherent};
    const double g = f * 0.5; // frame to `coarse`
    const int margin = static_cast<int>(12 / f);
    const cv::Rect whole(0, 0, frame.width, frame.height);
    for (int k = 0; k < 2; ++k) {
        // Closed over small gaps between bars, then opened: the thin traces of page edges,
        // lines of print and single words go, the solid patch of a code stays.
        cv::Mat mask;
        cv::morphologyEx(kinds[k], mask, cv::MORPH_CLOSE, cv::Mat::ones(3, 3, CV_8U));
        cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::Mat::ones(5, 5, CV_8U));
        std::vector<Contour> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const Contour& c : contours) {
            // A patch at least 7 coarse pixels across in every direction (the edge of a page
            // or a line of print is thinner), of at least the area of a short code.
            const cv::RotatedRect turned = cv::minAreaRect(c);
            if (std::min(turned.size.width, turned.size.height) < 7) {
                continue;
            }
            const cv::Rect b = cv::boundingRect(c);
            const double w = b.width / g, h = b.height / g;
            if (w * h < 3000) {
                continue;
            }
            // The window ends short of a code's ends, and a code needs its quiet zone.
            const int m = std::max(margin, static_cast<int>(0.08 * std::max(w, h)));
            const cv::Rect box = cv::Rect(cvFloor(b.x / g) - m, cvFloor(b.y / g) - m,
                                          cvCeil(w) + 2 * m, cvCeil(h) + 2 * m) &
                                 whole;
            // A region larger than a quarter of the frame is texture, not a code.
            if (static_cast<double>(box.area()) * 4 <= static_cast<double>(whole.area())) {
                const cv::Rect inside = b & cv::Rect(0, 0, jxx.cols, jxx.rows);
                const cv::Vec3d tensor(cv::sum(jxx(inside))[0], cv::sum(jyy(inside))[0],
                                       cv::sum(jxy(inside))[0]);
                out.push_back(
                    {box, std::min(turned.size.width, turned.size.height) / g, k == 1, tensor});
            }
        }
    }
}

} // namespace

std::vector<CodeRegion> LocateCodes(const cv::Mat& grey, size_t maxCount) {
    std::vector<CodeRegion> regions;
    if (grey.empty() || grey.type() != CV_8UC1) {
        return regions;
    }
    std::vector<Find> finds;
    cv::Mat level = grey;
    double f = 1.0;
    for (int octave = 0; octave < 2; ++octave) {
        if (level.cols < 128 || level.rows < 128) {
            break;
        }
        cv::Mat next;
        cv::resize(level, next, cv::Size((level.cols + 1) / 2, (level.rows + 1) / 2), 0, 0,
                   cv::INTER_AREA);
        level = next;
        f *= 0.5;
        FindCodeLike(level, f, grey.size(), finds);
    }
    // One code found at both levels, or as bars and as modules: finds that share at least half
    // of the smaller one are joined.
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < finds.size() && !joined; ++i) {
            for (size_t j = i + 1; j < finds.size() && !joined; ++j) {
                const double common = (finds[i].box & finds[j].box).area();
                const double smaller = std::min(finds[i].box.area(), finds[j].box.area());
                // Pieces of bars that touch are one code whose wide spaces parted it.
                const double joint = (finds[i].box | finds[j].box).area();
                const bool pieces = finds[i].bars && finds[j].bars && common > 0 &&
                                    joint <= 1.5 * (finds[i].box.area() + finds[j].box.area());
                if (pieces || common >= 0.5 * smaller) {
                    finds[i].box |= finds[j].box;
                    finds[i].thickness = std::max(finds[i].thickness, finds[j].thickness);
                    finds[i].bars = finds[i].bars || finds[j].bars;
                    finds[i].tensor += finds[j].tensor;
                    finds.erase(finds.begin() + static_cast<std::ptrdiff_t>(j));
                    joined = true;
                }
            }
        }
    }
    std::stable_sort(finds.begin(), finds.end(), [](const Find& a, const Find& b) {
        return a.bars != b.bars ? a.bars : a.thickness > b.thickness;
    });
    for (const Find& find : finds) {
        if (regions.size() < maxCount) {
            CodeRegion r;
            r.box = find.box;
            r.bars = find.bars;
            if (find.bars) {
                // The dominant gradient direction runs across the bars; turned to the x axis
                // the bars stand upright.
                const cv::Vec3d& t = find.tensor;
                r.angle = 0.5 * std::atan2(2 * t[2], t[0] - t[1]) * 180 / CV_PI;
            }
            regions.push_back(r);
        }
    }
    return regions;
}

} // namespace tsl
