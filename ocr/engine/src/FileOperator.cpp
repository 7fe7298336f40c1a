/*
 * Reads and writes files made of blocks, where each block is a header of three little-endian int32
 * values (rows, cols, type) followed by its elements. On open for reading, the file size becomes
 * readRemaining_, which bounds every header and allocation and is lowered as bytes are consumed. A
 * regular file on a little-endian host is also memory-mapped, so ReadBlockInPlace can hand out
 * element pointers into the map without copying. A failed or implausible header sets readFailed_,
 * after which all reads stop until Close resets the state.
 */
#include "ocr/FileOperator.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace tsl {

namespace {

// The file holds elements little-endian, so a little-endian host does nothing. Otherwise each
// element's bytes are reversed: with count 2 and size 8, bytes 0–7 and then 8–15.
void SwapElements(uint8_t* bytes, size_t count, size_t size) {
    if constexpr (std::endian::native == std::endian::little) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        std::reverse(bytes + i * size, bytes + (i + 1) * size);
    }
}

// Writes the low byte first whatever the host order, matching ReadInt32.
bool WriteInt32(FILE* f, int32_t value) {
    const uint32_t v = uint32_t(value);
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
}

} // namespace

CCmmFileOperatorImp::~CCmmFileOperatorImp() {
    Close();
}

// Opens for writing with any fopen mode and refuses when either stream is already open; returns 0
// on success, 1 on failure.
int CCmmFileOperatorImp::OpenWithMode(const std::string& path, const std::string& mode) {
    if (write_ || read_) {
        return 1;
    }
    write_ = std::fopen(path.c_str(), mode.c_str());
    return write_ ? 0 : 1;
}

int CCmmFileOperatorImp::Open(const std::string& path, bool forWriting) {
    if (write_ || read_) {
        return 1;
    }
    if (forWriting) {
        write_ = std::fopen(path.c_str(), "wb");
        return write_ ? 0 : 1;
    }
    read_ = std::fopen(path.c_str(), "rb");
    if (!read_) {
        return 1;
    }
    readFailed_ = false;
    // The size of the file bounds every block we are willing to allocate.
    readRemaining_ = 0;
    // A failed seek or ftell leaves readRemaining_ at 0, which ReadHeader treats as the clean end,
    // so such a file yields no blocks.
    if (std::fseek(read_, 0, SEEK_END) == 0) {
        const long size = std::ftell(read_);
        readRemaining_ = size > 0 ? size : 0;
    }
    if (std::fseek(read_, 0, SEEK_SET) != 0) {
        std::fclose(read_);
        read_ = nullptr;
        return 1;
    }
    // A regular file is read through a memory map: a template of many megabytes then costs no
    // copy, and its large blocks can be used where they lie. The map is taken at the size
    // measured above; the stream stays the way in when no map can be had.
    struct stat st {};
    // Mapping happens only on little-endian hosts, because ReadBlockInPlace hands out elements
    // unswapped. The file's size must match the one measured above.
    if constexpr (std::endian::native == std::endian::little) {
        if (readRemaining_ > 0 && fstat(fileno(read_), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == readRemaining_ && uint64_t(readRemaining_) <= SIZE_MAX) {
            const size_t length = size_t(readRemaining_);
            void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fileno(read_), 0);
            if (p != MAP_FAILED) {
                // The deleter unmaps with the measured length, so the map lives as long as any
                // copy of this shared pointer.
                map_ = std::shared_ptr<const uint8_t>(
                    static_cast<const uint8_t*>(p),
                    [length](const uint8_t* q) { munmap(const_cast<uint8_t*>(q), length); });
                mapOffset_ = 0;
            }
        }
    }
    return 0;
}

// With remaining bytes at zero and the flag set, every later ReadHeader returns false until Close.
// The null return serves ReadBlock directly.
BlockPtr CCmmFileOperatorImp::Fail() {
    readRemaining_ = 0;
    readFailed_ = true;
    return nullptr;
}

// With a map this only checks bounds and advances the offset; callers lower readRemaining_.
bool CCmmFileOperatorImp::ReadBytes(void* out, size_t n) {
    if (map_) {
        if (int64_t(n) > readRemaining_) {
            return false;
        }
        std::memcpy(out, map_.get() + mapOffset_, n);
        mapOffset_ += int64_t(n);
        return true;
    }
    return std::fread(out, 1, n, read_) == n;
}

bool CCmmFileOperatorImp::ReadInt32(int32_t& value) {
    uint8_t b[4];
    // The mapped shortcut needs 4 bytes left. With fewer, ReadBytes refuses as well and the header
    // read fails.
    if (map_ && readRemaining_ >= 4) {
        std::memcpy(b, map_.get() + mapOffset_, 4);
        mapOffset_ += 4;
    } else if (!ReadBytes(b, 4)) {
        return false;
    }
    value =
        int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    // The remaining bytes are lowered here for both the mapped and the stream path.
    readRemaining_ -= 4;
    return true;
}

// Returns false without Fail at the clean end. It fails reading when the header is cut short, has
// negative sizes, or holds more elements than bytes remain.
bool CCmmFileOperatorImp::ReadHeader(int32_t& rows, int32_t& cols, int32_t& type, int64_t& count) {
    if (!read_ || readFailed_) {
        return false;
    }
    if (readRemaining_ <= 0) {
        return false; // the clean end
    }
    if (!ReadInt32(rows) || !ReadInt32(cols) || !ReadInt32(type)) {
        Fail();
        return false;
    }
    if (rows < 0 || cols < 0) {
        Fail();
        return false;
    }
    // The product is formed in 64 bits, so 65536 × 65536 does not wrap.
    count = int64_t(rows) * int64_t(cols);
    const size_t size = CMatrixBlock::ElementSize(type);
    if (size == 0) {
        // A type without storage carries no element bytes; more than one element cannot be
        // honest and ends reading.
        if (count > 1) {
            Fail();
            return false;
        }
        count = 0;
        return true;
    }
    // Divide rather than multiply: a hostile count times the element size overflows.
    if (count > readRemaining_ / int64_t(size)) {
        Fail();
        return false;
    }
    return true;
}

BlockPtr CCmmFileOperatorImp::ReadBlock() {
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t type = 0;
    int64_t count = 0;
    if (!ReadHeader(rows, cols, type, count)) {
        return nullptr;
    }
    // ReadHeader has bounded count by the bytes remaining, so this allocation cannot exceed the
    // file size.
    BlockPtr block = CMatrixBlock::Create(type, rows, cols);
    if (!block) {
        return Fail();
    }
    const size_t size = CMatrixBlock::ElementSize(type);
    if (count > 0) {
        if (!ReadBytes(block->Bytes(), size * size_t(count))) {
            return Fail();
        }
        SwapElements(block->Bytes(), size_t(count), size);
    }
    // Lowered only after the element bytes are read; in the mapped case ReadBytes did not lower
    // it.
    readRemaining_ -= count * int64_t(size);
    return block;
}

// Works only with a map. It yields the header and a pointer into the map at the current offset,
// with no copy and no swap, valid while the map lives; types without storage get a null pointer.
bool CCmmFileOperatorImp::ReadBlockInPlace(BlockInPlace& block) {
    if (!map_) {
        return false;
    }
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t type = 0;
    int64_t count = 0;
    if (!ReadHeader(rows, cols, type, count)) {
        return false;
    }
    const size_t size = CMatrixBlock::ElementSize(type);
    block = {rows, cols, type, size != 0 ? map_.get() + mapOffset_ : nullptr};
    // Advancing by count·size stays within the map, because ReadHeader checked count against the
    // remaining bytes.
    mapOffset_ += count * int64_t(size);
    readRemaining_ -= count * int64_t(size);
    return true;
}

// The header is always written; element bytes only for types with storage and a nonzero count. A
// big-endian host swaps a copy, leaving the block unchanged. Returns 0 on success.
int CCmmFileOperatorImp::WriteBlock(const CMatrixBlock& block) {
    if (!write_) {
        return 1;
    }
    if (!WriteInt32(write_, block.Rows()) || !WriteInt32(write_, block.Cols()) ||
        !WriteInt32(write_, block.Type())) {
        return 1;
    }
    const size_t size = CMatrixBlock::ElementSize(block.Type());
    if (size == 0 || block.Count() == 0) {
        return 0;
    }
    if constexpr (std::endian::native == std::endian::little) {
        return std::fwrite(block.Bytes(), 1, block.ByteSize(), write_) == block.ByteSize() ? 0 : 1;
    } else {
        std::vector<uint8_t> copy(block.Bytes(), block.Bytes() + block.ByteSize());
        SwapElements(copy.data(), size_t(block.Count()), size);
        return std::fwrite(copy.data(), 1, copy.size(), write_) == copy.size() ? 0 : 1;
    }
}

// Resets every field so the operator can be opened again; other holders of the map keep it alive.
int CCmmFileOperatorImp::Close() {
    if (write_) {
        std::fclose(write_);
        write_ = nullptr;
    }
    if (read_) {
        std::fclose(read_);
        read_ = nullptr;
    }
    map_.reset();
    mapOffset_ = 0;
    readRemaining_ = 0;
    readFailed_ = false;
    return 0;
}

int CCmmFileOperatorImp::WriteString(const std::string& text) {
    // The text is written as a tag block built by FromText.
    BlockPtr tag = CMatrixBlock::FromText(text);
    if (!tag) {
        return 1;
    }
    return WriteBlock(*tag);
}

std::unique_ptr<CFileOperator> CreateFileOperator(const std::string& name) {
    // Only the name "Cmm", matched without regard to case, gives an operator; any other name gives
    // null.
    if (strcasecmp(name.c_str(), "Cmm") == 0) {
        return std::make_unique<CCmmFileOperatorImp>();
    }
    return nullptr;
}

} // namespace tsl
