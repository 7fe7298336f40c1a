#pragma once
// Two captures combined on a white canvas, side by side or stacked.

#include "core/Modes.h"

#include <opencv2/core.hpp>

#include <string>

namespace tsl {

// The merged canvas for colour mode `colorMode` (colour CV_8UC3, grey or black-and-white
// CV_8UC1). `gap` white pixels separate the images (negative counts as 0). Empty when either
// image is empty.
cv::Mat MergeCanvas(const cv::Mat& first, const cv::Mat& second, ColorMode colorMode, bool vertical,
                    int gap);

// Loads both files (LoadImageFile) and merges them; empty when a path is missing or a file is
// unreadable. The caller writes the canvas: JPEG for colour and grey, G4 TIFF for black-and-white.
cv::Mat MergeImageFiles(const std::string& first, const std::string& second, ColorMode colorMode,
                        bool vertical, int gap);

} // namespace tsl
