#pragma once
// The one quarter-turn copy of Tessalune: the live view turns every frame with it, the bottom-up
// raster and the command line's photo frames too.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

namespace tsl {

// Rotates a top-down BGR frame by 0, 90 (clockwise), 180 or 270 degrees into a new buffer in
// one pass, optionally cutting `crop` (left, top, width, height in source pixels) out first.
// Empty result for other angles or an invalid rectangle.
cv::Mat RotateFrame(const uint8_t* data, int width, int height, size_t stride, int angle,
                    const cv::Rect& crop);
// The same into `out`, which is (re)allocated only when its size or type does not fit.
bool RotateFrameInto(const uint8_t* data, int width, int height, size_t stride, int angle,
                     const cv::Rect& crop, cv::Mat& out);

} // namespace tsl
