#pragma once
// Test pages for page recognition: real Chinese prose typeset at 10-16 pt and 300 dpi in one of
// several fonts, clean or photographed by a simulated document camera (perspective, blur, noise,
// uneven light, JPEG), with the ground-truth text.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsl::pagegen {

// Texts are split by source into a half for tuning and a half for evaluation.
enum class TextHalf { Tuning, Evaluation };

// Prose split into paragraphs of characters the recogniser is expected to know.
class CTextCorpus {
public:
    // Reads the fortune files found on the system (poems and sayings) and the built-in texts,
    // only the entries of one half: every fortune and every built-in text is one entry, given to
    // a half by the FNV-1a hash of its bytes (odd: evaluation), so the two halves never share a
    // text. Only characters that `Allowed` accepts are kept.
    bool Load(TextHalf half);
    // Keeps only characters listed in a UTF-8 file (any layout, whitespace ignored); without
    // this, the GB2312 hanzi plus common full-width punctuation are allowed.
    bool RestrictTo(const std::string& charsetFile);
    bool Allowed(char32_t c) const;
    // A stretch of consecutive paragraphs starting at a place chosen by `seed`.
    std::vector<std::u32string> Take(size_t characters, uint32_t seed) const;
    size_t ParagraphCount() const { return paragraphs_.size(); }
    // Adds one paragraph as it is (the caller filtered it).
    void AddParagraph(std::u32string paragraph) { paragraphs_.push_back(std::move(paragraph)); }

private:
    void AddText(const std::string& utf8);
    // Adds the entry when it falls in `half`.
    void AddEntry(const std::string& utf8, TextHalf half);
    std::vector<std::u32string> paragraphs_;
    std::vector<char32_t> allowed_; // sorted; empty means the default set
};

// The half a text entry of the general corpus falls in.
TextHalf EntryHalf(const std::string& utf8);

// Technical prose with Latin terms and numbers (the Chinese manual pages under `root`) of one
// half; false when none is found.
bool LoadTechProse(CTextCorpus& corpus, TextHalf half,
                   const std::string& root = "/usr/share/man/zh_CN");
bool TechProseFileInHalf(const std::string& fileName, TextHalf half);

struct FontChoice {
    std::string family; // e.g. "Noto Serif CJK SC"
    std::string file;   // resolved by FindFont
    int faceIndex = 0;
};

// Resolves a family name to a font file and face index (fontconfig); false when absent.
bool FindFont(const std::string& family, FontChoice& font);
// The families the generator cycles through; the first ones are the usual text faces.
std::vector<std::string> DefaultFamilies();

struct PageOptions {
    FontChoice font;
    double pointSize = 12.0;
    int dpi = 300;
    cv::Size pageSize{1748, 2480}; // A5 at 300 dpi
    int margin = 150;
    double lineSpacing = 1.6;
    size_t maxCharacters = 600;
    uint32_t seed = 1;
};

struct GeneratedPage {
    cv::Mat page;                    // clean page, CV_8UC3, white paper
    std::string truth;               // UTF-8, one line per text line, '\n' separated
    std::vector<cv::Rect> charBoxes; // ink boxes of the characters in page coordinates
};

// Typesets paragraphs onto a page. Characters the font lacks are left out of page and truth.
bool RenderPage(const std::vector<std::u32string>& paragraphs, const PageOptions& options,
                GeneratedPage& out);

struct CameraShot {
    cv::Mat frame;                 // the whole camera frame, CV_8UC3
    std::vector<cv::Point2f> quad; // page corners in the frame: TL, TR, BR, BL
};

// Photographs a page lying on a desk: perspective, blur, noise, uneven light, JPEG.
CameraShot PhotographPage(const cv::Mat& page, uint32_t seed, cv::Size frameSize = {3264, 2448});
// Cuts the page back out of a shot along its known corners (the ideal crop).
cv::Mat RectifyShot(const CameraShot& shot, cv::Size pageSize);

// Character error rate: edit distance between the texts with all white space removed, divided
// by the reference length (in code points).
double CharacterErrorRate(const std::string& recognisedUtf8, const std::string& truthUtf8,
                          size_t* errors = nullptr, size_t* length = nullptr);

std::u32string ToU32(const std::string& utf8);
std::string ToUtf8(const std::u32string& text);

} // namespace tsl::pagegen
