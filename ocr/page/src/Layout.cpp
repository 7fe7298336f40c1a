// Page cleaning before line finding: coloured stamps and marker ink, light-on-dark regions,
// barcode bars, ruled lines and underline blanks.

#include "ocr/PageLayout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>

namespace tsl {

namespace {

// Brightness of the paper around a region: a bright percentile of a ring just outside it.
uint8_t PaperAround(const cv::Mat& grey, const cv::Rect& region) {
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    const cv::Rect outer =
        cv::Rect(region.x - 6, region.y - 6, region.width + 12, region.height + 12) & whole;
    int histogram[256] = {};
    long count = 0;
    for (int y = outer.y; y < outer.y + outer.height; ++y) {
        const uint8_t* row = grey.ptr<uint8_t>(y);
        const bool inside = y >= region.y && y < region.y + region.height;
        for (int x = outer.x; x < outer.x + outer.width; ++x) {
            if (inside && x >= region.x && x < region.x + region.width) {
                x = region.x + region.width - 1;
                continue;
            }
            ++histogram[row[x]];
            ++count;
        }
    }
    if (count == 0) {
        return 255;
    }
    long seen = 0;
    for (int v = 255; v >= 0; --v) {
        seen += histogram[v];
        if (5 * seen >= count) { // the brightest fifth
            return static_cast<uint8_t>(v);
        }
    }
    return 255;
}

int Percentile(std::vector<int> values, double q) {
    if (values.empty()) {
        return 0;
    }
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(q * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return values[k];
}

// True when many strokes run across a straight piece of ink (component i of a rule candidate
// mask): the strokes of text lined up by chance, not a rule (only other rules, a stamp's rim or
// a touching character cross a rule).
bool CrossedByStrokes(const cv::Mat& ink, const cv::Mat& stats, int i, bool horizontal) {
    const cv::Rect b(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    const int length = horizontal ? b.width : b.height;
    int crossings = 0;
    for (int t = 0; t < length; ++t) {
        // Two pixels out on either side of the piece.
        const cv::Point before =
            horizontal ? cv::Point(b.x + t, b.y - 3) : cv::Point(b.x - 3, b.y + t);
        const cv::Point after = horizontal ? cv::Point(b.x + t, b.y + b.height + 2)
                                           : cv::Point(b.x + b.width + 2, b.y + t);
        if (before.x < 0 || before.y < 0 || after.x >= ink.cols || after.y >= ink.rows) {
            continue;
        }
        if (ink.at<uint8_t>(before) != 0 && ink.at<uint8_t>(after) != 0) {
            ++crossings;
        }
    }
    return 8 * crossings > length;
}

cv::Mat InkOf(const cv::Mat& grey, bool alreadyBinary) {
    cv::Mat ink;
    if (alreadyBinary) {
        cv::compare(grey, 128, ink, cv::CMP_LT);
    } else {
        cv::adaptiveThreshold(grey, ink, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                              kLayoutThresholdWindow, kLayoutThresholdOffset);
    }
    return ink;
}

// InkOf the page again after the cleaning changed it inside `changed`: the threshold of a pixel
// depends on the pixels within half a window of it only, so the mask is made again only around
// the changes, each from a piece of the page that holds the whole window of every pixel made
// (or meets the page's own edge, where the window is filled alike). The same mask as InkOf of
// the whole page, bit for bit; a whole dark page is thresholded whole.
cv::Mat InkAfterChanges(const cv::Mat& grey, const cv::Mat& before,
                        const std::vector<cv::Rect>& changed) {
    constexpr int kReach = kLayoutThresholdWindow / 2;
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    auto grow = [&](const cv::Rect& r, int by) {
        return cv::Rect(r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by) & whole;
    };
    long area = 0;
    for (const cv::Rect& r : changed) {
        area += grow(r, 2 * kReach).area();
    }
    if (before.size() != grey.size() || 2 * area > whole.area()) {
        return InkOf(grey, false);
    }
    cv::Mat ink = before.clone();
    for (const cv::Rect& r : changed) {
        const cv::Rect affected = grow(r, kReach);
        const cv::Rect source = grow(affected, kReach);
        if (affected.empty()) {
            continue;
        }
        const cv::Mat piece = InkOf(grey(source), false);
        piece(affected - source.tl()).copyTo(ink(affected));
    }
    return ink;
}

} // namespace

cv::Mat GreyForRecognition(const cv::Mat& page) {
    if (page.empty() || page.depth() != CV_8U) {
        return {};
    }
    if (page.channels() == 1) {
        return page;
    }
    if (page.channels() != 3 && page.channels() != 4) {
        return {};
    }
    cv::Mat grey;
    cv::cvtColor(page, grey, page.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    // Strongly coloured and light (a dark coloured background is no stamp): stamp or marker
    // ink, which is paper to the reader. Pure blue stays ink (blue print and pen); black print
    // over the colour stays dark.
    cv::Mat colour(page.size(), CV_8UC1, cv::Scalar(0));
    const int step = page.channels();
    long colourCount = 0;
    for (int y = 0; y < page.rows; ++y) {
        const uint8_t* in = page.ptr<uint8_t>(y);
        uint8_t* mark = colour.ptr<uint8_t>(y);
        for (int x = 0; x < page.cols; ++x, in += step) {
            const int b = in[0];
            const int g = in[1];
            const int r = in[2];
            const int hi = std::max({b, g, r});
            const int lo = std::min({b, g, r});
            const bool blue = b == hi && 5 * g < 3 * b && 5 * r < 3 * b;
            if (hi - lo >= 50 && hi >= 150 && !blue) {
                mark[x] = 255;
                ++colourCount;
            }
        }
    }
    if (colourCount == 0) {
        return grey;
    }
    // The soft rim of coloured ink is darker than the paper without being coloured enough:
    // it goes with the ink, unless it is dark enough to be print.
    cv::Mat rim;
    cv::dilate(colour, rim, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    rim &= (grey >= 100);
    rim |= colour;
    // It all becomes the paper next to it: the brightest pixel around outside the ink.
    cv::Mat outside = grey.clone();
    outside.setTo(0, rim);
    cv::Mat paper;
    cv::dilate(outside, paper, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(21, 21)));
    for (int y = 0; y < page.rows; ++y) {
        const uint8_t* in = page.ptr<uint8_t>(y);
        const uint8_t* m = rim.ptr<uint8_t>(y);
        const uint8_t* p = paper.ptr<uint8_t>(y);
        uint8_t* out = grey.ptr<uint8_t>(y);
        for (int x = 0; x < page.cols; ++x, in += step) {
            if (m[x] == 0) {
                continue;
            }
            // Inside a wide coloured area (a marker stroke round black print) the brightest pixel
            // around may be print: the ink's own brightest channel then stands for the paper.
            out[x] = std::max({p[x], in[0], in[1], in[2]});
        }
    }
    return grey;
}

namespace {

// The connected pieces of an ink mask, made once and shared by the steps that look at them.
struct InkParts {
    cv::Mat labels;
    cv::Mat stats;
    int count = 0;
    explicit InkParts(const cv::Mat& ink) {
        cv::Mat centroids;
        count = ink.empty()
                    ? 0
                    : cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    }
    cv::Rect Box(int i) const {
        return {stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)};
    }
    int Area(int i) const { return stats.at<int>(i, cv::CC_STAT_AREA); }
};

int TextHeightOf(const InkParts& parts, int rows) {
    std::vector<int> heights;
    for (int i = 1; i < parts.count; ++i) {
        const cv::Rect b = parts.Box(i);
        if (b.height >= 6 && b.height <= std::max(6, rows / 4) && b.width <= 3 * b.height &&
            4 * b.width >= b.height && parts.Area(i) >= 12) {
            heights.push_back(b.height);
        }
    }
    return Percentile(heights, 0.75);
}

void BarcodesOf(cv::Mat& grey, const InkParts& parts, PageLayout& layout);
void RulesOf(cv::Mat& grey, const cv::Mat& ink, const InkParts& parts, PageLayout& layout,
             cv::Mat* removed);

} // namespace

int EstimateTextHeight(const cv::Mat& ink) {
    return ink.empty() ? 0 : TextHeightOf(InkParts(ink), ink.rows);
}

void NormalisePolarity(cv::Mat& grey, PageLayout& layout) {
    if (grey.empty()) {
        return;
    }
    // Regions are found on a small copy: dark, solid areas after the light text in them is
    // closed over.
    const double f = std::min(1.0, 600.0 / std::max(grey.cols, grey.rows));
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
    if (small.empty()) {
        return;
    }
    cv::medianBlur(small, small, 5);
    cv::Mat dark = small < 110;
    cv::morphologyEx(dark, dark, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
    const long minArea = std::max(300L, static_cast<long>(small.total() / 200));
    for (int i = 1; i < n; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH),
                           stats.at<int>(i, cv::CC_STAT_HEIGHT));
        if (area < minArea || 10L * area < 6L * box.area() || box.height < 8) {
            continue;
        }
        // In the page: mostly dark, with some light (the text) and few middle tones (a photo).
        const cv::Rect whole(0, 0, grey.cols, grey.rows);
        const cv::Rect region =
            cv::Rect(static_cast<int>(box.x / f), static_cast<int>(box.y / f),
                     static_cast<int>(box.width / f) + 1, static_cast<int>(box.height / f) + 1) &
            whole;
        // Dense print brightens the small copy past the threshold: the region's holes are its.
        cv::Mat mask = (labels(box) == i);
        std::vector<std::vector<cv::Point>> outline;
        cv::findContours(mask.clone(), outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        cv::drawContours(mask, outline, -1, cv::Scalar(255), cv::FILLED);
        cv::resize(mask, mask, region.size(), 0, 0, cv::INTER_NEAREST);
        int histogram[256] = {};
        long total = 0;
        for (int y = 0; y < region.height; ++y) {
            const uint8_t* g = grey.ptr<uint8_t>(region.y + y) + region.x;
            const uint8_t* m = mask.ptr<uint8_t>(y);
            for (int x = 0; x < region.width; ++x) {
                if (m[x]) {
                    ++histogram[g[x]];
                    ++total;
                }
            }
        }
        long darkCount = 0, light = 0;
        for (int v = 0; v < 256; ++v) {
            darkCount += v < 110 ? histogram[v] : 0;
            light += v >= 150 ? histogram[v] : 0;
        }
        const long middle = total - darkCount - light;
        if (total == 0 || 100 * darkCount < 50 * total || 200 * light < total ||
            100 * light > 45 * total || 100 * middle > 25 * total) {
            continue;
        }
        cv::Mat target = grey(region);
        cv::Mat flipped = 255 - target;
        flipped.copyTo(target, mask);
        layout.inverted.push_back(region);
    }
}

void RemoveBarcodes(cv::Mat& grey, const cv::Mat& ink, PageLayout& layout) {
    if (!grey.empty() && ink.size() == grey.size()) {
        BarcodesOf(grey, InkParts(ink), layout);
    }
}

namespace {

void BarcodesOf(cv::Mat& grey, const InkParts& parts, PageLayout& layout) {
    std::vector<cv::Rect> bars;
    for (int i = 1; i < parts.count; ++i) {
        const cv::Rect b = parts.Box(i);
        if (b.height >= 12 && b.height >= 4 * b.width) {
            bars.push_back(b);
        }
    }
    std::sort(bars.begin(), bars.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    struct Cluster {
        cv::Rect box;
        int count = 0;
    };
    std::vector<Cluster> open;
    std::vector<Cluster> done;
    for (const cv::Rect& b : bars) {
        bool joined = false;
        for (size_t k = 0; k < open.size();) {
            Cluster& c = open[k];
            const int reach = std::max(6, c.box.height / 2);
            if (b.x - (c.box.x + c.box.width) > reach) {
                done.push_back(c);
                open.erase(open.begin() + static_cast<long>(k));
                continue;
            }
            const int overlap =
                std::min(b.y + b.height, c.box.y + c.box.height) - std::max(b.y, c.box.y);
            if (!joined && 10 * overlap >= 7 * std::max(b.height, c.box.height)) {
                c.box |= b;
                ++c.count;
                joined = true;
            }
            ++k;
        }
        if (!joined) {
            open.push_back({b, 1});
        }
    }
    done.insert(done.end(), open.begin(), open.end());
    for (const Cluster& c : done) {
        if (c.count < 10 || 10 * c.box.width < 3 * c.box.height) {
            continue;
        }
        const cv::Rect region =
            cv::Rect(c.box.x - 3, c.box.y - 2, c.box.width + 6, c.box.height + 4) &
            cv::Rect(0, 0, grey.cols, grey.rows);
        grey(region).setTo(PaperAround(grey, region));
        layout.barcodes.push_back(region);
    }
}

} // namespace

namespace {

// The runs of at least `length` set pixels along the rows (or the columns) of a mask: what an
// opening with a line of that length keeps, in one pass.
cv::Mat LongRuns(const cv::Mat& mask, int length, bool alongRows) {
    cv::Mat out = cv::Mat::zeros(mask.size(), CV_8UC1);
    if (alongRows) {
        for (int y = 0; y < mask.rows; ++y) {
            const uint8_t* in = mask.ptr<uint8_t>(y);
            uint8_t* o = out.ptr<uint8_t>(y);
            int start = -1;
            for (int x = 0; x <= mask.cols; ++x) {
                const bool on = x < mask.cols && in[x] != 0;
                if (on && start < 0) {
                    start = x;
                } else if (!on && start >= 0) {
                    if (x - start >= length) {
                        std::fill(o + start, o + x, uint8_t{255});
                    }
                    start = -1;
                }
            }
        }
        return out;
    }
    // Down the columns: a run length per column, rows read in order.
    std::vector<int> run(static_cast<size_t>(mask.cols), 0);
    for (int y = 0; y <= mask.rows; ++y) {
        const uint8_t* in = y < mask.rows ? mask.ptr<uint8_t>(y) : nullptr;
        for (int x = 0; x < mask.cols; ++x) {
            int& r = run[static_cast<size_t>(x)];
            if (in && in[x] != 0) {
                ++r;
                continue;
            }
            if (r >= length) {
                for (int k = y - r; k < y; ++k) {
                    out.at<uint8_t>(k, x) = 255;
                }
            }
            r = 0;
        }
    }
    return out;
}

// Dashed separators (a till's row of dashes): eight or more short thin dashes in line, evenly
// close. Text has no such row; hyphens and dashes in it come one or two at a time.
void AddDashedRules(const InkParts& parts, int h, cv::Mat& mask, PageLayout& layout) {
    std::vector<int> dashes;
    for (int i = 1; i < parts.count; ++i) {
        const int w = parts.stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int t = parts.stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (t <= std::max(4, h / 5) && 5 * w >= h && 5 * w <= 6 * h && w >= 2 * t) {
            dashes.push_back(i);
        }
    }
    auto box = [&](int i) { return parts.Box(i); };
    std::sort(dashes.begin(), dashes.end(), [&](int a, int b) { return box(a).x < box(b).x; });
    struct Chain {
        cv::Rect span;
        std::vector<int> members;
    };
    std::vector<Chain> chains;
    for (int d : dashes) {
        const cv::Rect b = box(d);
        Chain* into = nullptr;
        for (Chain& c : chains) {
            const int across = std::abs((c.span.y + c.span.height / 2) - (b.y + b.height / 2));
            if (b.x - (c.span.x + c.span.width) <= h && across <= 2) {
                into = &c;
                break;
            }
        }
        if (!into) {
            chains.push_back({b, {}});
            into = &chains.back();
        }
        into->span |= b;
        into->members.push_back(d);
    }
    std::vector<uint8_t> keep(static_cast<size_t>(parts.count), 0);
    for (const Chain& c : chains) {
        if (c.members.size() >= 8 && c.span.width >= 4 * h) {
            for (int d : c.members) {
                keep[static_cast<size_t>(d)] = 255;
            }
            layout.rules.push_back(c.span);
        }
    }
    if (std::find(keep.begin(), keep.end(), 255) == keep.end()) {
        return;
    }
    for (int y = 0; y < parts.labels.rows; ++y) {
        const int* l = parts.labels.ptr<int>(y);
        uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < parts.labels.cols; ++x) {
            m[x] |= keep[static_cast<size_t>(l[x])];
        }
    }
}

} // namespace

void RemoveRules(cv::Mat& grey, const cv::Mat& ink, PageLayout& layout, cv::Mat* removed) {
    if (!grey.empty() && ink.size() == grey.size()) {
        RulesOf(grey, ink, InkParts(ink), layout, removed);
    }
}

namespace {

void RulesOf(cv::Mat& grey, const cv::Mat& ink, const InkParts& parts, PageLayout& layout,
             cv::Mat* removed) {
    const int h = layout.textHeight > 0 ? layout.textHeight
                                        : std::max(32, std::min(grey.rows, grey.cols) / 30);
    // A rule is a chain of straight pieces (a stamp or a crossing line may break it) spanning
    // three character heights across, two down; every piece is longer than a stroke.
    const int spanH = std::max(3 * h, 40);
    const int spanV = std::max(2 * h, 30);
    const int pieceH = std::max(3 * h / 2, 24);
    const int pieceV = std::max(4 * h / 3, 20);
    const int thin = std::max(8, h / 3);

    // A rule tilted by a degree or so still has straight runs once its rows (columns) are
    // bridged by one pixel; so have underline blanks typed as a row of underscores, with their
    // hairline gaps.
    cv::Mat tolerant;
    cv::dilate(ink, tolerant, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat lines[2];
    for (int dir = 0; dir < 2; ++dir) {
        const bool horizontal = dir == 0;
        lines[dir] = LongRuns(tolerant, horizontal ? pieceH : pieceV, horizontal);
        const RunPieces found = PiecesOfRuns(lines[dir]);
        const int n = found.count;
        const cv::Mat& stats = found.stats;
        // Thin pieces (solid areas are not rules), then chains of pieces in line with gaps of
        // at most half a character.
        std::vector<int> pieces;
        for (int i = 1; i < n; ++i) {
            const int length =
                stats.at<int>(i, horizontal ? cv::CC_STAT_WIDTH : cv::CC_STAT_HEIGHT);
            if (stats.at<int>(i, cv::CC_STAT_AREA) <= thin * length &&
                !CrossedByStrokes(ink, stats, i, horizontal)) {
                pieces.push_back(i);
            }
        }
        auto box = [&](int i) {
            const cv::Rect b(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                             stats.at<int>(i, cv::CC_STAT_WIDTH),
                             stats.at<int>(i, cv::CC_STAT_HEIGHT));
            // Along the rule in x, across it in y.
            return horizontal ? b : cv::Rect(b.y, b.x, b.height, b.width);
        };
        std::sort(pieces.begin(), pieces.end(), [&](int a, int b) { return box(a).x < box(b).x; });
        std::vector<int> chain(static_cast<size_t>(n), -1);
        std::vector<cv::Rect> chains;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const cv::Rect b = box(pieces[k]);
            int found = -1;
            for (size_t c = 0; c < chains.size() && found < 0; ++c) {
                const cv::Rect& r = chains[c];
                const int across = std::abs((r.y + r.height / 2) - (b.y + b.height / 2));
                if (b.x - (r.x + r.width) <= h / 3 && across <= 3) {
                    found = static_cast<int>(c);
                }
            }
            if (found < 0) {
                found = static_cast<int>(chains.size());
                chains.push_back(b);
            } else {
                chains[static_cast<size_t>(found)] |= b;
            }
            chain[static_cast<size_t>(pieces[k])] = found;
        }
        std::vector<uint8_t> keep(static_cast<size_t>(n), 0);
        for (int i : pieces) {
            const cv::Rect& r = chains[static_cast<size_t>(chain[static_cast<size_t>(i)])];
            if (r.width >= (horizontal ? spanH : spanV)) {
                keep[static_cast<size_t>(i)] = 255;
            }
        }
        for (const cv::Rect& r : chains) {
            if (r.width >= (horizontal ? spanH : spanV)) {
                layout.rules.push_back(horizontal ? r : cv::Rect(r.y, r.x, r.height, r.width));
            }
        }
        for (const RunPieces::Run& r : found.runs) {
            if (!keep[static_cast<size_t>(r.piece)]) {
                uint8_t* m = lines[dir].ptr<uint8_t>(r.y);
                std::fill(m + r.x0, m + r.x1, uint8_t{0});
            }
        }
    }
    AddDashedRules(parts, h, lines[0], layout);
    cv::Mat both = lines[0] | lines[1];
    if (cv::countNonZero(both) == 0) {
        return;
    }
    // Grids: rules of both directions that touch (looked for at a quarter of the size). A grid
    // needs rules both ways.
    const bool bothWays = cv::countNonZero(lines[0]) > 0 && cv::countNonZero(lines[1]) > 0;
    const cv::Size quarter((both.cols + 3) / 4, (both.rows + 3) / 4);
    cv::Mat small[2];
    for (int dir = 0; dir < 2 && bothWays; ++dir) {
        cv::resize(lines[dir], small[dir], quarter, 0, 0, cv::INTER_AREA);
        small[dir] = small[dir] > 0;
    }
    cv::Mat grid;
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    int n = 0;
    if (bothWays) {
        cv::dilate(small[0] | small[1], grid,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
        n = cv::connectedComponentsWithStats(grid, labels, stats, centroids, 8, CV_32S);
    }
    const cv::Rect whole(0, 0, both.cols, both.rows);
    for (int i = 1; i < n; ++i) {
        const cv::Rect q(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const cv::Rect b = cv::Rect(q.x * 4, q.y * 4, q.width * 4, q.height * 4) & whole;
        if (b.height < 3 * h / 2 || b.width < 3 * h) {
            continue;
        }
        // At least two rules each way: one of each is the corner of a frame or the shadow of
        // the page's edges after cutting, not a grid to read row by row.
        const cv::Mat mine = labels(q) == i;
        cv::Mat pieces;
        if (cv::connectedComponents(small[0](q) & mine, pieces, 8, CV_32S) > 2 &&
            cv::connectedComponents(small[1](q) & mine, pieces, 8, CV_32S) > 2) {
            layout.tables.push_back(b);
        }
    }
    // The rules and their soft edges become the paper next to them.
    cv::dilate(both, both, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    // The paper is the brightest pixel around, in bands of the rows that hold rules (with the
    // reach of the window on either side) rather than over the whole page: all bands are
    // measured before any is painted.
    constexpr int kReach = 5;
    const cv::Mat window = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11));
    cv::Mat rowHasRule;
    cv::reduce(both, rowHasRule, 1, cv::REDUCE_MAX);
    std::vector<std::pair<int, int>> bands; // rows [first, last)
    for (int y = 0; y < both.rows; ++y) {
        if (rowHasRule.at<uint8_t>(y) == 0) {
            continue;
        }
        if (!bands.empty() && y - bands.back().second <= 2 * kReach) {
            bands.back().second = y + 1;
        } else {
            bands.emplace_back(y, y + 1);
        }
    }
    std::vector<cv::Mat> paper;
    for (const auto& [first, last] : bands) {
        const int top = std::max(0, first - kReach);
        const int bottom = std::min(grey.rows, last + kReach);
        cv::Mat band;
        cv::dilate(grey.rowRange(top, bottom), band, window, cv::Point(-1, -1), 1,
                   cv::BORDER_ISOLATED);
        paper.push_back(band.rowRange(first - top, last - top));
    }
    for (size_t k = 0; k < bands.size(); ++k) {
        const auto& [first, last] = bands[k];
        cv::Mat target = grey.rowRange(first, last);
        paper[k].copyTo(target, both.rowRange(first, last));
    }
    if (removed) {
        *removed = both;
    }
}

} // namespace

void RemovePictures(cv::Mat& grey, PageLayout& layout) {
    if (grey.rows < 64 || grey.cols < 64) {
        return;
    }
    // Print is ink and paper with a thin soft edge between; a photograph is mostly middle tones
    // wherever it has contrast. Middle: within the middle half of the local range.
    const cv::Mat window = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15));
    cv::Mat lo;
    cv::Mat hi;
    cv::erode(grey, lo, window);
    cv::dilate(grey, hi, window);
    cv::Mat middle(grey.size(), CV_8UC1);
    for (int y = 0; y < grey.rows; ++y) {
        const uint8_t* g = grey.ptr<uint8_t>(y);
        const uint8_t* l = lo.ptr<uint8_t>(y);
        const uint8_t* u = hi.ptr<uint8_t>(y);
        uint8_t* out = middle.ptr<uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x) {
            // lo ≤ grey ≤ hi; the four-fold distances saturate at 255 as 8-bit values.
            const int range = u[x] - l[x];
            const int below = std::min(4 * (g[x] - l[x]), 255);
            const int above = std::min(4 * (u[x] - g[x]), 255);
            out[x] = below > range && above > range && range >= 40 ? 255 : 0;
        }
    }
    // Blocks of 32 pixels: the share of middle tones in each.
    constexpr int kBlock = 32;
    const cv::Size blocks((grey.cols + kBlock - 1) / kBlock, (grey.rows + kBlock - 1) / kBlock);
    cv::Mat share;
    cv::resize(middle, share, blocks, 0, 0, cv::INTER_AREA);
    cv::Mat picture = share >= static_cast<uint8_t>(0.3 * 255);
    // A picture is a solid area of such blocks, not a stray block of blurred print.
    cv::morphologyEx(picture, picture, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    if (cv::countNonZero(picture) == 0) {
        return;
    }
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int n = cv::connectedComponentsWithStats(picture, labels, stats, centroids, 8, CV_32S);
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    for (int i = 1; i < n; ++i) {
        const cv::Rect b(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const cv::Rect region =
            cv::Rect(b.x * kBlock, b.y * kBlock, b.width * kBlock, b.height * kBlock) & whole;
        cv::Mat mask = labels(b) == i;
        cv::resize(mask, mask, region.size(), 0, 0, cv::INTER_NEAREST);
        grey(region).setTo(PaperAround(grey, region), mask);
        layout.pictures.push_back(region);
    }
}

PageLayout CleanPage(cv::Mat& grey, bool alreadyBinary) {
    PageLayout layout;
    if (grey.empty() || grey.type() != CV_8UC1) {
        return layout;
    }
    // Barcodes first: their bars would pass for a dark region with light text.
    cv::Mat ink = InkOf(grey, alreadyBinary);
    std::unique_ptr<InkParts> parts = std::make_unique<InkParts>(ink);
    BarcodesOf(grey, *parts, layout);
    if (!alreadyBinary) {
        NormalisePolarity(grey, layout);
        RemovePictures(grey, layout);
    }
    if (!layout.barcodes.empty() || !layout.inverted.empty() || !layout.pictures.empty()) {
        std::vector<cv::Rect> changed = layout.barcodes;
        changed.insert(changed.end(), layout.inverted.begin(), layout.inverted.end());
        changed.insert(changed.end(), layout.pictures.begin(), layout.pictures.end());
        ink = alreadyBinary ? InkOf(grey, true) : InkAfterChanges(grey, ink, changed);
        parts = std::make_unique<InkParts>(ink);
    }
    layout.textHeight = TextHeightOf(*parts, ink.rows);
    cv::Mat removed;
    RulesOf(grey, ink, *parts, layout, &removed);
    if (!removed.empty()) {
        ink.setTo(0, removed);
    }
    layout.ink = ink;
    return layout;
}

} // namespace tsl
