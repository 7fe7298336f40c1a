#pragma once
// Exact filters for 8-bit single-channel images, fast for the small windows of the page finder:
// a square median filter with replicated borders (the same result as cv::medianBlur) and the
// mean of five rows (the same result as cv::blur with a 1 x 5 window).

#include <opencv2/core.hpp>

// The row loops of the filters here and of the page finder's measures are built twice, plainly
// and for AVX2; an ifunc resolver picks one at load time. Sanitizers instrument that resolver
// before their runtime is up, so sanitized builds use the plain version only.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TSL_ROW_CLONES optimize("O3")
#else
#define TSL_ROW_CLONES target_clones("avx2", "default"), optimize("O3")
#endif

namespace tsl::detail {

// dst := median of the ksize x ksize window around each pixel. ksize odd, 3...11; other sizes
// and types go to cv::medianBlur.
void MedianFilter(const cv::Mat& src, cv::Mat& dst, int ksize);

// dst := the mean of the 5 rows around each pixel, rounded to nearest, the rows mirrored at the
// ends without repeating the end row (cv::blur(src, dst, cv::Size(1, 5)) exactly). Pictures of
// fewer than 3 rows, views into a larger picture and other types go to cv::blur.
void MeanOfFiveRows(const cv::Mat& src, cv::Mat& dst);

} // namespace tsl::detail
