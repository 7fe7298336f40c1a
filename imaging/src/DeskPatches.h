#pragma once
// Regions of a faint outline that are a patch of the desk: between shadows, pens and coins, or a
// shadow itself.

#include "imaging/DocumentDetect.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tsl::detail {

// True when a region found at a lower threshold is the desk, not a document. A document is a
// step from the desk along two of its sides at least; a shadow's soft edges are ramps, and the
// desk continues across one side of a patch of desk. `colour` is the working picture (BGR).
bool IsDeskPatch(const Contour& region, const cv::Mat& colour);

// `found` without the patches of desk among them.
std::vector<Contour> WithoutDeskPatches(std::vector<Contour> found, const cv::Mat& colour);

} // namespace tsl::detail
