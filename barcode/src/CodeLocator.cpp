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

namespace {

// A finder pattern of a QR code: seen across rows, confirmed along a column.
struct Finder {
    cv::Point2f centre;
    float module = 0; // pixels a module
    int hits = 0;     // rows that crossed it
};

// The smallest and largest module sought, in frame pixels; larger ones are found on the
// reduced pictures.
constexpr float kFinderMinModule = 1.2f;
constexpr float kFinderMaxModule = 3.5f;

// Runs dark, light, dark, light, dark in the ratio 1:1:3:1:1, each within 0.6 of a module (a
// camera's blur makes the runs of small modules uneven); `module` receives the module size.
bool FinderRatio(const int run[5], float& module) {
    const int total = run[0] + run[1] + run[2] + run[3] + run[4];
    module = static_cast<float>(total) / 7.0f;
    if (module < kFinderMinModule || module > kFinderMaxModule) {
        return false;
    }
    const float slack = 0.6f * module;
    for (const int k : {0, 1, 3, 4}) {
        if (std::abs(static_cast<float>(run[k]) - module) >= slack) {
            return false;
        }
    }
    return std::abs(static_cast<float>(run[2]) - 3 * module) < 3 * slack;
}

// The column through (x, y), a pixel of a centre run, read up and down with the threshold
// `level`: true when it shows the same pattern; `cy` receives the centre, `module` the module.
bool FinderAlongColumn(const cv::Mat& grey, int x, int y, int level, float& cy, float& module) {
    const int maxRun = static_cast<int>(2 * kFinderMaxModule);
    const auto dark = [&](int row) { return grey.ptr<uchar>(row)[x] < level; };
    int run[5] = {0, 0, 0, 0, 0};
    // Each run is followed until its colour changes or it is too long for a finder.
    const auto follow = [&](int& row, int step, bool wantDark, int& length, int limit) {
        while (row >= 0 && row < grey.rows && dark(row) == wantDark && length <= limit) {
            ++length;
            row += step;
        }
    };
    int row = y;
    follow(row, -1, true, run[2], 3 * maxRun);
    follow(row, -1, false, run[1], maxRun);
    follow(row, -1, true, run[0], maxRun);
    row = y + 1;
    follow(row, 1, true, run[2], 3 * maxRun);
    const int centreEnd = row;
    follow(row, 1, false, run[3], maxRun);
    follow(row, 1, true, run[4], maxRun);
    if (run[0] == 0 || run[4] == 0 || !FinderRatio(run, module)) {
        return false;
    }
    cy = static_cast<float>(centreEnd) - 0.5f * static_cast<float>(run[2] + 1);
    return true;
}

// Finder patterns of the frame: every third row (the centre of the smallest pattern sought is
// more than three rows high), each pixel compared with the mean of a window along its row with
// a margin (noise on plain paper then makes no runs); runs in the ratio 1:1:3:1:1 whose light
// runs are clearly lighter than the centre, confirmed along the column through the centre with
// a module of about the same size. The crossings of one pattern are joined.
std::vector<Finder> FindFinderPatterns(const cv::Mat& grey) {
    constexpr int kRowStep = 3;
    constexpr int kWindow = 41;
    constexpr int kMargin = 6;       // grey levels about the mean that change no run
    constexpr int kMinContrast = 24; // grey levels between the light runs and the centre
    constexpr size_t kMaxFinders = 300;
    constexpr int kHalf = kWindow / 2;
    std::vector<Finder> finders;
    // A row with its ends repeated half a window outwards, and each pixel's side of the mean.
    std::vector<uchar> padded(static_cast<size_t>(grey.cols) + 2 * kHalf);
    std::vector<uchar> darker(static_cast<size_t>(grey.cols)), lighter(darker.size());
    for (int y = 0; y < grey.rows && finders.size() < kMaxFinders; y += kRowStep) {
        const uchar* p = grey.ptr<uchar>(y);
        std::fill_n(padded.begin(), kHalf, p[0]);
        std::copy_n(p, grey.cols, padded.begin() + kHalf);
        std::fill_n(padded.begin() + kHalf + grey.cols, kHalf, p[grey.cols - 1]);
        const uchar* q = padded.data();
        int sum = 0;
        for (int k = 0; k < kWindow - 1; ++k) {
            sum += q[k];
        }
        uchar* dark = darker.data();
        uchar* light = lighter.data();
        for (int x = 0; x < grey.cols; ++x) {
            sum += q[x + kWindow - 1];
            const int v = p[x] * kWindow;
            dark[x] = v < sum - kMargin * kWindow;
            light[x] = v > sum + kMargin * kWindow;
            sum -= q[x];
        }
        // The mean of the window about x: the threshold along its column.
        const auto meanAt = [&](int x) {
            int s = 0;
            for (int k = x; k < x + kWindow; ++k) {
                s += q[k];
            }
            return s / kWindow;
        };
        // The bounds of the last five runs: run k spans [bounds[k], bounds[k + 1]).
        int bounds[6] = {0, 0, 0, 0, 0, 0};
        int runs = 0;
        bool colour = dark[0] != 0;
        for (int x = 1; x <= grey.cols; ++x) {
            if (x < grey.cols && (colour ? light[x] == 0 : dark[x] == 0)) {
                continue;
            }
            std::copy(bounds + 1, bounds + 6, bounds);
            bounds[5] = x;
            ++runs;
            const bool endedDark = colour;
            colour = !colour;
            if (!endedDark || runs < 5) {
                continue;
            }
            int run[5];
            for (int k = 0; k < 5; ++k) {
                run[k] = bounds[k + 1] - bounds[k];
            }
            float across = 0;
            if (!FinderRatio(run, across)) {
                continue;
            }
            const auto total = [&](int from, int to) {
                int t = 0;
                for (int k = from; k < to; ++k) {
                    t += p[k];
                }
                return t;
            };
            const int centre = total(bounds[2], bounds[3]);
            const int gaps = total(bounds[1], bounds[2]) + total(bounds[3], bounds[4]);
            if (gaps * run[2] - centre * (run[1] + run[3]) <
                kMinContrast * run[2] * (run[1] + run[3])) {
                continue;
            }
            const int cx = (bounds[2] + bounds[3]) / 2;
            float cy = 0, along = 0;
            if (!FinderAlongColumn(grey, cx, y, meanAt(cx), cy, along) ||
                std::max(across, along) > 1.7f * std::min(across, along)) {
                continue;
            }
            const cv::Point2f at(0.5f * static_cast<float>(bounds[2] + bounds[3] - 1), cy);
            const float module = 0.5f * (across + along);
            const auto same = std::find_if(finders.begin(), finders.end(), [&](const Finder& f) {
                return cv::norm(f.centre - at) < 2.5 * std::max(f.module, module);
            });
            if (same == finders.end()) {
                finders.push_back({at, module, 1});
            } else {
                const float n = static_cast<float>(same->hits);
                same->centre = (same->centre * n + at) * (1.0f / (n + 1));
                same->module = (same->module * n + module) / (n + 1);
                ++same->hits;
            }
        }
    }
    return finders;
}

} // namespace

std::vector<cv::Rect> LocateSmallQrCodes(const cv::Mat& grey, size_t maxCount) {
    std::vector<cv::Rect> places;
    if (grey.empty() || grey.type() != CV_8UC1 || grey.rows < 32 || grey.cols < 32) {
        return places;
    }
    std::vector<Finder> finders = FindFinderPatterns(grey);
    // The surest patterns only: a page of print may show many chance ones.
    std::stable_sort(finders.begin(), finders.end(),
                     [](const Finder& a, const Finder& b) { return a.hits > b.hits; });
    if (finders.size() > 40) {
        finders.resize(40);
    }
    // Three patterns of about one module size at the corners of a square (a right angle at
    // one of them, two sides of about one length, turned and slightly tilted), 12 to 62
    // modules apart (versions 1 to 13, with some slack).
    struct Triple {
        int corner, a, b;
        int hits;
    };
    std::vector<Triple> triples;
    const int n = static_cast<int>(finders.size());
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            for (int k = j + 1; k < n; ++k) {
                const Finder* f[3] = {&finders[i], &finders[j], &finders[k]};
                const float lo = std::min({f[0]->module, f[1]->module, f[2]->module});
                const float hi = std::max({f[0]->module, f[1]->module, f[2]->module});
                if (hi > 1.5f * lo) {
                    continue;
                }
                // The corner is opposite the longest side.
                const double d01 = cv::norm(f[0]->centre - f[1]->centre);
                const double d02 = cv::norm(f[0]->centre - f[2]->centre);
                const double d12 = cv::norm(f[1]->centre - f[2]->centre);
                int corner = 0;
                double side1 = d01, side2 = d02, longest = d12;
                if (d02 > longest && d02 >= d01) {
                    corner = 1;
                    side1 = d01, side2 = d12, longest = d02;
                } else if (d01 > longest) {
                    corner = 2;
                    side1 = d02, side2 = d12, longest = d01;
                }
                const double module = (f[0]->module + f[1]->module + f[2]->module) / 3;
                const double span = 0.5 * (side1 + side2) / module;
                if (std::abs(side1 - side2) > 0.15 * std::max(side1, side2) ||
                    std::abs(longest / std::hypot(side1, side2) - 1) > 0.1 || span < 12 ||
                    span > 62) {
                    continue;
                }
                const int ids[3] = {i, j, k};
                triples.push_back({ids[corner], ids[(corner + 1) % 3], ids[(corner + 2) % 3],
                                   f[0]->hits + f[1]->hits + f[2]->hits});
            }
        }
    }
    std::stable_sort(triples.begin(), triples.end(),
                     [](const Triple& a, const Triple& b) { return a.hits > b.hits; });
    std::vector<int> used;
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    for (const Triple& t : triples) {
        if (places.size() >= maxCount) {
            break;
        }
        if (std::any_of(used.begin(), used.end(),
                        [&](int u) { return u == t.corner || u == t.a || u == t.b; })) {
            continue;
        }
        used.insert(used.end(), {t.corner, t.a, t.b});
        const cv::Point2f c = finders[t.corner].centre;
        const cv::Point2f a = finders[t.a].centre;
        const cv::Point2f b = finders[t.b].centre;
        const std::vector<cv::Point2f> corners = {c, a, b, a + b - c};
        const float module =
            (finders[t.corner].module + finders[t.a].module + finders[t.b].module) / 3;
        // From a pattern's centre to the symbol's edge 3.5 modules (5 when turned by 45
        // degrees), then the quiet zone of 4.
        const int margin = cvCeil(9 * module);
        const cv::Rect inner = cv::boundingRect(corners);
        places.push_back(cv::Rect(inner.x - margin, inner.y - margin, inner.width + 2 * margin,
                                  inner.height + 2 * margin) &
                         whole);
    }
    // Two patterns of a symbol of small modules whose third was not seen (its light ring
    // blurred shut): the place holds the symbol on either side of them, a side or a diagonal
    // apart (versions 1 to 7).
    struct Pair {
        int a, b;
        int hits;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const Finder& f = finders[i];
            const Finder& g = finders[j];
            const double module = 0.5 * (f.module + g.module);
            const double span = cv::norm(f.centre - g.centre) / module;
            if (std::max(f.module, g.module) <= 1.5f * std::min(f.module, g.module) &&
                module < 2.5 && span >= 12 && span <= 48) {
                pairs.push_back({i, j, f.hits + g.hits});
            }
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.hits > b.hits; });
    for (const Pair& pair : pairs) {
        if (places.size() >= maxCount) {
            break;
        }
        if (std::any_of(used.begin(), used.end(),
                        [&](int u) { return u == pair.a || u == pair.b; })) {
            continue;
        }
        used.insert(used.end(), {pair.a, pair.b});
        const Finder& f = finders[pair.a];
        const Finder& g = finders[pair.b];
        const cv::Point2f middle = 0.5f * (f.centre + g.centre);
        const int half = cvCeil(cv::norm(f.centre - g.centre) + 9 * 0.5 * (f.module + g.module));
        places.push_back(
            cv::Rect(cvFloor(middle.x) - half, cvFloor(middle.y) - half, 2 * half, 2 * half) &
            whole);
    }
    return places;
}

} // namespace tsl
