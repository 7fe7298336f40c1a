#include "imaging/MultiDocument.h"

#include "imaging/DocumentDetect.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <new>

namespace tsl {

namespace {

// True when the bounding boxes of a and b intersect by at least half of either box.
bool OverlapStrongly(const cv::Rect& bi, const cv::Rect& bj) {
    const int left = std::max(bi.x, bj.x);
    const int top = std::max(bi.y, bj.y);
    const int right = std::min(bi.x + bi.width, bj.x + bj.width);
    const int bottom = std::min(bi.y + bi.height, bj.y + bj.height);
    if (right < left || bottom < top) {
        return false;
    }
    const double overlap = static_cast<double>(right - left) * (bottom - top);
    const double ai = static_cast<double>(bi.width) * bi.height;
    const double aj = static_cast<double>(bj.width) * bj.height;
    return (ai > 0 && overlap / ai >= 0.5) || (aj > 0 && overlap / aj >= 0.5);
}

} // namespace

bool FindDocumentRects(const cv::Mat& image, const DetectionParams& params,
                       std::vector<cv::RotatedRect>& rects) {
    rects.clear();
    try {
        if (image.empty()) {
            return false;
        }
        const double s = std::max(params.scale, 0.1);
        cv::Size reduced;
        detail::ContourClasses classes;
        if (!detail::ClassifyEdgeContours(image, params, s, params.multiShare, reduced, classes)) {
            return false;
        }
        cv::Mat mask = detail::BuildRegionMask(reduced, classes, false);
        std::vector<Contour> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        if (contours.empty()) {
            return false;
        }
        std::vector<cv::Rect> boxes;
        for (const Contour& c : contours) {
            boxes.push_back(cv::boundingRect(c));
        }
        // Merge strongly overlapping pieces until a full pass merges nothing. The box of a
        // merged contour is the box of all its points.
        bool merged = true;
        while (merged) {
            merged = false;
            for (size_t i = 0; i < contours.size() && !merged; ++i) {
                for (size_t j = i + 1; j < contours.size(); ++j) {
                    if (OverlapStrongly(boxes[i], boxes[j])) {
                        contours[i].insert(contours[i].end(), contours[j].begin(),
                                           contours[j].end());
                        boxes[i] = cv::boundingRect(contours[i]);
                        contours.erase(contours.begin() + static_cast<long>(j));
                        boxes.erase(boxes.begin() + static_cast<long>(j));
                        merged = true;
                        break;
                    }
                }
            }
        }
        const int gs = params.gradientSize;
        const int g = (gs == 1 || gs == 3 || gs == 5 || gs == 7) ? gs : 3;
        for (const Contour& c : contours) {
            const cv::RotatedRect r = cv::minAreaRect(c);
            cv::RotatedRect out;
            out.center =
                cv::Point2f(static_cast<float>(r.center.x / s), static_cast<float>(r.center.y / s));
            out.size = cv::Size2f(static_cast<float>((r.size.width - g) / s),
                                  static_cast<float>((r.size.height - g) / s));
            out.angle = r.angle;
            rects.push_back(out);
        }
        return !rects.empty();
    } catch (const cv::Exception&) {
        rects.clear();
        return false;
    } catch (const std::bad_alloc&) {
        rects.clear();
        return false;
    }
}

bool CropDocuments(const cv::Mat& image, const DetectionParams& params, int trim, ImageList& out) {
    out.clear();
    std::vector<cv::RotatedRect> rects;
    if (!FindDocumentRects(image, params, rects)) {
        return false;
    }
    for (cv::RotatedRect rect : rects) {
        if (trim < 0) {
            rect.size.width += -2.0f * trim;
            rect.size.height += -2.0f * trim;
        }
        cv::Mat q = ExtractRotatedRect(rect, image);
        if (q.empty()) {
            continue;
        }
        const double area =
            static_cast<double>(rect.size.width) * rect.size.height / image.cols / image.rows;
        if (trim < 0 || area < 0.08 || q.cols <= 2 * trim || q.rows <= 2 * trim) {
            out.push_back(q);
        } else {
            out.push_back(q(cv::Rect(trim, trim, q.cols - 2 * trim, q.rows - 2 * trim)).clone());
        }
    }
    return !out.empty();
}

} // namespace tsl
