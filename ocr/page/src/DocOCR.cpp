// Page level of CDocOCR: binarisation, stroke enhancement, text lines, reading order.

#include "ocr/DocOCR.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <numeric>

namespace tsl {

CDocOCR::CDocOCR() = default;
CDocOCR::~CDocOCR() = default;

bool CDocOCR::LoadTemplate(const std::string& path) {
    engine_.reset();
    std::unique_ptr<IOcrEngineHolder> engine;
    try {
        engine = CreateEngineHolder(path);
    } catch (const std::exception&) {
        engine.reset();
    }
    if (!engine) {
        std::cout << "[CDocOCR::Initialize] 初始化字符模板失败" << std::endl;
        return false;
    }
    engine_ = std::move(engine);
    return true;
}

void CDocOCR::SetEngine(std::unique_ptr<IOcrEngineHolder> engine) {
    engine_ = std::move(engine);
}

bool CDocOCR::RecognizePage(const cv::Mat& page, std::string& text,
                            const OcrProgressCallback& callback, bool alreadyBinary) {
    text.clear();
    if (!engine_) {
        return false;
    }
    std::vector<TextLine> lines;
    try {
        if (!RecognizeLines(page, lines, callback, alreadyBinary)) {
            return false;
        }
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Lines that read as nothing (texture, marks only) take no part in the order or the text.
    std::erase_if(lines, [](const TextLine& line) { return line.text.empty(); });
    OrderLines(lines, layout_.tables);
    text = JoinLines(lines);
    return !lines.empty();
}

namespace {

// Line A goes before line B in reading order. Not a strict ordering: the merge procedure below
// decides the result for lines that overlap in odd ways.
bool GoesBefore(const cv::Rect& a, const cv::Rect& b) {
    if (a.y + a.height / 2 < b.y) {
        return true;
    }
    return b.y + b.height >= a.y + a.height / 2 && b.x + b.width / 2 >= a.x + a.width / 2;
}

void MergeSortLines(std::vector<TextLine>& lines) {
    if (lines.size() < 2) {
        return;
    }
    const size_t leftCount = (lines.size() + 1) / 2;
    std::vector<TextLine> left(std::make_move_iterator(lines.begin()),
                               std::make_move_iterator(lines.begin() + leftCount));
    std::vector<TextLine> right(std::make_move_iterator(lines.begin() + leftCount),
                                std::make_move_iterator(lines.end()));
    MergeSortLines(left);
    MergeSortLines(right);
    size_t l = 0;
    size_t r = 0;
    size_t out = 0;
    while (l < left.size() && r < right.size()) {
        if (GoesBefore(left[l].rect, right[r].rect)) {
            lines[out++] = std::move(left[l++]);
        } else {
            lines[out++] = std::move(right[r++]);
        }
    }
    while (l < left.size()) {
        lines[out++] = std::move(left[l++]);
    }
    while (r < right.size()) {
        lines[out++] = std::move(right[r++]);
    }
}

} // namespace

void CDocOCR::SortReadingOrder(std::vector<TextLine>& lines) {
    MergeSortLines(lines);
}

std::string CDocOCR::JoinLines(const std::vector<TextLine>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            const cv::Rect& prev = lines[i - 1].rect;
            const cv::Rect& cur = lines[i].rect;
            // The top of the next column lies above the line before it, but not on its band.
            const int centre = cur.y + cur.height / 2;
            if (centre < prev.y + prev.height && centre >= prev.y) {
                text += "      ";
            } else {
                text += "\r\n";
            }
        }
        text += lines[i].text;
    }
    return text;
}

bool CDocOCR::RecognizeLines(const cv::Mat& page, std::vector<TextLine>& lines,
                             const OcrProgressCallback& callback, bool alreadyBinary) {
    if (page.empty() || !engine_) {
        return false;
    }
    if (page.depth() != CV_8U) {
        return false;
    }
    if (callback && callback(0.0, "图像预处理") != 0) {
        return false;
    }
    // Colour reaches this point from the recognition job and the command line: stamps and
    // marker ink are taken off by their colour before the page is binarised.
    cv::Mat grey = GreyForRecognition(page);
    if (grey.empty()) {
        return false;
    }
    if (grey.data == page.data) {
        grey = grey.clone();
    }
    layout_ = CleanPage(grey, alreadyBinary);

    std::vector<cv::Mat> lineImages;
    std::vector<cv::Rect> lineRects;
    // The cleaning binarised the page the same way already.
    const cv::Mat known =
        alreadyBinary || thresholdOffset != kLayoutThresholdOffset || layout_.ink.empty()
            ? cv::Mat()
            : cv::Mat(255 - layout_.ink);
    FindLinesOf(grey, alreadyBinary, lineImages, lineRects, known);
    // Small print in a small picture (a preview-sized photo): strokes a pixel or two wide do not
    // survive binarisation. Such pages are read at a larger scale.
    const int scale = alreadyBinary ? 1 : UpscaleFor(lineRects, grey.size());
    if (scale > 1) {
        cv::resize(grey, grey, cv::Size(), scale, scale, cv::INTER_CUBIC);
        FindLinesOf(grey, false, lineImages, lineRects);
    }
    cv::Mat ink = layout_.ink;
    if (scale > 1 && !ink.empty()) {
        cv::resize(ink, ink, grey.size(), 0, 0, cv::INTER_NEAREST);
    }
    SplitAtRules(layout_.rules, scale, lineImages, lineRects);
    SplitAtGutters(ink, layout_.textHeight * scale, lineImages, lineRects);

    if (callback && callback(0.05, "完成图像预处理，开始字符识别") != 0) {
        return false;
    }

    lines.clear();
    const size_t n = lineImages.size();
    for (size_t i = 0; i < n; ++i) {
        cv::Mat inverted = 255 - grey(lineRects[i]);
        std::string text;
        if (!LooksLikeTexture(lineImages[i])) {
            cv::Mat binary = lineImages[i];
            StraightenLine(binary, inverted);
            RecognizeLine(binary, inverted, text);
            // Marks only, or a few letters on the texture of a picture, are no print.
            if (!KeepRecognisedLine(text, BackgroundSpread(grey, ink, lineRects[i]))) {
                text.clear();
            }
        }
        // The line's own ink, not the smeared blob around it: blobs reach a character's width
        // past the ends of a line, over a narrow gutter into the next column.
        const cv::Rect ink = cv::boundingRect(lineImages[i]);
        const cv::Rect r = ink.empty() ? lineRects[i] : ink + lineRects[i].tl();
        lines.push_back({std::move(text), scale > 1 ? cv::Rect(r.x / scale, r.y / scale,
                                                               r.width / scale, r.height / scale)
                                                    : r});
        if (callback) {
            const double p = static_cast<double>(i + 1) / static_cast<double>(n) * 0.95 + 0.05;
            char status[128];
            std::snprintf(status, sizeof status, "字符识别中，识别处理已经完成%.3f", p * 100.0);
            if (callback(p, std::string(status) + "%") != 0) {
                return false;
            }
        }
    }
    return true;
}

void CDocOCR::StraightenLine(cv::Mat& binaryLine, cv::Mat& invertedGreyLine) {
    const int w = binaryLine.cols;
    const int h = binaryLine.rows;
    if (binaryLine.type() != CV_8UC1 || invertedGreyLine.size() != binaryLine.size() || h < 8 ||
        w < 10 * h) {
        return;
    }
    // The ink's middle in slices about a character wide; marks (little ink, low in the line)
    // and empty slices are left out, the slope is the median of the slopes between slices.
    const int slice = std::max(4, h / 2);
    std::vector<cv::Point2d> middles;
    for (int x = 0; x + slice <= w; x += slice) {
        const cv::Moments m = cv::moments(binaryLine.colRange(x, x + slice), true);
        if (m.m00 >= 0.12 * slice * h) {
            middles.emplace_back(x + slice / 2.0, m.m01 / m.m00);
        }
    }
    if (middles.size() < 6) {
        return;
    }
    std::vector<double> slopes;
    for (size_t a = 0; a < middles.size(); ++a) {
        for (size_t b = a + 1; b < middles.size(); ++b) {
            const double dx = middles[b].x - middles[a].x;
            if (dx >= 4 * slice) {
                slopes.push_back((middles[b].y - middles[a].y) / dx);
            }
        }
    }
    if (slopes.size() < 6) {
        return;
    }
    std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
    const double slope = slopes[slopes.size() / 2];
    // A slant of less than a few pixels over the line needs nothing; a steep one is no skew.
    if (std::abs(slope) * w < 0.15 * h || std::abs(slope) > 0.08) {
        return;
    }
    // Shear the columns back onto one baseline.
    const double rise = slope * w;
    const int height = h + static_cast<int>(std::ceil(std::abs(rise)));
    const cv::Matx23d shear(1, 0, 0, -slope, 1, rise > 0 ? rise : 0);
    cv::Mat binary;
    cv::Mat grey;
    cv::warpAffine(binaryLine, binary, shear, cv::Size(w, height), cv::INTER_NEAREST,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::warpAffine(invertedGreyLine, grey, shear, cv::Size(w, height), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    const cv::Rect ink = cv::boundingRect(binary);
    if (ink.empty()) {
        return;
    }
    const cv::Rect rows(0, ink.y, w, ink.height);
    binaryLine = binary(rows).clone();
    invertedGreyLine = grey(rows).clone();
}

int CDocOCR::StrokeWindow(const cv::Mat& greyBinary) {
    // Horizontal ink runs up to 40 pixels: across vertical strokes they measure the stroke width.
    std::vector<long> histogram(41, 0);
    for (int y = 0; y < greyBinary.rows; ++y) {
        const uint8_t* row = greyBinary.ptr<uint8_t>(y);
        int run = 0;
        for (int x = 0; x <= greyBinary.cols; ++x) {
            if (x < greyBinary.cols && row[x] == 0) {
                ++run;
            } else if (run > 0) {
                if (run <= 40) {
                    ++histogram[run];
                }
                run = 0;
            }
        }
    }
    // Three quarters of the runs are no wider than the strokes the window must straddle; the
    // most frequent run alone misses the wider strokes of an enlarged picture.
    long total = 0;
    for (int w = 1; w <= 40; ++w) {
        total += histogram[w];
    }
    int width = 0;
    long seen = 0;
    while (width < 40 && 4 * seen < 3 * total) {
        seen += histogram[++width];
    }
    // A pair of pixels straddles a stroke only when it lies farther apart than the stroke is wide.
    return std::max(5, width + 2);
}

void CDocOCR::FindLinesOf(const cv::Mat& grey, bool alreadyBinary, std::vector<cv::Mat>& lineImages,
                          std::vector<cv::Rect>& lineRects, const cv::Mat& knownGreyBinary) const {
    cv::Mat greyBinary;
    cv::Mat strokeBinary;
    if (alreadyBinary) {
        greyBinary = grey;
        strokeBinary = grey;
    } else {
        if (knownGreyBinary.size() == grey.size() && knownGreyBinary.type() == CV_8UC1) {
            greyBinary = knownGreyBinary;
        } else {
            cv::adaptiveThreshold(grey, greyBinary, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                  cv::THRESH_BINARY, 51, thresholdOffset);
        }
        cv::Mat strokes;
        const int window = StrokeWindow(greyBinary);
        EnhanceStrokes(grey, strokes, window);
        // The neighbourhood must be wider than the strokes, or their middles pass for paper.
        const int block = std::max(11, 2 * window + 1);
        cv::adaptiveThreshold(strokes, strokeBinary, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                              cv::THRESH_BINARY, block, thresholdOffset);
    }
    FindTextLines(strokeBinary, greyBinary, lineImages, lineRects);
}

int CDocOCR::UpscaleFor(const std::vector<cv::Rect>& lineRects, const cv::Size& page) {
    if (lineRects.empty()) {
        return 1;
    }
    std::vector<int> heights;
    for (const cv::Rect& r : lineRects) {
        heights.push_back(r.height);
    }
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int median = heights[heights.size() / 2];
    constexpr int kSmallLine = 24;
    constexpr long long kMaxPixels = 40'000'000LL;
    if (median >= kSmallLine) {
        return 1;
    }
    for (int scale = 3; scale > 1; --scale) {
        if (median * scale <= 2 * kSmallLine + 8 &&
            static_cast<long long>(page.width) * page.height * scale * scale <= kMaxPixels) {
            return scale;
        }
    }
    return static_cast<long long>(page.width) * page.height * 4 <= kMaxPixels ? 2 : 1;
}

void CDocOCR::EnhanceStrokes(const cv::Mat& grey, cv::Mat& strokes, int window) {
    if (grey.empty()) {
        strokes.release();
        return;
    }
    const int n = std::max(1, window);
    const int rows = grey.rows;
    const int cols = grey.cols;
    cv::Mat j = 255 - grey;
    // A pixel pair with a member outside the picture is skipped; padding with 255 makes its
    // max(J(a), J(b)) the neutral element of the running minimum.
    const int pad = n + 1;
    cv::Mat padded;
    cv::copyMakeBorder(j, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(255));
    const int steps[4][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}};
    strokes = cv::Mat(rows, cols, CV_8UC1); // never the memory of another picture
    // Row by row, all four directions at once: the running minimum of a row stays in the cache
    // instead of passing over the whole picture once per pair and direction. Sixteen pixels at a
    // time (the compiler's vector types: 8-bit min and max are single instructions).
    using V16 = uint8_t __attribute__((vector_size(16)));
    auto load = [](const uint8_t* p) {
        V16 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto store = [](uint8_t* p, V16 v) { std::memcpy(p, &v, sizeof v); };
    const int vecEnd = cols - cols % 16;
    std::vector<uint8_t> m(static_cast<size_t>(cols));
    std::vector<uint8_t> d(static_cast<size_t>(cols));
    for (int y = 0; y < rows; ++y) {
        std::fill(d.begin(), d.end(), uint8_t{0});
        const uint8_t* jr = j.ptr<uint8_t>(y);
        for (const auto& s : steps) {
            std::fill(m.begin(), m.end(), uint8_t{255});
            uint8_t* mm = m.data();
            for (int t = 0; t < n; ++t) {
                const int ka = t - n + 1;
                const int kb = t + 1;
                const uint8_t* a = padded.ptr<uint8_t>(y + pad + ka * s[1]) + pad + ka * s[0];
                const uint8_t* b = padded.ptr<uint8_t>(y + pad + kb * s[1]) + pad + kb * s[0];
                int x = 0;
                for (; x < vecEnd; x += 16) {
                    const V16 va = load(a + x);
                    const V16 vb = load(b + x);
                    const V16 pairMax = va > vb ? va : vb;
                    const V16 vm = load(mm + x);
                    store(mm + x, vm < pairMax ? vm : pairMax);
                }
                for (; x < cols; ++x) {
                    mm[x] = std::min(mm[x], std::max(a[x], b[x]));
                }
            }
            // Only positive contrast counts.
            uint8_t* dd = d.data();
            int x = 0;
            for (; x < vecEnd; x += 16) {
                const V16 vj = load(jr + x);
                const V16 vm = load(mm + x);
                const V16 c = vj > vm ? V16(vj - vm) : V16{};
                const V16 vd = load(dd + x);
                store(dd + x, vd > c ? vd : c);
            }
            for (; x < cols; ++x) {
                const uint8_t c = jr[x] > mm[x] ? uint8_t(jr[x] - mm[x]) : uint8_t{0};
                dd[x] = std::max(dd[x], c);
            }
        }
        // The outermost rows and columns stay 0.
        uint8_t* out = strokes.ptr<uint8_t>(y);
        if (y == 0 || y == rows - 1) {
            std::fill(out, out + cols, uint8_t{255});
            continue;
        }
        for (int x = 0; x < cols; ++x) {
            out[x] = uint8_t(255 - d[static_cast<size_t>(x)]);
        }
        out[0] = 255;
        out[cols - 1] = 255;
    }
}

void CDocOCR::FindTextLines(const cv::Mat& strokeBinary, const cv::Mat& greyBinary,
                            std::vector<cv::Mat>& lineImages, std::vector<cv::Rect>& lineRects) {
    lineImages.clear();
    lineRects.clear();
    if (strokeBinary.empty() || greyBinary.empty() || strokeBinary.size() != greyBinary.size()) {
        return;
    }
    cv::Mat a = 255 - strokeBinary;
    const cv::Mat r = 255 - greyBinary;

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(a, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& contour : contours) {
        const cv::Rect b = cv::boundingRect(contour);
        const std::vector<std::vector<cv::Point>> box{{{b.x - b.width, b.y},
                                                       {b.x + 2 * b.width - 1, b.y},
                                                       {b.x + 2 * b.width - 1, b.y + b.height - 1},
                                                       {b.x - b.width, b.y + b.height - 1}}};
        cv::drawContours(a, box, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }

    contours.clear();
    cv::findContours(a, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    const cv::Rect whole(0, 0, a.cols, a.rows);
    std::vector<cv::Rect> boxes;
    boxes.reserve(contours.size());
    for (const auto& c : contours) {
        boxes.push_back(cv::boundingRect(c));
    }
    std::vector<size_t> smallPieces;
    for (size_t i = 0; i < contours.size(); ++i) {
        const cv::Rect b = boxes[i];
        if (static_cast<long long>(b.width) * b.height <= 1023) {
            smallPieces.push_back(i);
            continue;
        }
        const cv::Rect grown = cv::Rect(b.x - 1, b.y - 1, b.width + 2, b.height + 2) & whole;
        if (grown.empty()) {
            continue;
        }
        cv::Mat mask = cv::Mat::zeros(grown.size(), CV_8UC1);
        cv::drawContours(mask, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED,
                         cv::LINE_8, cv::noArray(), 0, cv::Point(-grown.x, -grown.y));
        // Smaller blobs inside the line's box are parts of its characters (the top of 最 when its
        // strokes are faint), not lines of their own.
        for (size_t j = 0; j < contours.size(); ++j) {
            if (j == i || boxes[j].area() > b.area()) {
                continue;
            }
            const cv::Rect inside = boxes[j] & grown;
            if (2 * static_cast<long long>(inside.area()) >=
                static_cast<long long>(boxes[j].area())) {
                cv::drawContours(mask, contours, static_cast<int>(j), cv::Scalar(255), cv::FILLED,
                                 cv::LINE_8, cv::noArray(), 0, cv::Point(-grown.x, -grown.y));
            }
        }
        cv::Mat line;
        cv::bitwise_and(r(grown), mask, line);
        lineImages.push_back(line);
        lineRects.push_back(grown);
    }
    JoinLinePieces(contours, smallPieces, r, lineImages, lineRects);
    MergeLineFragments(lineImages, lineRects);
    KeepStrayCharacters(contours, smallPieces, r, lineImages, lineRects);
}

void CDocOCR::KeepStrayCharacters(const std::vector<std::vector<cv::Point>>& contours,
                                  const std::vector<size_t>& smallPieces, const cv::Mat& ink,
                                  std::vector<cv::Mat>& lineImages,
                                  std::vector<cv::Rect>& lineRects) {
    std::vector<int> heights;
    for (const cv::Rect& l : lineRects) {
        if (l.width >= 2 * l.height) {
            heights.push_back(l.height);
        }
    }
    if (heights.size() < 3) {
        return;
    }
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int h = heights[heights.size() / 2];
    // Pieces left over: not inside a line (joined or not, the line's box holds them).
    std::vector<size_t> left;
    for (size_t p : smallPieces) {
        const cv::Rect b = cv::boundingRect(contours[p]);
        if (b.height < 4 || b.area() < 50) {
            continue;
        }
        bool inside = false;
        for (size_t i = 0; i < lineRects.size() && !inside; ++i) {
            inside = 2 * (lineRects[i] & b).area() >= b.area();
        }
        if (!inside) {
            left.push_back(p);
        }
    }
    if (left.empty() || left.size() > 2000) {
        return; // nothing, or the specks of a picture
    }
    // Clusters of touching pieces.
    std::vector<size_t> group(left.size());
    std::iota(group.begin(), group.end(), size_t{0});
    auto root = [&](size_t i) {
        while (group[i] != i) {
            i = group[i] = group[group[i]];
        }
        return i;
    };
    std::vector<cv::Rect> boxes;
    for (size_t p : left) {
        const cv::Rect b = cv::boundingRect(contours[p]);
        boxes.emplace_back(b.x - 2, b.y - 2, b.width + 5, b.height + 5);
    }
    for (size_t a = 0; a < boxes.size(); ++a) {
        for (size_t b = a + 1; b < boxes.size(); ++b) {
            if (!(boxes[a] & boxes[b]).empty()) {
                group[root(b)] = root(a);
            }
        }
    }
    const cv::Rect whole(0, 0, ink.cols, ink.rows);
    // Where the print of each line starts (its box reaches a character further, smeared).
    std::vector<cv::Rect> printed;
    for (size_t i = 0; i < lineRects.size(); ++i) {
        const cv::Rect p = cv::boundingRect(lineImages[i]);
        printed.push_back(p.empty() ? lineRects[i] : p + lineRects[i].tl());
    }
    for (size_t g = 0; g < left.size(); ++g) {
        if (root(g) != g) {
            continue;
        }
        cv::Rect box;
        for (size_t k = 0; k < left.size(); ++k) {
            if (root(k) == g) {
                box = box.empty() ? cv::boundingRect(contours[left[k]])
                                  : box | cv::boundingRect(contours[left[k]]);
            }
        }
        // The smearing widened each piece by its width on both sides.
        const bool character = 5 * box.height >= 3 * h && 2 * box.height <= 3 * h &&
                               2 * box.width >= h && box.width <= 3 * h;
        bool wrappedMark = false;
        if (!character && 6 * box.height >= h && 2 * box.height <= h && 2 * box.width >= h) {
            for (size_t i = 0; i < printed.size() && !wrappedMark; ++i) {
                const cv::Rect& l = printed[i];
                const int below = box.y - (l.y + l.height);
                wrappedMark = l.width >= 2 * l.height && below >= 0 && 5 * below <= 8 * h &&
                              2 * box.x >= 2 * l.x - h && box.x <= l.x + h / 2;
            }
        }
        if (!character && !wrappedMark) {
            continue;
        }
        const cv::Rect grown =
            cv::Rect(box.x - 1, box.y - 1, box.width + 2, box.height + 2) & whole;
        cv::Mat mask = cv::Mat::zeros(grown.size(), CV_8UC1);
        for (size_t k = 0; k < left.size(); ++k) {
            if (root(k) == g) {
                cv::drawContours(mask, contours, static_cast<int>(left[k]), cv::Scalar(255),
                                 cv::FILLED, cv::LINE_8, cv::noArray(), 0,
                                 cv::Point(-grown.x, -grown.y));
            }
        }
        cv::Mat line;
        cv::bitwise_and(ink(grown), mask, line);
        if (cv::countNonZero(line) == 0) {
            continue;
        }
        lineImages.push_back(line);
        lineRects.push_back(grown);
    }
}

void CDocOCR::MergeLineFragments(std::vector<cv::Mat>& lineImages,
                                 std::vector<cv::Rect>& lineRects) {
    // A character whose parts lie one above the other (余, 二, 字) can leave a piece of a line
    // as a blob of its own when its strokes are faint: a fragment whose box lies mostly inside
    // another line's box belongs to that line. Neighbouring lines overlap at most in a sliver,
    // so they stay apart.
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < lineRects.size() && !merged; ++i) {
            for (size_t j = 0; j < lineRects.size() && !merged; ++j) {
                if (i == j || lineRects[j].area() > lineRects[i].area()) {
                    continue;
                }
                const cv::Rect inter = lineRects[i] & lineRects[j];
                if (2 * static_cast<long long>(inter.area()) <
                    static_cast<long long>(lineRects[j].area())) {
                    continue;
                }
                const cv::Rect both = lineRects[i] | lineRects[j];
                cv::Mat image = cv::Mat::zeros(both.size(), CV_8UC1);
                for (size_t k : {i, j}) {
                    cv::Mat target = image(lineRects[k] - both.tl());
                    cv::bitwise_or(target, lineImages[k], target);
                }
                lineImages[i] = image;
                lineRects[i] = both;
                lineImages.erase(lineImages.begin() + static_cast<long>(j));
                lineRects.erase(lineRects.begin() + static_cast<long>(j));
                merged = true;
            }
        }
    }
}

std::string FoldFullWidthAlnum(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto c0 = static_cast<unsigned char>(utf8[i]);
        if (c0 == 0xEF && i + 2 < utf8.size()) {
            const auto c1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto c2 = static_cast<unsigned char>(utf8[i + 2]);
            const unsigned cp = ((c0 & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
            const bool digit = cp >= 0xFF10 && cp <= 0xFF19;
            const bool upper = cp >= 0xFF21 && cp <= 0xFF3A;
            const bool lower = cp >= 0xFF41 && cp <= 0xFF5A;
            if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 && (digit || upper || lower)) {
                out += static_cast<char>(cp - 0xFF00 + 0x20);
                i += 3;
                continue;
            }
        }
        out += utf8[i];
        ++i;
    }
    return out;
}

} // namespace tsl
