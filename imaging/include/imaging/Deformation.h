#pragma once
// Affine correction of a slanted or sheared page: the page's four true corners, taken from its
// outline, are mapped onto an upright rectangle of the size of its minimum-area rectangle.

#include "imaging/DetectionParams.h"

#include <opencv2/core.hpp>

namespace tsl {

// True with the corrected page in `out`; false (out untouched) when no document is found or its
// corners are degenerate. The chain passes params.multiTrim as `trim`.
bool CorrectDeformation(const cv::Mat& image, const DetectionParams& params, int trim,
                        cv::Mat& out);

// Least-squares affine map (2 x 3, CV_64F) taking `from` onto `to`; empty when the points are
// fewer than three or degenerate (collinear).
cv::Mat SolveAffineLeastSquares(const std::vector<cv::Point2f>& from,
                                const std::vector<cv::Point2f>& to);

} // namespace tsl
