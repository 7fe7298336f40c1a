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
// How a turn writes its result. kStreaming writes around the caches: for a frame of several
// megabytes that is read later rather than at once (the live view's buffers), it spares reading
// every destination line in before overwriting it. It takes `out` rows on 16-byte boundaries and
// writes whole cache lines when they start on 64-byte ones (NewLineAlignedFrameBuffer); other
// rows, and processors without SSSE3, get ordinary stores.
enum class RotateStores { kCached, kStreaming };

// The same into `out`, which is (re)allocated only when its size or type does not fit; a view
// into a wider buffer keeps its row step.
bool RotateFrameInto(const uint8_t* data, int width, int height, size_t stride, int angle,
                     const cv::Rect& crop, cv::Mat& out,
                     RotateStores stores = RotateStores::kCached);

// Tests and benchmarks: false sends every turn down the portable path, as on a processor without
// SSSE3. Process-wide.
void SetRotateVectorPaths(bool on);

} // namespace tsl
