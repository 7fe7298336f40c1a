// CDocOCR: page layout, column runs, span rejection, lattice search, stop requests, bad input.
// A fake engine stands in for the template: it answers "字" for a span about as wide as high and
// rejects everything else, so these tests see the page logic alone.

#include "ocr/DocOCR.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace tsl {
namespace {

struct FakeEngine : IOcrEngineHolder {
    // Distance for a span that looks like one character; other spans get 0.5.
    double charDistance = 0.1;
    std::string label = "\xD7\xD6"; // GBK of 字
    std::atomic<int>* calls = nullptr;

    bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int count,
                   double* distances) override {
        if (calls) {
            ++*calls;
        }
        bool ink = false;
        for (int i = 0; i < width * height && !ink; ++i) {
            ink = pixels[i] != 0;
        }
        if (!ink) {
            return false;
        }
        const double aspect = static_cast<double>(width) / height;
        const bool looksLikeChar = height >= 20 && aspect > 0.7 && aspect < 1.4;
        if (width < 20 && height < 20 && count >= 2) {
            // A dot: shape alone cannot tell a closing quote from a comma.
            std::memcpy(codes, "\xA1\xAF\xA3\xAC", 5); // ’ ，
            distances[0] = 0.35;
            distances[1] = 0.45;
            return true;
        }
        if (height >= 20 && 5 * width < 3 * height) {
            // A narrow span: the classifier likes it as the radical 亻 even better.
            std::memcpy(codes, "\xD8\xDA", 3);
            distances[0] = 0.05;
            return true;
        }
        codes[0] = label[0];
        codes[1] = label[1];
        codes[2] = 0;
        distances[0] = looksLikeChar ? charDistance : 0.5;
        (void)count;
        return true;
    }
    std::string LabelToUtf8(const std::string& l) const override {
        if (l == "\xD7\xD6") {
            return "字";
        }
        if (l == "\xD8\xDA") {
            return "亻";
        }
        if (l == "\xA1\xAF") {
            return "’";
        }
        if (l == "\xA3\xAC") {
            return "，";
        }
        if (l == "\xA3\xC1") {
            return "Ａ";
        }
        return {};
    }
};

// A "田"-like glyph: a frame with a cross, 40 x 40, stroke 4, dark on white.
void DrawGlyph(cv::Mat& page, int x, int y, int size = 40) {
    cv::rectangle(page, cv::Rect(x, y, size, size), cv::Scalar::all(20), 4);
    cv::line(page, {x + size / 2, y}, {x + size / 2, y + size - 1}, cv::Scalar::all(20), 4);
    cv::line(page, {x, y + size / 2}, {x + size - 1, y + size / 2}, cv::Scalar::all(20), 4);
}

void DrawRow(cv::Mat& page, int x, int y, int count) {
    for (int i = 0; i < count; ++i) {
        DrawGlyph(page, x + i * 60, y);
    }
}

std::unique_ptr<FakeEngine> MakeFake(double distance = 0.1, std::atomic<int>* calls = nullptr) {
    auto e = std::make_unique<FakeEngine>();
    e->charDistance = distance;
    e->calls = calls;
    return e;
}

TEST(DocOCRLayout, BandsAndBlocksJoinInReadingOrder) {
    struct Case {
        const char* name;
        std::function<void(cv::Mat&)> draw;
        std::string expected;
    };
    const Case cases[] = {
        {"one band", [](cv::Mat& p) { DrawRow(p, 100, 100, 5); }, "字字字字字"},
        {"two bands",
         [](cv::Mat& p) {
             DrawRow(p, 100, 300, 2); // drawn first, read second
             DrawRow(p, 100, 100, 3);
         },
         "字字字\r\n字字"},
        {"two blocks on one band",
         [](cv::Mat& p) {
             DrawRow(p, 900, 100, 2);
             DrawRow(p, 100, 100, 3);
         },
         "字字字      字字"},
    };
    for (const Case& c : cases) {
        cv::Mat page(500, 1400, CV_8UC3, cv::Scalar::all(245));
        c.draw(page);
        CDocOCR ocr;
        ocr.SetEngine(MakeFake());
        std::string text;
        EXPECT_TRUE(ocr.RecognizePage(page, text, {}, false)) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(DocOCRLayout, SmallBlobsAreNotLines) {
    cv::Mat page(300, 600, CV_8UC1, cv::Scalar(245));
    cv::rectangle(page, cv::Rect(300, 200, 9, 9), cv::Scalar(10), cv::FILLED); // a speck
    CDocOCR ocr;
    ocr.SetEngine(MakeFake());
    std::string text;
    EXPECT_FALSE(ocr.RecognizePage(page, text, {}, false));
    EXPECT_TRUE(text.empty());

    DrawRow(page, 50, 50, 3);
    std::vector<TextLine> lines;
    ASSERT_TRUE(ocr.RecognizeLines(page, lines, {}, false));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "字字字");
}

TEST(DocOCRLayout, PiecesOfOneBandAreOneLine) {
    // Narrow strokes (Latin letters) smear too little to bridge a word space: the pieces of the
    // band are one line, and a full stop beside it belongs to it. Specks and far marks do not.
    cv::Mat page(200, 600, CV_8UC1, cv::Scalar(245));
    auto word = [&](int x) {
        for (int i = 0; i < 3; ++i) {
            cv::rectangle(page, cv::Rect(x + 14 * i, 50, 8, 40), cv::Scalar(20), cv::FILLED);
        }
    };
    word(100);
    word(166); // 30 pixels after the first word
    const cv::Rect stop(224, 80, 10, 10);
    cv::rectangle(page, stop, cv::Scalar(20), cv::FILLED);
    const cv::Rect speck(250, 86, 2, 2);
    cv::rectangle(page, speck, cv::Scalar(20), cv::FILLED);
    const cv::Rect far(400, 80, 10, 10);
    cv::rectangle(page, far, cv::Scalar(20), cv::FILLED);
    CDocOCR ocr;
    ocr.SetEngine(MakeFake());
    std::vector<TextLine> lines;
    ASSERT_TRUE(ocr.RecognizeLines(page, lines, {}, false));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rect & stop, stop);
    EXPECT_TRUE((lines[0].rect & speck).empty());
    EXPECT_TRUE((lines[0].rect & far).empty());
}

TEST(DocOCRLayout, PiecesInsideALineBelongToIt) {
    // A separate top stroke over a glyph (like the top of 最 when the strokes between are
    // faint) is too small to be a line; it lies inside the line's box, which a taller glyph at
    // the start of the line makes high enough, so the line image keeps it.
    cv::Mat page(300, 600, CV_8UC1, cv::Scalar(245));
    DrawGlyph(page, 50, 85, 55);
    DrawRow(page, 170, 100, 3);
    cv::rectangle(page, cv::Rect(235, 90, 12, 3), cv::Scalar(20), cv::FILLED);
    cv::Mat g;
    cv::adaptiveThreshold(page, g, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 51, 25);
    std::vector<cv::Mat> images;
    std::vector<cv::Rect> rects;
    CDocOCR::FindTextLines(g, g, images, rects);
    ASSERT_EQ(rects.size(), 1u);
    const cv::Point bar = cv::Point(240, 91) - rects[0].tl();
    EXPECT_EQ(images[0].at<uint8_t>(bar), 255);

    // Fragments: one mostly inside another line's box joins it; neighbouring lines that only
    // touch stay apart.
    std::vector<cv::Rect> boxes{{0, 0, 400, 40}, {100, 20, 50, 30}, {0, 38, 400, 40}};
    std::vector<cv::Mat> pieces;
    for (const auto& b : boxes) {
        pieces.push_back(cv::Mat(b.size(), CV_8UC1, cv::Scalar(255)));
    }
    CDocOCR::MergeLineFragments(pieces, boxes);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], cv::Rect(0, 0, 400, 50));
    EXPECT_EQ(pieces[0].size(), cv::Size(400, 50));
    EXPECT_EQ(pieces[0].at<uint8_t>(45, 120), 255);
    EXPECT_EQ(pieces[0].at<uint8_t>(45, 10), 0);
    EXPECT_EQ(boxes[1], cv::Rect(0, 38, 400, 40));
}

TEST(DocOCRLayout, SmallPrintIsReadEnlarged) {
    // 14-pixel glyphs in a small picture: read at three times the size, reported in the
    // picture's own coordinates.
    cv::Mat page(120, 300, CV_8UC1, cv::Scalar(245));
    for (int i = 0; i < 4; ++i) {
        const int x = 20 + i * 20;
        cv::rectangle(page, cv::Rect(x, 40, 14, 14), cv::Scalar(20), 1);
        cv::line(page, {x + 7, 40}, {x + 7, 53}, cv::Scalar(20), 1);
    }
    CDocOCR ocr;
    ocr.SetEngine(MakeFake());
    std::vector<TextLine> lines;
    ASSERT_TRUE(ocr.RecognizeLines(page, lines, {}, false));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "字字字字");
    EXPECT_NEAR(lines[0].rect.y, 39, 2);
    EXPECT_NEAR(lines[0].rect.height, 16, 3);
    EXPECT_EQ(CDocOCR::UpscaleFor({cv::Rect(0, 0, 100, 40)}, {1000, 1000}), 1);
    EXPECT_EQ(CDocOCR::UpscaleFor({cv::Rect(0, 0, 100, 12)}, {1000, 1000}), 3);
    EXPECT_EQ(CDocOCR::UpscaleFor({cv::Rect(0, 0, 100, 12)}, {8000, 8000}), 1);
}

TEST(DocOCRLayout, AskewLinesAreStraightened) {
    // Twenty 30-pixel characters on a line rising or falling by `rise` pixels over its length.
    struct Case {
        int rise;
        bool sheared;
    };
    for (const Case c : {Case{36, true}, Case{-36, true}, Case{2, false}, Case{0, false}}) {
        const int width = 20 * 36;
        cv::Mat binary(30 + std::abs(c.rise), width, CV_8UC1, cv::Scalar(0));
        for (int k = 0; k < 20; ++k) {
            const int x = k * 36;
            const int y = (c.rise > 0 ? 0 : -c.rise) + c.rise * (x + 15) / width;
            cv::rectangle(binary, cv::Rect(x + 2, y, 30, 30), cv::Scalar(255), 3);
            cv::line(binary, {x + 17, y}, {x + 17, y + 29}, cv::Scalar(255), 3);
        }
        cv::Mat grey = binary.clone();
        const cv::Size before = binary.size();
        CDocOCR::StraightenLine(binary, grey);
        EXPECT_EQ(grey.size(), binary.size());
        if (!c.sheared) {
            EXPECT_EQ(binary.size(), before) << c.rise;
            continue;
        }
        // Level again: a character high and a few pixels (each box stands level, sheared now).
        EXPECT_LE(binary.rows, 38) << c.rise;
        EXPECT_EQ(binary.cols, width);
        const cv::Moments left = cv::moments(binary.colRange(0, 72), true);
        const cv::Moments right = cv::moments(binary.colRange(width - 72, width), true);
        EXPECT_NEAR(left.m01 / left.m00, right.m01 / right.m00, 2.0) << c.rise;
    }
}

TEST(DocOCRLayout, ReadingOrderRule) {
    auto line = [](const char* t, int x, int y, int w, int h) { return TextLine{t, {x, y, w, h}}; };
    std::vector<TextLine> lines{line("c", 0, 200, 500, 40), line("b", 600, 100, 300, 40),
                                line("a", 0, 100, 500, 40), line("d", 0, 300, 100, 40)};
    CDocOCR::SortReadingOrder(lines);
    std::string order;
    for (const auto& l : lines) {
        order += l.text;
    }
    EXPECT_EQ(order, "abcd");
    EXPECT_EQ(CDocOCR::JoinLines(lines), "a      b\r\nc\r\nd");
}

TEST(DocOCRSpans, RunsWiderThanTheLimitAreCutAtTheirLowestColumn) {
    struct Case {
        std::vector<int> profile;
        int maxWidth;
        std::vector<std::pair<int, int>> runs;
    };
    const Case cases[] = {
        {{0, 3, 3, 0, 2, 0, 0}, 5, {{1, 2}, {4, 4}}},
        // width 5 == limit: cut at the lowest column (the first 1)
        {{0, 3, 1, 4, 1, 3, 0}, 5, {{1, 1}, {3, 5}}},
        // cutting repeats until every run is narrower than the limit
        {{0, 5, 4, 3, 4, 5, 4, 3, 4, 5, 0}, 3, {{1, 2}, {5, 6}, {8, 9}}},
        {{2, 2, 0, 0}, 5, {{0, 1}}},
        {{0, 0, 0}, 2, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> p = c.profile;
        const auto runs = CDocOCR::CutColumnRuns(p, c.maxWidth);
        EXPECT_EQ(runs, c.runs);
        for (const auto& [a, b] : runs) {
            EXPECT_LT(b - a + 1, c.maxWidth);
        }
    }
}

TEST(DocOCRSpans, CharHeightComesFromTheTallComponents) {
    // Four full characters and twelve dots: the character height is that of the characters.
    cv::Mat line = cv::Mat::zeros(60, 1200, CV_8UC1);
    for (int i = 0; i < 4; ++i) {
        cv::rectangle(line, cv::Rect(10 + i * 60, 10, 30, 40), cv::Scalar(255), cv::FILLED);
    }
    for (int i = 0; i < 12; ++i) {
        cv::rectangle(line, cv::Rect(300 + i * 60, 30, 6, 8), cv::Scalar(255), cv::FILLED);
    }
    int h = 0;
    ASSERT_TRUE(CDocOCR::EstimateCharHeight(line, h));
    EXPECT_EQ(h, 40);
    EXPECT_FALSE(CDocOCR::EstimateCharHeight(cv::Mat::zeros(10, 10, CV_8UC1), h));
}

TEST(DocOCRSpans, CharHeightOfASlopedLineIsThatOfItsCharacters) {
    // A photographed line drops 18 pixels over its length; its characters are 30 high. Taken
    // over the whole line the band of ink would be 48 rows, and letters and marks of half that
    // height would pass for small punctuation.
    cv::Mat line = cv::Mat::zeros(60, 1300, CV_8UC1);
    for (int i = 0; i < 36; ++i) {
        cv::rectangle(line, cv::Rect(4 + i * 36, 4 + i / 2, 30, 30), cv::Scalar(255), cv::FILLED);
    }
    int h = 0;
    ASSERT_TRUE(CDocOCR::EstimateCharHeight(line, h));
    EXPECT_GE(h, 29);
    EXPECT_LE(h, 33);
}

TEST(DocOCRSpans, BestDistanceAtTheRejectLimitIsDropped) {
    for (const auto& [distance, expected] :
         std::vector<std::pair<double, std::string>>{{0.32, ""}, {0.3199, "字字"}}) {
        cv::Mat page(200, 400, CV_8UC1, cv::Scalar(245));
        DrawRow(page, 50, 50, 2);
        CDocOCR ocr;
        ocr.SetEngine(MakeFake(distance));
        std::vector<TextLine> lines;
        ASSERT_TRUE(ocr.RecognizeLines(page, lines, {}, false));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, expected) << distance;
    }
}

TEST(DocOCRSpans, FullWidthLettersLeaveAsAscii) {
    cv::Mat page(200, 400, CV_8UC1, cv::Scalar(245));
    DrawRow(page, 50, 50, 2);
    CDocOCR ocr;
    auto fake = MakeFake();
    fake->label = "\xA3\xC1"; // Ａ
    ocr.SetEngine(std::move(fake));
    std::string text;
    ASSERT_TRUE(ocr.RecognizePage(page, text, {}, false));
    EXPECT_EQ(text, "AA");

    EXPECT_EQ(FoldFullWidthAlnum("第１２３号ＡｂＺｚ，。字"), "第123号AbZz，。字");
    EXPECT_EQ(CDocOCR::ResolveLookAlikes("—心—意——囗—"), "一心一意——口一");
    EXPECT_EQ(FoldFullWidthAlnum("\xEF\xBC"), "\xEF\xBC"); // cut sequence kept as is
}

TEST(DocOCRSpans, SmallMarksTakeThePunctuationOfTheirPlace) {
    for (const auto& [dotY, expected] :
         std::vector<std::pair<int, std::string>>{{82, "字字，字"}, {52, "字字’字"}}) {
        cv::Mat page(200, 500, CV_8UC1, cv::Scalar(245));
        DrawRow(page, 50, 50, 2);
        DrawGlyph(page, 200, 50);
        cv::rectangle(page, cv::Rect(161, dotY, 7, 7), cv::Scalar(20), cv::FILLED);
        CDocOCR ocr;
        ocr.SetEngine(MakeFake());
        std::string text;
        ASSERT_TRUE(ocr.RecognizePage(page, text, {}, false));
        EXPECT_EQ(text, expected) << dotY;
    }
}

TEST(DocOCRSpans, LeftRightCharactersStayWhole) {
    // Glyphs of two parts side by side (like 信): both parts alone look like good radicals, but
    // printed hanzi fill their square, so the whole glyph wins.
    for (const int glyphs : {1, 4}) {
        cv::Mat page(200, 500, CV_8UC1, cv::Scalar(245));
        for (int i = 0; i < glyphs; ++i) {
            const int x = 50 + i * 60;
            cv::rectangle(page, cv::Rect(x, 50, 12, 40), cv::Scalar(20), 3);
            cv::rectangle(page, cv::Rect(x + 22, 50, 18, 40), cv::Scalar(20), 3);
        }
        CDocOCR ocr;
        ocr.SetEngine(MakeFake());
        std::string text;
        ASSERT_TRUE(ocr.RecognizePage(page, text, {}, false));
        std::string expected;
        for (int i = 0; i < glyphs; ++i) {
            expected += "字";
        }
        EXPECT_EQ(text, expected) << glyphs;
    }
}

// Reads a span as tall as narrow digits as "7", a flat bar as the dash, a square one as 字 and
// anything else as a poor 字.
struct DigitEngine : IOcrEngineHolder {
    bool Recognize(const uint8_t*, int width, int height, char* codes, int,
                   double* distances) override {
        if (2 * height < width) {
            std::memcpy(codes, "\xA1\xAA", 3); // —
            distances[0] = 0.04;
        } else if (width <= 26) {
            std::memcpy(codes, "7", 2);
            distances[0] = 0.08;
        } else {
            std::memcpy(codes, "\xD7\xD6", 3);
            distances[0] = 3 * width >= 2 * height && 2 * width <= 3 * height ? 0.1 : 0.5;
        }
        return true;
    }
    std::string LabelToUtf8(const std::string& l) const override {
        return l == "\xA1\xAA" ? "—" : l == "7" ? "7" : l == "\xD7\xD6" ? "字" : "";
    }
};

TEST(DocOCRSpans, DigitsOfALineWithoutHanziAreNotPiecesOfOne) {
    // A date on a till roll: digits as tall as the line, hyphens between them. In a line with
    // hanzi a letter that tall is a piece of one; here it is the line's own height.
    cv::Mat page(200, 600, CV_8UC1, cv::Scalar(245));
    int x = 40;
    for (const char c : std::string("77-77-77")) {
        if (c == '-') {
            x -= 3;
            cv::rectangle(page, cv::Rect(x, 68, 10, 4), cv::Scalar(20), cv::FILLED);
            x += 15;
        } else {
            cv::rectangle(page, cv::Rect(x, 50, 18, 40), cv::Scalar(20), 3);
            x += 26;
        }
    }
    CDocOCR ocr;
    ocr.SetEngine(std::make_unique<DigitEngine>());
    std::string text;
    ASSERT_TRUE(ocr.RecognizePage(page, text, {}, false));
    EXPECT_EQ(text, "77-77-77");
}

TEST(DocOCRSpans, BarBrokenByABrushStartIsOneStroke) {
    // 字一字 where the 一 prints as a thick start, a hair gap and the rest of the stroke: the
    // start is not a hyphen of its own. The hyphens of "--" stay two.
    for (const auto& [first, expected] :
         std::vector<std::pair<int, std::string>>{{12, "字一字"}, {20, "字--字"}}) {
        cv::Mat page(200, 600, CV_8UC1, cv::Scalar(245));
        DrawGlyph(page, 40, 50);
        cv::rectangle(page, cv::Rect(100, 68, first, 5), cv::Scalar(20), cv::FILLED);
        const int second = first == 12 ? 34 : 20;
        cv::rectangle(page, cv::Rect(100 + first + 3, 69, second, 4), cv::Scalar(20), cv::FILLED);
        DrawGlyph(page, 100 + first + 3 + second + 12, 50);
        CDocOCR ocr;
        ocr.SetEngine(std::make_unique<DigitEngine>());
        std::string text;
        ASSERT_TRUE(ocr.RecognizePage(page, text, {}, false));
        EXPECT_EQ(text, expected) << first;
    }
}

SpanNode Node(int x, int w, const char* text, double conf) {
    SpanNode n;
    n.rect = {x, 0, w, 10};
    n.candidates.push_back({text, conf, -1});
    return n;
}

TEST(DocOCRLattice, PicksTheBestChainAndDropsSpaces) {
    // Two narrow spans that together form one good character.
    std::vector<SpanNode> nodes{Node(0, 10, " ", 0.68), Node(12, 10, " ", 0.68),
                                Node(0, 22, "明", 0.95), Node(24, 20, "天", 0.9)};
    const auto hyp = CDocOCR::DecodeLattice(nodes);
    ASSERT_FALSE(hyp.empty());
    EXPECT_EQ(hyp.front(), "明天");
    for (const auto& h : hyp) {
        EXPECT_EQ(h.find(' '), std::string::npos);
    }
    EXPECT_TRUE(CDocOCR::DecodeLattice({}).empty());
    // A single node
    const auto one = CDocOCR::DecodeLattice({Node(5, 10, "一", 0.9)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], "一");
}

TEST(DocOCRLattice, ManyCandidatesStayBounded) {
    // 40 spans with 5 candidates each: the ten-arc cut keeps the search small and finite.
    std::vector<SpanNode> nodes;
    for (int i = 0; i < 40; ++i) {
        SpanNode n = Node(i * 12, 10, "一", 0.9);
        for (int k = 0; k < 4; ++k) {
            n.candidates.push_back({"二", 0.5, -1});
        }
        nodes.push_back(n);
    }
    const auto hyp = CDocOCR::DecodeLattice(nodes);
    ASSERT_FALSE(hyp.empty());
    EXPECT_LE(hyp.size(), 5u);
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        expected += "一";
    }
    EXPECT_EQ(hyp.front(), expected);
}

TEST(DocOCRStop, StopAtAnyProgressCallEndsWithFalse) {
    cv::Mat page(400, 500, CV_8UC1, cv::Scalar(245));
    DrawRow(page, 50, 50, 3);
    DrawRow(page, 50, 200, 3);
    // Count the calls of a full run first.
    int total = 0;
    {
        CDocOCR ocr;
        ocr.SetEngine(MakeFake());
        std::string text;
        ASSERT_TRUE(ocr.RecognizePage(page, text, [&](double, const std::string&) {
            ++total;
            return 0;
        }));
    }
    EXPECT_EQ(total, 4); // preprocessing, start, one per line
    for (int stopAt = 1; stopAt <= total; ++stopAt) {
        std::atomic<int> calls{0};
        CDocOCR ocr;
        ocr.SetEngine(MakeFake(0.1, &calls));
        std::string text;
        int seen = 0;
        EXPECT_FALSE(ocr.RecognizePage(page, text, [&](double, const std::string&) {
            return ++seen == stopAt ? 1 : 0;
        })) << stopAt;
        EXPECT_EQ(seen, stopAt);
        EXPECT_TRUE(text.empty());
        if (stopAt <= 2) {
            EXPECT_EQ(calls.load(), 0) << "nothing is classified after an early stop";
        }
    }
}

TEST(DocOCRStop, ProgressTextsAndFractions) {
    cv::Mat page(400, 500, CV_8UC1, cv::Scalar(245));
    DrawRow(page, 50, 50, 3);
    DrawRow(page, 50, 200, 3);
    CDocOCR ocr;
    ocr.SetEngine(MakeFake());
    std::vector<std::pair<double, std::string>> seen;
    std::string text;
    ASSERT_TRUE(ocr.RecognizePage(page, text, [&](double f, const std::string& s) {
        seen.emplace_back(f, s);
        return 0;
    }));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(0.0, std::string("图像预处理")));
    EXPECT_EQ(seen[1], std::make_pair(0.05, std::string("完成图像预处理，开始字符识别")));
    EXPECT_DOUBLE_EQ(seen[2].first, 0.5 * 0.95 + 0.05);
    EXPECT_EQ(seen[2].second, "字符识别中，识别处理已经完成52.500%");
    EXPECT_DOUBLE_EQ(seen[3].first, 1.0);
    EXPECT_EQ(seen[3].second, "字符识别中，识别处理已经完成100.000%");
}

TEST(DocOCRBadInput, DefinedResultsNeverCrash) {
    std::mt19937 rng(7);
    cv::Mat photo(600, 800, CV_8UC3);
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 3);
    cv::Mat wide(60, 20000, CV_8UC1, cv::Scalar(245));
    DrawRow(wide, 100, 10, 5);
    DrawRow(wide, 19000, 10, 5);
    cv::Mat thin(1, 500, CV_8UC1, cv::Scalar(0));
    const struct {
        const char* name;
        cv::Mat page;
    } cases[] = {
        {"empty", cv::Mat()},
        {"blank", cv::Mat(800, 600, CV_8UC3, cv::Scalar::all(250))},
        {"photo", photo},
        {"one pixel high", thin},
        {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(0))},
        {"20000 px", wide},
        {"16-bit", cv::Mat(100, 100, CV_16UC1, cv::Scalar(0))},
    };
    for (const auto& c : cases) {
        CDocOCR ocr;
        ocr.SetEngine(MakeFake());
        std::string text = "old";
        const bool ok = ocr.RecognizePage(c.page, text, {}, false);
        if (!ok) {
            EXPECT_TRUE(text.empty()) << c.name;
        }
    }
    CDocOCR ocr;
    ocr.SetEngine(MakeFake());
    std::string text;
    ASSERT_TRUE(ocr.RecognizePage(wide, text, {}, false));
    EXPECT_EQ(text, "字字字字字      字字字字字");

    // Line-level steps with degenerate images.
    std::vector<SpanNode> nodes;
    ocr.BuildLineLattice(cv::Mat(1, 300, CV_8UC1, cv::Scalar(255)),
                         cv::Mat(1, 300, CV_8UC1, cv::Scalar(200)), nodes);
    ocr.BuildLineLattice(cv::Mat(), cv::Mat(), nodes);
    EXPECT_TRUE(nodes.empty());
    EXPECT_TRUE(CDocOCR::MaskCharImage(cv::Mat(), cv::Mat()).empty());
    std::string lineText;
    EXPECT_FALSE(ocr.RecognizeLine(cv::Mat::zeros(30, 30, CV_8UC1), cv::Mat::zeros(30, 30, CV_8UC1),
                                   lineText));
    EXPECT_TRUE(lineText.empty());
}

TEST(DocOCRBadInput, NoEngineAndUnloadableTemplates) {
    cv::Mat page(200, 400, CV_8UC1, cv::Scalar(245));
    DrawRow(page, 50, 50, 2);
    CDocOCR ocr;
    std::string text;
    EXPECT_FALSE(ocr.RecognizePage(page, text, {}, false));

    const std::string empty = ::testing::TempDir() + "/empty.tpl";
    std::ofstream(empty).close();
    for (const std::string& path : {std::string("/nonexistent/OCR_RLDA_LN_Gra.tpl"), empty}) {
        ocr.SetEngine(MakeFake());
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(ocr.LoadTemplate(path));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[CDocOCR::Initialize] 初始化字符模板失败\n");
        EXPECT_FALSE(ocr.HasEngine()) << "a failed load releases the engine held before";
    }
    std::remove(empty.c_str());
}

// Straight from the definition, pixel by pixel.
cv::Mat EnhanceStrokesReference(const cv::Mat& grey, int n) {
    cv::Mat j = 255 - grey;
    cv::Mat d = cv::Mat::zeros(grey.size(), CV_8UC1);
    const int dirs[4][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}};
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < j.cols && y < j.rows; };
    for (int y = 1; y < j.rows - 1; ++y) {
        for (int x = 1; x < j.cols - 1; ++x) {
            int best = 0;
            for (const auto& dd : dirs) {
                int m = 255;
                for (int t = 0; t < n; ++t) {
                    const int ax = x + (t - n + 1) * dd[0], ay = y + (t - n + 1) * dd[1];
                    const int bx = x + (t + 1) * dd[0], by = y + (t + 1) * dd[1];
                    if (inside(ax, ay) && inside(bx, by)) {
                        m = std::min(m,
                                     std::max<int>(j.at<uint8_t>(ay, ax), j.at<uint8_t>(by, bx)));
                    }
                }
                best = std::max(best, j.at<uint8_t>(y, x) - m);
            }
            if (best > 0) {
                d.at<uint8_t>(y, x) = static_cast<uint8_t>(best);
            }
        }
    }
    return 255 - d;
}

TEST(DocOCRBinarise, EnhanceStrokesMatchesTheDirectFilter) {
    for (const int n : {5, 9}) {
        for (const cv::Size size : {cv::Size(37, 23), cv::Size(4, 3), cv::Size(12, 1)}) {
            cv::Mat grey(size, CV_8UC1);
            cv::randu(grey, 0, 256);
            cv::Mat fast;
            CDocOCR::EnhanceStrokes(grey, fast, n);
            const cv::Mat slow = EnhanceStrokesReference(grey, n);
            EXPECT_EQ(cv::norm(fast, slow, cv::NORM_INF), 0.0) << size << " window " << n;
        }
    }
}

} // namespace
} // namespace tsl
