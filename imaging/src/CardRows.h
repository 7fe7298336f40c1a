#pragma once
// Rows of cards lying edge to edge, sought past the ends of the documents found already.

#include "imaging/DocumentDetect.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tsl::detail {

// Cards lying edge to edge in a row where only some stand out from the desk: a pale card
// against a clear one leaves the clear one alone as a region. The row's sides then run on
// past the clear card's corners on the edges of the lowest threshold. Where both sides of a
// found document run on beyond one of its ends for most of its length, up to an edge across
// them, the rest of the row is taken when it differs from the desk around it, parted like any
// region, and sought around in turn. `rects` are in frame pixels, `s` the working scale and
// `g` the gradient size; `faint` is the edge mask of the lowest threshold, `faintWide` the
// same widened by a pixel.
void AddRestOfRows(const cv::Mat& image, const EdgeMaps& maps, const cv::Mat& faint,
                   const cv::Mat& faintWide, const DetectionParams& params, double s, int g,
                   std::vector<cv::RotatedRect>& rects);

} // namespace tsl::detail
