#pragma once
// The shape rules that tell a document from other things on a desk, and the separation of
// documents lying edge to edge. Used by the several-documents finder and the presence test.

#include "imaging/DocumentDetect.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tsl::detail {

// Measures of one candidate region at the working scale.
struct RegionMeasures {
    double aspect = 0;   // long side / short side of its minimum-area rectangle
    double area = 0;     // area of the rectangle
    double fill = 0;     // area of the region's convex hull / rectangle area
    double support = 0;  // share of the rectangle's outline that lies on an edge
    double contrast = 0; // difference across the outline against the desk's own variation
    // The difference across the outline point by point, against its own variation along the
    // outline: light that changes along a side (a shadow crossing it) changes both sides alike.
    double pairedContrast = 0;
};

// One side of a rectangle: its first corner, its direction and outward normal (unit
// vectors) and its length.
struct RectSide {
    cv::Point2f a, d, n;
    double length = 0;
};

// The sides of `r` at least 2 pixels long, each from one corner to the next.
std::vector<RectSide> OutwardSides(const cv::RotatedRect& r);

// `colour` is the reduced frame (CV_8UC3), `edges` its edge mask widened by a pixel.
RegionMeasures MeasureRegion(const Contour& region, const cv::Mat& colour, const cv::Mat& edges);

// How strict the rules are: a region from the ordinary edge mask, or one found only at a lower
// threshold (faint edges, pale documents on pale desks), or only at the lowest.
enum class Evidence { Strong, Faint, VeryFaint };

// `minArea`: the smallest rectangle area of a document at the working scale.
bool IsDocumentShape(const RegionMeasures& m, Evidence evidence, double minArea);

// Splits a document rectangle (frame pixels) where straight edges cross it from border to
// border, parallel to its sides: documents lying edge to edge. Each piece must itself have a
// document's shape and at least `minArea` frame pixels. Returns the pieces, or `rect` alone.
std::vector<cv::RotatedRect> SplitTouching(const cv::Mat& frame, const cv::RotatedRect& rect,
                                           double minArea);

// The document regions of the several-documents finder on edge maps made at the working scale:
// convex outlines at that scale, before documents lying edge to edge are parted. `share`: the
// smallest region as a share of the reduced picture. False when the picture's channels are
// unusable. `faintest`, when given, receives the edge mask of the lowest threshold (steps on
// ramps counted) and `faintestWide` that mask widened by a pixel.
bool FindDocumentRegions(const EdgeMaps& maps, const DetectionParams& params, double share,
                         std::vector<Contour>& regions, cv::Mat* faintest = nullptr,
                         cv::Mat* faintestWide = nullptr);

// The points whose edge passes EdgeMask's threshold at `factor` and was taken for a ramp;
// false when the smoothed channels do not fit the edge maps.
bool RampCandidates(const EdgeMaps& maps, double factor, cv::Mat& candidates);

// The edges stronger than EdgeMask's threshold at `factor` that are taken for ramps but where a
// step lies on the ramp (a pale card's side inside a shadow's penumbra), CV_8U. The step is
// measured per smoothed channel, horizontally and vertically, as three times the difference
// across 2 pixels less the difference across 6, counted where it has the sign of the narrow
// difference: nothing on a straight or evenly curved ramp, twice the height of a sharp step. A
// step counts when the sum over the channels exceeds `threshold`.
cv::Mat StepsOnRamps(const EdgeMaps& maps, double factor, int threshold);

// The edges stronger than EdgeMask's threshold at `factor` that are taken for ramps but are a
// faint step the median filter spread over a few pixels (a pale card's side in the desk's
// noise): the change across 12 pixels is less than 1.5 times the change across 6, where a
// shadow's penumbra or light falling off goes on changing; the desk is flat on either side
// (the changes between 3 and 6 pixels out come to at most half the step, which wood grain
// exceeds); and the pixel lies inside the step, each half of the 6 pixels taking a quarter of
// it at least, not at its foot. The changes are summed over the smoothed channels,
// horizontally and vertically; the change across 6 pixels must reach `minStep`. CV_8U.
cv::Mat SpreadSteps(const EdgeMaps& maps, double factor, int minStep);

// The outlines of an edge mask traced once: the outer ones as cv::findContours gives them with
// cv::RETR_EXTERNAL, and the holes in the order it gives them with cv::RETR_CCOMP.
struct MaskOutlines {
    std::vector<Contour> outer;
    std::vector<Contour> holes;
};
MaskOutlines TraceOutlines(const cv::Mat& edgeMask);

// The working picture as three-channel BGR (grey and BGRA pictures converted); false when
// its channels are unusable.
bool WorkingColour(const cv::Mat& reduced, cv::Mat& colour);

// Largest aspect (long side / short side) of a card, receipt or page lying on the desk.
constexpr double kMaxDocumentAspect = 6.0;

} // namespace tsl::detail
