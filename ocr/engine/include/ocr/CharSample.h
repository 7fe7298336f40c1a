#pragma once
// How a character is prepared for the classifier. The page recogniser and the template
// builder both use these functions, so that training and recognition see the same pictures.

#include <opencv2/core.hpp>

namespace tsl {

// The page's grey binary image with ink 255: Gaussian adaptive threshold (block 51, constant
// `offset`), inverted. `grey` is CV_8UC1 (dark ink on light paper).
cv::Mat BinariseInk(const cv::Mat& grey, int offset = 25);

// The character image handed to the classifier: the inverted grey values under the strokes of
// the binary span dilated once (3 × 3), 0 elsewhere. Colour inputs are made grey first. Empty
// inputs or differing sizes give an empty image.
cv::Mat MaskCharImage(const cv::Mat& binarySpan, const cv::Mat& invertedGreySpan);

// A whole character from a grey patch (dark ink on light paper, a few pixels of margin):
// binarise as a page, cut the box of the ink, mask. Empty when no ink is found.
cv::Mat PrepareCharSample(const cv::Mat& greyPatch, int offset = 25);

} // namespace tsl
