// Connected pieces of a mask from its row runs: the rule finder's labelling, made from the runs
// it already has instead of a label image of the whole page.

#include "ocr/PageLayout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

namespace tsl {

// Runs are collected row by row as half-open spans [x0, x1) with y. Union-find then joins runs of
// neighbouring rows. Pieces are numbered by the first 2x2 block they reach in raster order. The
// result mirrors the stats layout of cv::connectedComponentsWithStats, with row 0 as the
// background. Each row is read as mask.cols bytes, one byte per pixel; any non-zero byte is ink.
RunPieces PiecesOfRuns(const cv::Mat& mask) {
    RunPieces out;
    std::vector<RunPieces::Run>& runs = out.runs;
    // rowStart[y] is the index of row y's first run, and rowStart[rows] closes the last row, so
    // row y owns runs [rowStart[y], rowStart[y+1]).
    std::vector<size_t> rowStart(static_cast<size_t>(mask.rows) + 1, 0);
    for (int y = 0; y < mask.rows; ++y) {
        rowStart[static_cast<size_t>(y)] = runs.size();
        const uint8_t* row = mask.ptr<uint8_t>(y);
        int x = 0;
        while (x < mask.cols) {
            // Empty stretches eight bytes at a time.
            uint64_t word;
            // memcpy reads the eight bytes without an aligned load. A word with any ink falls
            // through to the byte-wise steps below.
            if (x + 8 <= mask.cols && (std::memcpy(&word, row + x, 8), word == 0)) {
                x += 8;
                continue;
            }
            if (row[x] == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < mask.cols && row[x] != 0) {
                ++x;
            }
            // x stops one past the last ink pixel, so x1 is exclusive; piece stays -1 until
            // labelling.
            runs.push_back({y, start, x, -1});
        }
    }
    rowStart[static_cast<size_t>(mask.rows)] = runs.size();
    // Runs of neighbouring rows that touch, also corner to corner, are one piece.
    std::vector<size_t> parent(runs.size());
    std::iota(parent.begin(), parent.end(), size_t{0});
    // Path halving. Since the merge below always points the larger root at the smaller, parent[i]
    // <= i holds.
    auto root = [&](size_t i) {
        while (parent[i] != i) {
            i = parent[i] = parent[parent[i]];
        }
        return i;
    };
    // Runs of a row are sorted and disjoint, so cursor a only moves forward: one linear sweep per
    // pair of rows.
    for (int y = 1; y < mask.rows; ++y) {
        size_t a = rowStart[static_cast<size_t>(y - 1)];
        const size_t aEnd = rowStart[static_cast<size_t>(y)];
        for (size_t b = aEnd; b < rowStart[static_cast<size_t>(y) + 1]; ++b) {
            // A run above with x1 < b.x0 ends at least two columns left of b. For example, a =
            // [2,5) and b = [5,8) are kept, because pixels 4 and 5 touch at the corner.
            while (a < aEnd && runs[a].x1 < runs[b].x0) {
                ++a;
            }
            // The scan starts at a but does not advance it, because the next run b of this row may
            // touch the same runs above.
            for (size_t k = a; k < aEnd && runs[k].x0 <= runs[b].x1; ++k) {
                const size_t ra = root(k);
                const size_t rb = root(b);
                if (ra != rb) {
                    parent[std::max(ra, rb)] = std::min(ra, rb);
                }
            }
        }
    }
    // Number the pieces by their first block.
    const int64_t blocksPerRow = mask.cols / 2 + 1;
    std::vector<int64_t> first(runs.size(), INT64_MAX);
    for (size_t i = 0; i < runs.size(); ++i) {
        // x0 is the run's leftmost pixel, so its block is the run's first block.
        const int64_t key = int64_t(runs[i].y / 2) * blocksPerRow + runs[i].x0 / 2;
        int64_t& f = first[root(i)];
        f = std::min(f, key);
    }
    std::vector<std::pair<int64_t, size_t>> order;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (root(i) == i) {
            order.emplace_back(first[i], i);
        }
    }
    std::sort(order.begin(), order.end());
    std::vector<int> label(runs.size(), 0);
    for (size_t k = 0; k < order.size(); ++k) {
        label[order[k].second] = static_cast<int>(k) + 1;
    }
    // The count includes the background label 0.
    out.count = static_cast<int>(order.size()) + 1;
    out.stats = cv::Mat::zeros(out.count, 5, CV_32S);
    std::vector<cv::Vec4i> box(static_cast<size_t>(out.count),
                               cv::Vec4i(INT32_MAX, INT32_MAX, -1, -1));
    int64_t ink = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        RunPieces::Run& r = runs[i];
        r.piece = label[root(i)];
        cv::Vec4i& b = box[static_cast<size_t>(r.piece)];
        b[0] = std::min(b[0], r.x0);
        b[1] = std::min(b[1], r.y);
        // x1 is exclusive, so the rightmost pixel is x1-1.
        b[2] = std::max(b[2], r.x1 - 1);
        b[3] = std::max(b[3], r.y);
        out.stats.at<int>(r.piece, cv::CC_STAT_AREA) += r.x1 - r.x0;
        ink += r.x1 - r.x0;
    }
    // Row 0 keeps left and top at 0 and gets the whole mask as its size below.
    for (int i = 1; i < out.count; ++i) {
        const cv::Vec4i& b = box[static_cast<size_t>(i)];
        out.stats.at<int>(i, cv::CC_STAT_LEFT) = b[0];
        out.stats.at<int>(i, cv::CC_STAT_TOP) = b[1];
        out.stats.at<int>(i, cv::CC_STAT_WIDTH) = b[2] - b[0] + 1;
        out.stats.at<int>(i, cv::CC_STAT_HEIGHT) = b[3] - b[1] + 1;
    }
    out.stats.at<int>(0, cv::CC_STAT_WIDTH) = mask.cols;
    out.stats.at<int>(0, cv::CC_STAT_HEIGHT) = mask.rows;
    // The total is taken as int64 so the subtraction cannot overflow before the cast. An empty
    // mask leaves count 1 with all pixels as background.
    out.stats.at<int>(0, cv::CC_STAT_AREA) = static_cast<int>(int64_t(mask.total()) - ink);
    return out;
}

} // namespace tsl
