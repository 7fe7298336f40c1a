#pragma once
// Several documents lying side by side (cards, receipts, photos): one upright image each.

#include "imaging/ImageBuffer.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tsl {

// One rotated rectangle per document, in frame pixels, in the order of the final contours.
// Regions whose bounding boxes overlap by half of either box are merged. False for an empty
// image or when nothing is found. The chain and the live outline pass smoothSize 9,
// gradientSize 3, scale 0.2, share 0.03, factor 8.0.
bool FindDocumentRects(const cv::Mat& image, int smoothSize, int gradientSize, double scale,
                       double share, double factor, std::vector<cv::RotatedRect>& rects);

// Empties `out`, then appends one upright image per document (trimmed like DeskewAndCrop).
// False, with `out` empty, when nothing is found.
bool CropDocuments(const cv::Mat& image, ImageList& out, double factor, int smoothSize,
                   int gradientSize, double scale, double share, int trim);

} // namespace tsl
