// Pieces of one text line that the sideways smearing left apart: a Latin word after a word
// space, a full stop or an equals sign standing alone, a mark at the start of a line.

#include "ocr/DocOCR.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>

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
    if (lineRects.empty()) {
        return;
    }
    // Lines by their top row, so that a piece looks only at the lines of its band (a page of
    // picture texture holds thousands of both).
    std::vector<size_t> byTop(lineRects.size());
    std::iota(byTop.begin(), byTop.end(), size_t{0});
    std::sort(byTop.begin(), byTop.end(),
              [&](size_t a, size_t b) { return lineRects[a].y < lineRects[b].y; });
    std::vector<int> tops;
    int tallest = 0;
    for (size_t i : byTop) {
        tops.push_back(lineRects[i].y);
        tallest = std::max(tallest, lineRects[i].height);
    }
    const cv::Rect whole(0, 0, ink.cols, ink.rows);

    // A small piece joins the nearest line whose band holds it, when it stands within a
    // character height or so of that line's end. Specks of noise stay out: a full stop of small
    // print smears to some 50 pixels.
    for (size_t p : smallPieces) {
        const cv::Rect b = cv::boundingRect(contours[p]);
        if (b.height < 4 || b.area() < 50) {
            continue;
        }
        const cv::Rect piece = cv::Rect(b.x - 1, b.y - 1, b.width + 2, b.height + 2) & whole;
        long best = -1;
        int bestGap = 0;
        const auto from = std::lower_bound(tops.begin(), tops.end(), piece.y - tallest);
        for (auto it = from; it != tops.end() && *it <= piece.y + piece.height; ++it) {
            const size_t i = byTop[static_cast<size_t>(it - tops.begin())];
            const cv::Rect& line = lineRects[i];
            const int gap = HorizontalGap(line, piece);
            if (2 * VerticalOverlap(line, piece) >= piece.height && gap <= line.height &&
                piece.height <= line.height && (best < 0 || gap < bestGap)) {
                best = static_cast<long>(i);
                bestGap = gap;
            }
        }
        if (best < 0 || piece.empty()) {
            continue;
        }
        cv::Mat mask = cv::Mat::zeros(piece.size(), CV_8UC1);
        cv::drawContours(mask, contours, static_cast<int>(p), cv::Scalar(255), cv::FILLED,
                         cv::LINE_8, cv::noArray(), 0, cv::Point(-piece.x, -piece.y));
        cv::Mat image;
        cv::bitwise_and(ink(piece), mask, image);
        Absorb(lineImages[static_cast<size_t>(best)], lineRects[static_cast<size_t>(best)], image,
               piece);
    }

    // Two lines on one band with no more than about a character between them are one line.
    std::vector<size_t> group(lineRects.size());
    std::iota(group.begin(), group.end(), size_t{0});
    auto root = [&](size_t i) {
        while (group[i] != i) {
            i = group[i] = group[group[i]];
        }
        return i;
    };
    constexpr int kNeighboursLooked = 64;
    for (size_t k = 0; k < byTop.size(); ++k) {
        const cv::Rect& a = lineRects[byTop[k]];
        for (size_t m = k + 1; m < byTop.size() && m <= k + kNeighboursLooked; ++m) {
            const cv::Rect& b = lineRects[byTop[m]];
            if (b.y > a.y + a.height) {
                break;
            }
            const int low = std::min(a.height, b.height);
            const int high = std::max(a.height, b.height);
            if (HorizontalGap(a, b) <= 0.8 * high && 10 * VerticalOverlap(a, b) >= 7 * low &&
                2 * low >= high) {
                group[root(byTop[m])] = root(byTop[k]);
            }
        }
    }
    std::vector<cv::Mat> images;
    std::vector<cv::Rect> rects;
    std::vector<long> slot(lineRects.size(), -1);
    for (size_t i = 0; i < lineRects.size(); ++i) {
        const size_t r = root(i);
        if (slot[r] < 0) {
            slot[r] = static_cast<long>(rects.size());
            images.push_back(lineImages[i]);
            rects.push_back(lineRects[i]);
        } else {
            const auto s = static_cast<size_t>(slot[r]);
            Absorb(images[s], rects[s], lineImages[i], lineRects[i]);
        }
    }
    lineImages = std::move(images);
    lineRects = std::move(rects);
}

} // namespace tsl
