#pragma once
// Buffers for whole camera frames. A frame of several megabytes is placed on a 2 MB boundary
// and the kernel is asked to back it with huge pages: turning a frame by a quarter touches a
// new page for almost every pixel, and huge pages spare most of the address translation misses.

#include <opencv2/core.hpp>

namespace tsl {

// Allocator for cv::Mat::allocator; lives as long as the process.
cv::MatAllocator* FrameAllocator();

// A new, uninitialised buffer made by FrameAllocator. Throws like cv::Mat::create.
cv::Mat NewFrameBuffer(int rows, int cols, int type);

// The same with every row starting on a 64-byte (cache line) boundary: the row step is rounded
// up to whole cache lines, so the result is a view of `cols` columns of a wider buffer and is not
// continuous when `cols` pixels do not fill whole lines. Turns that write around the caches fill
// such rows a whole line at a time. Throws like cv::Mat::create.
cv::Mat NewLineAlignedFrameBuffer(int rows, int cols, int type);

// True when `m` holds pixels nobody else shares: no other cv::Mat refers to its memory.
bool SoleOwner(const cv::Mat& m);

} // namespace tsl
