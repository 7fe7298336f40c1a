// Line level of CDocOCR: column runs, span classification and the lattice search.

#include "ocr/DocOCR.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace tsl {

bool CDocOCR::RecognizeLine(const cv::Mat& binaryLine, const cv::Mat& invertedGreyLine,
                            std::string& text) {
    text.clear();
    std::vector<SpanNode> nodes;
    BuildLineLattice(binaryLine, invertedGreyLine, nodes);
    if (nodes.empty()) {
        return false;
    }
    const std::vector<std::string> hypotheses = DecodeLattice(std::move(nodes));
    if (!hypotheses.empty()) {
        text = ResolveLookAlikes(hypotheses.front());
    }
    return true;
}

std::string CDocOCR::ResolveLookAlikes(const std::string& utf8) {
    // Printed Chinese sets its dash as a pair "——"; a single dash among hanzi is the character
    // 一, which looks the same. The enclosure radical 囗 does not stand alone in text: it is 口.
    static const std::string dash = "—";
    static const std::string one = "一";
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        if (utf8.compare(i, dash.size(), dash) == 0) {
            size_t run = 0;
            while (utf8.compare(i + run * dash.size(), dash.size(), dash) == 0) {
                ++run;
            }
            for (size_t k = 0; k < run; ++k) {
                out += run == 1 ? one : dash;
            }
            i += run * dash.size();
            continue;
        }
        if (utf8.compare(i, 3, "囗") == 0) {
            out += "口";
            i += 3;
            continue;
        }
        out += utf8[i];
        ++i;
    }
    return out;
}

bool CDocOCR::EstimateCharHeight(const cv::Mat& binaryLine, int& height) {
    if (binaryLine.empty() || binaryLine.type() != CV_8UC1) {
        return false;
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binaryLine.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) {
        return false;
    }
    std::vector<int> heights;
    heights.reserve(contours.size());
    for (const auto& c : contours) {
        heights.push_back(cv::boundingRect(c).height);
    }
    // The tall end of the distribution: whole characters and full-height radicals. Dots,
    // strokes of split radicals and punctuation make up the short end and would give a width
    // limit under one character.
    std::sort(heights.begin(), heights.end(), std::greater<>());
    const int quantile = heights[heights.size() / 8];
    // Faces that break characters into many strokes (brush styles) have few components of full
    // height; the band of ink rows of the line then tells the height better, within bounds.
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < binaryLine.rows; ++y) {
        if (cv::countNonZero(binaryLine.row(y)) > 0) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    const int band = top < 0 ? 0 : bottom - top + 1;
    height = std::max(quantile, std::min(band, quantile + quantile / 2));
    return true;
}

std::vector<std::pair<int, int>> CDocOCR::CutColumnRuns(std::vector<int>& p, int maxWidth) {
    const int c = static_cast<int>(p.size());
    std::vector<std::pair<int, int>> runs;
    if (c == 0) {
        return runs;
    }
    for (;;) {
        std::vector<int> starts;
        std::vector<int> ends;
        if (p[0] != 0) {
            starts.push_back(0);
        }
        for (int x = 1; x <= c - 2; ++x) {
            if (p[x - 1] == 0 && p[x] != 0) {
                starts.push_back(x);
            }
            if (p[x] != 0 && p[x + 1] == 0) {
                ends.push_back(x);
            }
        }
        if (p[c - 1] != 0) {
            ends.push_back(c - 1);
        }
        const size_t count = std::min(starts.size(), ends.size());
        runs.clear();
        for (size_t k = 0; k < count; ++k) {
            runs.emplace_back(starts[k], ends[k]);
        }
        bool cut = false;
        for (const auto& [first, last] : runs) {
            if (last - first + 1 < maxWidth || last < first) {
                continue;
            }
            int lowest = first;
            for (int x = first; x <= last; ++x) {
                if (p[x] < p[lowest]) {
                    lowest = x;
                }
            }
            if (p[lowest] != 0) {
                p[lowest] = 0;
                cut = true;
            }
        }
        if (!cut) {
            return runs;
        }
    }
}

namespace {

constexpr int kSmallMarkCandidates = 8;
constexpr double kFullWidthShare = 0.7;

// A CJK unified ideograph (U+4E00-U+9FFF) as UTF-8.
bool IsIdeograph(const std::string& utf8) {
    if (utf8.size() != 3) {
        return false;
    }
    const auto b0 = static_cast<unsigned char>(utf8[0]);
    const auto b1 = static_cast<unsigned char>(utf8[1]);
    const unsigned cp =
        ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (static_cast<unsigned char>(utf8[2]) & 0x3Fu);
    return (b0 & 0xF0) == 0xE0 && cp >= 0x4E00 && cp <= 0x9FFF;
}
constexpr double kSmallMarkRejectDistance = 0.6;
constexpr double kSmallMarkConfidence = 0.9;

// Punctuation that is small in print, by where it sits in the line.
bool FitsPlace(const std::string& mark, double centre) {
    static const char* const low[] = {"，", "。", "、", "．", ",", "."};
    static const char* const high[] = {"‘", "’", "“", "”", "'", "\""};
    static const char* const middle[] = {"·", "：", "；", "—", "-", "～", "…"};
    auto in = [&](const auto& set) {
        for (const char* m : set) {
            if (mark == m) {
                return true;
            }
        }
        return false;
    };
    // Some faces centre their full stops and commas; quotes always sit high.
    return (centre >= 0.4 && in(low)) || (centre <= 0.4 && in(high)) ||
           (centre >= 0.25 && centre <= 0.75 && in(middle));
}

// Keeps the candidates of a small mark that fit its vertical place (centre relative to the line
// height), best first.
void KeepMarksFor(const cv::Rect& rect, int lineRows, std::vector<std::string>& codes,
                  std::vector<double>& distances) {
    const double centre = (rect.y + rect.height / 2.0) / std::max(1, lineRows);
    std::vector<std::string> keptCodes;
    std::vector<double> keptDistances;
    for (size_t k = 0; k < codes.size(); ++k) {
        if (FitsPlace(codes[k], centre)) {
            keptCodes.push_back(codes[k]);
            keptDistances.push_back(distances[k]);
        }
    }
    codes = std::move(keptCodes);
    distances = std::move(keptDistances);
}

} // namespace

void CDocOCR::BuildLineLattice(const cv::Mat& binaryLine, const cv::Mat& invertedGreyLine,
                               std::vector<SpanNode>& nodes) {
    nodes.clear();
    if (binaryLine.empty() || binaryLine.type() != CV_8UC1 ||
        invertedGreyLine.size() != binaryLine.size()) {
        return;
    }
    int height = 0;
    if (!EstimateCharHeight(binaryLine, height)) {
        return;
    }
    const int maxWidth = static_cast<int>(height * 1.2);
    const int rows = binaryLine.rows;
    const int cols = binaryLine.cols;

    std::vector<int> profile(cols, 0);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = binaryLine.ptr<uint8_t>(y);
        for (int x = 0; x + 1 < cols; ++x) {
            if (row[x] != 0 && row[x + 1] != 0) {
                ++profile[x];
            }
        }
    }
    const std::vector<std::pair<int, int>> runs = CutColumnRuns(profile, maxWidth);

    for (size_t i = 0; i < runs.size(); ++i) {
        for (size_t j = i; j < runs.size(); ++j) {
            const int first = runs[i].first;
            const int last = runs[j].second;
            const int width = last - first + 1;
            if (width > maxWidth) {
                break;
            }
            if (width <= 0) {
                continue;
            }
            const cv::Mat columns = binaryLine.colRange(first, last + 1);
            int top = -1;
            int bottom = -1;
            for (int y = 0; y < rows; ++y) {
                if (cv::countNonZero(columns.row(y)) > 0) {
                    if (top < 0) {
                        top = y;
                    }
                    bottom = y;
                }
            }
            if (top < 0) {
                continue;
            }
            const cv::Rect rect(first, top, width, bottom - top + 1);
            const cv::Mat charImage = MaskCharImage(binaryLine(rect), invertedGreyLine(rect));
            std::vector<std::string> codes;
            std::vector<double> distances;
            // A mark much smaller than the characters is punctuation: its shape alone tells
            // little (a comma and a closing quote differ only in where they sit), so more
            // candidates are asked for and only marks that fit its place in the line are kept.
            const bool smallMark = 2 * rect.height <= height && 2 * rect.width <= height;
            const int wanted =
                smallMark ? std::max(candidateCount, kSmallMarkCandidates) : candidateCount;
            if (!ClassifyChar(charImage, wanted, codes, distances) || codes.empty()) {
                continue;
            }
            double limit = rejectDistance;
            if (smallMark) {
                KeepMarksFor(rect, rows, codes, distances);
                limit = kSmallMarkRejectDistance;
                const double centre = (rect.y + rect.height / 2.0) / rows;
                if (codes.empty() && centre >= 0.6 && 2 * rect.width <= rect.height) {
                    // A tall thin mark on the base line that the classifier cannot place:
                    // printed Chinese has only the comma there.
                    codes.push_back("，");
                    distances.push_back(rejectDistance);
                }
            }
            SpanNode node;
            node.rect = rect;
            if (!codes.empty() && distances[0] < limit) {
                node.distance = distances[0];
                for (size_t k = 0; k < codes.size() && static_cast<int>(k) < candidateCount; ++k) {
                    double confidence = std::max(0.0, 1.0 - distances[k]);
                    if (IsIdeograph(codes[k]) && width < kFullWidthShare * height) {
                        // Printed hanzi fill their square; a narrow span read as one is
                        // mostly a radical or half of a left-right character.
                        confidence *= width / (kFullWidthShare * height);
                    }
                    if (smallMark) {
                        // Size and place speak for a fitting mark as much as its shape: it must
                        // not lose to the neighbour character that swallows it in a wider span.
                        confidence = std::max(confidence, kSmallMarkConfidence);
                    }
                    node.candidates.push_back({codes[k], confidence, -1});
                }
            } else {
                node.distance = rejectDistance;
                node.candidates.push_back({" ", std::max(0.0, 1.0 - rejectDistance), -1});
            }
            nodes.push_back(std::move(node));
        }
    }
}

// The same preparation the template was trained with (dilated stroke mask over the inverted grey).
cv::Mat PrepareSpanImage(const cv::Mat& binarySpan, const cv::Mat& invertedGreySpan);

cv::Mat CDocOCR::MaskCharImage(const cv::Mat& binarySpan, const cv::Mat& invertedGreySpan) {
    return PrepareSpanImage(binarySpan, invertedGreySpan);
}

bool CDocOCR::ClassifyChar(const cv::Mat& charImage, int count, std::vector<std::string>& codes,
                           std::vector<double>& distances) {
    codes.clear();
    distances.clear();
    if (!engine_ || charImage.empty() || charImage.type() != CV_8UC1) {
        return false;
    }
    count = std::max(count, 1);
    const cv::Mat pixels = charImage.isContinuous() ? charImage : charImage.clone();
    std::vector<char> codeBuffer(2 * static_cast<size_t>(count) + 1, 0);
    std::vector<double> distanceBuffer(count, 0.0);
    if (!engine_->Recognize(pixels.data, pixels.cols, pixels.rows, codeBuffer.data(), count,
                            distanceBuffer.data())) {
        return false;
    }
    const size_t bytes = strnlen(codeBuffer.data(), codeBuffer.size());
    for (size_t k = 0; k < static_cast<size_t>(count) && 2 * k < bytes; ++k) {
        const std::string label(codeBuffer.data() + 2 * k, std::min<size_t>(2, bytes - 2 * k));
        std::string text = FoldFullWidthAlnum(engine_->LabelToUtf8(label));
        if (text.empty()) {
            text.assign(1, ' '); // a label we cannot show counts as a rejected span
        }
        codes.push_back(std::move(text));
        distances.push_back(distanceBuffer[k]);
    }
    return !codes.empty();
}

namespace {

struct GraphNode {
    int group = 0;         // -1 start, -2 end
    double score = 0.0;    // candidate confidence x 10
    std::string text;      // candidate text
    double average = 0.0;  // A: best forward average
    int length = 0;        // L: path length of the best forward path
    std::vector<int> arcs; // incoming arcs (indices into the arc table), in creation order
};

struct Arc {
    int from = 0;
    int to = 0;
    double value = 0.0;
    bool removed = false;
};

struct Path {
    std::vector<int> nodes; // leftmost first
    double score = 0.0;
    double priority = 0.0;
};

int LastColumn(const SpanNode& n) {
    return n.rect.x + n.rect.width - 1;
}

void MergeSortByLastColumn(std::vector<SpanNode>& nodes) {
    // std::stable_sort is a merge sort: equal last columns keep their order.
    std::stable_sort(nodes.begin(), nodes.end(), [](const SpanNode& a, const SpanNode& b) {
        return LastColumn(a) < LastColumn(b);
    });
}

} // namespace

std::vector<std::string> CDocOCR::DecodeLattice(std::vector<SpanNode> spans) {
    std::vector<std::string> hypotheses;
    if (spans.empty()) {
        return hypotheses;
    }
    MergeSortByLastColumn(spans);

    // Column groups.
    std::vector<int> spanGroup(spans.size(), 0);
    int groupCount = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && LastColumn(spans[i]) != LastColumn(spans[i - 1])) {
            ++groupCount;
        }
        spanGroup[i] = groupCount;
    }
    ++groupCount;

    int smallestFirst = spans[0].rect.x;
    for (const auto& s : spans) {
        smallestFirst = std::min(smallestFirst, s.rect.x);
    }
    std::vector<int> predecessorGroup(spans.size(), -1);
    for (size_t i = 0; i < spans.size(); ++i) {
        const int first = spans[i].rect.x;
        if (first == smallestFirst) {
            continue;
        }
        int bestLast = std::numeric_limits<int>::min();
        int bestGroup = -1;
        for (size_t k = 0; k < spans.size(); ++k) {
            const int last = LastColumn(spans[k]);
            if (spanGroup[k] < spanGroup[i] && last < first && last > smallestFirst &&
                last > bestLast) {
                bestLast = last;
                bestGroup = spanGroup[k];
            }
        }
        predecessorGroup[i] = bestGroup;
    }

    // Graph: start node, one node per candidate, end node.
    std::vector<GraphNode> graph;
    graph.push_back({-1, 0.0, "", 0.0, 0, {}});
    std::vector<std::vector<int>> groupMembers(groupCount);
    std::vector<int> nodePredGroup{-3};
    for (size_t i = 0; i < spans.size(); ++i) {
        for (const auto& c : spans[i].candidates) {
            groupMembers[spanGroup[i]].push_back(static_cast<int>(graph.size()));
            graph.push_back({spanGroup[i], c.confidence * 10.0, c.text, 0.0, 0, {}});
            nodePredGroup.push_back(predecessorGroup[i]);
        }
    }
    const int endNode = static_cast<int>(graph.size());
    graph.push_back({-2, 0.0, "", 0.0, 0, {}});
    nodePredGroup.push_back(groupCount - 1);

    std::vector<Arc> arcs;
    auto sourcesOf = [&](int predGroup) {
        if (predGroup < 0) {
            return std::vector<int>{0};
        }
        return groupMembers[predGroup];
    };

    // Forward pass.
    auto forwardGroup = [&](const std::vector<int>& members) {
        std::vector<int> groupArcs;
        for (int node : members) {
            for (int from : sourcesOf(nodePredGroup[node])) {
                const GraphNode& src = graph[from];
                const double value =
                    (src.length * src.average + graph[node].score) / (src.length + 1);
                graph[node].arcs.push_back(static_cast<int>(arcs.size()));
                groupArcs.push_back(static_cast<int>(arcs.size()));
                arcs.push_back({from, node, value, false});
            }
        }
        std::stable_sort(groupArcs.begin(), groupArcs.end(),
                         [&](int a, int b) { return arcs[a].value > arcs[b].value; });
        for (size_t k = 10; k < groupArcs.size(); ++k) {
            arcs[groupArcs[k]].removed = true;
        }
        for (int node : members) {
            auto& g = graph[node];
            std::erase_if(g.arcs, [&](int a) { return arcs[a].removed; });
            if (g.arcs.empty()) {
                g.average = std::numeric_limits<double>::lowest();
                g.length = 0;
                continue;
            }
            int best = g.arcs.front();
            for (int a : g.arcs) {
                if (arcs[a].value > arcs[best].value) {
                    best = a;
                }
            }
            g.average = arcs[best].value;
            g.length = graph[arcs[best].from].length + 1;
        }
    };
    for (int g = 0; g < groupCount; ++g) {
        forwardGroup(groupMembers[g]);
    }
    forwardGroup({endNode});

    // Backward best-first search.
    std::vector<Path> open{{{endNode}, 0.0, 0.0}};
    std::vector<Path> complete;
    while (!open.empty() && complete.size() < 5) {
        size_t pick = 0;
        for (size_t k = 1; k < open.size(); ++k) {
            if (open[k].priority > open[pick].priority) {
                pick = k;
            }
        }
        Path path = std::move(open[pick]);
        open.erase(open.begin() + static_cast<long>(pick));
        const int leftmost = path.nodes.front();
        for (int a : graph[leftmost].arcs) {
            const int from = arcs[a].from;
            Path next;
            next.nodes.reserve(path.nodes.size() + 1);
            next.nodes.push_back(from);
            next.nodes.insert(next.nodes.end(), path.nodes.begin(), path.nodes.end());
            next.score = path.score + graph[leftmost].score;
            next.priority = next.score + graph[from].average;
            if (from == 0) {
                next.priority = next.score; // "<s>" carries no forward average
                complete.push_back(std::move(next));
            } else {
                open.push_back(std::move(next));
            }
        }
        auto perNode = [](const Path& p) {
            return p.priority / static_cast<double>(p.nodes.size());
        };
        std::stable_sort(open.begin(), open.end(),
                         [&](const Path& a, const Path& b) { return perNode(a) > perNode(b); });
        const size_t keep = complete.size() >= 5 ? 0 : 5 - complete.size();
        if (open.size() > keep) {
            open.resize(keep);
        }
    }

    // Complete paths by their mean score per character; counting the start and end nodes too
    // would favour cutting characters into more pieces on short lines.
    auto mean = [](const Path& p) {
        return p.score / static_cast<double>(std::max<size_t>(1, p.nodes.size() - 2));
    };
    std::stable_sort(complete.begin(), complete.end(),
                     [&](const Path& a, const Path& b) { return mean(a) > mean(b); });
    for (const Path& p : complete) {
        std::string text;
        for (int node : p.nodes) {
            if (node != 0 && node != endNode) {
                text += graph[node].text;
            }
        }
        std::erase(text, ' ');
        hypotheses.push_back(std::move(text));
    }
    return hypotheses;
}

} // namespace tsl
