#pragma once
// Page orientation from the characters on it.

#include "ocr/OCREngine.h"

#include <opencv2/core.hpp>

namespace tsl {

class OrientationDetector {
public:
    int thresholdOffset = 18;
    int minBoxArea = 484;
    float minBoxAspect = 0.85f;
    COCRInterface* classifier = nullptr; // not owned

    // True with `angle` in {0, 90, 180, 270} when the text orientation could be decided: the
    // picture turned counter-clockwise by `angle` shows the text upright.
    bool DetectOrientation(const cv::Mat& image, int& angle) const;
};

} // namespace tsl
