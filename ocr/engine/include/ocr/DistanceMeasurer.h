#pragma once
// Distances between a feature block and a stored mean or prototype (smaller is nearer).

#include "ocr/MatrixBlock.h"

#include <memory>
#include <string>

namespace tsl {

class CDistanceMeasurer {
public:
    virtual ~CDistanceMeasurer() = default;
    // 0 and the distance on success; 1 (distance untouched) when the shapes differ.
    virtual int Measure(const CMatrixBlock& a, const CMatrixBlock& b, double& distance) const = 0;
};

// Σ |Aᵢ − Bᵢ|, both read with A's element type.
class CCityDistanceMeasurerImp : public CDistanceMeasurer {
public:
    int Measure(const CMatrixBlock& a, const CMatrixBlock& b, double& distance) const override;
};

// Σ (Aᵢ − Bᵢ)², no square root, both read with A's element type.
class CL2DistanceMeasurerImp : public CDistanceMeasurer {
public:
    int Measure(const CMatrixBlock& a, const CMatrixBlock& b, double& distance) const override;
};

// 1 − Σ Aᵢ·Bᵢ with both read as doubles (for unit-length vectors).
class CCosineDistanceMeasurerImp : public CDistanceMeasurer {
public:
    int Measure(const CMatrixBlock& a, const CMatrixBlock& b, double& distance) const override;
};

// "City", "L2" or "Cos" (any case); anything else gives nullptr.
std::unique_ptr<CDistanceMeasurer> CreateDistanceMeasurer(const std::string& name);

} // namespace tsl
