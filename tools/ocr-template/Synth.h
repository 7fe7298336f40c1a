#pragma once
// Synthetic printed characters for training and measuring the recognizer: the class set,
// CJK fonts rendered with FreeType, and augmentation that imitates a document camera.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tsl::synth {

struct CharClass {
    std::string gbk;  // label: two GBK bytes, or one byte for half-width ASCII
    char32_t unicode; // the character
};

// The hanzi of GB2312, half-width ASCII letters, digits and marks, common Chinese punctuation.
std::vector<CharClass> FullClassSet();
// The `hanzi` most frequent hanzi of modern printed Chinese (up to about 1500), digits,
// letters and punctuation.
std::vector<CharClass> QuickClassSet(int hanzi);
// The distinct characters of a UTF-8 text that have a GBK form (spaces and controls skipped).
std::vector<CharClass> ClassSetFromText(const std::string& utf8);

struct FontSpec {
    std::string name;     // short name used in reports
    std::string path;     // font file
    std::string faceHint; // family name part that selects a face of a collection ("SC", "CN")
};

// The CJK fonts used for training, and the one held out for evaluation.
std::vector<FontSpec> TrainingFonts();
FontSpec HeldOutFont();
// Extra evaluation font of another style (brush script).
FontSpec ExtraEvalFont();

class GlyphRenderer {
public:
    GlyphRenderer();
    ~GlyphRenderer();
    GlyphRenderer(const GlyphRenderer&) = delete;
    GlyphRenderer& operator=(const GlyphRenderer&) = delete;
    bool Open(const FontSpec& font);
    // Black-on-white coverage (0 paper … 255 ink) of one glyph at `pixelSize`; empty when the
    // font lacks the character or it has no ink.
    cv::Mat Render(char32_t ch, int pixelSize) const;
    // The same with the glyph placed in its em box: (pixelSize × advance) with the baseline.
    cv::Mat RenderInBox(char32_t ch, int pixelSize, int& advance) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct AugmentParams {
    double targetHeight = 28; // character height in pixels (of the em box)
    double rotationDeg = 0;
    double aspect = 1;      // width scale
    double strokeDelta = 0; // dilation (+) or erosion (−) in master pixels
    double blurSigma = 0;   // at the target size
    double noiseSigma = 0;
    int paper = 230;
    int ink = 30;
    double gradient = 0; // paper brightness change across the patch
    int shiftX = 0, shiftY = 0;
};

// Random camera-like parameters; `strength` 0 gives a clean print, 1 the full range.
AugmentParams RandomParams(std::mt19937& rng, double targetHeight, double strength);

// A grey patch (dark ink on paper, with margin) of a master coverage image.
cv::Mat Synthesize(const cv::Mat& master, int masterSize, const AugmentParams& p,
                   std::mt19937& rng);

// A 900 × 1200 page of printed lines (the text repeated as needed), characters of `size`
// pixels, camera-like blur and noise.
cv::Mat ComposeTextPage(GlyphRenderer& font, const std::vector<char32_t>& text, int size,
                        std::mt19937& rng);
// A page without text: plain paper (`blank`) or shapes and picture texture.
cv::Mat PicturePage(std::mt19937& rng, bool blank);

// UTF-8 of a code point.
std::string Utf8(char32_t c);

} // namespace tsl::synth
