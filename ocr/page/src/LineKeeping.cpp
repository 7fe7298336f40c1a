// Which recognised lines are kept: the texture of a picture, lines of marks only and lines read
// on a busy background are dropped after recognition.

#include "ocr/PageLayout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <string>

namespace tsl {

bool LooksLikeTexture(const cv::Mat& lineImage) {
    if (lineImage.empty() || lineImage.rows < 8) {
        return false;
    }
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int n = cv::connectedComponentsWithStats(lineImage, labels, stats, centroids, 8, CV_32S);
    // Specks: pieces a tenth of the line high or smaller, and few pieces of any size.
    const int speck = std::max(2, lineImage.rows / 10);
    int specks = 0;
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_WIDTH) <= speck &&
            stats.at<int>(i, cv::CC_STAT_HEIGHT) <= speck) {
            ++specks;
        }
    }
    const int lengthInChars = std::max(1, lineImage.cols / lineImage.rows);
    return specks > 4 * lengthInChars + 8 && 3 * specks > 2 * (n - 1);
}

namespace {

std::u32string Utf8ToCodePoints(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += static_cast<size_t>(len);
        out += cp;
    }
    return out;
}

} // namespace

namespace {

// Edges and specks come out as marks, thin letters and one-stroke characters.
bool IsMark(char32_t cp) {
    const bool asciiMark = cp < 0x80 && (std::ispunct(static_cast<int>(cp)) || cp == U'l' ||
                                         cp == U'I' || cp == U'i' || cp == U'j');
    const bool wideMark = (cp >= 0x2010 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) ||
                          (cp >= 0xFF01 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) ||
                          (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF65) ||
                          cp == U'一' || cp == U'丨';
    return asciiMark || wideMark;
}

} // namespace

bool OnlyMarks(const std::string& utf8) {
    int count = 0;
    for (char32_t cp : Utf8ToCodePoints(utf8)) {
        if (cp == U' ') {
            continue;
        }
        if (!IsMark(cp)) {
            return false;
        }
        ++count;
    }
    return count >= 3;
}

double BackgroundSpread(const cv::Mat& grey, const cv::Mat& ink, const cv::Rect& line) {
    if (grey.empty() || grey.type() != CV_8UC1 || ink.size() != grey.size() ||
        ink.type() != CV_8UC1) {
        return -1;
    }
    const cv::Rect r = cv::Rect(line.x - 4, line.y - 4, line.width + 8, line.height + 8) &
                       cv::Rect(0, 0, grey.cols, grey.rows);
    if (r.empty()) {
        return -1;
    }
    // The soft edges of the strokes are not paper either.
    cv::Mat near;
    cv::dilate(ink(r), near, cv::Mat(), cv::Point(-1, -1), 2);
    const cv::Mat paper = near == 0;
    if (cv::countNonZero(paper) < 16) {
        return -1;
    }
    cv::Scalar mean;
    cv::Scalar spread;
    cv::meanStdDev(grey(r), mean, spread, paper);
    return spread[0];
}

bool KeepRecognisedLine(const std::string& utf8, double backgroundSpread) {
    // Print on paper lies on a few grey levels of spread (camera noise, uneven light, a turned
    // dark band); the grain and shapes of a photograph spread over tens.
    constexpr double kPlainPaper = 8;
    constexpr double kTextured = 22;
    const bool paper = backgroundSpread >= 0 && backgroundSpread < kPlainPaper;
    static const std::u32string kThinOrDots = U"lIij.…·。、";
    int chars = 0;
    int junk = 0;   // marks and thin letters
    int strong = 0; // other letters
    int hanzi = 0;
    int digits = 0;
    bool thinOrDots = true;
    for (char32_t c : Utf8ToCodePoints(utf8)) {
        if (c == U' ') {
            continue;
        }
        ++chars;
        thinOrDots = thinOrDots && kThinOrDots.find(c) != std::u32string::npos;
        if (IsMark(c)) {
            ++junk;
        } else if (c >= 0x4E00 && c <= 0x9FFF) {
            ++hanzi;
        } else if ((c >= U'0' && c <= U'9') || (c >= 0xFF10 && c <= 0xFF19)) {
            ++digits;
        } else {
            ++strong;
        }
    }
    if (chars == 0) {
        return false;
    }
    // On plain paper a line of thin letters or of dots (a leader, an ellipsis) is print.
    if (thinOrDots && paper) {
        return true;
    }
    // Bars, waves, quotes and brackets alone are what the cut edges of a picture taken off or
    // a dashed rule read as; so are marks with a stray letter among them, and a lone mark off
    // plain paper.
    if (OnlyMarks(utf8)) {
        return false;
    }
    if (hanzi == 0 && digits == 0 && strong <= 1 && 5 * junk >= 4 * chars &&
        (chars >= 2 || !paper)) {
        return false;
    }
    if (backgroundSpread >= kTextured) {
        return hanzi >= 2;
    }
    return true;
}

} // namespace tsl
