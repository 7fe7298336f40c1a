/*
 * Measures distances between equally shaped blocks and builds a measurer by name. City and L2
 * share Accumulate, which reads doubles directly when A is type 5 and B holds enough bytes, and
 * otherwise reads both blocks element by element with A's type. Cosine takes a four-accumulator
 * dot product when both blocks are type 5. A shape mismatch returns 1 and leaves the distance
 * untouched.
 */
#include "ocr/DistanceMeasurer.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace tsl {

namespace {

bool SameShape(const CMatrixBlock& a, const CMatrixBlock& b) {
    return a.Rows() == b.Rows() && a.Cols() == b.Cols();
}

// Element i of `block` read as if it had type `type` (B is read with A's type). A block whose
// storage is too small for that reading contributes 0.
template <class T> double ReadAs(const CMatrixBlock& block, int64_t i) {
    // Bounds are checked in bytes: a float read at i = 3 needs bytes 12 to 15, so storage below 16
    // bytes gives 0 instead of reading past the end.
    if (size_t(i + 1) * sizeof(T) > block.ByteSize()) {
        return 0.0;
    }
    T v;
    std::memcpy(&v, block.Bytes() + size_t(i) * sizeof(T), sizeof(T));
    return double(v);
}

double ReadTyped(int32_t type, const CMatrixBlock& block, int64_t i) {
    switch (type) {
    case kBlockU8:
        return ReadAs<uint8_t>(block, i);
    case kBlockI32:
    case kBlockI32b:
        return ReadAs<int32_t>(block, i);
    case kBlockF32:
        return ReadAs<float>(block, i);
    case kBlockF64:
        return ReadAs<double>(block, i);
    // When A's type is outside 1 to 5, every term is 0, so two such blocks of equal shape measure
    // 0.
    default:
        return 0.0;
    }
}

template <class Op>
int Accumulate(const CMatrixBlock& a, const CMatrixBlock& b, double& distance, Op op) {
    if (!SameShape(a, b)) {
        return 1;
    }
    const int64_t n = a.Count();
    double sum = 0;
    // Only B's byte size is checked here, not its type, so B's bytes are read as doubles whatever
    // B holds.
    if (a.Type() == kBlockF64 && b.ByteSize() >= a.ByteSize()) {
        const double* pa = a.As<double>();
        const double* pb = b.As<double>();
        for (int64_t i = 0; i < n; ++i) {
            sum += op(pa[i] - pb[i]);
        }
    } else {
        // Each element goes through a bounds-checked memcpy, so short storage counts as 0 instead
        // of failing.
        for (int64_t i = 0; i < n; ++i) {
            sum += op(ReadTyped(a.Type(), a, i) - ReadTyped(a.Type(), b, i));
        }
    }
    distance = sum;
    return 0;
}

} // namespace

int CCityDistanceMeasurerImp::Measure(const CMatrixBlock& a, const CMatrixBlock& b,
                                      double& distance) const {
    return Accumulate(a, b, distance, [](double d) { return std::fabs(d); });
}

int CL2DistanceMeasurerImp::Measure(const CMatrixBlock& a, const CMatrixBlock& b,
                                    double& distance) const {
    return Accumulate(a, b, distance, [](double d) { return d * d; });
}

int CCosineDistanceMeasurerImp::Measure(const CMatrixBlock& a, const CMatrixBlock& b,
                                        double& distance) const {
    if (!SameShape(a, b)) {
        return 1;
    }
    const int64_t n = a.Count();
    double dot = 0;
    if (a.Type() == kBlockF64 && b.Type() == kBlockF64) {
        const double* pa = a.As<double>();
        const double* pb = b.As<double>();
        // Four partial sums keep independent multiplies apart; the 0 to 3 leftover elements go
        // into s0, so the result can differ in the last bits from a plain loop.
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        int64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            s0 += pa[i] * pb[i];
            s1 += pa[i + 1] * pb[i + 1];
            s2 += pa[i + 2] * pb[i + 2];
            s3 += pa[i + 3] * pb[i + 3];
        }
        for (; i < n; ++i) {
            s0 += pa[i] * pb[i];
        }
        dot = (s0 + s1) + (s2 + s3);
    } else {
        // Here each block is read by its own type through ValueAt, unlike City and L2.
        for (int64_t i = 0; i < n; ++i) {
            dot += a.ValueAt(i) * b.ValueAt(i);
        }
    }
    // For unit vectors the dot product is the cosine: identical vectors give 0, opposite ones 2.
    distance = 1.0 - dot;
    return 0;
}

std::unique_ptr<CDistanceMeasurer> CreateDistanceMeasurer(const std::string& name) {
    // strcasecmp makes the names case-insensitive, so "cos" and "COS" both give the cosine
    // measurer.
    if (strcasecmp(name.c_str(), "City") == 0) {
        return std::make_unique<CCityDistanceMeasurerImp>();
    }
    if (strcasecmp(name.c_str(), "L2") == 0) {
        return std::make_unique<CL2DistanceMeasurerImp>();
    }
    if (strcasecmp(name.c_str(), "Cos") == 0) {
        return std::make_unique<CCosineDistanceMeasurerImp>();
    }
    return nullptr;
}

} // namespace tsl
