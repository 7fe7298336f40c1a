#include "ocr/MatrixBlock.h"

#include <cstring>
#include <new>

namespace tsl {

size_t CMatrixBlock::ElementSize(int32_t type) {
    switch (type) {
    case kBlockU8:
        return 1;
    case kBlockI32:
    case kBlockI32b:
    case kBlockF32:
        return 4;
    case kBlockF64:
        return 8;
    default:
        return 0;
    }
}

// An F32 block of 3×5, for example, gets 60 zero bytes.
BlockPtr CMatrixBlock::Create(int32_t type, int32_t rows, int32_t cols) {
    if (rows < 0 || cols < 0) {
        return nullptr;
    }
    try {
        BlockPtr block(new CMatrixBlock());
        block->type_ = type;
        block->rows_ = rows;
        block->cols_ = cols;
        const size_t size = ElementSize(type);
        if (size != 0) {
            block->data_.assign(size_t(rows) * size_t(cols) * size, 0);
        }
        return block;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

BlockPtr CMatrixBlock::FromText(std::string_view text) {
    BlockPtr block = Create(kBlockU8, 1, int32_t(text.size()));
    // Empty text still yields a 1×0 block, and the copy is skipped.
    if (block && !text.empty()) {
        std::memcpy(block->Bytes(), text.data(), text.size());
    }
    return block;
}

double CMatrixBlock::ValueAt(int64_t i) const {
    // Out-of-range indices and blocks without storage read as 0 rather than failing.
    if (data_.empty() || i < 0 || i >= Count()) {
        return 0.0;
    }
    switch (type_) {
    case kBlockU8:
        return data_[size_t(i)];
    case kBlockI32:
    case kBlockI32b:
        return As<int32_t>()[i];
    case kBlockF32:
        return As<float>()[i];
    case kBlockF64:
        return As<double>()[i];
    default:
        return 0.0;
    }
}

std::string CMatrixBlock::Text() const {
    if (type_ != kBlockU8) {
        return {};
    }
    // The bytes are copied as they are, embedded zero bytes included.
    return std::string(reinterpret_cast<const char*>(data_.data()), data_.size());
}

BlockPtr CMatrixBlock::Clone() const {
    try {
        BlockPtr block(new CMatrixBlock(*this));
        return block;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Keeps the element count and data order and only re-splits rows: a 1×12 block with 3 becomes 3×4,
// while 5 fails.
bool CMatrixBlock::Reshape(int32_t rows) {
    if (rows <= 0) {
        return false;
    }
    const int64_t count = Count();
    if (count % rows != 0) {
        return false;
    }
    rows_ = rows;
    cols_ = int32_t(count / rows);
    return true;
}

BlockPtr CMatrixBlock::ToDouble() const {
    BlockPtr out = Create(kBlockF64, rows_, cols_);
    if (!out) {
        return nullptr;
    }
    double* d = out->As<double>();
    const int64_t n = Count();
    // A source without storage leaves the result zero-filled.
    if (data_.empty()) {
        return out;
    }
    switch (type_) {
    case kBlockU8:
        for (int64_t i = 0; i < n; ++i) {
            d[i] = data_[size_t(i)];
        }
        break;
    case kBlockI32:
    case kBlockI32b:
        for (int64_t i = 0; i < n; ++i) {
            d[i] = As<int32_t>()[i];
        }
        break;
    case kBlockF32:
        for (int64_t i = 0; i < n; ++i) {
            d[i] = As<float>()[i];
        }
        break;
    case kBlockF64:
        std::memcpy(d, data_.data(), size_t(n) * sizeof(double));
        break;
    default:
        break;
    }
    return out;
}

bool CMatrixBlock::ConvertToDouble() {
    if (type_ == kBlockF64) {
        return true;
    }
    BlockPtr d = ToDouble();
    if (!d) {
        return false;
    }
    *this = std::move(*d);
    return true;
}

BlockPtr CMatrixBlock::Multiply(const CMatrixBlock& a, const CMatrixBlock& b) {
    if (a.type_ != kBlockF64 || b.type_ != kBlockF64 || a.cols_ != b.rows_) {
        return nullptr;
    }
    BlockPtr out = Create(kBlockF64, a.rows_, b.cols_);
    if (!out) {
        return nullptr;
    }
    const double* pa = a.As<double>();
    const double* pb = b.As<double>();
    double* po = out->As<double>();
    const int n = a.cols_;
    const int c = b.cols_;
    // In this column-vector path the four sums change the addition order, so results may differ
    // from the general loop in the last bits.
    if (c == 1) {
        // Matrix times column: one dot product per row, in four interleaved sums.
        for (int i = 0; i < a.rows_; ++i) {
            const double* arow = pa + size_t(i) * n;
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            int k = 0;
            for (; k + 4 <= n; k += 4) {
                s0 += arow[k] * pb[k];
                s1 += arow[k + 1] * pb[k + 1];
                s2 += arow[k + 2] * pb[k + 2];
                s3 += arow[k + 3] * pb[k + 3];
            }
            for (; k < n; ++k) {
                s0 += arow[k] * pb[k];
            }
            po[i] = (s0 + s1) + (s2 + s3);
        }
        return out;
    }
    // Adds into the output, which relies on Create's zero fill; the i-k-j order walks rows of b
    // and of the output contiguously.
    for (int i = 0; i < a.rows_; ++i) {
        double* orow = po + size_t(i) * c;
        for (int k = 0; k < n; ++k) {
            const double av = pa[size_t(i) * n + k];
            const double* brow = pb + size_t(k) * c;
            for (int j = 0; j < c; ++j) {
                orow[j] += av * brow[j];
            }
        }
    }
    return out;
}

} // namespace tsl
