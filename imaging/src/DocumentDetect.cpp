#include "imaging/DocumentDetect.h"

#include "DocumentShape.h"
#include "EdgeMaps.h"
#include "FastMedian.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace tsl {

namespace {

constexpr int kLineThickness = 3;

bool IsThin(float w, float h) {
    // A zero side makes one ratio 0 (thin); two zero sides give NaN twice (not thin).
    const double a = static_cast<double>(w) / h;
    const double b = static_cast<double>(h) / w;
    return a < 0.125 || b < 0.125;
}

void FillContour(cv::Mat& mask, const Contour& contour, int value) {
    if (contour.empty()) {
        return;
    }
    const std::vector<Contour> one{contour};
    cv::drawContours(mask, one, 0, cv::Scalar(value), cv::FILLED, cv::LINE_8);
}

void Line(cv::Mat& mask, cv::Point a, cv::Point b) {
    cv::line(mask, a, b, cv::Scalar(255), kLineThickness, cv::LINE_8);
}

// Edge strength of the reduced image: per channel a median filter, then |d/dx| + |d/dy|.
// Fills a region into the mask without its thin protrusions (desk texture or a neighbouring
// edge that touches the document's border): the filled region is opened with a square of
// kOpenSize. A region that is thin everywhere is filled as it is.
constexpr int kOpenSize = 7;

void FillRegionOpened(cv::Mat& mask, const Contour& contour) {
    const cv::Rect image(0, 0, mask.cols, mask.rows);
    const cv::Rect box = cv::boundingRect(contour);
    const cv::Rect roi = cv::Rect(box.x - kOpenSize, box.y - kOpenSize, box.width + 2 * kOpenSize,
                                  box.height + 2 * kOpenSize) &
                         image;
    if (roi.empty()) {
        return;
    }
    cv::Mat one = cv::Mat::zeros(roi.size(), CV_8U);
    const std::vector<Contour> list{contour};
    cv::drawContours(one, list, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), INT_MAX,
                     cv::Point(-roi.x, -roi.y));
    cv::Mat opened;
    cv::morphologyEx(one, opened, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kOpenSize, kOpenSize)));
    cv::Mat target = mask(roi);
    target |= cv::countNonZero(opened) > 0 ? opened : one;
}

// Share of its rectangle's outline on edges above which a page region is taken as found.
constexpr double kWellOutlined = 0.9;

// True when the document `outer` holds the rectangle `inner`: inner's centre lies in outer and
// outer's rectangle is no smaller.
bool Encloses(const Contour& outer, const cv::RotatedRect& inner) {
    return cv::pointPolygonTest(outer, inner.center, false) >= 0 &&
           cv::minAreaRect(outer).size.area() >= 0.9 * inner.size.area();
}

} // namespace

namespace detail {

void ClassifyContours(const cv::Mat& edgeMask, double share, ContourClasses& classes) {
    std::vector<Contour> contours;
    cv::findContours(edgeMask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    ClassifyContours(edgeMask.size(), contours, share, classes);
}

void ClassifyContours(cv::Size size, const std::vector<Contour>& contours, double share,
                      ContourClasses& classes) {
    classes = {};
    const int R = size.height;
    const int C = size.width;
    const double minArea = R * share * C;

    for (const Contour& c : contours) {
        const cv::Rect b = cv::boundingRect(c);
        const int x2 = b.x + b.width;
        const int y2 = b.y + b.height;
        const bool top = b.y <= 1;
        const bool left = b.x <= 1;
        const bool bottom = y2 >= R - 1;
        const bool right = x2 >= C - 1;
        // A piece touching no border whose box is not above the minimum area cannot be a
        // region (its rotated rectangle is no larger than its box): skip the measuring.
        if (!top && !left && !bottom && !right &&
            static_cast<double>(b.width) * b.height <= minArea) {
            continue;
        }
        const cv::RotatedRect r = cv::minAreaRect(c);
        const float rw = r.size.width;
        const float rh = r.size.height;
        const bool thin = IsThin(rw, rh);

        if (top && bottom && thin) {
            classes.fullHeightLines.push_back(c);
            continue;
        }
        if (left && right && thin) {
            classes.fullWidthLines.push_back(c);
            continue;
        }
        const bool oneCorner =
            (top && left && !right && !bottom) || (top && right && !left && !bottom) ||
            (bottom && right && !top && !left) || (bottom && left && !top && !right);
        if (oneCorner) {
            if (thin) {
                classes.cornerLines.push_back(c);
                continue;
            }
            if (static_cast<long>(b.width) * b.height > (static_cast<long>(R) * C) / 3) {
                classes.cornerRegions.push_back(c);
                continue;
            }
        }
        if (rw * rh > static_cast<float>(minArea)) {
            classes.regions.push_back(c);
        }
    }
}

bool ClassifyEdgeContours(const cv::Mat& image, const DetectionParams& params, double scale,
                          double share, cv::Size& reducedSize, ContourClasses& classes) {
    classes = {};
    EdgeMaps maps;
    if (!ComputeEdgeMaps(image, params, scale, maps)) {
        return false;
    }
    reducedSize = maps.reduced.size();
    ClassifyContours(EdgeMask(maps, params.factor), share, classes);
    return true;
}

cv::Mat BuildRegionMask(const cv::Size& size, const ContourClasses& classes, bool join) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    std::vector<cv::Point> seeds;
    for (const Contour& c : classes.regions) {
        FillRegionOpened(mask, c);
        seeds.push_back(c.front());
    }
    if (JoinFullHeightLines(classes.fullHeightLines, mask) ||
        CloseSingleEdgeLine(classes.fullHeightLines, mask)) {
        for (const Contour& c : classes.fullHeightLines) {
            if (!c.empty()) {
                seeds.push_back(c.front());
            }
        }
    }
    if (JoinFullWidthLines(classes.fullWidthLines, mask) ||
        CloseSingleEdgeLine(classes.fullWidthLines, mask)) {
        for (const Contour& c : classes.fullWidthLines) {
            if (!c.empty()) {
                seeds.push_back(c.front());
            }
        }
    }
    for (const Contour& c : classes.cornerRegions) {
        CloseCornerContour(mask, false, c);
        seeds.push_back(c.front());
    }
    if (join) {
        for (size_t i = 1; i < seeds.size(); ++i) {
            Line(mask, seeds[i - 1], seeds[i]);
        }
    }
    for (const Contour& c : classes.cornerLines) {
        CloseCornerContour(mask, true, c);
    }
    return mask;
}

} // namespace detail

bool JoinFullHeightLines(const std::vector<Contour>& lines, cv::Mat& mask) {
    if (lines.size() < 2 || mask.empty()) {
        return false;
    }
    const int R = mask.rows;
    std::vector<cv::Point> tops, bottoms;
    for (const Contour& line : lines) {
        cv::Point top(0, R - 1), bottom(0, 0);
        for (const cv::Point& p : line) {
            if (p.y < top.y) {
                top = p;
            }
            if (p.y > bottom.y) {
                bottom = p;
            }
        }
        tops.push_back(top);
        bottoms.push_back(bottom);
        FillContour(mask, line, 255);
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        Line(mask, tops[i - 1], tops[i]);
        Line(mask, bottoms[i - 1], bottoms[i]);
    }
    return true;
}

bool JoinFullWidthLines(const std::vector<Contour>& lines, cv::Mat& mask) {
    if (lines.size() < 2 || mask.empty()) {
        return false;
    }
    const int C = mask.cols;
    std::vector<cv::Point> lefts, rights;
    for (const Contour& line : lines) {
        cv::Point left(C - 1, 0), right(0, 0);
        for (const cv::Point& p : line) {
            if (p.x < left.x) {
                left = p;
            }
            if (p.x > right.x) {
                right = p;
            }
        }
        lefts.push_back(left);
        rights.push_back(right);
        FillContour(mask, line, 255);
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        Line(mask, lefts[i - 1], lefts[i]);
        Line(mask, rights[i - 1], rights[i]);
    }
    return true;
}

bool CloseSingleEdgeLine(const std::vector<Contour>& lines, cv::Mat& mask) {
    if (lines.size() != 1 || mask.empty() || lines.front().empty()) {
        return false;
    }
    const Contour& line = lines.front();
    const int R = mask.rows;
    const int C = mask.cols;
    const double margin = std::floor(std::max(R, C) * 0.02);
    const cv::Rect b = cv::boundingRect(line);

    if (b.x <= 2 && b.x + b.width >= C - 2) {
        cv::Point l = line.front(), q = line.front();
        double sumY = 0;
        for (const cv::Point& p : line) {
            if (p.x < l.x) {
                l = p;
            }
            if (p.x > q.x) {
                q = p;
            }
            sumY += p.y;
        }
        const double meanY = sumY / static_cast<double>(line.size());
        if (margin > meanY || meanY > R - margin) {
            return false;
        }
        if (meanY > R / 2) {
            Line(mask, l, {0, 0});
            Line(mask, {0, 0}, {C - 1, 0});
            Line(mask, {C - 1, 0}, q);
        } else {
            Line(mask, l, {0, R - 1});
            Line(mask, {0, R - 1}, {C - 1, R - 1});
            Line(mask, {C - 1, R - 1}, q);
        }
    } else if (b.y <= 2 && b.y + b.height >= R - 2) {
        cv::Point t = line.front(), m = line.front();
        double sumX = 0;
        for (const cv::Point& p : line) {
            if (p.y < t.y) {
                t = p;
            }
            if (p.y > m.y) {
                m = p;
            }
            sumX += p.x;
        }
        const double meanX = sumX / static_cast<double>(line.size());
        if (margin > meanX || meanX > C - margin) {
            return false;
        }
        if (meanX < C / 2) {
            Line(mask, t, {C - 1, 0});
            Line(mask, {C - 1, 0}, {C - 1, R - 1});
            Line(mask, {C - 1, R - 1}, m);
        } else {
            Line(mask, t, {0, 0});
            Line(mask, {0, 0}, {0, R - 1});
            Line(mask, {0, R - 1}, m);
        }
    }
    FillContour(mask, line, 255);
    return true;
}

void CloseCornerContour(cv::Mat& mask, bool erase, const Contour& contour) {
    if (mask.empty() || contour.empty()) {
        return;
    }
    const int R = mask.rows;
    const int C = mask.cols;
    const cv::Rect b = cv::boundingRect(contour);
    const int n = static_cast<int>(contour.size());

    // Index of the first point satisfying `want` that is best by `better` (strict: first wins).
    auto find = [&](auto want, auto better) {
        int best = -1;
        for (int i = 0; i < n; ++i) {
            if (want(contour[i]) && (best < 0 || better(contour[i], contour[best]))) {
                best = i;
            }
        }
        return best;
    };
    auto largerX = [](const cv::Point& a, const cv::Point& b) { return a.x > b.x; };
    auto smallerX = [](const cv::Point& a, const cv::Point& b) { return a.x < b.x; };
    auto largerY = [](const cv::Point& a, const cv::Point& b) { return a.y > b.y; };
    auto smallerY = [](const cv::Point& a, const cv::Point& b) { return a.y < b.y; };

    int i1 = -1, i2 = -1;
    cv::Point corner;
    bool atCorner = true;
    if (b.x < 2 && b.y < 2) {
        i1 = find([](const cv::Point& p) { return p.y < 3; }, largerX);
        i2 = find([](const cv::Point& p) { return p.x < 3; }, largerY);
        corner = {0, 0};
    } else if (b.x + b.width >= C - 2 && b.y < 3) {
        i1 = find([](const cv::Point& p) { return p.y < 3; }, smallerX);
        i2 = find([C](const cv::Point& p) { return p.x >= C - 2; }, largerY);
        corner = {C - 1, 0};
    } else if (b.x + b.width >= C - 2 && b.y + b.height >= R - 2) {
        i1 = find([R](const cv::Point& p) { return p.y >= R - 2; }, smallerX);
        i2 = find([C](const cv::Point& p) { return p.x >= C - 2; }, smallerY);
        corner = {C - 1, R - 1};
    } else if (b.x < 2 && b.y + b.height >= R - 1) {
        i1 = find([R](const cv::Point& p) { return p.y >= R - 3; }, largerX);
        i2 = find([](const cv::Point& p) { return p.x == 1; }, smallerY);
        corner = {0, R - 1};
    } else {
        atCorner = false;
    }

    Contour polygon;
    if (atCorner && i1 >= 0 && i2 >= 0) {
        const int lo = std::min(i1, i2);
        const int hi = std::max(i1, i2);
        polygon.assign(contour.begin() + lo, contour.begin() + hi + 1);
        polygon.push_back(corner);
        polygon.push_back(polygon.front());
    } else {
        polygon = contour;
    }
    const std::vector<Contour> one{polygon};
    if (!erase) {
        cv::drawContours(mask, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    } else {
        cv::drawContours(mask, one, 0, cv::Scalar(0), kLineThickness, cv::LINE_8);
        cv::drawContours(mask, one, 0, cv::Scalar(0), cv::FILLED, cv::LINE_8);
    }
}

namespace {

// Share of the frame below which a page finder region is no document.
constexpr double kSingleShare = 0.035;

// True when `region` lies on strong edges nearly all round: the page finder's answer needs no
// second look.
bool WellOutlined(const cv::RotatedRect& rect, const detail::EdgeMaps& maps,
                  const cv::Mat& edgeMask) {
    cv::Mat colour;
    if (!detail::WorkingColour(maps.reduced, colour)) {
        return true;
    }
    cv::Mat wide;
    cv::dilate(edgeMask, wide, cv::Mat());
    cv::Point2f corners[4];
    rect.points(corners);
    Contour region;
    for (const cv::Point2f& p : corners) {
        region.emplace_back(cvRound(p.x), cvRound(p.y));
    }
    const auto m = detail::MeasureRegion(region, colour, wide);
    return m.support >= kWellOutlined;
}

// Long side of the smallest working picture the page finder takes a second look at.
constexpr int kSecondLookSide = 200;

// Largest square the region is opened with: what sticks out is a line of texture or an edge,
// thinner than this at the working scale.
constexpr int kMaxTrim = 15;

// The smallest rectangle around the region of `mask` (outline points `region`) without what
// sticks out of it (desk texture, a shadow's edge or a neighbour touching the document's
// border): the region opened with a square of a sixth of its short side, at most kMaxTrim. The
// plain rectangle when opening leaves too little (an outline left open fills as a line and goes).
cv::RotatedRect TrimmedRect(const cv::Mat& mask, const Contour& region) {
    const cv::RotatedRect plain = cv::minAreaRect(region);
    const int k = std::clamp(static_cast<int>(std::min(plain.size.width, plain.size.height) / 6),
                             kOpenSize, kMaxTrim) |
                  1;
    const cv::Rect box = cv::boundingRect(region) & cv::Rect(0, 0, mask.cols, mask.rows);
    if (box.width <= k || box.height <= k) {
        return plain;
    }
    const cv::Mat part = mask(box);
    cv::Mat opened;
    cv::morphologyEx(part, opened, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)), cv::Point(-1, -1),
                     1, cv::BORDER_CONSTANT, cv::Scalar(0));
    std::vector<Contour> pieces;
    cv::findContours(opened, pieces, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, box.tl());
    Contour kept;
    for (const Contour& p : pieces) {
        kept.insert(kept.end(), p.begin(), p.end());
    }
    if (kept.size() < 3) {
        return plain;
    }
    // What sticks out is small beside the document: an opening that leaves much less (only the
    // filled photo inside a card whose outline stayed open) is no trimming.
    const cv::RotatedRect trimmed = cv::minAreaRect(kept);
    return trimmed.size.area() >= 0.6 * plain.size.area() ? trimmed : plain;
}

} // namespace

bool FindDocumentRect(const cv::Mat& image, const DetectionParams& params, cv::RotatedRect& rect,
                      Contour& outline) {
    try {
        if (image.empty()) {
            return false;
        }
        const double s = std::max(params.scale, 0.2);
        detail::EdgeMaps maps;
        if (!detail::ComputeEdgeMaps(image, params, s, maps)) {
            return false;
        }
        const cv::Mat edgeMask = detail::EdgeMask(maps, params.factor);
        detail::ContourClasses classes;
        detail::ClassifyContours(edgeMask, kSingleShare, classes);
        cv::Mat mask = detail::BuildRegionMask(maps.reduced.size(), classes, true);
        std::vector<Contour> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        Contour merged;
        for (Contour& c : contours) {
            merged.insert(merged.end(), c.begin(), c.end());
        }
        cv::RotatedRect r;
        if (!merged.empty()) {
            r = TrimmedRect(mask, merged);
        }
        // A card on a pale desk: beside its own print and photo its outline is faint, and the
        // strong edges leave it in pieces that no region holds, or enclose only its photo. When
        // the rectangle found does not lie on edges all round, the faint passes of the
        // several-documents finder look for a document around it, on a working picture large
        // enough for their shape rules (in a few dozen pixels a coin looks like a card).
        const bool seen = std::max(maps.reduced.cols, maps.reduced.rows) >= kSecondLookSide;
        // A speck the strong edges left (where a shadow's edge meets the page's) is no page to
        // hold on to, however well it lies on edges.
        const bool speck =
            !merged.empty() && r.size.area() < kSingleShare * maps.reduced.rows * maps.reduced.cols;
        if (seen && (merged.empty() || speck || !WellOutlined(r, maps, edgeMask))) {
            std::vector<Contour> documents;
            detail::FindDocumentRegions(maps, params, kSingleShare, documents);
            const Contour* best = nullptr;
            double bestArea = 0;
            for (const Contour& d : documents) {
                const double area = cv::minAreaRect(d).size.area();
                if (area > bestArea) {
                    best = &d;
                    bestArea = area;
                }
            }
            if (best && (merged.empty() || speck || Encloses(*best, r))) {
                merged = *best;
                cv::Mat own = cv::Mat::zeros(mask.size(), CV_8U);
                FillContour(own, merged, 255);
                r = TrimmedRect(own, merged);
            }
        }
        if (merged.empty()) {
            return false;
        }
        const int g = detail::ValidGradientSize(params.gradientSize);
        rect.center =
            cv::Point2f(static_cast<float>(r.center.x / s), static_cast<float>(r.center.y / s));
        rect.size = cv::Size2f(static_cast<float>((r.size.width - g) / s),
                               static_cast<float>((r.size.height - g) / s));
        rect.angle = r.angle;
        outline.clear();
        outline.reserve(merged.size());
        for (const cv::Point& p : merged) {
            outline.emplace_back(static_cast<int>(p.x / s), static_cast<int>(p.y / s));
        }
        return true;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

cv::Mat ExtractRotatedRect(const cv::RotatedRect& r, const cv::Mat& image) {
    if (image.empty()) {
        return {};
    }
    try {
        const double a = std::fabs(r.angle);
        double theta;
        int rows, cols;
        float hr, hc;
        if (a > 45) {
            theta = r.angle > 45 ? r.angle - 90.0 : r.angle + 90.0;
            rows = static_cast<int>(r.size.width);
            cols = static_cast<int>(r.size.height);
            hr = r.size.width / 2;
            hc = r.size.height / 2;
        } else {
            theta = r.angle;
            rows = static_cast<int>(r.size.height);
            cols = static_cast<int>(r.size.width);
            hr = static_cast<float>(rows / 2);
            hc = static_cast<float>(cols / 2);
        }
        if (rows <= 0 || cols <= 0 || !std::isfinite(r.center.x) || !std::isfinite(r.center.y)) {
            return {};
        }
        const double rad = theta * 3.14159 / 180.0;
        const float c = static_cast<float>(std::cos(rad));
        const float s = static_cast<float>(std::sin(rad));
        const float cx = r.center.x;
        const float cy = r.center.y;
        // Output (j, i) samples source (c*dx - s*dy + cx, s*dx + c*dy + cy), dx = j - hc,
        // dy = i - hr.
        cv::Matx23d m(c, -s, cx - c * hc + s * hr, s, c, cy - s * hc - c * hr);
        cv::Mat out;
        cv::warpAffine(image, out, m, cv::Size(cols, rows), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
        // Whiten what falls outside the source.
        const float maxX = static_cast<float>(image.cols - 1);
        const float maxY = static_cast<float>(image.rows - 1);
        const size_t pixelBytes = out.elemSize();
        for (int i = 0; i < rows; ++i) {
            const float dy = static_cast<float>(i) - hr;
            uchar* row = out.ptr<uchar>(i);
            for (int j = 0; j < cols; ++j) {
                const float dx = static_cast<float>(j) - hc;
                const float sx = c * dx - s * dy + cx;
                const float sy = s * dx + c * dy + cy;
                if (sx < 0 || sx > maxX || sy < 0 || sy > maxY) {
                    std::fill_n(row + j * pixelBytes, pixelBytes, uchar(255));
                }
            }
        }
        return out;
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

cv::Mat DeskewAndCrop(const cv::Mat& image, const DetectionParams& params, int trim) {
    cv::RotatedRect rect;
    Contour outline;
    if (!FindDocumentRect(image, params, rect, outline)) {
        return {};
    }
    if (trim < 0) {
        rect.size.width += -2.0f * trim;
        rect.size.height += -2.0f * trim;
    }
    cv::Mat q = ExtractRotatedRect(rect, image);
    if (q.empty()) {
        return {};
    }
    const double share =
        static_cast<double>(rect.size.width) * rect.size.height / image.cols / image.rows;
    if (trim < 0 || share < 0.08 || q.cols <= 2 * trim || q.rows <= 2 * trim) {
        return q;
    }
    return q(cv::Rect(trim, trim, q.cols - 2 * trim, q.rows - 2 * trim)).clone();
}

std::vector<cv::Point2f> RectCorners(const cv::RotatedRect& rect) {
    cv::Point2f p[4];
    rect.points(p);
    // Start from the corner nearest the image's top-left, keep the clockwise order.
    int first = 0;
    for (int i = 1; i < 4; ++i) {
        if (p[i].x + p[i].y < p[first].x + p[first].y) {
            first = i;
        }
    }
    std::vector<cv::Point2f> out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(p[(first + i) % 4]);
    }
    return out;
}

} // namespace tsl
