#pragma once
// Several documents lying side by side (cards, receipts, photos): one upright image each.

#include "imaging/DetectionParams.h"
#include "imaging/ImageBuffer.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tsl {

// One rotated rectangle per document, in frame pixels. Regions whose bounding boxes overlap by
// half of either box are merged (a photo on a card is part of the card). Only regions with a
// document's shape count: not longer than a receipt (a pen), rectangular (not a coin), with
// their own edges along their outline and a difference across it (not a patch of wood grain,
// not a shadow). Pale documents on pale desks are looked for at lower edge thresholds under
// stricter shape rules, and documents lying edge to edge are parted along the straight edges
// that cross their common region. False for an empty image or when nothing is found. Uses
// smoothSize, gradientSize, factor, scale and multiShare of `params`.
bool FindDocumentRects(const cv::Mat& image, const DetectionParams& params,
                       std::vector<cv::RotatedRect>& rects);

// Empties `out`, then appends one upright image per document (trimmed like DeskewAndCrop).
// False, with `out` empty, when nothing is found. The chain passes params.multiTrim as `trim`.
bool CropDocuments(const cv::Mat& image, const DetectionParams& params, int trim, ImageList& out);

} // namespace tsl
