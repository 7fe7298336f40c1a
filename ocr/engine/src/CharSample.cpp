/*
 * Prepares character pictures with OpenCV: BinariseInk turns a page into white strokes on black,
 * MaskCharImage keeps inverted grey values only under slightly grown strokes, and
 * PrepareCharSample chains both over the ink box of a patch. Each function turns an OpenCV
 * exception into an empty image, so callers only need to test for emptiness.
 */
#include "ocr/CharSample.h"

#include <opencv2/imgproc.hpp>

namespace tsl {

namespace {
// Single-channel input is returned as it is; four channels are read as BGRA, any other count as
// BGR.
cv::Mat Grey(const cv::Mat& m) {
    if (m.channels() == 1) {
        return m;
    }
    cv::Mat g;
    cv::cvtColor(m, g, m.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return g;
}
} // namespace

cv::Mat BinariseInk(const cv::Mat& grey, int offset) {
    if (grey.empty()) {
        return {};
    }
    try {
        cv::Mat g = Grey(grey), bin;
        cv::adaptiveThreshold(g, bin, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 51,
                              offset);
        // THRESH_BINARY marks paper 255, so subtracting from 255 makes ink 255 and paper 0.
        return 255 - bin;
    } catch (const cv::Exception&) {
        return {};
    }
}

cv::Mat MaskCharImage(const cv::Mat& binarySpan, const cv::Mat& invertedGreySpan) {
    if (binarySpan.empty() || invertedGreySpan.empty() ||
        binarySpan.size() != invertedGreySpan.size() || binarySpan.depth() != CV_8U ||
        invertedGreySpan.depth() != CV_8U) {
        return {};
    }
    try {
        cv::Mat b = Grey(binarySpan), g = Grey(invertedGreySpan), dilated, out;
        // An empty kernel gives OpenCV's default 3 × 3 square, growing strokes by one pixel so
        // their grey edges survive the AND.
        cv::dilate(b, dilated, cv::Mat());
        cv::bitwise_and(dilated, g, out);
        return out;
    } catch (const cv::Exception&) {
        return {};
    }
}

cv::Mat PrepareCharSample(const cv::Mat& greyPatch, int offset) {
    if (greyPatch.empty()) {
        return {};
    }
    try {
        cv::Mat grey = Grey(greyPatch);
        cv::Mat ink = BinariseInk(grey, offset);
        if (ink.empty()) {
            return {};
        }
        // The box of the non-zero ink pixels; an area of 0 means the patch holds no ink.
        const cv::Rect box = cv::boundingRect(ink);
        if (box.area() == 0) {
            return {};
        }
        cv::Mat inverted = 255 - grey;
        return MaskCharImage(ink(box), inverted(box));
    } catch (const cv::Exception&) {
        return {};
    }
}

} // namespace tsl
