#pragma once
// The typed matrix that all recognition data and template files are made of.
//
// Element types: 1 unsigned byte (also text), 2 and 3 signed 32-bit integers, 4 float, 5 double.
// Any other type code has no storage. Elements are stored row by row; new storage is zero-filled.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

enum BlockType : int32_t {
    kBlockU8 = 1,
    kBlockI32 = 2,
    kBlockI32b = 3,
    kBlockF32 = 4,
    kBlockF64 = 5,
};

class CMatrixBlock;
using BlockPtr = std::unique_ptr<CMatrixBlock>;

class CMatrixBlock {
public:
    // Size in bytes of one element of `type`; 0 for a type without storage.
    static size_t ElementSize(int32_t type);

    // A zero-filled block. Returns nullptr for negative sizes or when memory cannot be had.
    static BlockPtr Create(int32_t type, int32_t rows, int32_t cols);
    // A one-row type-1 block holding the bytes of `text` (a tag or a name block).
    static BlockPtr FromText(std::string_view text);

    int32_t Type() const { return type_; }
    int32_t Rows() const { return rows_; }
    int32_t Cols() const { return cols_; }
    int64_t Count() const { return int64_t(rows_) * cols_; }
    bool HasStorage() const { return !data_.empty(); }
    size_t ByteSize() const { return data_.size(); }

    uint8_t* Bytes() { return data_.data(); }
    const uint8_t* Bytes() const { return data_.data(); }
    template <class T> T* As() { return reinterpret_cast<T*>(data_.data()); }
    template <class T> const T* As() const { return reinterpret_cast<const T*>(data_.data()); }

    // Element i in storage order read as a double (by this block's type; 0 without storage).
    double ValueAt(int64_t i) const;

    // A tag is a type-1 block with exactly one row.
    bool IsTag() const { return type_ == kBlockU8 && rows_ == 1; }
    // The bytes of a type-1 block as text (empty for other types).
    std::string Text() const;

    BlockPtr Clone() const;
    // New row count; allowed only when rows × columns is divisible by it.
    bool Reshape(int32_t rows);
    // A type-5 copy of this block (every element as a double, shape kept).
    BlockPtr ToDouble() const;
    // In-place conversion to type 5.
    bool ConvertToDouble();
    // A × B for two type-5 blocks with A.cols == B.rows; nullptr otherwise.
    static BlockPtr Multiply(const CMatrixBlock& a, const CMatrixBlock& b);

private:
    CMatrixBlock() = default;
    int32_t type_ = 0;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
    std::vector<uint8_t> data_;
};

} // namespace tsl
