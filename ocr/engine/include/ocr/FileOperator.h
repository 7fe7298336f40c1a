#pragma once
// Reading and writing matrix blocks. On disk a block is rows, columns and type code (signed
// 32-bit little-endian integers) followed by the elements row by row, little-endian.

#include "ocr/MatrixBlock.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tsl {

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

private:
    BlockPtr Fail();
    bool readFailed_ = false;
    FILE* write_ = nullptr;
    FILE* read_ = nullptr;
    int64_t readRemaining_ = 0; // bytes left in the read stream
};

// "Cmm" (any case) gives a CCmmFileOperatorImp; any other name gives nullptr.
std::unique_ptr<CFileOperator> CreateFileOperator(const std::string& name);

} // namespace tsl
