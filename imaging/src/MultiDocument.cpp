#include "imaging/MultiDocument.h"

#include "imaging/DocumentDetect.h"

#include "CardRows.h"
#include "DeskPatches.h"
#include "DocumentShape.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>

namespace tsl {

namespace {

// True when the bounding boxes of a and b intersect by at least half of either box.
bool OverlapStrongly(const cv::Rect& bi, const cv::Rect& bj) {
    const int left = std::max(bi.x, bj.x);
    const int top = std::max(bi.y, bj.y);
    const int right = std::min(bi.x + bi.width, bj.x + bj.width);
    const int bottom = std::min(bi.y + bi.height, bj.y + bj.height);
    if (right < left || bottom < top) {
        return false;
    }
    const double overlap = static_cast<double>(right - left) * (bottom - top);
    const double ai = static_cast<double>(bi.width) * bi.height;
    const double aj = static_cast<double>(bj.width) * bj.height;
    return (ai > 0 && overlap / ai >= 0.5) || (aj > 0 && overlap / aj >= 0.5);
}

} // namespace

namespace {

// The least difference between a document and the desk along one of its sides, in the sum of
// the three channels.
constexpr double kLeastSideDifference = 3.0;

// True when the inside of `region` is lighter than the desk along three of the four sides of
// its rectangle at least and differs from it along all four, comparing the sum of the channels
// a few pixels in and out: a pale card does (a shadow's band crossing it may leave one side
// darker); the shadow of a hand's fingers is darker along the fingers, and a patch of desk
// between a pen and a hand's shadow does not differ from the desk along the pen.
bool LighterThanDesk(const Contour& region, const cv::Mat& colour) {
    const cv::RotatedRect r = cv::minAreaRect(region);
    auto grey = [&](cv::Point2f p, double& sum, int& n) {
        const int x = cvRound(p.x), y = cvRound(p.y);
        if (x >= 0 && y >= 0 && x < colour.cols && y < colour.rows) {
            const cv::Vec3b v = colour.at<cv::Vec3b>(y, x);
            sum += v[0] + v[1] + v[2];
            ++n;
        }
    };
    int lighter = 0;
    for (const detail::RectSide& side : detail::OutwardSides(r)) {
        const cv::Point2f a = side.a;
        const cv::Point2f d = side.d;
        const cv::Point2f n = side.n;
        const double length = side.length;
        double in = 0, out = 0;
        int nIn = 0, nOut = 0;
        for (double t = 0; t <= length; t += 1.0) {
            const cv::Point2f p = a + d * static_cast<float>(t);
            for (int depth = 3; depth <= 5; ++depth) {
                grey(p - n * static_cast<float>(depth), in, nIn);
                grey(p + n * static_cast<float>(depth), out, nOut);
            }
        }
        if (nIn == 0 || nOut == 0 || std::fabs(in / nIn - out / nOut) < kLeastSideDifference) {
            return false;
        }
        lighter += in / nIn > out / nOut;
    }
    return lighter >= 3;
}

// The difference across a faint outline below which it is measured again a little inward, and
// how far inward (pixels at the working scale).
constexpr double kInwardBelow = 1.0;
constexpr float kInward = 2.0f;

// A faint outline is a band of edges a few pixels wide whose outer side, where the region
// ends, lies beyond the document's side: measured from there, the inner samples fall on the
// side itself and the difference across it fades. When it is low it is measured again from a
// rectangle a little inside, and the larger difference counts when the region is lighter than
// the desk, as a pale card is.
void MeasureContrastInward(const Contour& region, const cv::Mat& colour, const cv::Mat& wideEdges,
                           detail::RegionMeasures& m) {
    if (m.contrast >= kInwardBelow) {
        return;
    }
    const cv::Moments mo = cv::moments(region);
    if (!(mo.m00 > 0)) {
        return;
    }
    const cv::Point2f c(static_cast<float>(mo.m10 / mo.m00), static_cast<float>(mo.m01 / mo.m00));
    Contour inner;
    for (const cv::Point& p : region) {
        const cv::Point2f d = cv::Point2f(p) - c;
        const float n = std::sqrt(d.dot(d));
        const cv::Point2f q = n > kInward ? cv::Point2f(p) - d * (kInward / n) : cv::Point2f(p);
        inner.emplace_back(cvRound(q.x), cvRound(q.y));
    }
    const detail::RegionMeasures t = detail::MeasureRegion(inner, colour, wideEdges);
    const double inward = std::max(t.contrast, t.pairedContrast);
    // Only a pale card is measured inside its band of edges: a shadow on a dark desk is a
    // darker band whose soft sides also read as a faint outline.
    if (inward > m.contrast && LighterThanDesk(region, colour)) {
        m.contrast = inward;
    }
}

// The measures of a candidate region. A region seen only at a lower threshold may be a pale
// card that a shadow's band crosses: it differs from the desk beside it, point by point, more
// clearly than from the whole desk along its side, whose light changes.
detail::RegionMeasures MeasureCandidate(const Contour& region, const cv::Mat& colour,
                                        const cv::Mat& wideEdges, detail::Evidence evidence) {
    detail::RegionMeasures m = detail::MeasureRegion(region, colour, wideEdges);
    if (m.contrast >= 0 && evidence != detail::Evidence::Strong) {
        m.contrast = std::max(m.contrast, m.pairedContrast);
        MeasureContrastInward(region, colour, wideEdges, m);
    }
    return m;
}

// Merges strongly overlapping pieces until a full pass merges nothing. The box of a merged
// contour is the box of all its points.
void MergeOverlapping(std::vector<Contour>& contours) {
    std::vector<cv::Rect> boxes;
    for (const Contour& c : contours) {
        boxes.push_back(cv::boundingRect(c));
    }
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < contours.size() && !merged; ++i) {
            for (size_t j = i + 1; j < contours.size(); ++j) {
                if (OverlapStrongly(boxes[i], boxes[j])) {
                    contours[i].insert(contours[i].end(), contours[j].begin(), contours[j].end());
                    boxes[i] = cv::boundingRect(contours[i]);
                    contours.erase(contours.begin() + static_cast<long>(j));
                    boxes.erase(boxes.begin() + static_cast<long>(j));
                    merged = true;
                    break;
                }
            }
        }
    }
}

// The document regions of one edge mask (outer outlines `outlines`): completed, merged where they
// overlap, and kept only when they have a document's shape.
std::vector<Contour> DocumentRegions(const cv::Mat& edgeMask, const std::vector<Contour>& outlines,
                                     double share, const cv::Mat& colour, const cv::Mat& wideEdges,
                                     detail::Evidence evidence) {
    detail::ContourClasses classes;
    detail::ClassifyContours(edgeMask.size(), outlines, share, classes);
    cv::Mat mask = detail::BuildRegionMask(edgeMask.size(), classes, false);
    std::vector<Contour> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // Documents are convex: a border seen only in part still outlines the whole document.
    for (Contour& c : contours) {
        Contour hull;
        cv::convexHull(c, hull);
        c = std::move(hull);
    }
    MergeOverlapping(contours);
    std::vector<Contour> kept;
    const double minArea = share * edgeMask.rows * edgeMask.cols;
    for (Contour& c : contours) {
        const detail::RegionMeasures m = MeasureCandidate(c, colour, wideEdges, evidence);
        if (detail::IsDocumentShape(m, evidence, minArea)) {
            kept.push_back(std::move(c));
        }
    }
    return kept;
}

// True when the centre of `box` lies in the box of a region found already and `box` is no
// larger: whatever is found there is dropped as known (a clearly larger one may hold several
// documents and is kept).
bool InsideKnown(const cv::Rect& box, const std::vector<cv::Rect>& known) {
    const cv::Point centre = (box.tl() + box.br()) / 2;
    return std::any_of(known.begin(), known.end(), [&](const cv::Rect& k) {
        return k.contains(centre) && box.area() <= 1.2 * k.area();
    });
}

std::vector<cv::Rect> Boxes(const std::vector<Contour>& regions) {
    std::vector<cv::Rect> boxes;
    for (const Contour& r : regions) {
        boxes.push_back(cv::boundingRect(r));
    }
    return boxes;
}

// Document regions read from the inside: the holes of the edge mask. A document's closed outline
// keeps its hole when clutter outside (a shadow's edge, desk texture) joins the outline and
// spoils the outer region. Each hole's hull is widened to the outer side of the outline, the
// side the outer regions are measured on.
std::vector<Contour> HoleRegions(const cv::Mat& edgeMask, const std::vector<Contour>& holes,
                                 double share, const cv::Mat& colour, const cv::Mat& wideEdges,
                                 detail::Evidence evidence, const std::vector<cv::Rect>& known) {
    std::vector<Contour> kept;
    const double minArea = share * edgeMask.rows * edgeMask.cols;
    constexpr float kWiden = 3.0f;
    for (const Contour& hole : holes) {
        const cv::Rect b = cv::boundingRect(hole);
        if (static_cast<double>(b.width + 2 * kWiden) * (b.height + 2 * kWiden) <= minArea ||
            InsideKnown(b, known)) {
            continue;
        }
        Contour hull;
        cv::convexHull(hole, hull);
        const cv::Moments mo = cv::moments(hull);
        if (!(mo.m00 > 0)) {
            continue;
        }
        const cv::Point2f c(static_cast<float>(mo.m10 / mo.m00),
                            static_cast<float>(mo.m01 / mo.m00));
        Contour widened;
        for (const cv::Point& p : hull) {
            const cv::Point2f d = cv::Point2f(p) - c;
            const float n = std::sqrt(d.dot(d));
            const cv::Point2f q = n > 0 ? cv::Point2f(p) + d * (kWiden / n) : cv::Point2f(p);
            widened.emplace_back(cvRound(q.x), cvRound(q.y));
        }
        const detail::RegionMeasures m = MeasureCandidate(widened, colour, wideEdges, evidence);
        if (detail::IsDocumentShape(m, evidence, minArea)) {
            kept.push_back(std::move(widened));
        }
    }
    return kept;
}

// An outline piece of an edge mask: its length and box.
struct EdgePiece {
    double length;
    cv::Rect box;
    Contour points;
};

// The outer outlines of an edge mask at least `minLength` long, in the order they were found.
std::vector<EdgePiece> EdgePieces(const std::vector<Contour>& outlines, double minLength) {
    std::vector<EdgePiece> pieces;
    for (const Contour& c : outlines) {
        const double length = cv::arcLength(c, true);
        if (length >= minLength) {
            pieces.push_back({length, cv::boundingRect(c), c});
        }
    }
    return pieces;
}

// The hull of edge pieces taken together, when it is a document: pieces of desk texture, or a
// card's side and a shadow's edge, may pass the looser card rule, so a joint hull needs nearly
// all of its outline on edges or nearly all of its rectangle filled, and a clear difference
// from the desk.
bool JointHullIsDocument(const Contour& points, const cv::Mat& colour, const cv::Mat& wideEdges,
                         detail::Evidence evidence, double minArea, Contour& hull) {
    cv::convexHull(points, hull);
    const detail::RegionMeasures m = MeasureCandidate(hull, colour, wideEdges, evidence);
    return (m.support >= 0.9 || m.fill >= 0.9) && m.contrast >= 0.9 &&
           detail::IsDocumentShape(m, evidence, minArea);
}

// Documents whose outline falls apart in two pieces where a shadow's edge crosses it: pairs of
// long edge pieces lying close together whose joint hull has a document's shape.
std::vector<Contour> PairedPieces(const cv::Mat& edgeMask, const std::vector<Contour>& outlines,
                                  double share, const cv::Mat& colour, const cv::Mat& wideEdges,
                                  detail::Evidence evidence, const std::vector<cv::Rect>& known) {
    const double minArea = share * edgeMask.rows * edgeMask.cols;
    std::vector<EdgePiece> pieces = EdgePieces(outlines, std::sqrt(minArea));
    constexpr size_t kMaxPieces = 40;
    if (pieces.size() > kMaxPieces) {
        std::partial_sort(
            pieces.begin(), pieces.begin() + kMaxPieces, pieces.end(),
            [](const EdgePiece& a, const EdgePiece& b) { return a.length > b.length; });
        pieces.resize(kMaxPieces);
    }
    constexpr int kGap = 12;
    std::vector<Contour> kept;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const cv::Rect near(pieces[i].box.x - kGap, pieces[i].box.y - kGap,
                            pieces[i].box.width + 2 * kGap, pieces[i].box.height + 2 * kGap);
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            const cv::Rect joint = pieces[i].box | pieces[j].box;
            if ((near & pieces[j].box).empty() ||
                static_cast<double>(joint.width) * joint.height <= minArea ||
                InsideKnown(joint, known)) {
                continue;
            }
            Contour both = pieces[i].points;
            both.insert(both.end(), pieces[j].points.begin(), pieces[j].points.end());
            Contour hull;
            if (JointHullIsDocument(both, colour, wideEdges, evidence, minArea, hull)) {
                kept.push_back(std::move(hull));
            }
        }
    }
    return kept;
}

// Documents whose thin outline broke into several pieces: groups of edge pieces lying close
// together (each within a few pixels of another of its group) whose joint hull has a document's
// shape, judged as strictly as a pair of pieces.
std::vector<Contour> GroupedPieces(const cv::Mat& edgeMask, const std::vector<Contour>& outlines,
                                   double share, const cv::Mat& colour, const cv::Mat& wideEdges,
                                   detail::Evidence evidence, const std::vector<cv::Rect>& known) {
    const double minArea = share * edgeMask.rows * edgeMask.cols;
    const std::vector<EdgePiece> pieces = EdgePieces(outlines, std::sqrt(minArea) / 4);
    constexpr size_t kMaxPieces = 60;
    if (pieces.size() < 2 || pieces.size() > kMaxPieces) {
        return {};
    }
    // Union-find over pieces whose boxes lie within kGap of each other.
    constexpr int kGap = 6;
    std::vector<size_t> parent(pieces.size());
    for (size_t i = 0; i < parent.size(); ++i) {
        parent[i] = i;
    }
    auto root = [&](size_t i) {
        while (parent[i] != i) {
            i = parent[i] = parent[parent[i]];
        }
        return i;
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        const cv::Rect near(pieces[i].box.x - kGap, pieces[i].box.y - kGap,
                            pieces[i].box.width + 2 * kGap, pieces[i].box.height + 2 * kGap);
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            if (!(near & pieces[j].box).empty()) {
                parent[root(j)] = root(i);
            }
        }
    }
    std::vector<Contour> kept;
    for (size_t g = 0; g < pieces.size(); ++g) {
        if (root(g) != g) {
            continue;
        }
        Contour all;
        cv::Rect joint;
        int members = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (root(i) == g) {
                all.insert(all.end(), pieces[i].points.begin(), pieces[i].points.end());
                joint = members == 0 ? pieces[i].box : (joint | pieces[i].box);
                ++members;
            }
        }
        if (members < 3 || static_cast<double>(joint.width) * joint.height <= minArea ||
            InsideKnown(joint, known)) {
            continue;
        }
        Contour hull;
        if (JointHullIsDocument(all, colour, wideEdges, evidence, minArea, hull)) {
            kept.push_back(std::move(hull));
        }
    }
    return kept;
}

// True when the centre of `inner`'s box lies inside `outer`'s box (a nested outline).
bool Nested(const Contour& inner, const Contour& outer) {
    const cv::Rect bi = cv::boundingRect(inner);
    const cv::Rect bo = cv::boundingRect(outer);
    return bo.contains((bi.tl() + bi.br()) / 2) || OverlapStrongly(bi, bo);
}

// Adds the regions found at a lower threshold that are not known yet. A faint region around
// known ones that is clearly larger holds more documents (a pale card lying against a clear
// one): it replaces them and is parted later.
void AddFaintRegions(std::vector<Contour> faint, std::vector<Contour>& regions) {
    for (Contour& c : faint) {
        const double area = cv::minAreaRect(c).size.area();
        bool known = false;
        bool covers = false;
        for (const Contour& r : regions) {
            if (Nested(r, c) && area > 1.4 * cv::minAreaRect(r).size.area()) {
                covers = true;
            } else if (Nested(c, r) || Nested(r, c)) {
                known = true;
            }
        }
        if (known) {
            continue;
        }
        if (covers) {
            regions.erase(std::remove_if(regions.begin(), regions.end(),
                                         [&](const Contour& r) { return Nested(r, c); }),
                          regions.end());
        }
        regions.push_back(std::move(c));
    }
}

// Regions found where the faint steps the median filter spread out count as edges: those
// lighter than the desk, as a pale card is. The shadow of a hand's fingers on wood shows such
// steps too.
std::vector<Contour> LighterOnly(std::vector<Contour> found, const cv::Mat& colour) {
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Contour& c) { return !LighterThanDesk(c, colour); }),
                found.end());
    return found;
}

// The step excess above which an edge taken for a ramp is a step lying on it: a pale card's
// side of about 5 grey levels in the three channels.
constexpr int kStepOnRamp = 30;

// The least change across a spread step, summed over the channels and both directions: a pale
// card's side of about 4 grey levels in the three channels.
constexpr int kSpreadStep = 12;

} // namespace

namespace detail {

bool FindDocumentRegions(const EdgeMaps& maps, const DetectionParams& params, double share,
                         std::vector<Contour>& regions, cv::Mat* faintest, cv::Mat* faintestWide) {
    regions.clear();
    cv::Mat colour;
    if (!detail::WorkingColour(maps.reduced, colour)) {
        return false;
    }
    const cv::Mat strongMask = EdgeMask(maps, params.factor);
    cv::Mat wideEdges;
    cv::dilate(strongMask, wideEdges, cv::Mat());
    const detail::MaskOutlines strongOutlines = detail::TraceOutlines(strongMask);
    regions = DocumentRegions(strongMask, strongOutlines.outer, share, colour, wideEdges,
                              Evidence::Strong);
    // Pale documents on a pale desk: their faint edges and shadows show only at a lower
    // threshold, where they must have a clearer document shape. There the steps lying on a
    // ramp count as edges. At the first of them so do the faint steps the median filter spread
    // out (a pale card's side in the desk's noise), and what is found there must be lighter
    // than the desk, as a pale card is (the shadows of fingers show such steps too); at the
    // lowest, where the desk's own texture passes the threshold, they do not count.
    const cv::Mat steps = StepsOnRamps(maps, params.factor / 4, kStepOnRamp);
    const cv::Mat stepsAndSpread = steps | SpreadSteps(maps, params.factor / 2, kSpreadStep);
    const struct {
        double divisor;
        Evidence evidence;
    } lower[] = {{2, Evidence::Faint}, {4, Evidence::VeryFaint}};
    for (const auto& pass : lower) {
        const bool spread = pass.evidence == Evidence::Faint;
        const cv::Mat faintMask =
            EdgeMask(maps, params.factor / pass.divisor, spread ? stepsAndSpread : steps);
        cv::Mat faintWide;
        cv::dilate(faintMask, faintWide, cv::Mat());
        if (pass.evidence == Evidence::VeryFaint && faintest && faintestWide) {
            *faintest = faintMask;
            *faintestWide = faintWide;
        }
        const detail::MaskOutlines faintOutlines = detail::TraceOutlines(faintMask);
        auto checked = [&](std::vector<Contour> found) {
            return detail::WithoutDeskPatches(
                spread ? LighterOnly(std::move(found), colour) : found, colour);
        };
        AddFaintRegions(checked(DocumentRegions(faintMask, faintOutlines.outer, share, colour,
                                                faintWide, pass.evidence)),
                        regions);
        AddFaintRegions(checked(HoleRegions(faintMask, faintOutlines.holes, share, colour,
                                            faintWide, pass.evidence, Boxes(regions))),
                        regions);
        if (pass.evidence == Evidence::Faint) {
            AddFaintRegions(checked(PairedPieces(faintMask, faintOutlines.outer, share, colour,
                                                 faintWide, pass.evidence, Boxes(regions))),
                            regions);
            // A pale card's thin outline that stays broken in several places here too: its
            // pieces, grouped where they lie close together.
            AddFaintRegions(checked(GroupedPieces(faintMask, faintOutlines.outer, share, colour,
                                                  faintWide, pass.evidence, Boxes(regions))),
                            regions);
        }
    }
    // Outlines whose outer region clutter spoiled, seen from the inside.
    AddFaintRegions(
        detail::WithoutDeskPatches(HoleRegions(strongMask, strongOutlines.holes, share, colour,
                                               wideEdges, Evidence::Faint, Boxes(regions)),
                                   colour),
        regions);
    // A thin outline broken in several places (a pale card's faint border): its pieces, grouped
    // where they lie close together.
    AddFaintRegions(
        detail::WithoutDeskPatches(GroupedPieces(strongMask, strongOutlines.outer, share, colour,
                                                 wideEdges, Evidence::Faint, Boxes(regions)),
                                   colour),
        regions);
    return true;
}

} // namespace detail

namespace {

// The blur a picture is levelled by: about 6 pixels of the working scale, taken on a quarter
// of the picture (light that changes slowly needs no more).
cv::Mat LevelBlur(const cv::Mat& picture) {
    cv::Mat small, blur;
    cv::resize(picture, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(0, 0), 1.5);
    cv::resize(small, blur, picture.size(), 0, 0, cv::INTER_LINEAR);
    return blur;
}

// `picture` divided by its own blur, brought back to its mean level: light that changes
// slowly over the desk (a shadow's soft band, uneven light) is levelled, and the sides of a
// pale card inside a shadow's soft edge become plain steps.
cv::Mat Levelled(const cv::Mat& picture) {
    const cv::Scalar mean = cv::mean(picture);
    cv::Mat levelled;
    cv::divide(picture, LevelBlur(picture), levelled, (mean[0] + mean[1] + mean[2]) / 3);
    return levelled;
}

// The grey level of a light desk, which a pale card lies only a few levels above.
constexpr int kLightDesk = 170;

// The share of the picture above which the ramps passing the edge threshold are a shadow's
// soft edge (light falling off across the desk and a document's own print leave less).
constexpr double kShadowEdgeShare = 0.015;

// True when the desk is light (the median grey of the picture, which the desk mostly fills)
// and a shadow's soft edge crosses it: a share of the picture passes the edge threshold of
// `factor` on a ramp. Pale cards in a shadow's band are sought on the levelled picture then.
bool ShadowOnLightDesk(const detail::EdgeMaps& maps, const cv::Mat& colour, double factor) {
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    int histogram[256] = {};
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* g = grey.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x) {
            ++histogram[g[x]];
        }
    }
    const size_t half = grey.total() / 2;
    size_t below = 0;
    int median = 0;
    while (median < 255 && below + histogram[median] <= half) {
        below += histogram[median++];
    }
    cv::Mat ramps;
    return median >= kLightDesk && detail::RampCandidates(maps, factor, ramps) &&
           cv::countNonZero(ramps) > kShadowEdgeShare * static_cast<double>(ramps.total());
}

// The document regions of the levelled picture's edge maps: the regions and holes of the
// ordinary threshold and of the first lower one, where steps on ramps and spread steps count
// and what is found must be lighter than the desk.
std::vector<Contour> LevelledRegions(const detail::EdgeMaps& maps, const DetectionParams& params,
                                     const cv::Mat& colour) {
    const double share = params.multiShare;
    const cv::Mat strongMask = detail::EdgeMask(maps, params.factor);
    cv::Mat strongWide;
    cv::dilate(strongMask, strongWide, cv::Mat());
    const detail::MaskOutlines strongOutlines = detail::TraceOutlines(strongMask);
    std::vector<Contour> found = DocumentRegions(strongMask, strongOutlines.outer, share, colour,
                                                 strongWide, detail::Evidence::Strong);
    const cv::Mat steps = detail::StepsOnRamps(maps, params.factor / 4, kStepOnRamp) |
                          detail::SpreadSteps(maps, params.factor / 2, kSpreadStep);
    const cv::Mat faintMask = detail::EdgeMask(maps, params.factor / 2, steps);
    cv::Mat faintWide;
    cv::dilate(faintMask, faintWide, cv::Mat());
    const detail::MaskOutlines faintOutlines = detail::TraceOutlines(faintMask);
    const detail::Evidence faint = detail::Evidence::Faint;
    AddFaintRegions(LighterOnly(DocumentRegions(faintMask, faintOutlines.outer, share, colour,
                                                faintWide, faint),
                                colour),
                    found);
    AddFaintRegions(LighterOnly(HoleRegions(faintMask, faintOutlines.holes, share, colour,
                                            faintWide, faint, Boxes(found)),
                                colour),
                    found);
    AddFaintRegions(HoleRegions(strongMask, strongOutlines.holes, share, colour, strongWide, faint,
                                Boxes(found)),
                    found);
    return found;
}

// Pale cards on a light desk crossed by a shadow's band: their sides inside the band's soft
// edge lie on its ramp, and the band's own edges join their outline. On the working picture
// levelled by its own blur the band is gone and their sides are plain steps. Adds the
// cards found there that lie apart from the known regions and are lighter than the levelled
// desk around them (a shadow's patch is darker).
void AddLevelledRegions(const detail::EdgeMaps& maps, const DetectionParams& params,
                        std::vector<Contour>& regions) {
    // Only cards are sought there (an ID card is 1.59, a business card up to 2): the end of a
    // shadow's band, levelled, may leave a long light strip beside it.
    constexpr double kMaxLevelledAspect = 2.5;
    // The blur is taken on a quarter of the picture: a few pixels are left at least.
    constexpr int kLeastSide = 16;
    cv::Mat colour;
    if (!detail::WorkingColour(maps.reduced, colour) || colour.rows < kLeastSide ||
        colour.cols < kLeastSide || !ShadowOnLightDesk(maps, colour, params.factor)) {
        return;
    }
    detail::EdgeMaps levelled;
    cv::Mat levelledColour;
    if (!detail::ComputeEdgeMaps(Levelled(colour), params, 1.0, levelled) ||
        !detail::WorkingColour(levelled.reduced, levelledColour)) {
        return;
    }
    const size_t known = regions.size();
    for (Contour& c : LevelledRegions(levelled, params, levelledColour)) {
        const bool apart =
            std::none_of(regions.begin(), regions.begin() + static_cast<long>(known),
                         [&](const Contour& r) { return Nested(c, r) || Nested(r, c); });
        const cv::Size2f size = cv::minAreaRect(c).size;
        const bool card = std::max(size.width, size.height) <=
                          kMaxLevelledAspect * std::min(size.width, size.height);
        if (apart && card && LighterThanDesk(c, levelledColour)) {
            regions.push_back(std::move(c));
        }
    }
}

} // namespace

bool FindDocumentRects(const cv::Mat& image, const DetectionParams& params,
                       std::vector<cv::RotatedRect>& rects) {
    rects.clear();
    try {
        if (image.empty()) {
            return false;
        }
        const double s = std::max(params.scale, 0.1);
        detail::EdgeMaps maps;
        std::vector<Contour> regions;
        cv::Mat faintest, faintestWide;
        if (!detail::ComputeEdgeMaps(image, params, s, maps) ||
            !detail::FindDocumentRegions(maps, params, params.multiShare, regions, &faintest,
                                         &faintestWide)) {
            return false;
        }
        AddLevelledRegions(maps, params, regions);
        const int gs = params.gradientSize;
        const int g = (gs == 1 || gs == 3 || gs == 5 || gs == 7) ? gs : 3;
        const double minArea = params.multiShare * image.rows * image.cols;
        for (const Contour& c : regions) {
            const cv::RotatedRect r = cv::minAreaRect(c);
            cv::RotatedRect out;
            out.center =
                cv::Point2f(static_cast<float>(r.center.x / s), static_cast<float>(r.center.y / s));
            out.size = cv::Size2f(static_cast<float>((r.size.width - g) / s),
                                  static_cast<float>((r.size.height - g) / s));
            out.angle = r.angle;
            // Documents lying edge to edge form one region: part it along their own edges.
            for (const cv::RotatedRect& piece : detail::SplitTouching(image, out, minArea)) {
                rects.push_back(piece);
            }
        }
        detail::AddRestOfRows(image, maps, faintest, faintestWide, params, s, g, rects);
        return !rects.empty();
    } catch (const cv::Exception&) {
        rects.clear();
        return false;
    } catch (const std::bad_alloc&) {
        rects.clear();
        return false;
    }
}

bool CropDocuments(const cv::Mat& image, const DetectionParams& params, int trim, ImageList& out) {
    out.clear();
    std::vector<cv::RotatedRect> rects;
    if (!FindDocumentRects(image, params, rects)) {
        return false;
    }
    for (cv::RotatedRect rect : rects) {
        if (trim < 0) {
            rect.size.width += -2.0f * trim;
            rect.size.height += -2.0f * trim;
        }
        cv::Mat q = ExtractRotatedRect(rect, image);
        if (q.empty()) {
            continue;
        }
        const double area =
            static_cast<double>(rect.size.width) * rect.size.height / image.cols / image.rows;
        if (trim < 0 || area < 0.08 || q.cols <= 2 * trim || q.rows <= 2 * trim) {
            out.push_back(q);
        } else {
            out.push_back(q(cv::Rect(trim, trim, q.cols - 2 * trim, q.rows - 2 * trim)).clone());
        }
    }
    return !out.empty();
}

} // namespace tsl
