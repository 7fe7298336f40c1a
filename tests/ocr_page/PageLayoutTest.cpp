// Page layout around line finding: ruled tables and blanks, stamps and markers, barcode bars,
// light-on-dark regions, text columns and the reading order. A fake engine reads "字" for a span
// about as wide as high, "亻" for a narrow tall one (so bars would show) and rejects the rest.

#include "ocr/PageLayout.h"
#include "ocr/DocOCR.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstring>

namespace tsl {
namespace {

struct Fake : IOcrEngineHolder {
    bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int,
                   double* distances) override {
        (void)pixels;
        const double aspect = static_cast<double>(width) / height;
        if (height >= 20 && 5 * width < 3 * height) {
            std::memcpy(codes, "\xD8\xDA", 3); // 亻
            distances[0] = 0.05;
            return true;
        }
        std::memcpy(codes, "\xD7\xD6", 3); // 字
        distances[0] = height >= 20 && aspect > 0.7 && aspect < 1.4 ? 0.1 : 0.5;
        return true;
    }
    std::string LabelToUtf8(const std::string& l) const override {
        return l == "\xD7\xD6" ? "字" : l == "\xD8\xDA" ? "亻" : "";
    }
};

void Glyph(cv::Mat& page, int x, int y, const cv::Scalar& ink = cv::Scalar::all(20)) {
    cv::rectangle(page, cv::Rect(x, y, 40, 40), ink, 4);
    cv::line(page, {x + 20, y}, {x + 20, y + 39}, ink, 4);
    cv::line(page, {x, y + 20}, {x + 39, y + 20}, ink, 4);
}

void Row(cv::Mat& page, int x, int y, int count, const cv::Scalar& ink = cv::Scalar::all(20)) {
    for (int i = 0; i < count; ++i) {
        Glyph(page, x + i * 50, y, ink);
    }
}

std::string Read(const cv::Mat& page, CDocOCR* keep = nullptr) {
    CDocOCR own;
    CDocOCR& ocr = keep ? *keep : own;
    ocr.SetEngine(std::make_unique<Fake>());
    std::string text;
    ocr.RecognizePage(page, text, {}, false);
    return text;
}

TEST(PageLayout, RuledTableIsReadRowByRowAndBlanksAreNotText) {
    // Three rows of three cells; the text comes within a few pixels of the rules, so without
    // the rules taken off the table is one blob and its cells run together.
    cv::Mat page(700, 1000, CV_8UC3, cv::Scalar::all(245));
    const int xs[] = {100, 260, 520, 900};
    const int counts[3][3] = {{2, 4, 1}, {1, 3, 6}, {2, 2, 2}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            Row(page, xs[c] + 8, 108 + r * 60, counts[r][c]);
        }
        cv::line(page, {100, 100 + r * 60}, {900, 100 + r * 60}, cv::Scalar::all(30), 3);
    }
    cv::line(page, {100, 280}, {900, 280}, cv::Scalar::all(30), 3);
    for (int x : xs) {
        cv::line(page, {x, 100}, {x, 280}, cv::Scalar::all(30), 3);
    }
    // A label and the blank to sign on, the blank touching the label's last glyph.
    Row(page, 100, 400, 2);
    cv::line(page, {140, 441}, {560, 441}, cv::Scalar::all(20), 3);

    CDocOCR ocr;
    EXPECT_EQ(Read(page, &ocr), "字字      字字字字      字\r\n"
                                "字      字字字      字字字字字字\r\n"
                                "字字      字字      字字\r\n"
                                "字字");
    ASSERT_EQ(ocr.Layout().tables.size(), 1u);
    EXPECT_TRUE(ocr.Layout().tables[0].contains({500, 190}));
}

// The pieces found through row runs are OpenCV's components: the same statistics, numbered in the
// same order (pieces that start in one pair of rows, diagonal contacts, a piece that wraps round
// another, rows that end in a piece).
TEST(PageLayout, PiecesOfRunsAreTheConnectedComponents) {
    cv::RNG rng(5);
    for (int k = 0; k < 12; ++k) {
        cv::Mat mask = cv::Mat::zeros(40 + k * 7, 33 + k * 5, CV_8UC1);
        for (int r = 0; r < 6 + 4 * k; ++r) {
            const cv::Point a(rng.uniform(0, mask.cols), rng.uniform(0, mask.rows));
            const cv::Point b = a + cv::Point(rng.uniform(-20, 21), rng.uniform(-3, 4));
            cv::line(mask, a, b, cv::Scalar(255), rng.uniform(1, 3), cv::LINE_8);
        }
        if (k % 3 == 0) {
            cv::rectangle(mask, cv::Rect(2, 2, mask.cols - 4, mask.rows - 4), cv::Scalar(255));
        }
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
        const RunPieces found = PiecesOfRuns(mask);
        ASSERT_EQ(found.count, n) << k;
        EXPECT_EQ(cv::norm(found.stats.rowRange(1, n), stats.rowRange(1, n), cv::NORM_INF), 0) << k;
        int covered = 0;
        for (const RunPieces::Run& r : found.runs) {
            for (int x = r.x0; x < r.x1; ++x) {
                ASSERT_EQ(labels.at<int>(r.y, x), r.piece) << k;
            }
            covered += r.x1 - r.x0;
        }
        EXPECT_EQ(covered, cv::countNonZero(mask)) << k;
    }
    EXPECT_EQ(PiecesOfRuns(cv::Mat::zeros(9, 9, CV_8UC1)).count, 1);
}

TEST(PageLayout, StampsAndMarkersGoByColourPrintStays) {
    cv::Mat page(400, 900, CV_8UC3, cv::Scalar(240, 245, 245));
    cv::rectangle(page, cv::Rect(90, 200, 400, 60), cv::Scalar(80, 240, 250), cv::FILLED);
    Row(page, 100, 100, 6);
    Row(page, 100, 210, 6);
    Row(page, 600, 210, 3, cv::Scalar(150, 40, 20)); // blue print
    // A red stamp over both lines: its ring would join them into one blob.
    cv::circle(page, {260, 170}, 110, cv::Scalar(50, 40, 210), 9, cv::LINE_AA);

    const cv::Mat grey = GreyForRecognition(page);
    ASSERT_EQ(grey.type(), CV_8UC1);
    EXPECT_GE(grey.at<uint8_t>(170, 150), 235);        // ring
    EXPECT_GE(grey.at<uint8_t>(255, 295), 235);        // marker
    EXPECT_LE(grey.at<uint8_t>(100 + 1, 100 + 1), 60); // black print
    EXPECT_LE(grey.at<uint8_t>(211, 601), 80);         // blue print
    EXPECT_EQ(Read(page), "字字字字字字\r\n字字字字字字      字字字");
}

TEST(PageLayout, BarcodeBarsAreNotLetters) {
    cv::Mat page(500, 900, CV_8UC1, cv::Scalar(245));
    Row(page, 100, 60, 4);
    for (int i = 0, x = 120; i < 40; ++i) {
        const int w = 3 + 3 * (i % 3);
        cv::rectangle(page, cv::Rect(x, 160, w, 120), cv::Scalar(10), cv::FILLED);
        x += w + 4 + 3 * (i % 2);
    }
    Row(page, 100, 350, 3);
    CDocOCR ocr;
    EXPECT_EQ(Read(page, &ocr), "字字字字\r\n字字字");
    EXPECT_EQ(ocr.Layout().barcodes.size(), 1u);
}

TEST(PageLayout, LightTextOnDarkIsRead) {
    const std::string ten = "字字字字字字字字字字";
    for (const bool wholePage : {false, true}) {
        cv::Mat page(500, 900, CV_8UC1, cv::Scalar(245));
        if (wholePage) {
            page.setTo(35);
            Row(page, 100, 60, 10, cv::Scalar::all(235));
            Row(page, 100, 400, 10, cv::Scalar::all(235));
        } else {
            Row(page, 100, 60, 3);
            cv::rectangle(page, cv::Rect(60, 180, 780, 140), cv::Scalar(30), cv::FILLED);
        }
        Row(page, 100, 230, 10, cv::Scalar::all(235));
        EXPECT_EQ(Read(page), wholePage ? ten + "\r\n" + ten + "\r\n" + ten : "字字字\r\n" + ten)
            << wholePage;
    }
}

// After the cleaning turned regions and took barcodes off, the ink mask is the threshold of the
// cleaned page everywhere but on the rules taken off, also within a window's reach of the changes
// and at the page's edges.
TEST(PageLayout, InkAfterCleaningIsTheThresholdOfTheCleanedPage) {
    for (const bool wholePage : {false, true}) {
        cv::Mat page(1400, 900, CV_8UC1);
        cv::RNG rng(7);
        rng.fill(page, cv::RNG::NORMAL, cv::Scalar(225), cv::Scalar(3));
        Row(page, 100, 60, 5);
        if (wholePage) {
            page = 260 - page;
        } else {
            // A band against the right edge, and barcode bars below it.
            cv::rectangle(page, cv::Rect(400, 180, 500, 140), cv::Scalar(30), cv::FILLED);
            for (int i = 0, x = 120; i < 40; ++i) {
                const int w = 3 + 3 * (i % 3);
                cv::rectangle(page, cv::Rect(x, 1200, w, 120), cv::Scalar(10), cv::FILLED);
                x += w + 4 + 3 * (i % 2);
            }
            // Faint print just beside them: ink or not by what lies around it.
            Glyph(page, 580, 1230, cv::Scalar::all(190));
        }
        Row(page, 420, 230, 8, cv::Scalar::all(235));
        Row(page, 100, 700, 10);
        cv::Mat grey = page.clone();
        const PageLayout layout = CleanPage(grey, false);
        ASSERT_FALSE(layout.inverted.empty()) << wholePage;
        EXPECT_EQ(layout.barcodes.empty(), wholePage);
        cv::Mat expected;
        cv::adaptiveThreshold(grey, expected, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                              cv::THRESH_BINARY_INV, kLayoutThresholdWindow,
                              kLayoutThresholdOffset);
        ASSERT_EQ(layout.ink.size(), expected.size());
        // Ruled lines are taken off the mask afterwards.
        cv::Mat differ = layout.ink != expected;
        for (const cv::Rect& r : layout.rules) {
            differ(cv::Rect(r.x - 10, r.y - 10, r.width + 20, r.height + 20) &
                   cv::Rect(0, 0, differ.cols, differ.rows))
                .setTo(0);
        }
        EXPECT_EQ(cv::countNonZero(differ), 0) << wholePage;
    }
}

TEST(PageLayout, NothingToReadGivesNoText) {
    cv::Mat rules(1200, 900, CV_8UC1, cv::Scalar(250));
    for (int y = 30; y < rules.rows; y += 50) {
        cv::line(rules, {30, y}, {870, y}, cv::Scalar(20), 3);
    }
    for (int x = 30; x < rules.cols; x += 120) {
        cv::line(rules, {x, 30}, {x, 1180}, cv::Scalar(20), 3);
    }
    cv::Mat bars(1200, 900, CV_8UC1, cv::Scalar(250));
    for (int y = 40; y + 150 < bars.rows; y += 200) {
        for (int x = 40, i = 0; x < 860; ++i) {
            const int w = 3 + 3 * (i % 3);
            cv::rectangle(bars, cv::Rect(x, y, w, 150), cv::Scalar(0), cv::FILLED);
            x += w + 3 + 3 * (i % 2);
        }
    }
    for (const cv::Mat& page : {rules, bars}) {
        CDocOCR ocr;
        ocr.SetEngine(std::make_unique<Fake>());
        std::string text = "old";
        EXPECT_FALSE(ocr.RecognizePage(page, text, {}, false) && !text.empty()) << text;
    }
}

TEST(PageLayout, NarrowGutterSplitsLinesIntoColumns) {
    // Two columns of five lines 30 pixels apart: the smearing joins each pair into one blob.
    cv::Mat page(600, 1100, CV_8UC1, cv::Scalar(245));
    for (int r = 0; r < 5; ++r) {
        Row(page, 60, 60 + r * 70, 9);
        Row(page, 575, 60 + r * 70, r == 4 ? 2 : 9);
    }
    CDocOCR ocr;
    ocr.SetEngine(std::make_unique<Fake>());
    std::vector<TextLine> lines;
    ASSERT_TRUE(ocr.RecognizeLines(page, lines, {}, false));
    ASSERT_EQ(lines.size(), 10u);
    OrderLines(lines, {});
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rect.x < 500, i < 5) << i;
    }

    // The last band of a page holds the indented first line of a paragraph ending the left
    // column, joined to the short last line of a paragraph in the right one, which lies under
    // the indented first line of that paragraph: little text on the right side of the gutter.
    cv::Mat ink(600, 1100, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < 5; ++r) {
        Row(ink, 60, 60 + r * 70, 9, cv::Scalar(255));
        if (r == 4) {
            Row(ink, 675, 60 + r * 70, 7, cv::Scalar(255));
        } else {
            Row(ink, 575, 60 + r * 70, r == 3 ? 2 : 9, cv::Scalar(255));
        }
    }
    Row(ink, 160, 420, 7, cv::Scalar(255));
    Row(ink, 575, 420, 2, cv::Scalar(255));
    const cv::Rect joined(158, 418, 667 - 158, 44);
    std::vector<cv::Mat> images{ink(joined).clone()};
    std::vector<cv::Rect> rects{joined};
    SplitAtGutters(ink, 44, images, rects);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].br().x, 502);
    EXPECT_EQ(rects[1].x, 573);

    // The first band of the columns under a title that runs across the gutter.
    ink.setTo(0);
    Row(ink, 400, 20, 6, cv::Scalar(255));
    for (int r = 0; r < 5; ++r) {
        Row(ink, 60, 100 + r * 70, 9, cv::Scalar(255));
        Row(ink, 575, 100 + r * 70, 9, cv::Scalar(255));
    }
    const cv::Rect first(58, 98, 1017 - 58, 44);
    images = {ink(first).clone()};
    rects = {first};
    SplitAtGutters(ink, 44, images, rects);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].br().x, 502);
    EXPECT_EQ(rects[1].x, 573);
}

TEST(PageLayout, CornerOfRulesIsNoTable) {
    // Two columns over a dark edge left along the left and bottom of a cut page: one rule each
    // way meeting in a corner. The columns are still read column by column.
    cv::Mat page(700, 1100, CV_8UC1, cv::Scalar(245));
    for (int r = 0; r < 5; ++r) {
        Row(page, 60, 60 + r * 70, 9);
        Row(page, 575, 60 + r * 70, 9);
    }
    cv::rectangle(page, cv::Rect(0, 300, 6, 400), cv::Scalar(30), cv::FILLED);
    cv::rectangle(page, cv::Rect(0, 694, 300, 6), cv::Scalar(30), cv::FILLED);
    CDocOCR ocr;
    const std::string text = Read(page, &ocr);
    EXPECT_TRUE(ocr.Layout().tables.empty());
    EXPECT_FALSE(ocr.Layout().rules.empty());
    EXPECT_EQ(text.find("      "), std::string::npos) << text;
}

TEST(PageLayout, StrayCharacterAndWrappedMarkAreLines) {
    // Two paragraphs of a column: the first ends in a full stop wrapped to a line of its own, the
    // second in one character whose faint strokes came apart (a grid of small dots, each too
    // small to be a line). Neither has a line beside it to join.
    cv::Mat page(700, 700, CV_8UC1, cv::Scalar(245));
    for (int r = 0; r < 3; ++r) {
        Row(page, 60, 60 + r * 70, 9);
    }
    const cv::Point stop(72, 60 + 3 * 70 + 30);
    cv::circle(page, stop, 6, cv::Scalar(20), 3);
    for (int r = 0; r < 3; ++r) {
        Row(page, r == 0 ? 160 : 60, 340 + r * 70, r == 0 ? 7 : 9);
    }
    const cv::Rect lone(62, 340 + 3 * 70 + 4, 32, 32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            cv::rectangle(page, cv::Rect(lone.x + 12 * x, lone.y + 12 * y, 8, 8), cv::Scalar(20),
                          cv::FILLED);
        }
    }
    CDocOCR ocr;
    ocr.SetEngine(std::make_unique<Fake>());
    std::vector<TextLine> lines;
    ASSERT_TRUE(ocr.RecognizeLines(page, lines, {}, false));
    EXPECT_EQ(lines.size(), 8u);
    bool stopFound = false;
    bool loneFound = false;
    for (const TextLine& l : lines) {
        stopFound = stopFound || l.rect.contains(stop);
        loneFound = loneFound || (l.rect & lone).area() * 2 > lone.area();
    }
    EXPECT_TRUE(stopFound);
    EXPECT_TRUE(loneFound);
}

TEST(PageLayout, PictureTextureAndMarksAreNoLines) {
    struct Case {
        const char* text;
        double spread;
        bool kept;
    };
    const Case cases[] = {
        {"秋雨一何碧，倚晴空。", 3, true},
        {"秋雨一何碧，倚晴空。", 19, true}, // light text on a grainy dark photograph, turned
        {"秋雨", 40, true},
        {"nginx -t", 4, true},
        {"：，，lt：！I IIl", 30, false}, // what the texture of a photograph reads as
        {"IFII}I", 51, false},
        {"量", 25, false},
        {"l I i", 3, true}, // thin letters and dots on paper are print
        {"……", 2, true},
        {"...", 5, true},
        {"………", 12, false},
        {"一一一～", 3, false}, // the cut edge of a picture taken off
        {"““““‘“", 4, false},   // a blurred dashed rule
        {"", 0, false},
        {"IIIL一一一～一", 18, false}, // marks with a stray letter
        {"m「. 一..，’！", 6, false},
        {"，", 20, false}, // a lone mark off the paper
        {"。", 4, true},   // a full stop wrapped to a line of its own
        {"ls -l", 3, true},
        {"i.e.", 3, true},
        {"(1)", 9, true},
        {"、、、", -1, false}, // no paper around
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeepRecognisedLine(c.text, c.spread), c.kept) << c.text << " " << c.spread;
    }

    // The spread around print on paper, and around the same print on a photograph.
    cv::Mat paper(200, 600, CV_8UC1, cv::Scalar(240));
    Row(paper, 20, 80, 9);
    cv::Mat photo(200, 600, CV_8UC1);
    cv::randn(photo, cv::Scalar(150), cv::Scalar(40));
    Row(photo, 20, 80, 9);
    for (const cv::Mat* page : {&paper, &photo}) {
        cv::Mat ink;
        cv::threshold(*page, ink, 60, 255, cv::THRESH_BINARY_INV);
        const double spread = BackgroundSpread(*page, ink, {20, 80, 440, 40});
        EXPECT_EQ(spread < 8, page == &paper) << spread;
        EXPECT_EQ(spread >= 22, page == &photo) << spread;
    }
    EXPECT_LT(BackgroundSpread(paper, cv::Mat(), {0, 0, 10, 10}), 0);
}

TEST(PageLayout, ReadingOrder) {
    auto line = [](int x, int y, int w) { return TextLine{"", {x, y, w, 40}}; };
    struct Case {
        const char* name;
        std::vector<TextLine> lines;
        std::vector<cv::Rect> tables;
        std::string order; // indexes of the lines as given
    };
    std::vector<Case> cases;
    {
        // A title across, two columns (one line of the left column on a band alone), a line
        // across at the foot.
        Case c{"columns", {line(300, 0, 400)}, {}, ""};
        for (int r = 0; r < 4; ++r) {
            c.lines.push_back(line(0, 80 + 60 * r, 460));
            if (r != 2) {
                c.lines.push_back(line(520, 80 + 60 * r, 460));
            }
        }
        c.lines.push_back(line(0, 400, 980));
        c.order = "013562478";
        cases.push_back(c);
    }
    {
        // The same page photographed askew: the columns lean, no gap runs straight down, the
        // gutter does between neighbouring bands.
        Case c{"askew", {}, {}, "024681357"};
        for (int r = 0; r < 4; ++r) {
            c.lines.push_back(line(12 * r, 80 + 60 * r, 460));
            c.lines.push_back(line(520 + 12 * r, 80 + 60 * r, 460));
        }
        c.lines.push_back(line(0, 330, 100)); // a short last line on the left
        cases.push_back(c);
    }
    {
        // Names and prices of a receipt, and a ruled table with wide columns: rows.
        Case receipt{"receipt", {}, {}, "01234567"};
        Case table{"table", {}, {{0, 60, 1000, 260}}, "01234567"};
        for (int r = 0; r < 4; ++r) {
            receipt.lines.push_back(line(0, 80 + 60 * r, 120 + 100 * (r % 3)));
            receipt.lines.push_back(line(800, 80 + 60 * r, 160));
            table.lines.push_back(line(0, 80 + 60 * r, 460));
            table.lines.push_back(line(520, 80 + 60 * r, 460));
        }
        cases.push_back(receipt);
        cases.push_back(table);
    }
    for (Case& c : cases) {
        for (size_t i = 0; i < c.lines.size(); ++i) {
            c.lines[i].text = std::to_string(i);
        }
        OrderLines(c.lines, c.tables);
        std::string order;
        for (const TextLine& l : c.lines) {
            order += l.text;
        }
        EXPECT_EQ(order, c.order) << c.name;
    }
}

} // namespace
} // namespace tsl
