#pragma once
// Character recognition engines: one character image → ranked candidate codes with distances
// (smaller is better). Engines are created from a template file (CreateRecognitionEngine).
//
// Distances of the shipped template: a clear character lies below 0.2, 0.32 and above is a
// reject; the distance of the best candidate compared with the second best tells how sure the
// answer is.

#include "ocr/DistanceMeasurer.h"
#include "ocr/FeatureExtractor.h"
#include "ocr/MatrixBlock.h"
#include "ocr/Normalizer.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tsl {

// Default template file name, looked for beside the program.
inline constexpr const char* kTemplateFileName = "OCR_RLDA_LN_Gra.tpl";

class COCRInterface {
public:
    virtual ~COCRInterface() = default;
    // Reads the template file; false when it is unusable.
    virtual bool Load(const std::string& path) = 0;
    // Frees everything Load created.
    virtual void Release() = 0;
    // `pixels`: width × height bytes, rows back to back (strokes bright on 0). Writes N codes of
    // two bytes each, best first, then a NUL into `codes` (2N + 1 bytes), and N distances.
    // N below 1 counts as 1. False, writing nothing, when parts are missing or the image holds
    // no non-zero pixel. Fewer than N classes: the unused slots keep their contents.
    virtual bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int n,
                           double* distances) = 0;
};

// One candidate of the convenience API: the class label (two GBK bytes in the shipped
// templates) and its distance.
struct CharCandidate {
    std::string code;
    double distance = 0;
};

// The shared feature pipeline: normalise, extract, convert to doubles, project, unit length.
struct FeaturePipeline {
    const CImageNormalizer* normalizer = nullptr;
    const CFeatureExtractor* extractor = nullptr;
    const CMatrixBlock* projection = nullptr; // k × d, or none
    bool cosine = false;
    // The feature column for a character image (type-1 block); nullptr on failure.
    BlockPtr Run(const CMatrixBlock& image) const;
};

// Quadratic-discriminant engine ("NEW:MQDF", "NEW:RLDA_PLUS_MQDF").
class COCRMQDF : public COCRInterface {
public:
    struct ClassModel {
        // The k-element mean, the m × k axes (one eigenvector per row) and the m weights:
        // little-endian doubles at any address (read them with unaligned loads), where they lie
        // in the template's memory map or in `store`.
        const uint8_t* mean = nullptr;
        const uint8_t* eigen = nullptr;
        const uint8_t* weights = nullptr;
        int32_t meanCount = 0;
        int32_t eigenRows = 0;
        int32_t eigenCols = 0;
        int32_t weightCount = 0;
        std::vector<BlockPtr> store; // converted copies where the file's own cannot serve
        double divisor = 1;
        double constant = 0;
    };

    COCRMQDF() = default;
    ~COCRMQDF() override { Release(); }
    bool Load(const std::string& path) override;
    void Release() override;
    bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int n,
                   double* distances) override;
    // The same with the candidates returned as a list.
    bool Classify(const CMatrixBlock& image, int n, std::vector<CharCandidate>& out) const;

    size_t ClassCount() const { return models_.size(); }
    const std::vector<std::string>& Labels() const { return labels_; }
    bool CosineMode() const { return cosine_; }
    FeaturePipeline Pipeline() const;

private:
    bool Prepare();
    // The template's memory map, when class data is used where it lies in it.
    std::shared_ptr<const void> mapping_;
    BlockPtr projection_;
    std::unique_ptr<CImageNormalizer> normalizer_;
    std::unique_ptr<CFeatureExtractor> extractor_;
    std::unique_ptr<CDistanceMeasurer> measurer_;
    std::vector<ClassModel> models_;
    std::vector<std::string> labels_;
    bool haveClassList_ = false;
    bool cosine_ = false;
    // The leading elements of every class mean side by side in single precision, for a fast
    // first pass of the coarse stage with the cosine measure over templates of many classes;
    // its shortlist is measured again exactly.
    std::vector<float> meanTable_;
    int meanLength_ = 0;
    int meanPrefix_ = 0;
};

// Nearest-prototype engine over one or more template sets ("NEW").
class COCRMultiTpl : public COCRInterface {
public:
    struct TemplateSet {
        std::vector<BlockPtr> prototypes;
        std::vector<std::string> codes;
        BlockPtr projection;
        std::unique_ptr<CImageNormalizer> normalizer;
        std::unique_ptr<CFeatureExtractor> extractor;
        std::unique_ptr<CDistanceMeasurer> measurer;
        bool cosine = false;
    };

    COCRMultiTpl() = default;
    ~COCRMultiTpl() override { Release(); }
    bool Load(const std::string& path) override;
    void Release() override;
    bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int n,
                   double* distances) override;
    bool Classify(const CMatrixBlock& image, int n, std::vector<CharCandidate>& out) const;
    size_t SetCount() const { return sets_.size(); }

private:
    std::vector<TemplateSet> sets_;
};

// Creates and loads the engine named by the template's first tag; nullptr when the file
// cannot be opened, names no known kind, or does not load.
std::unique_ptr<COCRInterface> CreateRecognitionEngine(const std::string& path);

// Classifies one character image (CV_8UC1, strokes bright on 0, as MaskCharImage makes it).
// False when the engine refuses it; otherwise up to `n` candidates, best first.
bool ClassifyCharImage(COCRInterface& engine, const cv::Mat& charImage, int n,
                       std::vector<CharCandidate>& out);

// Folder of the running program (with a trailing '/'), empty when unknown.
std::string ProgramFolder();
// The template path to use when none is given: beside the program, then the installed data
// folder; the first that exists (empty when neither does).
std::string DefaultTemplatePath();

} // namespace tsl
