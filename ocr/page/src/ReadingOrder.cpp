// Reading order of the lines of a page: bands, text columns, table rows; lines cut at gutters.

#include "ocr/DocOCR.h"
#include "ocr/PageLayout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>

namespace tsl {

namespace {

using Gaps = std::vector<std::pair<int, int>>; // [first, last) blank x ranges

// Blank x ranges between the boxes of a set (not its outer margins), at least minGap wide.
Gaps GapsOf(const std::vector<cv::Rect>& rects, const std::vector<size_t>& set, int minGap) {
    std::vector<std::pair<int, int>> spans;
    for (size_t i : set) {
        spans.emplace_back(rects[i].x, rects[i].x + rects[i].width);
    }
    std::sort(spans.begin(), spans.end());
    Gaps gaps;
    int reach = spans.empty() ? 0 : spans[0].second;
    for (const auto& s : spans) {
        if (s.first - reach >= minGap) {
            gaps.emplace_back(reach, s.first);
        }
        reach = std::max(reach, s.second);
    }
    return gaps;
}

class Orderer {
public:
    Orderer(const std::vector<TextLine>& lines, const std::vector<cv::Rect>& tables)
        : lines_(lines) {
        std::vector<int> heights;
        for (const TextLine& l : lines) {
            rects_.push_back(l.rect);
            heights.push_back(l.rect.height);
            const cv::Point centre(l.rect.x + l.rect.width / 2, l.rect.y + l.rect.height / 2);
            bool inTable = false;
            for (const cv::Rect& t : tables) {
                inTable = inTable || t.contains(centre);
            }
            inTable_.push_back(inTable);
        }
        if (!heights.empty()) {
            std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
            lineHeight_ = std::max(1, heights[heights.size() / 2]);
        }
    }

    void Order(std::vector<size_t> set, int depth = 0) {
        if (set.size() < 2 || depth > 8) {
            Rows(set);
            return;
        }
        const std::vector<std::vector<size_t>> bands = Bands(set);
        const int minGap = std::max(8, lineHeight_ / 2);
        // Consecutive bands that keep a common gutter form a section that may be columns.
        size_t first = 0;
        while (first < bands.size()) {
            std::vector<size_t> section = bands[first];
            size_t next = first + 1;
            if (!GapsOf(rects_, section, minGap).empty()) {
                while (next < bands.size()) {
                    std::vector<size_t> wider = section;
                    wider.insert(wider.end(), bands[next].begin(), bands[next].end());
                    if (GapsOf(rects_, bands[next], minGap).empty() ||
                        GapsOf(rects_, wider, minGap).empty()) {
                        break;
                    }
                    section = std::move(wider);
                    ++next;
                }
            }
            std::vector<std::vector<size_t>> columns = TextColumns(section, minGap);
            if (columns.size() > 1) {
                for (auto& column : columns) {
                    Order(std::move(column), depth + 1);
                }
            } else {
                for (size_t b = first; b < next; ++b) {
                    Rows(bands[b]);
                }
            }
            first = next;
        }
    }

    std::vector<size_t> order;

private:
    // Lines grouped into horizontal bands (overlapping in y, a sliver aside), top to bottom.
    std::vector<std::vector<size_t>> Bands(std::vector<size_t> set) const {
        std::sort(set.begin(), set.end(), [&](size_t a, size_t b) {
            return rects_[a].y < rects_[b].y || (rects_[a].y == rects_[b].y && a < b);
        });
        const int sliver = std::max(2, lineHeight_ / 8);
        std::vector<std::vector<size_t>> bands;
        int bottom = 0;
        for (size_t i : set) {
            const cv::Rect& r = rects_[i];
            if (bands.empty() || r.y >= bottom - sliver) {
                bands.push_back({i});
                bottom = r.y + r.height;
            } else {
                bands.back().push_back(i);
                bottom = std::max(bottom, r.y + r.height);
            }
        }
        return bands;
    }

    // The set split at its gaps when it is laid out in text columns: every column wide and of
    // several lines, and no line in a ruled table (tables are read row by row).
    std::vector<std::vector<size_t>> TextColumns(const std::vector<size_t>& set, int minGap) const {
        for (size_t i : set) {
            if (inTable_[i]) {
                return {};
            }
        }
        const Gaps gaps = GapsOf(rects_, set, minGap);
        if (gaps.empty()) {
            return {};
        }
        std::vector<std::vector<size_t>> columns(gaps.size() + 1);
        for (size_t i : set) {
            size_t c = 0;
            while (c < gaps.size() && rects_[i].x >= gaps[c].second) {
                ++c;
            }
            columns[c].push_back(i);
        }
        for (const auto& column : columns) {
            int left = INT32_MAX, right = INT32_MIN;
            for (size_t i : column) {
                left = std::min(left, rects_[i].x);
                right = std::max(right, rects_[i].x + rects_[i].width);
            }
            if (column.size() < 2 || right - left < 4 * lineHeight_) {
                return {};
            }
        }
        return columns;
    }

    // One band: the line-by-line rule (left to right, higher first).
    void Rows(const std::vector<size_t>& band) {
        std::vector<TextLine> part;
        std::vector<size_t> index;
        for (size_t i : band) {
            part.push_back({std::to_string(index.size()), rects_[i]});
            index.push_back(i);
        }
        CDocOCR::SortReadingOrder(part);
        for (const TextLine& l : part) {
            order.push_back(index[static_cast<size_t>(std::stoul(l.text))]);
        }
    }

    const std::vector<TextLine>& lines_;
    std::vector<cv::Rect> rects_;
    std::vector<bool> inTable_;
    int lineHeight_ = 1;
};

} // namespace

void OrderLines(std::vector<TextLine>& lines, const std::vector<cv::Rect>& tables) {
    if (lines.size() < 2) {
        return;
    }
    Orderer orderer(lines, tables);
    std::vector<size_t> all(lines.size());
    std::iota(all.begin(), all.end(), 0);
    orderer.Order(all);
    std::vector<TextLine> sorted;
    sorted.reserve(lines.size());
    for (size_t i : orderer.order) {
        sorted.push_back(std::move(lines[i]));
    }
    lines = std::move(sorted);
}

namespace {

// Cuts line i at column `cut` (line coordinates) into two lines trimmed to their ink; false when
// one side holds no ink.
bool CutLine(size_t i, int cut, std::vector<cv::Mat>& lineImages,
             std::vector<cv::Rect>& lineRects) {
    const cv::Rect r = lineRects[i];
    if (cut <= 0 || cut >= r.width) {
        return false;
    }
    const cv::Mat left = lineImages[i].colRange(0, cut);
    const cv::Mat right = lineImages[i].colRange(cut, r.width);
    const cv::Rect leftBox = cv::boundingRect(left);
    const cv::Rect rightBox = cv::boundingRect(right);
    if (leftBox.empty() || rightBox.empty()) {
        return false;
    }
    cv::Mat leftImage = left(leftBox).clone();
    cv::Mat rightImage = right(rightBox).clone();
    lineImages[i] = leftImage;
    lineRects[i] = leftBox + r.tl();
    lineImages.push_back(rightImage);
    lineRects.push_back(rightBox + r.tl() + cv::Point(cut, 0));
    return true;
}

} // namespace

void SplitAtRules(const std::vector<cv::Rect>& rules, int scale, std::vector<cv::Mat>& lineImages,
                  std::vector<cv::Rect>& lineRects) {
    if (lineImages.size() != lineRects.size() || scale < 1) {
        return;
    }
    for (size_t i = 0; i < lineRects.size(); ++i) {
        for (const cv::Rect& rule : rules) {
            if (rule.height <= rule.width) {
                continue; // horizontal
            }
            const cv::Rect v(rule.x * scale, rule.y * scale, rule.width * scale,
                             rule.height * scale);
            const cv::Rect r = lineRects[i];
            const int overlap = std::min(v.y + v.height, r.y + r.height) - std::max(v.y, r.y);
            const int cut = v.x + v.width / 2 - r.x;
            if (2 * overlap >= r.height && cut > 0 && cut < r.width &&
                CutLine(i, cut, lineImages, lineRects)) {
                --i; // the left part may cross another rule
                break;
            }
        }
    }
}

void SplitAtGutters(const cv::Mat& ink, int textHeight, std::vector<cv::Mat>& lineImages,
                    std::vector<cv::Rect>& lineRects) {
    if (ink.empty() || textHeight <= 0 || lineImages.size() != lineRects.size()) {
        return;
    }
    const int h = textHeight;
    const int minGap = std::max(4, 3 * h / 5);
    const cv::Rect whole(0, 0, ink.cols, ink.rows);
    for (size_t i = 0; i < lineRects.size(); ++i) {
        const cv::Rect r = lineRects[i];
        if (r.width < 8 * h || r.height > 3 * h) {
            continue;
        }
        // Blank columns of the line itself.
        cv::Mat columnInk;
        cv::reduce(lineImages[i], columnInk, 0, cv::REDUCE_MAX);
        // The same columns over a few lines above and below must be blank too, with text there.
        const cv::Rect window = cv::Rect(r.x, r.y - 4 * h, r.width, r.height + 8 * h) & whole;
        cv::Mat windowInk;
        cv::reduce(ink(window), windowInk, 0, cv::REDUCE_MAX);
        const uint8_t* line = columnInk.ptr<uint8_t>(0);
        const uint8_t* around = windowInk.ptr<uint8_t>(0);
        int firstInk = 0;
        while (firstInk < r.width && line[firstInk] == 0) {
            ++firstInk;
        }
        int cut = -1;
        for (int x = firstInk; x < r.width && cut < 0;) {
            if (line[x] != 0 || around[x] != 0) {
                ++x;
                continue;
            }
            int end = x;
            while (end < r.width && line[end] == 0 && around[end] == 0) {
                ++end;
            }
            if (end - x >= minGap && end < r.width) {
                cut = (x + end) / 2;
            }
            x = end;
        }
        if (cut < 0) {
            continue;
        }
        // The window must hold text on both sides of the strip (several lines, not this one).
        const cv::Rect leftSide(r.x, window.y, cut, window.height);
        const cv::Rect rightSide(r.x + cut, window.y, r.width - cut, window.height);
        if (cv::countNonZero(ink(leftSide)) <=
                2 * cv::countNonZero(lineImages[i].colRange(0, cut)) ||
            cv::countNonZero(ink(rightSide)) <=
                2 * cv::countNonZero(lineImages[i].colRange(cut, r.width))) {
            continue;
        }
        if (!CutLine(i, cut, lineImages, lineRects)) {
            continue;
        }
        --i; // the left part may hold another gutter
    }
}

} // namespace tsl
