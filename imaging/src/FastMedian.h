#pragma once
// Exact square median filter for 8-bit single-channel images, replicated borders (the same
// result as cv::medianBlur), fast for the small windows of the page finder.

#include <opencv2/core.hpp>

namespace tsl::detail {

// dst := median of the ksize x ksize window around each pixel. ksize odd, 3...11; other sizes
// and types go to cv::medianBlur.
void MedianFilter(const cv::Mat& src, cv::Mat& dst, int ksize);

} // namespace tsl::detail
