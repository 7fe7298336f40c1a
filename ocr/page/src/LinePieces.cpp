// Pieces of one text line that the sideways smearing left apart: a Latin word after a word
// space, a full stop or an equals sign standing alone, a mark at the start of a line.

#include "ocr/DocOCR.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tsl {

namespace {

int VerticalOverlap(const cv::Rect& a, const cv::Rect& b) {
    return std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
}

int HorizontalGap(const cv::Rect& a, const cv::Rect& b) {
    return std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
}

void Absorb(cv::Mat& image, cv::Rect& rect, const cv::Mat& otherImage, const cv::Rect& other) {
    const cv::Rect both = rect | other;
    cv::Mat merged = cv::Mat::zeros(both.size(), CV_8UC1);
    for (const auto& [img, r] : {std::pair{image, rect}, std::pair{otherImage, other}}) {
        cv::Mat target = merged(r - both.tl());
        cv::bitwise_or(target, img, target);
    }
    image = merged;
    rect = both;
}

} // namespace

void CDocOCR::JoinLinePieces(const std::vector<std::vector<cv::Point>>& contours,
                             const std::vector<size_t>& smallPieces, const cv::Mat& ink,
                             std::vector<cv::Mat>& lineImages, std::vector<cv::Rect>& lineRects) {
    const cv::Rect whole(0, 0, ink.cols, ink.rows);
    std::vector<cv::Mat> smallImages;
    std::vector<cv::Rect> smallRects;
    for (size_t i : smallPieces) {
        const cv::Rect b = cv::boundingRect(contours[i]);
        // Specks of noise stay out; a full stop of small print smears to some 50 pixels.
        if (b.height < 4 || b.area() < 50) {
            continue;
        }
        const cv::Rect grown = cv::Rect(b.x - 1, b.y - 1, b.width + 2, b.height + 2) & whole;
        cv::Mat mask = cv::Mat::zeros(grown.size(), CV_8UC1);
        cv::drawContours(mask, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED,
                         cv::LINE_8, cv::noArray(), 0, cv::Point(-grown.x, -grown.y));
        cv::Mat piece;
        cv::bitwise_and(ink(grown), mask, piece);
        smallImages.push_back(piece);
        smallRects.push_back(grown);
    }
    // A small piece joins the nearest line whose band holds it, when it stands within a
    // character height or so of that line's end.
    for (size_t s = 0; s < smallRects.size(); ++s) {
        const cv::Rect& piece = smallRects[s];
        long best = -1;
        int bestGap = 0;
        for (size_t i = 0; i < lineRects.size(); ++i) {
            const cv::Rect& line = lineRects[i];
            const int gap = HorizontalGap(line, piece);
            if (2 * VerticalOverlap(line, piece) >= piece.height && gap <= line.height &&
                piece.height <= line.height && (best < 0 || gap < bestGap)) {
                best = static_cast<long>(i);
                bestGap = gap;
            }
        }
        if (best >= 0) {
            Absorb(lineImages[static_cast<size_t>(best)], lineRects[static_cast<size_t>(best)],
                   smallImages[s], piece);
        }
    }
    // Two lines on one band with no more than about a character between them are one line.
    bool joined = true;
    while (joined) {
        joined = false;
        for (size_t i = 0; i < lineRects.size() && !joined; ++i) {
            for (size_t j = i + 1; j < lineRects.size() && !joined; ++j) {
                const cv::Rect& a = lineRects[i];
                const cv::Rect& b = lineRects[j];
                const int low = std::min(a.height, b.height);
                const int high = std::max(a.height, b.height);
                if (HorizontalGap(a, b) > 0.8 * high || 10 * VerticalOverlap(a, b) < 7 * low ||
                    2 * low < high) {
                    continue;
                }
                Absorb(lineImages[i], lineRects[i], lineImages[j], lineRects[j]);
                lineImages.erase(lineImages.begin() + static_cast<long>(j));
                lineRects.erase(lineRects.begin() + static_cast<long>(j));
                joined = true;
            }
        }
    }
}

} // namespace tsl
