#pragma once
// Reading and writing matrix blocks. On disk a block is rows, columns and type code (signed
// 32-bit little-endian integers) followed by the elements row by row, little-endian.

#include "ocr/MatrixBlock.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tsl {

// A block read without copying its elements: they stay where they lie in the file's memory map
// (little-endian, at any address, so read them with memcpy or unaligned loads).
struct BlockInPlace {
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t type = 0;
    const uint8_t* elements = nullptr; // rows × cols elements; null for a type without storage
};

class CFileOperator {
public:
    virtual ~CFileOperator() = default;
    // Opens `path` with a C stream mode as the write stream; 0 on success, 1 otherwise.
    virtual int OpenWithMode(const std::string& path, const std::string& mode) = 0;
    // Opens for writing ("wb") or reading ("rb"); 0 on success, 1 otherwise (also when a
    // stream is already open).
    virtual int Open(const std::string& path, bool forWriting) = 0;
    // The next block, or nullptr at the end, on a short read or on a block that cannot be
    // honest (negative sizes, more element bytes than remain in the file).
    virtual BlockPtr ReadBlock() = 0;
    // 0 when the whole block was written, 1 otherwise.
    virtual int WriteBlock(const CMatrixBlock& block) = 0;
    virtual int Close() = 0;
    // Writes `text` as a tag block; the base class cannot.
    virtual int WriteString(const std::string& text) { return 1; }
    // True when the last ReadBlock stopped on a block cut short or not honest, false at the
    // clean end of the file.
    virtual bool ReadFailed() const { return false; }
    // The memory map of the file open for reading, or null when it is read through the stream.
    // Holding it keeps the elements of blocks read in place valid after Close.
    virtual std::shared_ptr<const void> Mapping() const { return nullptr; }
    // ReadBlock with the same checks, leaving the elements in the memory map. False at the end
    // or where ReadBlock would give nullptr, and when there is no map (nothing is read then).
    virtual bool ReadBlockInPlace(BlockInPlace& block) { return false; }
};

class CCmmFileOperatorImp : public CFileOperator {
public:
    CCmmFileOperatorImp() = default;
    ~CCmmFileOperatorImp() override;
    CCmmFileOperatorImp(const CCmmFileOperatorImp&) = delete;
    CCmmFileOperatorImp& operator=(const CCmmFileOperatorImp&) = delete;

    int OpenWithMode(const std::string& path, const std::string& mode) override;
    int Open(const std::string& path, bool forWriting) override;
    BlockPtr ReadBlock() override;
    int WriteBlock(const CMatrixBlock& block) override;
    int Close() override;
    int WriteString(const std::string& text) override;
    bool ReadFailed() const override { return readFailed_; }
    std::shared_ptr<const void> Mapping() const override { return map_; }
    bool ReadBlockInPlace(BlockInPlace& block) override;

private:
    BlockPtr Fail();
    bool ReadBytes(void* out, size_t n);
    bool ReadInt32(int32_t& value);
    // Reads and checks the next block's header; `count` is its element count (0 for a type
    // without storage).
    bool ReadHeader(int32_t& rows, int32_t& cols, int32_t& type, int64_t& count);
    bool readFailed_ = false;
    FILE* write_ = nullptr;
    FILE* read_ = nullptr;
    int64_t readRemaining_ = 0; // bytes left in the read stream
    // The file open for reading, mapped whole when it can be (then read from here, not the
    // stream); shared with the engines that keep their data in it.
    std::shared_ptr<const uint8_t> map_;
    int64_t mapOffset_ = 0;
};

// "Cmm" (any case) gives a CCmmFileOperatorImp; any other name gives nullptr.
std::unique_ptr<CFileOperator> CreateFileOperator(const std::string& name);

} // namespace tsl
