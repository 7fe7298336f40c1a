#pragma once
// Page layout around line finding: what is taken off a page before its lines are looked for
// (coloured stamps and marker ink, light-on-dark regions, ruled lines of tables and forms,
// underline blanks, barcode bars) and the reading order of the lines found (columns, table rows).
//
// All functions work on 8-bit images; none throws for bad input (an empty or odd image yields an
// empty result).

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tsl {

struct TextLine;

// The constant of the cleaning's adaptive threshold (the recogniser's default offset).
constexpr int kLayoutThresholdOffset = 25;
// Its window, in pixels a side.
constexpr int kLayoutThresholdWindow = 51;

// What the cleaning of a page found, in the coordinates of the grey page it was given.
struct PageLayout {
    std::vector<cv::Rect> tables;   // ruled grids (horizontal and vertical rules together)
    std::vector<cv::Rect> rules;    // every ruled line or underline taken off
    std::vector<cv::Rect> barcodes; // regions of barcode bars taken off
    std::vector<cv::Rect> inverted; // light-on-dark regions turned dark-on-light
    std::vector<cv::Rect> pictures; // photographs and drawings taken off
    int textHeight = 0;             // typical character height in pixels (0: no text seen)
    cv::Mat ink; // ink of the cleaned page (255): the grey binarisation's, for line finding too
};

// Grey image of a page for recognition. For a colour page (BGR or BGRA) the ink of coloured
// stamps and marker highlights (strongly coloured, not dark) turns into paper, while black print
// over them stays: such a pixel takes its brightest channel. Grey pages come back unchanged.
cv::Mat GreyForRecognition(const cv::Mat& page);

// Typical character height of the ink of a page (from the heights of its ink components); 0
// when nothing looks like text.
int EstimateTextHeight(const cv::Mat& ink);

// Turns light-on-dark regions (light text on a dark background, a dark title bar, a whole
// inverted page) dark-on-light in place.
void NormalisePolarity(cv::Mat& grey, PageLayout& layout);

// Paints over the bars of one-dimensional barcodes (ten or more tall, thin, aligned bars) so
// that they are not read as letters.
void RemoveBarcodes(cv::Mat& grey, const cv::Mat& ink, PageLayout& layout);

// Paints over the ruled lines of tables and forms and underline blanks: horizontal ink runs at
// least three character heights long and vertical ones at least two, so that the text in the
// cells is found line by line. Rules meeting both ways mark a table.
// `removed`, when given, gets the mask of the pixels painted over.
void RemoveRules(cv::Mat& grey, const cv::Mat& ink, PageLayout& layout, cv::Mat* removed = nullptr);

// The 8-connected pieces of a sparse mask (CV_8UC1, non-zero is set), found through the runs of
// its rows instead of a label image of the whole page: the statistics that
// cv::connectedComponentsWithStats gives (row 0 the background), the pieces numbered in the same
// order (by the first 2 × 2 block of the picture, in rows of blocks, that holds a pixel of the
// piece), and every run with its piece.
struct RunPieces {
    struct Run {
        int y;
        int x0; // first pixel
        int x1; // one past the last
        int piece;
    };
    std::vector<Run> runs;
    cv::Mat stats; // count × 5, CV_32S
    int count = 1;
};
RunPieces PiecesOfRuns(const cv::Mat& mask);

// Paints over photographs and other pictures (solid areas of middle tones), which are no text
// and would only give letters made up from their texture.
void RemovePictures(cv::Mat& grey, PageLayout& layout);

// A line image that is the texture of a picture (mostly specks) rather than print.
bool LooksLikeTexture(const cv::Mat& lineImage);

// True for a recognised line of three or more marks and nothing else (punctuation, dashes, thin
// letters such as l and I): what the edges of a picture read as, not a line of print.
bool OnlyMarks(const std::string& utf8);

// Spread (standard deviation) of the grey level of what is not ink around a line: a few levels
// for print on paper, tens on a photograph. `ink` (255) is the page's ink mask of the same size
// as `grey`; -1 when the rectangle holds no paper.
double BackgroundSpread(const cv::Mat& grey, const cv::Mat& ink, const cv::Rect& line);

// Whether a recognised line is kept: a line on a textured background (spread of 22 and more)
// that reads as fewer than two hanzi is the texture of a picture; marks only (OnlyMarks), marks
// with one stray letter among them, and a lone mark off plain paper are dropped, unless they
// are thin letters or dots (l I i j . … 、 。) on plain paper (spread under 8).
bool KeepRecognisedLine(const std::string& utf8, double backgroundSpread);

// Everything above, in order, on a grey page (the binary ink mask is made here).
PageLayout CleanPage(cv::Mat& grey, bool alreadyBinary);

// Reading order of recognised lines: bands of the page top to bottom; where a stretch of bands
// shares a gutter and is laid out in text columns (each wide and of several lines), column by
// column; table rows and everything else row by row, left to right.
void OrderLines(std::vector<TextLine>& lines, const std::vector<cv::Rect>& tables);

// Splits line images that run across a vertical rule taken off the page (cells of a table row
// whose text came close to the rule between them). Rules are in page coordinates, lines in
// the page enlarged `scale` times.
void SplitAtRules(const std::vector<cv::Rect>& rules, int scale, std::vector<cv::Mat>& lineImages,
                  std::vector<cv::Rect>& lineRects);

// Splits line images that run across a column gutter (a tall white strip with text on both
// sides) so that each column's lines stand alone.
void SplitAtGutters(const cv::Mat& ink, int textHeight, std::vector<cv::Mat>& lineImages,
                    std::vector<cv::Rect>& lineRects);

} // namespace tsl
