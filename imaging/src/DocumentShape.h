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

// The edges stronger than EdgeMask's threshold at `factor` that are taken for ramps but where a
// step lies on the ramp (a pale card's side inside a shadow's penumbra), CV_8U. The step is
// measured per smoothed channel, horizontally and vertically, as three times the difference
// across 2 pixels less the difference across 6, counted where it has the sign of the narrow
// difference: nothing on a straight or evenly curved ramp, twice the height of a sharp step. A
// step counts when the sum over the channels exceeds `threshold`.
cv::Mat StepsOnRamps(const EdgeMaps& maps, double factor, int threshold);

// The working picture as three-channel BGR (grey and BGRA pictures converted); false when
// its channels are unusable.
bool WorkingColour(const cv::Mat& reduced, cv::Mat& colour);

// Largest aspect (long side / short side) of a card, receipt or page lying on the desk.
constexpr double kMaxDocumentAspect = 6.0;

} // namespace tsl::detail
