#pragma once
// Character normalisation: a character image of any size (grey strokes on a black background,
// type-1 block) becomes a 64 × 64 type-1 block in which the character is centred and scaled.

#include "ocr/MatrixBlock.h"

#include <memory>
#include <string>

namespace tsl {

constexpr int kNormSize = 64;

class CImageNormalizer {
public:
    virtual ~CImageNormalizer() = default;
    // A new 64 × 64 type-1 block (all zero when the input holds no stroke pixel or is not a
    // type-1 block).
    virtual BlockPtr Normalize(const CMatrixBlock& image) const = 0;
};

// Bounding box made square, bilinear resize, grey level scaled to a mean of 128.
class CLinearNormalizerImp : public CImageNormalizer {
public:
    BlockPtr Normalize(const CMatrixBlock& image) const override;
};

// Box from one-sided second moments, made square, quadratic coordinate mapping.
class CBiMomentNormalizerImp : public CImageNormalizer {
public:
    BlockPtr Normalize(const CMatrixBlock& image) const override;

protected:
    // Whether the box is squared when its sides are `width` and `height`.
    virtual bool SquareBox(int width, int height) const;
};

// As the bi-moment normaliser, but the box is squared only when one side exceeds twice the
// other; otherwise both directions are stretched independently.
class CB2MomentNormalizerImp : public CBiMomentNormalizerImp {
protected:
    bool SquareBox(int width, int height) const override;
};

// "LN", "BI" or "B2" (first two characters, any case); anything else gives nullptr.
std::unique_ptr<CImageNormalizer> CreateNormalizer(const std::string& name);

} // namespace tsl
