#pragma once
// Page recognition: CDocOCR turns one page image into text.
//
// The page is binarised twice (a grey threshold and a stroke-enhanced threshold), text lines are
// found by smearing connected components sideways, every line is cut into candidate character
// spans by a column projection, every span and every run of adjacent spans no wider than 1.2
// character heights is classified, and a lattice search picks the best chain of spans. Lines are
// put in reading order and joined into one UTF-8 text.
//
// No exceptions leave this interface; failures are return values.

#include "ocr/PageLayout.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tsl {

// Progress of a recognition run: fraction 0..1 and a status text (UTF-8). A non-zero answer asks
// the recognition to stop. The callback runs on the recognising thread.
using OcrProgressCallback = std::function<int(double fraction, const std::string& status)>;

// One recognised text line in page coordinates.
struct TextLine {
    std::string text; // UTF-8
    cv::Rect rect;
};

// One candidate of a span node: one character (UTF-8) or a single space for a rejected span.
struct SpanCandidate {
    std::string text;
    double confidence = 0.0;
    int tag = -1;
};

// One classified run of column spans of a line (rectangle in line coordinates).
struct SpanNode {
    cv::Rect rect;
    double distance = 0.0;
    std::vector<SpanCandidate> candidates;
};

// The character classifier a CDocOCR holds. Recognize gets a prepared character image (bytes
// row by row, width x height, no padding) and writes up to `count` codes (the class labels'
// bytes, two per candidate, best first, then a NUL) and their distances (smaller is better).
class IOcrEngineHolder {
public:
    virtual ~IOcrEngineHolder() = default;
    virtual bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int count,
                           double* distances) = 0;
    // Turns one class label (as written into `codes`) into UTF-8; "" when it cannot.
    virtual std::string LabelToUtf8(const std::string& label) const = 0;
};

class CDocOCR {
public:
    CDocOCR();
    virtual ~CDocOCR();
    CDocOCR(const CDocOCR&) = delete;
    CDocOCR& operator=(const CDocOCR&) = delete;

    // Releases any engine held, then creates one from the template file. On failure writes
    // "[CDocOCR::Initialize] 初始化字符模板失败" to stdout and returns false.
    bool LoadTemplate(const std::string& path);
    // Uses the given engine (nullptr releases it).
    void SetEngine(std::unique_ptr<IOcrEngineHolder> engine);
    bool HasEngine() const { return engine_ != nullptr; }

    // The whole page: true when at least one text line was produced. Lines on one band are
    // joined with six spaces, bands with "\r\n".
    bool RecognizePage(const cv::Mat& page, std::string& text, const OcrProgressCallback& callback,
                       bool alreadyBinary = false);

    // --- inner steps, in calling order ---------------------------------------------------
    bool RecognizeLines(const cv::Mat& page, std::vector<TextLine>& lines,
                        const OcrProgressCallback& callback, bool alreadyBinary);
    static void FindTextLines(const cv::Mat& strokeBinary, const cv::Mat& greyBinary,
                              std::vector<cv::Mat>& lineImages, std::vector<cv::Rect>& lineRects);
    // Both binarisations of a grey page and the text lines found in them. `greyBinary`, when
    // given, is the grey binarisation made already (ink 0, paper 255).
    void FindLinesOf(const cv::Mat& grey, bool alreadyBinary, std::vector<cv::Mat>& lineImages,
                     std::vector<cv::Rect>& lineRects, const cv::Mat& greyBinary = {}) const;
    // 2 or 3 when the lines found are so low (median under 24 pixels) that the page should be
    // read enlarged; 1 otherwise or when the enlarged page would be too big.
    static int UpscaleFor(const std::vector<cv::Rect>& lineRects, const cv::Size& page);
    // Joins a line fragment lying mostly inside another line's box to that line.
    static void MergeLineFragments(std::vector<cv::Mat>& lineImages,
                                   std::vector<cv::Rect>& lineRects);
    // Joins pieces of one line that the smearing left apart: the small blobs `smallPieces` (of
    // `contours`, cut out of the inverted binary page `ink`) to the line of their band within
    // about a character height, and lines of one band with less than about a character between
    // them.
    static void JoinLinePieces(const std::vector<std::vector<cv::Point>>& contours,
                               const std::vector<size_t>& smallPieces, const cv::Mat& ink,
                               std::vector<cv::Mat>& lineImages, std::vector<cv::Rect>& lineRects);
    // Small pieces that joined no line but stand where print stands become lines of their own:
    // a cluster of pieces as high as a line (a character alone at the end of a paragraph whose
    // faint strokes smeared apart), or a mark under the start of a line (a full stop that
    // wrapped to the next line of a column).
    static void KeepStrayCharacters(const std::vector<std::vector<cv::Point>>& contours,
                                    const std::vector<size_t>& smallPieces, const cv::Mat& ink,
                                    std::vector<cv::Mat>& lineImages,
                                    std::vector<cv::Rect>& lineRects);
    static void EnhanceStrokes(const cv::Mat& grey, cv::Mat& strokes, int window = 5);
    // Window length for EnhanceStrokes: 5, or more for strokes of 4 pixels and wider (the grey
    // binary image tells the stroke width), so that pixel pairs can straddle a stroke.
    static int StrokeWindow(const cv::Mat& greyBinary);
    // A line photographed askew (a page not quite flat under the camera) rises or falls by
    // more than a few pixels along its length: both images are sheared back level and cut to the
    // line's ink. Short lines and level ones are left as they are.
    static void StraightenLine(cv::Mat& binaryLine, cv::Mat& invertedGreyLine);
    bool RecognizeLine(const cv::Mat& binaryLine, const cv::Mat& invertedGreyLine,
                       std::string& text);
    void BuildLineLattice(const cv::Mat& binaryLine, const cv::Mat& invertedGreyLine,
                          std::vector<SpanNode>& nodes);
    static bool EstimateCharHeight(const cv::Mat& binaryLine, int& height);
    static cv::Mat MaskCharImage(const cv::Mat& binarySpan, const cv::Mat& invertedGreySpan);
    bool ClassifyChar(const cv::Mat& charImage, int count, std::vector<std::string>& codes,
                      std::vector<double>& distances);
    static std::vector<std::string> DecodeLattice(std::vector<SpanNode> nodes);

    // A lone dash becomes 一 and the radical 囗 becomes 口 (look-alikes that do not stand alone
    // in printed Chinese); "——" stays.
    static std::string ResolveLookAlikes(const std::string& utf8);
    // Reading order of line records (top-down merge sort with the "goes before" rule).
    static void SortReadingOrder(std::vector<TextLine>& lines);
    // Joins lines in reading order: six spaces on the same band, "\r\n" otherwise (also before
    // the first line of the next column).
    static std::string JoinLines(const std::vector<TextLine>& lines);
    // Column runs of a profile after the cutting passes (pairs of first and last column).
    static std::vector<std::pair<int, int>> CutColumnRuns(std::vector<int>& profile, int maxWidth);

    double rejectDistance = 0.32;
    int candidateCount = 1;
    int thresholdOffset = 25;

    // What the last RecognizeLines took off the page (tables, rules, barcodes, inverted regions).
    const PageLayout& Layout() const { return layout_; }

private:
    std::unique_ptr<IOcrEngineHolder> engine_;
    PageLayout layout_;
};

// Full-width digits and Latin letters (U+FF10-FF19, U+FF21-FF3A, U+FF41-FF5A) become their ASCII
// forms; everything else is kept.
std::string FoldFullWidthAlnum(const std::string& utf8);

// Put before the text of a span that follows a gap as wide as a word space; after the lattice
// search it becomes one space where Latin text meets it, and nothing between Chinese characters.
inline constexpr char kWordSpaceMarker = '\x1f';

// What a line tells about the size and place of its characters (line coordinates).
struct LineMetrics {
    int rows = 0;           // height of the line image
    int charHeight = 0;     // estimated height of a hanzi (EstimateCharHeight)
    int baseline = -1;      // row the Latin letters stand on; -1 when unknown
    bool latinOnly = false; // no hanzi in the line: charHeight is that of Latin capitals
};

// Decides a recognised character by the shape, size and place of its span: the case of
// c o s v w x z by the height against the line's character height, a short flat bar as "-" (at
// the foot of the line "_"), a solid dot as "." and a ring as "。" (also when read as a small
// o), i for j and I for [ ] that do not reach below the base line. Other codes stay.
std::string RefineByShape(const std::string& code, const cv::Mat& binarySpan, const cv::Rect& rect,
                          const LineMetrics& line);

// The marks , ; : ? ! ( ) become ASCII inside Latin text and Chinese (，；：？！（）) elsewhere; a
// bar or wave between Latin letters or digits becomes "-"; word-space markers become one space
// next to Latin text and vanish between Chinese characters.
std::string ResolveLatinNeighbours(const std::string& utf8);

class COCRInterface;

// True when an engine made from a template answers a plain test character: a template whose
// blocks each load but do not fit together (a projection of the wrong shape, say) does not.
bool TemplateAnswers(COCRInterface& engine);

// Creates the engine holder for a template file; nullptr when the file gives no engine or the
// engine does not answer (TemplateAnswers).
std::unique_ptr<IOcrEngineHolder> CreateEngineHolder(const std::string& templatePath);

} // namespace tsl
