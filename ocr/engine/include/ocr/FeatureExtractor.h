#pragma once
// Feature extractors: the 64 × 64 normalised character image becomes a fixed-length vector.

#include "ocr/MatrixBlock.h"

#include <memory>
#include <string>
#include <vector>

namespace tsl {

// The base extractor gives the raw pixels (a clone of the image block).
class CFeatureExtractor {
public:
    virtual ~CFeatureExtractor() = default;
    virtual BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const;
};

// 8 × 8 cells × 8 directions of Sobel gradients split onto the two neighbouring standard
// directions; a 1 × 512 float block.
class CGradientFeatureExtractorImp : public CFeatureExtractor {
public:
    BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const override;
};

struct GaborParams {
    int first = 4;
    int step = 2;
    int last = 8;
};

// Parses "GAB", "GAB:4:2:8" and the like. False for a name whose wavelengths cannot be used:
// a step of 0 or less, a first wavelength below 1 or wavelengths above 64.
bool ParseGaborName(const std::string& name, GaborParams& params);

// Gabor magnitude pooled over 8 × 8 cells: 1 × (64 × 4 × wavelengths) floats.
class CGaborMagFeatureExtractorImp : public CFeatureExtractor {
public:
    explicit CGaborMagFeatureExtractorImp(const GaborParams& params) : params_(params) {}
    BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const override;
    const GaborParams& Params() const { return params_; }

private:
    GaborParams params_;
};

// Gabor real-part polarity (positive and negative parts pooled separately): 1 × 1536 floats.
class CGaborBFeatureExtractorImp : public CFeatureExtractor {
public:
    explicit CGaborBFeatureExtractorImp(const GaborParams& params) : params_(params) {}
    BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const override;
    const GaborParams& Params() const { return params_; }

private:
    GaborParams params_;
};

// Peripheral distances: first and second background run from each edge, 2 × 32 integers.
class CPeripheralFeatureExtractorImp : public CFeatureExtractor {
public:
    BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const override;
};

// Positions of the first two stroke runs of every row and column, from both ends.
class CStrokePosFeatureExtractorImp : public CFeatureExtractor {
public:
    BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const override;
};

// Pixels of long runs in four directions counted per 8 × 8 cell: 64 × 4 integers.
class CCrossLineFeatureExtractor : public CFeatureExtractor {
public:
    BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const override;
};

// Stroke-run and thinning operations on an 8-bit image (non-zero = stroke).
class CImageProcessor {
public:
    virtual ~CImageProcessor() = default;
    struct Image {
        int rows = 0;
        int cols = 0;
        std::vector<uint8_t> px;
        uint8_t At(int x, int y) const { return px[size_t(y) * cols + x]; }
        uint8_t& At(int x, int y) { return px[size_t(y) * cols + x]; }
    };
    // Direction 1 right, 2 down-right, 3 down, 4 down-left, 5 left, 6 up-left, 7 up, 8 up-right.
    static int RunLength(const Image& image, int x, int y, int direction);
    // Two-step thinning of the interior of a bordered image.
    static Image Thin(const Image& bordered);
    // One pass of spur removal over the interior of a thinned image.
    static Image RemoveSpurs(const Image& thinned);
};

// Skeleton line directions per 8 × 8 cell: 4 × 64 integers.
class CCICLPFFeatureExtractorImp : public CFeatureExtractor {
public:
    BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const override;

private:
    CImageProcessor processor_;
};

// Spectra of the column and row profiles.
class CHVHistogramsFeatureExtractorImp : public CFeatureExtractor {
public:
    explicit CHVHistogramsFeatureExtractorImp(std::string name) : name_(std::move(name)) {}
    BlockPtr Extract(const CMatrixBlock& image, int unused = 0) const override;

private:
    std::string name_;
};

template <class T> class CComplex {
public:
    CComplex() = default;
    CComplex(T re, T im) : real(re), imag(im) {}
    virtual ~CComplex() = default;
    CComplex(const CComplex&) = default;
    CComplex& operator=(const CComplex&) = default;
    T real = 0;
    T imag = 0;
};

// In-place radix-2 forward transform (no scaling); false unless the size is a power of two.
bool Radix2Fft(std::vector<CComplex<float>>& data);

// By name: "None", "HVH…", "CCF…", "PPF…", "GBF…", "StrokePos…", "CrossLine", "GAB…", "GRA…"
// (any case; a later rule wins). Unknown or unusable names give nullptr.
std::unique_ptr<CFeatureExtractor> CreateFeatureExtractor(const std::string& name);

} // namespace tsl
