/*
 * Joins two images into one canvas, either side by side or one above the other, with a white gap
 * between them. MergeImageFiles loads both files with LoadImageFile and passes them to
 * MergeCanvas. MergeCanvas converts each image to the chosen mode through ForMode, sizes a white
 * canvas to hold both, and copies the first image to the top-left corner and the second after it.
 * Bad input, an oversized canvas, and OpenCV or memory errors all give an empty image.
 */
#include "imaging/Merge.h"

#include "imaging/ImageBuffer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <new>

namespace tsl {

namespace {

cv::Mat ForMode(const cv::Mat& image, ColorMode colorMode) {
    if (colorMode == ColorMode::Colour) {
        if (image.channels() == 3) {
            return image;
        }
        cv::Mat bgr;
        cv::cvtColor(image, bgr, image.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
        return bgr;
    }
    if (image.channels() == 1) {
        return image;
    }
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    // Otsu picks the threshold from the histogram, so the 0 passed here is ignored and every pixel
    // ends as 0 or 255.
    if (colorMode == ColorMode::BlackWhite) {
        cv::threshold(grey, grey, 0, 255, cv::THRESH_OTSU | cv::THRESH_BINARY);
    }
    return grey;
}

} // namespace

cv::Mat MergeCanvas(const cv::Mat& first, const cv::Mat& second, ColorMode colorMode, bool vertical,
                    int gap) {
    if (first.empty() || second.empty() || first.depth() != CV_8U || second.depth() != CV_8U) {
        return {};
    }
    try {
        gap = std::max(gap, 0);
        // Any mode other than Grey or BlackWhite is merged in colour.
        const ColorMode mode = (colorMode == ColorMode::Grey || colorMode == ColorMode::BlackWhite)
                                   ? colorMode
                                   : ColorMode::Colour;
        const cv::Mat a = ForMode(first, mode);
        const cv::Mat b = ForMode(second, mode);
        const long long rows =
            vertical ? static_cast<long long>(a.rows) + b.rows + gap : std::max(a.rows, b.rows);
        const long long cols =
            vertical ? std::max(a.cols, b.cols) : static_cast<long long>(a.cols) + b.cols + gap;
        // Canvases over 2^30 pixels are refused, checked by division so the product cannot
        // overflow. For example, a 100x200 image stacked above a 50x300 image with a gap of 10
        // gives 160 rows by 300 columns.
        if (rows > (1 << 30) / std::max(1LL, cols)) {
            return {};
        }
        // The white fill shows in the gap and beside the smaller image.
        cv::Mat canvas(static_cast<int>(rows), static_cast<int>(cols),
                       mode == ColorMode::Colour ? CV_8UC3 : CV_8UC1, cv::Scalar::all(255));
        a.copyTo(canvas(cv::Rect(0, 0, a.cols, a.rows)));
        if (vertical) {
            b.copyTo(canvas(cv::Rect(0, a.rows + gap, b.cols, b.rows)));
        } else {
            b.copyTo(canvas(cv::Rect(a.cols + gap, 0, b.cols, b.rows)));
        }
        return canvas;
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

cv::Mat MergeImageFiles(const std::string& first, const std::string& second, ColorMode colorMode,
                        bool vertical, int gap) {
    if (first.empty() || second.empty()) {
        return {};
    }
    // Both images are loaded with their stored values, so an 8-bit palette file merges its indices
    // as grey.
    const cv::Mat a = LoadImageFile(first);
    if (a.empty()) {
        return {};
    }
    const cv::Mat b = LoadImageFile(second);
    if (b.empty()) {
        return {};
    }
    return MergeCanvas(a, b, colorMode, vertical, gap);
}

} // namespace tsl
