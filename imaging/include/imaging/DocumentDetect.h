#pragma once
// Finding the document under the camera and cutting it out upright.
//
// The document is found on a reduced copy of the frame as the region enclosed by strong colour
// edges. Pieces of the region that run off the picture are completed or removed with a few
// geometric rules (full-height and full-width lines, single edge lines, corner pieces); the
// smallest rotated rectangle around the completed region, scaled back to the frame, is the page.

#include "imaging/DetectionParams.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tsl {

using Contour = std::vector<cv::Point>;

// Finds the page. `rect` and `outline` (the merged contour points of the completed region) are
// in the image's own pixel coordinates. False for an empty image or when no region remains.
// Uses smoothSize, gradientSize, factor and scale of `params`.
bool FindDocumentRect(const cv::Mat& image, const DetectionParams& params, cv::RotatedRect& rect,
                      Contour& outline);

// FindDocumentRect, then ExtractRotatedRect, then a border of `trim` pixels cut away (negative
// trim enlarges the rectangle instead). Empty when no document was found. Never modifies `image`.
// The chain passes params.singleTrim as `trim`.
cv::Mat DeskewAndCrop(const cv::Mat& image, const DetectionParams& params, int trim);

// The content of `rect` turned upright; pixels that fall outside the image are white.
cv::Mat ExtractRotatedRect(const cv::RotatedRect& rect, const cv::Mat& image);

// Region completion on the working mask (255 document, 0 background).
bool JoinFullHeightLines(const std::vector<Contour>& lines, cv::Mat& mask);
bool JoinFullWidthLines(const std::vector<Contour>& lines, cv::Mat& mask);
bool CloseSingleEdgeLine(const std::vector<Contour>& lines, cv::Mat& mask);
void CloseCornerContour(cv::Mat& mask, bool erase, const Contour& contour);

// The four corners of a rotated rectangle in the order top-left, top-right, bottom-right,
// bottom-left of the rectangle's own frame (as cv::RotatedRect::points gives them, reordered so
// the first is nearest the image's top-left).
std::vector<cv::Point2f> RectCorners(const cv::RotatedRect& rect);

namespace detail {

// Contours of the edge mask sorted into the categories of the region completion.
struct ContourClasses {
    std::vector<Contour> regions;
    std::vector<Contour> fullHeightLines;
    std::vector<Contour> fullWidthLines;
    std::vector<Contour> cornerRegions;
    std::vector<Contour> cornerLines;
};

// The reduced frame and its edge measures: strength (|d/dx| + |d/dy| summed over the median
// filtered channels) and the mean and standard deviation of the strength.
struct EdgeMaps {
    cv::Mat reduced;  // the frame at the working scale
    cv::Mat strength; // CV_16U or CV_32S
    cv::Mat ramp;     // 255 where the edge is a soft ramp (shadow, light fall-off), not a step
    // The median-filtered channels the measures were taken on, each with 3 replicated pixels
    // around it.
    std::vector<cv::Mat> smoothed;
    double mean = 0;
    double stddev = 0;
};

// Reduces an 8-bit image by `scale` (the working scale actually used; the caller applies its
// floor) and measures its edges. False when the image is unusable or too small to reduce.
bool ComputeEdgeMaps(const cv::Mat& image, const DetectionParams& params, double scale,
                     EdgeMaps& maps);

// The closed mask of step edges stronger than mean + factor x sqrt(standard deviation). Where
// `steps` (CV_8U, the size of the maps) is set, an edge taken for a ramp counts: a step lying
// on the ramp.
cv::Mat EdgeMask(const EdgeMaps& maps, double factor, const cv::Mat& steps = cv::Mat());

// Sorts the outer contours of an edge mask into the categories of the region completion, with
// the minimum region area rows x share x cols.
void ClassifyContours(const cv::Mat& edgeMask, double share, ContourClasses& classes);

// The same for outer contours traced already on an edge mask of `size`.
void ClassifyContours(cv::Size size, const std::vector<Contour>& contours, double share,
                      ContourClasses& classes);

// ComputeEdgeMaps, EdgeMask with params.factor and ClassifyContours in one call.
bool ClassifyEdgeContours(const cv::Mat& image, const DetectionParams& params, double scale,
                          double share, cv::Size& reducedSize, ContourClasses& classes);

// Draws the completed region. `join` links the pieces through their first points (single page).
cv::Mat BuildRegionMask(const cv::Size& size, const ContourClasses& classes, bool join);

} // namespace detail

} // namespace tsl
