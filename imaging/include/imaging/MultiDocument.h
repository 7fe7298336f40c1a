#pragma once
// Several documents lying side by side (cards, receipts, photos): one upright image each.

#include "imaging/DetectionParams.h"
#include "imaging/ImageBuffer.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tsl {

// One rotated rectangle per document, in frame pixels, in the order of the final contours.
// Regions whose bounding boxes overlap by half of either box are merged. False for an empty
// image or when nothing is found. Uses smoothSize, gradientSize, factor, scale and multiShare
// of `params`.
bool FindDocumentRects(const cv::Mat& image, const DetectionParams& params,
                       std::vector<cv::RotatedRect>& rects);

// Empties `out`, then appends one upright image per document (trimmed like DeskewAndCrop).
// False, with `out` empty, when nothing is found. The chain passes params.multiTrim as `trim`.
bool CropDocuments(const cv::Mat& image, const DetectionParams& params, int trim, ImageList& out);

} // namespace tsl
