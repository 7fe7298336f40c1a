// Line level of CDocOCR: column runs, span classification and the lattice search.

#include "LatinText.h"
#include "ocr/DocOCR.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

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
        text = ResolveLatinNeighbours(ResolveLookAlikes(hypotheses.front()));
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
    // height; the band of ink rows then tells the height better, within bounds. The band is
    // taken over stretches a few characters long: a photographed line is seldom quite level,
    // and over its whole length its band grows with the slope.
    const int stretch = std::max(8, 3 * quantile);
    std::vector<int> bands;
    for (int x0 = 0; x0 < binaryLine.cols; x0 += stretch) {
        const cv::Mat part = binaryLine.colRange(x0, std::min(binaryLine.cols, x0 + stretch));
        int top = -1;
        int bottom = -1;
        for (int y = 0; y < part.rows; ++y) {
            if (cv::countNonZero(part.row(y)) > 0) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        if (top >= 0) {
            bands.push_back(bottom - top + 1);
        }
    }
    int band = 0;
    if (!bands.empty()) {
        // The taller stretches: some hold only short marks or a Latin word.
        std::sort(bands.begin(), bands.end());
        band = bands[(bands.size() * 3) / 4];
    }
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
constexpr double kWordGapShare = 0.24;
constexpr double kLetterShare = 0.38;
constexpr double kLatinRejectDistance = 0.4;
constexpr double kLatinDistanceWeight = 0.5;
constexpr double kWordGapOverTypical = 1.8;
constexpr double kHanziTallShare = 0.93;
constexpr double kTallLatinPenalty = 0.75;
constexpr double kLooseLetterDistance = 0.5;
constexpr double kCapitalOverXHeight = 1.25;
constexpr double kBrokenBarPenalty = 0.6;
constexpr double kDigitHanziSpace = 0.35;
constexpr double kLooseLetterConfidence = 0.69;

bool IsLatinAlnum(const std::string& s) {
    return s.size() == 1 && std::isalnum(static_cast<unsigned char>(s[0]));
}

// Punctuation that is small in print, by where it sits in the line.
bool FitsPlace(const std::string& mark, double centre, double relativeHeight) {
    static const char* const low[] = {"，", "。", "、", "．", ",", "."};
    static const char* const high[] = {"‘", "’", "“", "”", "'", "\""};
    static const char* const middle[] = {"·", "：", "；", "—", "-", "～", "…",
                                         "=", "+",  "*",  "~", "<", ">"};
    auto in = [&](const auto& set) {
        for (const char* m : set) {
            if (mark == m) {
                return true;
            }
        }
        return false;
    };
    // Some faces centre their full stops and commas; quotes always sit high.
    // Small Latin letters and digits (a low x-height, a small print) sit on the base line and
    // reach the x-height; a dot does not.
    const bool latin = mark.size() == 1 && std::isalnum(static_cast<unsigned char>(mark[0])) &&
                       relativeHeight >= kLetterShare;
    return (centre >= 0.4 && in(low)) || (centre <= 0.4 && in(high)) ||
           (centre >= 0.25 && centre <= 0.75 && in(middle)) ||
           (latin && centre >= 0.3 && centre <= 0.9);
}

// Keeps the candidates of a small mark that fit its vertical place (centre relative to the line
// height), best first.
void KeepMarksFor(const cv::Rect& rect, int lineRows, int charHeight,
                  std::vector<std::string>& codes, std::vector<double>& distances) {
    const double centre = (rect.y + rect.height / 2.0) / std::max(1, lineRows);
    const double relativeHeight = rect.height / static_cast<double>(std::max(1, charHeight));
    std::vector<std::string> keptCodes;
    std::vector<double> keptDistances;
    for (size_t k = 0; k < codes.size(); ++k) {
        if (codes[k] == "二") {
            codes[k] = "="; // two short bars too small for the hanzi
        }
        if (FitsPlace(codes[k], centre, relativeHeight)) {
            keptCodes.push_back(codes[k]);
            keptDistances.push_back(distances[k]);
        }
    }
    codes = std::move(keptCodes);
    distances = std::move(keptDistances);
}

// About as large as a full stop next to characters `height` high, and about as wide as high.
bool IsDotSized(const cv::Rect& rect, int height) {
    const int side = std::max(rect.width, rect.height);
    return side >= std::max(2, height / 16) && side <= height / 4 &&
           2 * rect.width >= rect.height && 2 * rect.height >= rect.width;
}

// The columns first … last of a line, cut to the rows that hold ink; empty without ink.
cv::Rect InkBox(const cv::Mat& binaryLine, int first, int last) {
    const cv::Mat columns = binaryLine.colRange(first, last + 1);
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < binaryLine.rows; ++y) {
        if (cv::countNonZero(columns.row(y)) > 0) {
            if (top < 0) {
                top = y;
            }
            bottom = y;
        }
    }
    if (top < 0) {
        return {};
    }
    return {first, top, last - first + 1, bottom - top + 1};
}

// The letter of a candidate's text without its word-space marker; 0 when it is not one letter.
char LetterOf(const std::string& text) {
    const std::string_view t =
        !text.empty() && text[0] == kWordSpaceMarker ? std::string_view(text).substr(1) : text;
    return t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0])) ? t[0] : '\0';
}

// Letters whose capital is only a larger small letter (c o s v w x z) take their case from the
// small letters of the same line where it has some: the faces differ in how high their Latin
// letters stand against their hanzi, not in how much a capital outgrows the x-height.
void DecideCaseByXHeight(std::vector<SpanNode>& nodes) {
    static constexpr std::string_view xLetters = "aemnru";
    static constexpr std::string_view twins = "cosvwxzCOSVWXZ";
    std::vector<int> heights;
    for (const SpanNode& n : nodes) {
        if (!n.candidates.empty() &&
            xLetters.find(LetterOf(n.candidates.front().text)) != std::string_view::npos &&
            LetterOf(n.candidates.front().text) != '\0') {
            heights.push_back(n.rect.height);
        }
    }
    if (heights.empty()) {
        return;
    }
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double xHeight = heights[heights.size() / 2];
    for (SpanNode& n : nodes) {
        for (SpanCandidate& c : n.candidates) {
            const char letter = LetterOf(c.text);
            if (letter == '\0' || twins.find(letter) == std::string_view::npos) {
                continue;
            }
            const auto u = static_cast<unsigned char>(letter);
            c.text.back() = static_cast<char>(
                n.rect.height >= kCapitalOverXHeight * xHeight ? std::toupper(u) : std::tolower(u));
        }
    }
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
    std::vector<std::pair<int, int>> runs = CutColumnRuns(profile, maxWidth);
    // A run of touching Latin letters (ft, rb, xi) is parted when it does not read as one.
    SplitJoinedLetters(runs, profile, binaryLine, height, [&](int first, int last) {
        const cv::Rect rect = InkBox(binaryLine, first, last);
        std::vector<std::string> codes;
        std::vector<double> distances;
        return !rect.empty() &&
               ClassifyChar(MaskCharImage(binaryLine(rect), invertedGreyLine(rect)), 1, codes,
                            distances) &&
               IsLatinAlnum(codes[0]) && distances[0] < kLatinRejectDistance;
    });
    const LineMetrics metrics{rows, height, EstimateBaseline(binaryLine, runs, height),
                              HasNoHanzi(binaryLine, runs, height)};
    // Gaps this wide part Latin words: letters of a word and hanzi of a line stand closer, and
    // a line set with wide gaps throughout (full-width letters, spaced titles) has no words.
    std::vector<int> gaps;
    for (size_t i = 1; i < runs.size(); ++i) {
        gaps.push_back(runs[i].first - runs[i - 1].second - 1);
    }
    int typicalGap = 0;
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        typicalGap = gaps[gaps.size() / 2];
    }
    const int wordGap = std::max({3, static_cast<int>(height * kWordGapShare),
                                  static_cast<int>(typicalGap * kWordGapOverTypical) + 1});

    // Strokes that reach over into the columns of a neighbour (the hook of f over r, the tail of
    // y under t) belong to their own letter: a span leaves out the pieces of ink that lie mostly
    // outside its columns.
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int components =
        cv::connectedComponentsWithStats(binaryLine, labels, stats, centroids, 8, CV_32S);
    auto spanInk = [&](int first, int last, cv::Rect& rect) -> cv::Mat {
        std::vector<int> foreign;
        for (int c = 1; c < components; ++c) {
            const int x0 = stats.at<int>(c, cv::CC_STAT_LEFT);
            const int w = stats.at<int>(c, cv::CC_STAT_WIDTH);
            const int overlap = std::min(last, x0 + w - 1) - std::max(first, x0) + 1;
            if (overlap > 0 && 3 * overlap < w && w >= 4) {
                foreign.push_back(c);
            }
        }
        if (foreign.empty()) {
            rect = InkBox(binaryLine, first, last);
            return rect.empty() ? cv::Mat() : binaryLine(rect);
        }
        cv::Mat own = binaryLine.colRange(first, last + 1).clone();
        const cv::Mat spanLabels = labels.colRange(first, last + 1);
        for (int y = 0; y < own.rows; ++y) {
            const int* l = spanLabels.ptr<int>(y);
            uint8_t* o = own.ptr<uint8_t>(y);
            for (int x = 0; x < own.cols; ++x) {
                if (o[x] != 0 && std::find(foreign.begin(), foreign.end(), l[x]) != foreign.end()) {
                    o[x] = 0;
                }
            }
        }
        const cv::Rect local = InkBox(own, 0, own.cols - 1);
        if (local.empty()) {
            rect = {};
            return {};
        }
        rect = local + cv::Point(first, 0);
        return own(local);
    };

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
            cv::Rect rect;
            const cv::Mat ink = spanInk(first, last, rect);
            if (rect.empty()) {
                continue;
            }
            const cv::Mat charImage = MaskCharImage(ink, invertedGreyLine(rect));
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
                KeepMarksFor(rect, rows, height, codes, distances);
                limit = kSmallMarkRejectDistance;
                const double centre = (rect.y + rect.height / 2.0) / rows;
                if (codes.empty() && centre >= 0.6 && 3 * rect.width <= 2 * rect.height) {
                    // A mark taller than wide on the base line that the classifier cannot place:
                    // printed Chinese has only the comma there.
                    codes.push_back("，");
                    distances.push_back(rejectDistance);
                } else if (codes.empty() && centre >= 0.6 && IsDotSized(rect, height) &&
                           cv::countNonZero(ink) * 2 >= rect.area()) {
                    // A solid dot on the base line that no mark class claims: once its size
                    // is normalised away it is any blot, but its size and place make it the
                    // full stop of Latin text (。 is a ring).
                    codes.push_back(".");
                    distances.push_back(rejectDistance);
                }
            }
            // In a line without hanzi the tallest letters and digits set the character height.
            const bool tallForLatin = !metrics.latinOnly && rect.height >= kHanziTallShare * height;
            if (!smallMark && !codes.empty() && IsLatinAlnum(codes[0]) && !tallForLatin) {
                // Latin letters have fewer look-alikes than hanzi, and a face the template has
                // not seen sets them further from their class than its hanzi.
                limit = kLatinRejectDistance;
            }
            const int gapBefore = i > 0 ? runs[i].first - runs[i - 1].second - 1 : 0;
            const bool afterGap = i > 0 && gapBefore >= wordGap;
            // Digits stand back from their neighbours (the 1 of most faces most of all): where a
            // digit meets a hanzi (12月13日) only a gap as wide as a space between words is one.
            const bool digitGapOnly =
                afterGap && gapBefore < kDigitHanziSpace * height &&
                InkBox(binaryLine, runs[i - 1].first, runs[i - 1].second).height >=
                    kHanziTallShare * height;
            const bool afterDigitGapOnly =
                afterGap && gapBefore < kDigitHanziSpace * height &&
                runs[i - 1].second - runs[i - 1].first + 1 < kFullWidthShare * height &&
                InkBox(binaryLine, runs[i - 1].first, runs[i - 1].second).height <
                    kHanziTallShare * height;
            bool oneRun = true;
            for (size_t k = i; k < j && oneRun; ++k) {
                oneRun = runs[k + 1].first - runs[k].second <= 2;
            }
            // A short flat bar set close to a longer bar on the same rows is a piece of one
            // stroke (the thick start of a brush face's 一), not a hyphen before it; the
            // hyphens of "--" are as long as each other.
            bool brokenBar = false;
            if (smallMark && 2 * rect.height <= rect.width) {
                const int near = std::max(2, height / 10);
                auto barBeside = [&](size_t k) {
                    const cv::Rect other = InkBox(binaryLine, runs[k].first, runs[k].second);
                    return !other.empty() && 2 * other.height <= other.width &&
                           other.width >= 2 * rect.width && other.y < rect.y + rect.height &&
                           rect.y < other.y + other.height;
                };
                brokenBar =
                    (i > 0 && runs[i].first - runs[i - 1].second - 1 <= near && barBeside(i - 1)) ||
                    (j + 1 < runs.size() && runs[j + 1].first - runs[j].second - 1 <= near &&
                     barBeside(j + 1));
            }
            SpanNode node;
            node.rect = rect;
            if (!codes.empty() && distances[0] < limit) {
                node.distance = distances[0];
                for (size_t k = 0; k < codes.size() && static_cast<int>(k) < candidateCount; ++k) {
                    double confidence = std::max(0.0, 1.0 - distances[k]);
                    if (IsLatinAlnum(codes[k]) && distances[k] < kLatinRejectDistance) {
                        // The distances of Latin letters run higher than those of hanzi (few
                        // strokes, faces vary more): counted at full weight, a word would lose
                        // to one rejected span that swallows two of its letters.
                        confidence = 1.0 - kLatinDistanceWeight * distances[k];
                    }
                    if (IsIdeograph(codes[k]) && width < kFullWidthShare * height) {
                        // Printed hanzi fill their square; a narrow span read as one is
                        // mostly a radical or half of a left-right character.
                        confidence *= width / (kFullWidthShare * height);
                    }
                    if (IsLatinAlnum(codes[k]) && tallForLatin) {
                        // Latin letters and digits stay below the height of a hanzi; a span
                        // as tall is a piece of one (the halves of 川 or 以).
                        confidence *= kTallLatinPenalty;
                    }
                    std::string text = RefineByShape(codes[k], ink, rect, metrics);
                    const bool digit = codes[k].size() == 1 &&
                                       std::isdigit(static_cast<unsigned char>(codes[k][0]));
                    if (afterGap && !(digit && digitGapOnly) &&
                        !(IsIdeograph(codes[k]) && afterDigitGapOnly)) {
                        text.insert(text.begin(), kWordSpaceMarker);
                    }
                    if (smallMark) {
                        // Size and place speak for a fitting mark as much as its shape: it must
                        // not lose to the neighbour character that swallows it in a wider span.
                        confidence = std::max(confidence, kSmallMarkConfidence);
                    }
                    if (brokenBar) {
                        confidence *= kBrokenBarPenalty;
                    }
                    node.candidates.push_back({std::move(text), confidence, -1});
                }
            } else if (oneRun && !smallMark && !tallForLatin && !codes.empty() &&
                       IsLatinAlnum(codes[0]) && distances[0] < kLooseLetterDistance) {
                // One column run (also when parted as joined letters) read, loosely, as a letter
                // (a blurred g or y of a face the template knows less well): it just wins over
                // dropping the run, and loses to
                // any better reading of it or of a span around it.
                node.distance = distances[0];
                std::string text = RefineByShape(codes[0], ink, rect, metrics);
                if (afterGap) {
                    text.insert(text.begin(), kWordSpaceMarker);
                }
                node.candidates.push_back({std::move(text), kLooseLetterConfidence, -1});
            } else {
                node.distance = rejectDistance;
                node.candidates.push_back({afterGap ? std::string{kWordSpaceMarker, ' '} : " ",
                                           std::max(0.0, 1.0 - rejectDistance), -1});
            }
            nodes.push_back(std::move(node));
        }
    }
    DecideCaseByXHeight(nodes);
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
        std::string label(codeBuffer.data() + 2 * k, std::min<size_t>(2, bytes - 2 * k));
        if (static_cast<unsigned char>(label[0]) < 0x80) {
            label.resize(1); // an ASCII label, padded to two bytes by the engine
        }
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
