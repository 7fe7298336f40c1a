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
        // Wider than the blank after a comma, where a line may fall apart into pieces.
        const int minGap = std::max(8, 9 * lineHeight_ / 10);
        // Consecutive bands that keep common gutters form a section that may be columns. A
        // band may hold a line of one column only; a line across a gutter ends the section. The
        // gutters are followed from band to band, so that a page photographed a little askew
        // keeps them.
        size_t first = 0;
        while (first < bands.size()) {
            Gaps gutters = GapsOf(rects_, bands[first], minGap);
            std::vector<Gaps> at{gutters};
            size_t next = first + 1;
            while (next < bands.size() && !Heading(bands[first]) && !Heading(bands[next])) {
                std::vector<size_t> pair = bands[next - 1];
                pair.insert(pair.end(), bands[next].begin(), bands[next].end());
                const Gaps local = GapsOf(rects_, pair, minGap);
                Gaps followed;
                if (gutters.empty()) {
                    followed = local;
                } else {
                    std::vector<size_t> lost;
                    for (size_t gi = 0; gi < gutters.size(); ++gi) {
                        const auto& g = gutters[gi];
                        // The local gap over this gutter; one wide gap over several gutters
                        // (a band with lines in the outer columns only) says nothing new.
                        // Of several (a paragraph's indent next to the gutter), the widest.
                        int over = -1, count = 0;
                        for (size_t k = 0; k < local.size(); ++k) {
                            if (local[k].first < g.second && g.first < local[k].second &&
                                (over < 0 || local[k].second - local[k].first >
                                                 local[static_cast<size_t>(over)].second -
                                                     local[static_cast<size_t>(over)].first)) {
                                over = static_cast<int>(k);
                            }
                        }
                        for (const auto& h : gutters) {
                            count += over >= 0 &&
                                     local[static_cast<size_t>(over)].first < h.second &&
                                     h.first < local[static_cast<size_t>(over)].second;
                        }
                        if (over < 0) {
                            lost.push_back(gi);
                            continue;
                        }
                        followed.push_back(count > 1 ? g : local[static_cast<size_t>(over)]);
                    }
                    // A gap that does not go on (a blank after a comma on the first band) was no
                    // gutter: it goes from the bands before too. With none left the section ends.
                    if (!followed.empty()) {
                        for (Gaps& earlier : at) {
                            for (size_t k = lost.size(); k-- > 0;) {
                                earlier.erase(earlier.begin() + static_cast<long>(lost[k]));
                            }
                        }
                    }
                }
                if (followed.empty()) {
                    break;
                }
                if (gutters.empty()) {
                    at.back() = followed; // the first band goes by the gutters under it
                }
                gutters = followed;
                at.push_back(gutters);
                ++next;
            }
            std::vector<std::vector<size_t>> columns;
            if (!gutters.empty()) {
                columns = TextColumns(bands, first, at);
            }
            if (columns.size() > 1) {
                for (auto& column : columns) {
                    Order(std::move(column), depth + 1);
                }
            } else {
                for (size_t b = first; b < first + at.size(); ++b) {
                    Rows(bands[b]);
                }
            }
            first += at.size();
        }
    }

    std::vector<size_t> order;

private:
    // A band of one line in larger print: a heading over the columns, not a line of one.
    bool Heading(const std::vector<size_t>& band) const {
        return band.size() == 1 && 5 * rects_[band[0]].height >= 6 * lineHeight_;
    }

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

    // The bands from `first` on split at their gutters (at[k] for band first + k) when they are
    // laid out in text columns: every column wide and of several lines, most of its lines
    // running most of the way across, and no line in a ruled table (tables are read row by
    // row). Empty otherwise.
    std::vector<std::vector<size_t>> TextColumns(const std::vector<std::vector<size_t>>& bands,
                                                 size_t first, const std::vector<Gaps>& at) const {
        const size_t n = at.front().size() + 1;
        std::vector<std::vector<size_t>> columns(n);
        // Per column, the extent of its pieces on each band (a line may lie in pieces).
        std::vector<std::vector<int>> rowWidths(n);
        std::vector<int> left(n, INT32_MAX), right(n, INT32_MIN);
        for (size_t k = 0; k < at.size(); ++k) {
            if (at[k].size() + 1 != n) {
                return {};
            }
            std::vector<int> bandLeft(n, INT32_MAX), bandRight(n, INT32_MIN);
            for (size_t i : bands[first + k]) {
                if (inTable_[i]) {
                    return {};
                }
                const int centre = rects_[i].x + rects_[i].width / 2;
                size_t c = 0;
                while (c < at[k].size() && centre >= at[k][c].second) {
                    ++c;
                }
                columns[c].push_back(i);
                bandLeft[c] = std::min(bandLeft[c], rects_[i].x);
                bandRight[c] = std::max(bandRight[c], rects_[i].x + rects_[i].width);
            }
            for (size_t c = 0; c < n; ++c) {
                if (bandRight[c] > bandLeft[c]) {
                    rowWidths[c].push_back(bandRight[c] - bandLeft[c]);
                    left[c] = std::min(left[c], bandLeft[c]);
                    right[c] = std::max(right[c], bandRight[c]);
                }
            }
        }
        for (size_t c = 0; c < n; ++c) {
            std::vector<int>& widths = rowWidths[c];
            if (widths.size() < 2 || right[c] - left[c] < 5 * lineHeight_) {
                return {};
            }
            // Text fills its column. The names and the prices of a receipt, the cells of a
            // table without rules do not.
            std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
            if (2 * widths[widths.size() / 2] < right[c] - left[c]) {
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

namespace {

// Column (line coordinates) where line i may be cut at a gutter seen in `window`: a strip at
// least minGap wide, blank in the line and in the window, with text on both sides; -1 when none.
int GutterCut(const cv::Mat& ink, const cv::Rect& window, const cv::Mat& lineImage,
              const cv::Rect& r, int h, int minGap) {
    const cv::Rect whole(0, 0, ink.cols, ink.rows);
    // Blank columns of the line itself.
    cv::Mat columnInk;
    cv::reduce(lineImage, columnInk, 0, cv::REDUCE_MAX);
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
        return -1;
    }
    // The window must hold text on both sides of the strip (several lines, not this one),
    // looked for over a few characters' width on either side: a short line ending a column
    // beside a short line of the next one has little of the window on its own side.
    const int cutX = r.x + cut;
    const cv::Rect leftSide = cv::Rect(cv::Point(std::min(r.x, cutX - 6 * h), window.y),
                                       cv::Point(cutX, window.y + window.height)) &
                              whole;
    const cv::Rect rightSide =
        cv::Rect(cv::Point(cutX, window.y),
                 cv::Point(std::max(r.x + r.width, cutX + 6 * h), window.y + window.height)) &
        whole;
    if (cv::countNonZero(ink(leftSide)) <= 2 * cv::countNonZero(lineImage.colRange(0, cut)) ||
        cv::countNonZero(ink(rightSide)) <=
            2 * cv::countNonZero(lineImage.colRange(cut, r.width))) {
        return -1;
    }
    return cut;
}

} // namespace

void SplitAtGutters(const cv::Mat& ink, int textHeight, std::vector<cv::Mat>& lineImages,
                    std::vector<cv::Rect>& lineRects) {
    if (ink.empty() || textHeight <= 0 || lineImages.size() != lineRects.size()) {
        return;
    }
    const int h = textHeight;
    // Wider than the blank after a comma, which poems line up from line to line.
    const int minGap = std::max(6, 6 * h / 5);
    const cv::Rect whole(0, 0, ink.cols, ink.rows);
    for (size_t i = 0; i < lineRects.size(); ++i) {
        const cv::Rect r = lineRects[i];
        if (r.width < 8 * h || r.height > 3 * h) {
            continue;
        }
        // The same columns over a few lines above and below must be blank too; at the top of
        // the columns (a title across above them) and at their foot, over the lines below or
        // above alone.
        const cv::Rect windows[] = {cv::Rect(r.x, r.y - 4 * h, r.width, r.height + 8 * h) & whole,
                                    cv::Rect(r.x, r.y, r.width, r.height + 4 * h) & whole,
                                    cv::Rect(r.x, r.y - 4 * h, r.width, r.height + 4 * h) & whole};
        int cut = -1;
        for (const cv::Rect& window : windows) {
            if (cut < 0 && window.height > r.height + h) {
                cut = GutterCut(ink, window, lineImages[i], r, h, minGap);
            }
        }
        if (cut < 0 || !CutLine(i, cut, lineImages, lineRects)) {
            continue;
        }
        --i; // the left part may hold another gutter
    }
}

} // namespace tsl
