#pragma once
// The processing chain of one capture: crop (automatic, deformation-corrected, several documents
// or the user's rectangle), colour mode, enhancement and watermark.

#include "imaging/ImageBuffer.h"
#include "settings/SystemParams.h"

#include <opencv2/core.hpp>

namespace tsl {

// Appends the images of one capture to `out`. 1 when the frame is empty or not 8-bit (nothing
// appended), 0 otherwise. Reads only `settings`. The caller's frame is never changed. An image
// whose watermark cannot be drawn (no font, empty text, parameters out of range) is appended
// without it, and `*watermarkMissed` (when given) is set.
int ProcessFrame(const CSystemParams& settings, const cv::Mat& frame, ImageList& out,
                 bool* watermarkMissed = nullptr);

// Contrast factor of the black-and-white step for the document camera's profile.
double BinariseFactorFor(const CameraProfile& profile);

} // namespace tsl
