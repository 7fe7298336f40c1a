#pragma once
// Finding the places of a picture that may hold a barcode, before any decoder runs.

#include <opencv2/core.hpp>

#include <vector>

namespace tsl {

// Regions of a level picture that look like a code: the bars of a linear code or a PDF417
// symbol (strong gradients across one axis, little along the other) or the modules of a
// matrix code (strong across both), over an area of at least a short code. Returned with a
// margin, matrix-like first, then bar-like, each largest first, at most six.
std::vector<cv::Rect> BarLikeRegions(const cv::Mat& grey);

// A place of a camera frame that may hold a code.
struct CodeRegion {
    cv::Rect box;      // frame pixels, with a margin for the quiet zone
    double angle = 0;  // parallel bars: the angle (degrees) that turns them upright; else 0
    bool bars = false; // parallel bars (linear code, PDF417) rather than dense modules
};

// Regions of a camera frame (8-bit grey, any size) that may hold a code in any orientation,
// found on the frame reduced to a half and to a quarter: parallel bars (one dominant gradient
// direction, whatever its angle) or dense modules (strong gradients in every direction), at
// least a few frame pixels thick in every direction (page edges and lines of print are
// thinner) and at most a quarter of the frame. Finds of one code are joined; bars come first,
// then the thickest patches, at most `maxCount`. Empty when nothing in the frame looks like a
// code: plain paper, sparse print, a desk, a uniform or noisy picture.
std::vector<CodeRegion> LocateCodes(const cv::Mat& grey, size_t maxCount = 6);

// Places of QR codes whose modules (under about 2.5 pixels) blur away on the reduced pictures
// LocateCodes measures: three finder patterns (dark, light, dark, light, dark in the ratio
// 1:1:3:1:1 across and along the centre) found at the frame's own resolution on every third
// row, lying at the corners of a square of a QR symbol's size (or two of them, a side or a
// diagonal apart, when the third's ring blurred shut). Each place holds the symbol and its
// quiet zone; at most `maxCount`, the most certain first. Print may show chance patterns, so a
// place is only a place to try.
std::vector<cv::Rect> LocateSmallQrCodes(const cv::Mat& grey, size_t maxCount = 2);

} // namespace tsl
