// Latin text inside Chinese lines: ASCII labels, word spaces, marks told apart by shape and size,
// and ASCII or Chinese punctuation by the neighbours.

#include "ocr/DocOCR.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

namespace tsl {
namespace {

const std::string kSpace(1, kWordSpaceMarker);

TEST(LatinText, PunctuationAndSpacesFollowTheNeighbours) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"不需要" + kSpace + "root" + kSpace + "权限", "不需要 root 权限"},
        {"字" + kSpace + "字" + kSpace + kSpace + "字", "字字字"},
        {"证件号：" + kSpace + "3301" + kSpace + "0420。" + kSpace + "a", "证件号：3301 0420。a"},
        {"a" + kSpace + kSpace + "b", "a b"},
        {kSpace + "ls" + kSpace, "ls"},
        {"TSL一2026～0815", "TSL-2026-0815"},
        {"一二", "一二"},
        {"使用ls，然后", "使用ls，然后"},
        {"a，b,c", "a,b,c"},
        {"字,字", "字，字"},
        {"见（man）手册", "见(man)手册"},
        {"（注）", "（注）"},
        {"选项:", "选项："},
        {"-v:", "-v:"},
        {"是吗?", "是吗？"},
        {"3.14。", "3.14。"},
        {"U]D shou] nu11 she11 [0-7]", "UID shoul null shell [0-7]"},
        {"1.5 I 10 A1", "1.5 I 10 A1"},
        {"sQL lNsERT oPY Xdefaults POs Unix ANsI VOIno",
         "SQL INSERT OPY Xdefaults POS Unix ANSI Volno"},
        {"P。stgres 字。", "Postgres 字。"},
        {"--n。-group --c。1。r=aut。" + kSpace + "选项", "--no-group --color=aut。选项"},
        {"8IGKILL U8R2 8amba2 VERSI0N 0THER 80 0.5", "SIGKILL USR2 Samba2 VERSION OTHER 80 0.5"},
        {"33O1 O420 2O26年 l9 Ol", "3301 0420 2026年 19 OI"},
        {"50.OO 1O.5 合计7.l6 BOOT 2.Ol 3.8O", "50.00 10.5 合计7.16 BOOT 2.01 3.80"},
        {"一z" + kSpace + "——zero" + kSpace + "一一", "-z --zero 一一"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveLatinNeighbours(c.in), c.out) << c.in;
    }
}

// Ink of a small mark drawn on a line image (255 ink on 0), and the call on its box.
// The line is 50 rows high, its hanzi 40, its base line at row 44.
std::string Refine(const std::string& code, const std::function<void(cv::Mat&)>& draw,
                   int charHeight = 40) {
    cv::Mat line = cv::Mat::zeros(50, 60, CV_8UC1);
    draw(line);
    std::vector<cv::Point> ink;
    cv::findNonZero(line, ink);
    const cv::Rect rect = cv::boundingRect(ink);
    return RefineByShape(code, line(rect), rect, {line.rows, charHeight, 44});
}

TEST(LatinText, MarksAreToldApartByShapeAndSize) {
    auto dot = [](cv::Mat& m) { cv::circle(m, {20, 40}, 4, cv::Scalar(255), cv::FILLED); };
    auto ring = [](cv::Mat& m) { cv::circle(m, {20, 38}, 6, cv::Scalar(255), 2); };
    auto stem = [](cv::Mat& m) { cv::rectangle(m, cv::Rect(20, 14, 4, 31), 255, -1); };
    auto tail = [](cv::Mat& m) { cv::rectangle(m, cv::Rect(20, 14, 4, 36), 255, -1); };
    auto shortBar = [](cv::Mat& m) { cv::rectangle(m, cv::Rect(10, 24, 14, 4), 255, -1); };
    auto longBar = [](cv::Mat& m) { cv::rectangle(m, cv::Rect(5, 24, 40, 4), 255, -1); };
    auto lowBar = [](cv::Mat& m) { cv::rectangle(m, cv::Rect(10, 46, 14, 3), 255, -1); };
    auto wideLowBar = [](cv::Mat& m) { cv::rectangle(m, cv::Rect(5, 46, 28, 3), 255, -1); };
    auto xHigh = [](cv::Mat& m) { cv::circle(m, {20, 34}, 10, cv::Scalar(255), 3); };
    auto capHigh = [](cv::Mat& m) { cv::circle(m, {20, 30}, 15, cv::Scalar(255), 3); };
    auto wave = [](cv::Mat& m, int width) {
        std::vector<cv::Point> pts;
        for (int x = 0; x < width; ++x) {
            pts.push_back({8 + x, 26 + static_cast<int>(3 * std::sin(x * 6.283 / width))});
        }
        cv::polylines(m, pts, false, cv::Scalar(255), 3);
    };
    auto shortWave = [&](cv::Mat& m) { wave(m, 14); };
    auto longWave = [&](cv::Mat& m) { wave(m, 40); };
    EXPECT_EQ(Refine("。", dot), ".");
    EXPECT_EQ(Refine(".", ring), "。");
    EXPECT_EQ(Refine("o", ring), "。") << "too small for a letter o";
    EXPECT_EQ(Refine("j", stem), "i");
    EXPECT_EQ(Refine("j", tail), "j");
    EXPECT_EQ(Refine("P", tail), "p");
    EXPECT_EQ(Refine("p", tail), "p");
    EXPECT_EQ(Refine("～", shortBar), "-");
    EXPECT_EQ(Refine("一", shortBar), "-");
    EXPECT_EQ(Refine("一", longBar), "一");
    EXPECT_EQ(Refine("—", longBar), "—");
    EXPECT_EQ(Refine("一", lowBar), "_");
    EXPECT_EQ(Refine("—", wideLowBar), "_");
    EXPECT_EQ(Refine("～", shortWave), "~");
    EXPECT_EQ(Refine("～", longWave), "～");
    EXPECT_EQ(Refine("～", shortBar), "-");
    EXPECT_EQ(Refine("o", xHigh), "o");
    EXPECT_EQ(Refine("o", capHigh), "O");
    EXPECT_EQ(Refine("字", capHigh), "字");
    EXPECT_EQ(Refine("o", capHigh, 0), "o") << "no height known: nothing decided";
}

// An engine of ASCII labels: a narrow span is "l", a wider one a worse "m"; labels come padded
// to two bytes as the engine writes them.
struct LatinEngine : IOcrEngineHolder {
    bool Recognize(const uint8_t*, int width, int height, char* codes, int count,
                   double* distances) override {
        const char* label = 3 * width < height ? "l " : width < 2 * height ? "m " : "";
        if (!*label) {
            return false;
        }
        std::memcpy(codes, label, 2);
        codes[2] = 0;
        distances[0] = label[0] == 'l' ? 0.1 : 0.3;
        (void)count;
        return true;
    }
    std::string LabelToUtf8(const std::string& l) const override { return l; }
};

TEST(LatinText, WordsOfAsciiLabelsKeepOneSpace) {
    // "ll ll" as one found line (ink 255): bars 8 px wide and 40 high, 6 px apart inside a word,
    // 14 px between the words. (On a whole page a line of l alone is dropped as the edges of a
    // picture would be.)
    cv::Mat line(60, 200, CV_8UC1, cv::Scalar(0));
    for (int x : {40, 54, 76, 90}) {
        cv::rectangle(line, cv::Rect(x, 10, 8, 40), cv::Scalar(255), cv::FILLED);
    }
    CDocOCR ocr;
    ocr.SetEngine(std::make_unique<LatinEngine>());
    std::string text;
    ASSERT_TRUE(ocr.RecognizeLine(line, line, text));
    EXPECT_EQ(text, "ll ll");
}

// Reads a square span as 字, a flat one as m, a narrow one as v (`narrowDistance` away).
struct CaseEngine : IOcrEngineHolder {
    double narrowDistance = 0.1;
    bool Recognize(const uint8_t*, int width, int height, char* codes, int,
                   double* distances) override {
        if (height >= 40 && 10 * width >= 7 * height && 10 * width <= 14 * height) {
            std::memcpy(codes, "\xD7\xD6", 3);
            distances[0] = 0.1;
        } else if (10 * width >= 12 * height && height < 40 && width < 30) {
            std::memcpy(codes, "m ", 3);
            distances[0] = 0.1;
        } else if (height < 40 && width < 24) {
            std::memcpy(codes, "v ", 3);
            distances[0] = narrowDistance;
        } else {
            return false;
        }
        return true;
    }
    std::string LabelToUtf8(const std::string& l) const override {
        return l == "\xD7\xD6" ? "字" : l;
    }
};

TEST(LatinText, CaseFromTheLineXHeightAndLooseLettersKept) {
    // 字 v m m 字 in a face whose capitals stand low against its hanzi (V 30 of 48): next to
    // small letters 20 high a letter 30 high is a capital. A letter the classifier reads only
    // loosely is kept rather than dropped from its word.
    for (const auto& [distance, expected] :
         std::vector<std::pair<double, std::string>>{{0.1, "字Vmm字"}, {0.45, "字Vmm字"}}) {
        cv::Mat line(60, 400, CV_8UC1, cv::Scalar(0));
        cv::rectangle(line, cv::Rect(10, 6, 48, 48), cv::Scalar(255), 3);
        cv::rectangle(line, cv::Rect(70, 22, 18, 30), cv::Scalar(255), 3);
        cv::rectangle(line, cv::Rect(96, 32, 26, 20), cv::Scalar(255), 3);
        cv::rectangle(line, cv::Rect(130, 32, 26, 20), cv::Scalar(255), 3);
        cv::rectangle(line, cv::Rect(168, 6, 48, 48), cv::Scalar(255), 3);
        CDocOCR ocr;
        auto engine = std::make_unique<CaseEngine>();
        engine->narrowDistance = distance;
        ocr.SetEngine(std::move(engine));
        std::string text;
        ASSERT_TRUE(ocr.RecognizeLine(line, line, text));
        EXPECT_EQ(text, expected) << distance;
    }
}

// Reads by size: a hanzi-sized square is 字, a letter up to 30 high r, a taller narrow one f.
struct OverhangEngine : IOcrEngineHolder {
    bool Recognize(const uint8_t*, int width, int height, char* codes, int,
                   double* distances) override {
        const char* label = height >= 50 && width >= 40 ? "\xD7\xD6"
                            : height <= 30              ? "r "
                            : width <= 18               ? "f "
                                                        : "";
        if (!*label) {
            return false;
        }
        std::memcpy(codes, label, 3);
        distances[0] = 0.1;
        return true;
    }
    std::string LabelToUtf8(const std::string& l) const override {
        return l == "\xD7\xD6" ? "字" : l;
    }
};

TEST(LatinText, StrokesReachingOverANeighbourStayWithTheirLetter) {
    // 字 f r 字: the hook of the f reaches over the columns of the r without touching it. Read
    // with the hook, the r would be as tall as the f.
    cv::Mat line(70, 260, CV_8UC1, cv::Scalar(0));
    cv::rectangle(line, cv::Rect(10, 4, 56, 56), cv::Scalar(255), 3);
    cv::rectangle(line, cv::Rect(92, 18, 6, 41), cv::Scalar(255), cv::FILLED);   // stem
    cv::rectangle(line, cv::Rect(92, 18, 10, 4), cv::Scalar(255), cv::FILLED);   // hook
    cv::rectangle(line, cv::Rect(86, 30, 16, 3), cv::Scalar(255), cv::FILLED);   // bar
    cv::rectangle(line, cv::Rect(101, 36, 12, 23), cv::Scalar(255), cv::FILLED); // r
    cv::rectangle(line, cv::Rect(130, 4, 56, 56), cv::Scalar(255), 3);
    CDocOCR ocr;
    ocr.SetEngine(std::make_unique<OverhangEngine>());
    std::string text;
    ASSERT_TRUE(ocr.RecognizeLine(line, line, text));
    EXPECT_EQ(text, "字fr字");
}

TEST(LatinText, DigitsBesideHanziTakeASpaceOnlyForAWordGap) {
    // 字字字77字字字 as 12月13日 prints: the digits stand back from the hanzi by their side
    // bearings, further than the hanzi from each other but less than a space between words.
    struct DigitsEngine : IOcrEngineHolder {
        bool Recognize(const uint8_t*, int width, int height, char* codes, int,
                       double* distances) override {
            const char* label = height >= 40 && width >= 40 ? "\xD7\xD6"
                                : height < 40 && width < 24 ? "7 "
                                                            : "";
            std::memcpy(codes, label, std::strlen(label) + 1);
            distances[0] = 0.1;
            return *label != 0;
        }
        std::string LabelToUtf8(const std::string& l) const override {
            return l == "\xD7\xD6" ? "字" : l;
        }
    };
    for (const auto& [gap, expected] : std::vector<std::pair<int, std::string>>{
             {16, "字字字77字字字"}, {24, "字字字 77 字字字"}}) {
        cv::Mat line(60, 600, CV_8UC1, cv::Scalar(0));
        int x = 10;
        auto hanzi = [&] {
            for (int k = 0; k < 3; ++k, x += 54) {
                cv::rectangle(line, cv::Rect(x, 4, 48, 48), cv::Scalar(255), 3);
            }
        };
        hanzi();
        x += gap - 6;
        for (int k = 0; k < 2; ++k, x += 24) {
            cv::rectangle(line, cv::Rect(x, 20, 16, 30), cv::Scalar(255), 3);
        }
        x += gap - 6;
        hanzi();
        CDocOCR ocr;
        ocr.SetEngine(std::make_unique<DigitsEngine>());
        std::string text;
        ASSERT_TRUE(ocr.RecognizeLine(line, line, text));
        EXPECT_EQ(text, expected) << gap;
    }
}

} // namespace
} // namespace tsl
