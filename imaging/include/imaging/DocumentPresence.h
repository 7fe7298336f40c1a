#pragma once
// Is there a document under the camera at all? The test behind smart continuous shooting: a
// document is a page-sized or card-sized quadrilateral region with its own edges, not a pen, a
// coin, a hand's shadow or a patch of wood grain.

#include "imaging/DetectionParams.h"

#include <opencv2/core.hpp>

namespace tsl {

// True when the frame shows a document whose rectangle covers more than `areaRatio` of the
// frame. The page finder runs with `params`; the region must also pass the document shape rules
// of the several-documents finder (no pen or coin shapes, no desk texture inside). Empty,
// uniform, noise-only, 16-bit or degenerate frames give false.
bool IsDocumentPresent(const cv::Mat& frame, const DetectionParams& params = {},
                       double areaRatio = 0.04);

} // namespace tsl
