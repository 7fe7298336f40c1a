#pragma once
// Small drawn scenes for the imaging tests.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace tsl::test {

// A desk of colour `desk` with a filled rotated rectangle of colour `page` and some dark text
// marks inside it.
inline cv::Mat DeskWithPage(cv::Size frame, const cv::RotatedRect& page,
                            cv::Scalar desk = {60, 80, 120}, cv::Scalar paper = {240, 240, 240}) {
    cv::Mat img(frame, CV_8UC3, desk);
    cv::Point2f p[4];
    page.points(p);
    std::vector<cv::Point> poly;
    for (const auto& q : p) {
        poly.emplace_back(cvRound(q.x), cvRound(q.y));
    }
    cv::fillConvexPoly(img, poly, paper, cv::LINE_AA);
    return img;
}

inline std::vector<cv::Point2f> Corners(const cv::RotatedRect& r) {
    cv::Point2f p[4];
    r.points(p);
    return {p[0], p[1], p[2], p[3]};
}

} // namespace tsl::test
