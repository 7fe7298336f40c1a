#include "DocumentShape.h"

#include "FastMedian.h"
#include "imaging/ImageBuffer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsl::detail {

namespace {

// Largest aspect of a card (an ID card is 1.59, a business card up to 2).
constexpr double kMaxCardAspect = 2.5;

// Judged on the pixel the point rounds to, which is the one read afterwards.
bool Inside(const cv::Mat& m, cv::Point2f p, int margin) {
    const int x = cvRound(p.x), y = cvRound(p.y);
    return x >= margin && y >= margin && x < m.cols - margin && y < m.rows - margin;
}

double Median(std::vector<double>& values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

std::vector<RectSide> OutwardSides(const cv::RotatedRect& r) {
    cv::Point2f corners[4];
    r.points(corners);
    std::vector<RectSide> sides;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f a = corners[k];
        const cv::Point2f b = corners[(k + 1) % 4];
        const double length = cv::norm(b - a);
        if (length < 2) {
            continue;
        }
        const cv::Point2f d = (b - a) * static_cast<float>(1.0 / length);
        cv::Point2f n(-d.y, d.x);
        if (n.dot(r.center - a) > 0) {
            n = -n;
        }
        sides.push_back({a, d, n, length});
    }
    return sides;
}

RegionMeasures MeasureRegion(const Contour& region, const cv::Mat& colour, const cv::Mat& edges) {
    RegionMeasures m;
    if (region.size() < 3) {
        return m;
    }
    const cv::RotatedRect r = cv::minAreaRect(region);
    const double w = r.size.width;
    const double h = r.size.height;
    if (!(std::min(w, h) > 0)) {
        m.aspect = std::numeric_limits<double>::infinity();
        return m;
    }
    m.aspect = std::max(w, h) / std::min(w, h);
    m.area = w * h;
    Contour hull;
    cv::convexHull(region, hull);
    m.fill = std::fabs(cv::contourArea(hull)) / (w * h);

    int samples = 0;
    int supported = 0;
    std::vector<double> sides, pairedSides;
    for (const RectSide& side : OutwardSides(r)) {
        const cv::Point2f a = side.a;
        const cv::Point2f d = side.d;
        const cv::Point2f n = side.n;
        const double length = side.length;
        cv::Vec3d sumIn(0, 0, 0), sumOut(0, 0, 0), sqOut(0, 0, 0);
        cv::Vec3d sumPaired(0, 0, 0), sqPaired(0, 0, 0);
        int countIn = 0, countOut = 0, countPaired = 0;
        for (double t = 0; t <= length; t += 1.0) {
            const cv::Point2f p = a + d * static_cast<float>(t);
            if (!Inside(edges, p, 2)) {
                // Along the picture's own border the region was completed: count it as edge.
                if (Inside(edges, p, -1)) {
                    ++samples;
                    ++supported;
                }
                continue;
            }
            ++samples;
            // The rectangle rests on the outermost edge pixels: look a little inward too.
            bool onEdge = false;
            for (int o = -3; o <= 1 && !onEdge; ++o) {
                const cv::Point2f q = p + n * static_cast<float>(o);
                onEdge = Inside(edges, q, 0) && edges.at<uchar>(cvRound(q.y), cvRound(q.x)) != 0;
            }
            supported += onEdge;
            cv::Vec3d pointIn(0, 0, 0), pointOut(0, 0, 0);
            int nIn = 0, nOut = 0;
            for (int depth = 3; depth <= 5; ++depth) {
                const cv::Point2f in = p - n * static_cast<float>(depth);
                const cv::Point2f out = p + n * static_cast<float>(depth);
                if (Inside(colour, in, 0)) {
                    const cv::Vec3b v = colour.at<cv::Vec3b>(cvRound(in.y), cvRound(in.x));
                    pointIn += cv::Vec3d(v[0], v[1], v[2]);
                    ++nIn;
                }
                if (Inside(colour, out, 0)) {
                    const cv::Vec3b v = colour.at<cv::Vec3b>(cvRound(out.y), cvRound(out.x));
                    const cv::Vec3d dv(v[0], v[1], v[2]);
                    pointOut += dv;
                    sqOut += dv.mul(dv);
                    ++nOut;
                }
            }
            sumIn += pointIn;
            countIn += nIn;
            sumOut += pointOut;
            countOut += nOut;
            if (nIn > 0 && nOut > 0) {
                const cv::Vec3d d = pointIn / nIn - pointOut / nOut;
                sumPaired += d;
                sqPaired += d.mul(d);
                ++countPaired;
            }
        }
        if (countIn >= 6 && countOut >= 6) {
            // The channel that tells the two sides apart best, against the desk's own variation.
            double best = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const double meanIn = sumIn[ch] / countIn;
                const double meanOut = sumOut[ch] / countOut;
                const double sdOut =
                    std::sqrt(std::max(0.0, sqOut[ch] / countOut - meanOut * meanOut));
                best = std::max(best, std::fabs(meanIn - meanOut) / (sdOut + 2.0));
            }
            sides.push_back(best);
        }
        if (countPaired >= 2) {
            // Each point against the desk just outside it: light changing along the side (a
            // shadow's penumbra crossing it) changes both alike.
            double best = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const double mean = sumPaired[ch] / countPaired;
                const double sd =
                    std::sqrt(std::max(0.0, sqPaired[ch] / countPaired - mean * mean));
                best = std::max(best, std::fabs(mean) / (sd + 2.0));
            }
            pairedSides.push_back(best);
        }
    }
    m.support = samples > 0 ? static_cast<double>(supported) / samples : 0;
    // Every side along the picture's border leaves nothing to compare: -1.
    m.contrast = Median(sides);
    m.pairedContrast = Median(pairedSides);
    return m;
}

bool IsDocumentShape(const RegionMeasures& m, Evidence evidence, double minArea) {
    const bool faint = evidence != Evidence::Strong;
    const bool veryFaint = evidence == Evidence::VeryFaint;
    if (!(m.area > minArea)) {
        return false;
    }
    if (!(m.aspect <= (faint ? 4.0 : kMaxDocumentAspect))) {
        return false;
    }
    // A card-shaped region whose sides lie on edges nearly all round and differ clearly from
    // the desk is a card, even where a shadow hid part of its outline and left its region
    // short of a full rectangle. An outline that is all there but broken into pieces leaves
    // a region of one piece only (two sides and their corner: half the rectangle).
    if (faint && m.aspect <= kMaxCardAspect && m.support >= 0.85 &&
        m.fill >= (m.support >= 0.95 ? 0.5 : 0.65) && m.contrast >= 0.8) {
        return true;
    }
    // A border seen on two sides only gives a triangle-like region; its rectangle is still
    // the document when the other two sides show edges too.
    const bool outlined = m.support >= 0.9;
    if (m.fill < (veryFaint ? 0.93 : outlined ? 0.7 : faint ? 0.9 : 0.85)) {
        return false;
    }
    if (m.support < (veryFaint ? 0.9 : faint ? 0.78 : 0.5)) {
        return false;
    }
    if (faint) {
        // Faint edges all along the picture's border are light falling off, not a document.
        return m.contrast >= (veryFaint ? 1.0 : 0.6);
    }
    return m.contrast < 0 || m.contrast >= 0.8;
}

namespace {

// Adds the pixels of a mask row that are on to the counts of a band.
__attribute__((TSL_ROW_CLONES)) void CountRow(int w, const uchar* __restrict row,
                                              ushort* __restrict band) {
    for (int x = 0; x < w; ++x) {
        band[x] = static_cast<ushort>(band[x] + (row[x] != 0 ? 1 : 0));
    }
}

// diff := the larger of diff and the difference across two pixels of row `s`, for the columns
// 1 ... w - 2.
__attribute__((TSL_ROW_CLONES)) void KeepLargestAcross(int w, const uchar* __restrict s,
                                                       uchar* __restrict diff) {
    for (int x = 1; x < w - 1; ++x) {
        const uchar across = static_cast<uchar>(std::abs(s[x + 1] - s[x - 1]));
        diff[x] = std::max(diff[x], across);
    }
}

// A straight line down an upright picture: column `x` at the middle row `mid`, shifting by
// `shift` columns from the first row `y0` to the last `y1`.
struct SeamLine {
    int x;
    int shift;
    double mid;
    int y0, y1;
    int At(int y, int w) const {
        return std::clamp(x + cvRound(shift * (y - mid) / (y1 - y0)), 0, w - 1);
    }
};

// True when the documents on both sides of `line` begin at row `t`, seen from the end the
// rows `toward` lead to (-1: the top, +1: the bottom): the colour beyond t differs from the
// colour within on each side. Beside the end of a printed rule the paper goes on.
bool DocumentsEndAt(const std::vector<cv::Mat>& planes, const SeamLine& line, int t, int toward,
                    int rows, int threshold) {
    const int w = planes.front().cols;
    const int h = planes.front().rows;
    for (const int side : {-5, 5}) {
        bool differs = false;
        for (const cv::Mat& plane : planes) {
            double beyond = 0, within = 0;
            int nb = 0, nw = 0;
            for (int k = 1; k <= rows; ++k) {
                const int yb = t + toward * k;
                const int yw = t - toward * k;
                if (yb >= 0 && yb < h) {
                    beyond += plane.at<uchar>(yb, std::clamp(line.At(yb, w) + side, 0, w - 1));
                    ++nb;
                }
                if (yw >= 0 && yw < h) {
                    within += plane.at<uchar>(yw, std::clamp(line.At(yw, w) + side, 0, w - 1));
                    ++nw;
                }
            }
            differs =
                differs || (nb > 0 && nw > 0 && std::fabs(beyond / nb - within / nw) > threshold);
        }
        if (!differs) {
            return false;
        }
    }
    return true;
}

// True when `line` reaches the end of the documents at the top (toward -1) or bottom (+1) of
// the picture: it is on in most of the `rows` rows next to the end, or it begins a little
// further in where the documents themselves begin. The rectangle around joined documents,
// measured on the reduced picture, may leave a sliver of desk at its ends.
bool ReachesEnd(const std::vector<cv::Mat>& planes, const cv::Mat& strong, const SeamLine& line,
                int toward, int rows, int threshold) {
    const int w = strong.cols;
    const int end = toward < 0 ? line.y0 : line.y1 - 1;
    for (int inset = 0; inset <= rows; ++inset) {
        const int t = end - toward * inset;
        int on = 0;
        for (int k = 0; k < rows; ++k) {
            const int y = t - toward * k;
            on += strong.at<uchar>(y, line.At(y, w)) != 0;
        }
        if (on >= rows * 7 / 10) {
            return inset == 0 || DocumentsEndAt(planes, line, t, toward, rows, threshold);
        }
    }
    return false;
}

// The best line of `mask` (CV_8U, 0 or 255) from the picture's first rows y0 to its last y1
// that is on in a share of at least `strength` of the rows and reaches both ends; updates
// `strength` and returns its column at the middle row, or -1.
int BestSeamLine(const std::vector<cv::Mat>& planes, const cv::Mat& mask, int y0, int y1,
                 int endRows, int threshold, double& strength) {
    const int w = mask.cols;
    const int h = mask.rows;
    // The rectangle of joined documents is measured on the reduced picture: its sides may
    // stray a degree or two from the documents' own, so the seam may run slightly aslant.
    // Rows are counted in bands of `endRows`, and a seam is sought along lines whose column
    // shifts by up to 4 % of the height from end to end.
    const int bands = (y1 - y0 + endRows - 1) / endRows;
    cv::Mat counts = cv::Mat::zeros(bands, w, CV_16U);
    for (int y = y0; y < y1; ++y) {
        CountRow(w, mask.ptr<uchar>(y), counts.ptr<ushort>((y - y0) / endRows));
    }
    const int maxShift = std::max(2, h * 4 / 100);
    // No line through a column does better than the widest counts of each band around it.
    cv::Mat widest;
    cv::dilate(counts, widest,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(maxShift + 3, 1)));
    std::vector<int> bound(static_cast<size_t>(w), 0);
    for (int b = 0; b < bands; ++b) {
        const ushort* c = widest.ptr<ushort>(b);
        for (int x = 0; x < w; ++x) {
            bound[static_cast<size_t>(x)] += c[x];
        }
    }
    std::vector<int> shifts = {0};
    for (int d = 2; d <= maxShift; d += 2) {
        shifts.push_back(d);
        shifts.push_back(-d);
    }
    const double mid = (y0 + y1) / 2.0;
    const double need = std::max(0.85, strength) * (y1 - y0);
    std::vector<int> offset(static_cast<size_t>(bands));
    int best = -1;
    for (int x = w * 18 / 100; x < w - w * 18 / 100; ++x) {
        if (bound[static_cast<size_t>(x)] < need) {
            continue;
        }
        // The straight line is tried first and kept over a slanted one as strong.
        for (const int shift : shifts) {
            int all = 0;
            for (int b = 0; b < bands; ++b) {
                const int xb = x + cvRound(shift * (y0 + (b + 0.5) * endRows - mid) / (y1 - y0));
                all += counts.at<ushort>(b, std::clamp(xb, 0, w - 1));
            }
            const double share = static_cast<double>(all) / (y1 - y0);
            // A seam runs from border to border; a photo's side or a printed rule stops short.
            if (share < 0.85 || share <= strength) {
                continue;
            }
            const SeamLine line{x, shift, mid, y0, y1};
            if (ReachesEnd(planes, mask, line, -1, endRows, threshold) &&
                ReachesEnd(planes, mask, line, 1, endRows, threshold)) {
                strength = share;
                best = x;
            }
        }
    }
    return best;
}

// Column of the strongest seam of `sides` (an upright picture of the candidate, one plane per
// channel): a straight edge crossing it from top to bottom, or -1. `fine`: also seams of a
// small, even step.
int FindSeam(const std::vector<cv::Mat>& planes, bool fine, double& strength) {
    const int w = planes.front().cols;
    const int h = planes.front().rows;
    strength = 0;
    if (w < 24 || h < 12) {
        return -1;
    }
    // Largest channel difference across two pixels, after smoothing along the seam. Beside it,
    // per channel, a sharp step (as StepsOnRamps measures it, nothing on a shadow's ramp) of
    // either sign: documents of nearly the same colour differ by a small but even step all
    // along their seam.
    cv::Mat diff = cv::Mat::zeros(h, w, CV_8U);
    std::vector<cv::Mat> smoothed;
    for (const cv::Mat& plane : planes) {
        cv::Mat s;
        MeanOfFiveRows(plane, s);
        for (int y = 0; y < h; ++y) {
            KeepLargestAcross(w, s.ptr<uchar>(y), diff.ptr<uchar>(y));
        }
        smoothed.push_back(s);
    }
    // Threshold above the picture's own fine variation.
    int histogram[256] = {};
    for (int y = 0; y < h; ++y) {
        const uchar* o = diff.ptr<uchar>(y);
        for (int x = 0; x < w; ++x) {
            ++histogram[o[x]];
        }
    }
    int median = 0;
    for (int acc = 0; median < 255 && (acc += histogram[median]) < w * h / 2;) {
        ++median;
    }
    const int threshold = std::max(8, 4 * median);
    const cv::Mat widen = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 1));
    std::vector<cv::Mat> masks;
    masks.push_back(diff > threshold);
    const int stepThreshold = std::max(8, 3 * median);
    for (const cv::Mat& s : smoothed) {
        if (!fine) {
            break;
        }
        cv::Mat rising = cv::Mat::zeros(h, w, CV_8U);
        cv::Mat falling = cv::Mat::zeros(h, w, CV_8U);
        if (w > 6) {
            // For the columns x = 3 ... w - 4: narrow = s(x + 1) - s(x - 1), wide = s(x + 3) -
            // s(x - 3), excess = 3 narrow - wide.
            cv::Mat narrow, wide, excess, sign, big;
            cv::subtract(s.colRange(4, w - 2), s.colRange(2, w - 4), narrow, cv::noArray(), CV_16S);
            cv::subtract(s.colRange(6, w), s.colRange(0, w - 6), wide, cv::noArray(), CV_16S);
            cv::addWeighted(narrow, 3, wide, -1, 0, excess, CV_16S);
            cv::compare(narrow, cv::Scalar(0), sign, cv::CMP_GT);
            cv::compare(excess, cv::Scalar(stepThreshold), big, cv::CMP_GT);
            cv::Mat up = rising.colRange(3, w - 3);
            cv::bitwise_and(sign, big, up);
            cv::compare(narrow, cv::Scalar(0), sign, cv::CMP_LT);
            cv::compare(excess, cv::Scalar(-stepThreshold), big, cv::CMP_LT);
            cv::Mat down = falling.colRange(3, w - 3);
            cv::bitwise_and(sign, big, down);
        }
        masks.push_back(rising);
        masks.push_back(falling);
    }
    const int y0 = h * 2 / 100;
    const int y1 = h - y0;
    // A seam reaches the very ends; a printed rule stops at the page's margin.
    const int endRows = std::max(2, h * 5 / 100);
    int best = -1;
    for (cv::Mat& mask : masks) {
        cv::dilate(mask, mask, widen);
        const int x = BestSeamLine(planes, mask, y0, y1, endRows, threshold, strength);
        if (x >= 0) {
            best = x;
        }
    }
    return best;
}

bool PieceIsDocument(double w, double h, double minArea) {
    const double lo = std::min(w, h);
    const double hi = std::max(w, h);
    return lo > 0 && hi / lo <= kMaxDocumentAspect && w * h >= minArea;
}

void Split(const cv::Mat& frame, const cv::RotatedRect& rect, double minArea, int depth,
           std::vector<cv::RotatedRect>& out) {
    const double W = rect.size.width;
    const double H = rect.size.height;
    const double k = std::min(1.0, 300.0 / std::max(W, H));
    const int w = static_cast<int>(W * k);
    const int h = static_cast<int>(H * k);
    if (depth > 3 || w < 24 || h < 24) {
        out.push_back(rect);
        return;
    }
    const double a = rect.angle * CV_PI / 180.0;
    const double c = std::cos(a) / k;
    const double s = std::sin(a) / k;
    // Upright picture: output (u, v) samples the frame at centre + rotation x (u - w/2, v - h/2)/k.
    const cv::Matx23d m(c, -s, rect.center.x - c * w / 2 + s * h / 2, s, c,
                        rect.center.y - s * w / 2 - c * h / 2);
    cv::Mat upright;
    cv::warpAffine(frame, upright, m, cv::Size(w, h), cv::INTER_AREA | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    std::vector<cv::Mat> planes, turned;
    cv::split(upright, planes);
    for (const cv::Mat& p : planes) {
        turned.push_back(p.t());
    }
    // A document's own print may hold an even step from border to border (a coloured band):
    // small steps are sought only where the rectangle has no single card's or page's shape,
    // two or three cards side by side or two one above the other.
    const double aspect = std::max(W, H) / std::min(W, H);
    const bool fine = aspect < 1.35 || aspect > 2.3;
    double across = 0, along = 0;
    // Such seams cross the long side (cards side by side, or one above the other).
    const int x = FindSeam(planes, fine && W >= H, across);
    const int y = FindSeam(turned, fine && H > W, along);
    const cv::Point2f ex(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    const cv::Point2f ey(-ex.y, ex.x);
    if (x > 0 && across >= along) {
        const double w1 = x / k;
        const double w2 = W - w1;
        if (PieceIsDocument(w1, H, minArea) && PieceIsDocument(w2, H, minArea)) {
            const cv::Point2f c1 = rect.center + ex * static_cast<float>((w1 - W) / 2);
            const cv::Point2f c2 = rect.center + ex * static_cast<float>((W - w2) / 2);
            Split(frame, cv::RotatedRect(c1, cv::Size2f(w1, H), rect.angle), minArea, depth + 1,
                  out);
            Split(frame, cv::RotatedRect(c2, cv::Size2f(w2, H), rect.angle), minArea, depth + 1,
                  out);
            return;
        }
    }
    if (y > 0) {
        const double h1 = y / k;
        const double h2 = H - h1;
        if (PieceIsDocument(W, h1, minArea) && PieceIsDocument(W, h2, minArea)) {
            const cv::Point2f c1 = rect.center + ey * static_cast<float>((h1 - H) / 2);
            const cv::Point2f c2 = rect.center + ey * static_cast<float>((H - h2) / 2);
            Split(frame, cv::RotatedRect(c1, cv::Size2f(W, h1), rect.angle), minArea, depth + 1,
                  out);
            Split(frame, cv::RotatedRect(c2, cv::Size2f(W, h2), rect.angle), minArea, depth + 1,
                  out);
            return;
        }
    }
    out.push_back(rect);
}

} // namespace

std::vector<cv::RotatedRect> SplitTouching(const cv::Mat& frame, const cv::RotatedRect& rect,
                                           double minArea) {
    std::vector<cv::RotatedRect> out;
    if (frame.empty() || !(rect.size.width > 0) || !(rect.size.height > 0)) {
        out.push_back(rect);
        return out;
    }
    Split(frame, rect, minArea, 0, out);
    return out;
}

MaskOutlines TraceOutlines(const cv::Mat& edgeMask) {
    std::vector<Contour> all;
    std::vector<cv::Vec4i> tree;
    cv::findContours(edgeMask, all, tree, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    MaskOutlines outlines;
    // The full tree lists the outer outlines as cv::RETR_EXTERNAL does, each before what lies
    // inside it. cv::RETR_CCOMP lists the border of every region at any depth, the one the scan
    // of the rows met last (at its first point) first, each followed by its holes in the
    // tree's order.
    std::vector<int> borders;
    for (size_t i = 0; i < all.size(); ++i) {
        int depth = 0;
        for (int p = tree[i][3]; p >= 0; p = tree[static_cast<size_t>(p)][3]) {
            ++depth;
        }
        if (depth == 0) {
            outlines.outer.push_back(all[i]);
        }
        if (depth % 2 == 0) {
            borders.push_back(static_cast<int>(i));
        }
    }
    std::stable_sort(borders.begin(), borders.end(), [&](int a, int b) {
        const cv::Point p = all[static_cast<size_t>(a)].front();
        const cv::Point q = all[static_cast<size_t>(b)].front();
        return p.y != q.y ? p.y > q.y : p.x > q.x;
    });
    for (const int b : borders) {
        for (int h = tree[static_cast<size_t>(b)][2]; h >= 0; h = tree[static_cast<size_t>(h)][0]) {
            outlines.holes.push_back(all[static_cast<size_t>(h)]);
        }
    }
    return outlines;
}

bool WorkingColour(const cv::Mat& reduced, cv::Mat& colour) {
    colour = reduced;
    if (colour.channels() == 1) {
        cv::cvtColor(colour, colour, cv::COLOR_GRAY2BGR);
    } else if (colour.channels() == 4) {
        cv::cvtColor(colour, colour, cv::COLOR_BGRA2BGR);
    }
    return colour.channels() == 3;
}

} // namespace tsl::detail
