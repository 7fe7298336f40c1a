/*
 * Provides an OpenCV MatAllocator that gives buffers of 4 MiB and more from anonymous mappings
 * aligned to 2 MiB with huge-page advice, and smaller ones from cv::fastMalloc. NewFrameBuffer
 * attaches that allocator to a Mat before create. NewLineAlignedFrameBuffer widens the columns so
 * that each row starts on a 64-byte line, then returns a column view of the width asked for.
 * deallocate tells the two kinds of buffer apart by the recorded size alone, so the size stored at
 * allocation must be the same total that chose the path.
 */
#include "imaging/FrameBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <numeric>

namespace tsl {

namespace {

// 2 MiB: the huge page size, and the alignment and rounding unit of large mappings.
constexpr size_t kHugePage = size_t{2} << 20;
// Smaller buffers come from the ordinary heap.
constexpr size_t kLarge = size_t{4} << 20;

size_t RoundUp(size_t n, size_t to) {
    // Rounds n up to a multiple of to, e.g. RoundUp(5, 4) = 8; zero stays zero.
    return (n + to - 1) / to * to;
}

// The rounded length of a large buffer's mapping.
size_t MappedLength(size_t bytes) {
    return RoundUp(bytes, kHugePage);
}

void* MapLarge(size_t bytes) {
    const size_t length = MappedLength(bytes);
    // One huge page more than needed is mapped so that a 2 MiB-aligned start with length bytes
    // after it surely lies inside; e.g. 5 MiB rounds to 6 MiB and maps 8 MiB.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    auto* begin = static_cast<uint8_t*>(raw);
    auto* aligned = reinterpret_cast<uint8_t*>(
        RoundUp(reinterpret_cast<uintptr_t>(begin), static_cast<uintptr_t>(kHugePage)));
    // Trims the unaligned head and then the tail, so only [aligned, aligned + length) stays
    // mapped, exactly the span deallocate unmaps with MappedLength.
    if (aligned > begin) {
        munmap(begin, static_cast<size_t>(aligned - begin));
    }
    uint8_t* end = begin + length + kHugePage;
    if (aligned + length < end) {
        munmap(aligned + length, static_cast<size_t>(end - (aligned + length)));
    }
#ifdef MADV_HUGEPAGE
    madvise(aligned, length, MADV_HUGEPAGE); // advice only: ordinary pages when refused
#endif
    return aligned;
}

class CFrameAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        // Walks the dimensions from the innermost, so each step is the element size times all
        // inner sizes; given caller data and an explicit step, that step is used instead. E.g. 100
        // x 30 CV_8UC3: step[1] = 3, step[0] = 90, total = 9000.
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP) {
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        void* data = data0;
        if (!data) {
            // The threshold tests the same total that is stored in u->size, so deallocate takes
            // the matching munmap or fastFree path.
            data = total >= kLarge ? MapLarge(total) : cv::fastMalloc(total);
            if (!data) {
                CV_Error(cv::Error::StsNoMem, "no memory for a frame buffer");
            }
        }
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(data);
        u->size = total;
        // Caller-owned memory is flagged so that deallocate releases only the UMatData, not the
        // pixels.
        if (data0) {
            u->flags |= cv::UMatData::USER_ALLOCATED;
        }
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (!u) {
            return;
        }
        if (!(u->flags & cv::UMatData::USER_ALLOCATED) && u->origdata) {
            if (u->size >= kLarge) {
                munmap(u->origdata, MappedLength(u->size));
            } else {
                cv::fastFree(u->origdata);
            }
        }
        delete u;
    }
};

} // namespace

cv::MatAllocator* FrameAllocator() {
    // Never destroyed: frames may outlive every other static object.
    static CFrameAllocator* const allocator = new CFrameAllocator();
    return allocator;
}

cv::Mat NewFrameBuffer(int rows, int cols, int type) {
    cv::Mat m;
    m.allocator = FrameAllocator();
    m.create(rows, cols, type);
    return m;
}

cv::Mat NewLineAlignedFrameBuffer(int rows, int cols, int type) {
    constexpr int kLine = 64;
    // Both the ordinary heap (cv::fastMalloc) and the large mappings start on a line boundary,
    // so rows whose byte length is a multiple of the line all start on one.
    const int elem = static_cast<int>(CV_ELEM_SIZE(type));
    // The number of columns whose bytes fill whole 64-byte lines, e.g. 3-byte pixels give 64
    // columns, 4-byte pixels 16, 64-byte pixels 1.
    const int unit = kLine / std::gcd(elem, kLine); // columns that fill whole lines
    // Rounds the width up to that unit, e.g. 100 columns of 3 bytes become 128 (384 bytes, six
    // lines); zero or negative widths pass through unchanged to create.
    const int64_t wide = cols > 0 ? (int64_t{cols} + unit - 1) / unit * unit : cols;
    if (wide > std::numeric_limits<int>::max()) {
        CV_Error(cv::Error::StsOutOfRange, "frame buffer too wide");
    }
    cv::Mat m = NewFrameBuffer(rows, static_cast<int>(wide), type);
    // The column view keeps the wide row step, so every row still starts on a line; it shares the
    // buffer and its reference count.
    return wide == cols ? m : m.colRange(0, cols);
}

bool SoleOwner(const cv::Mat& m) {
    // Adding 0 with CV_XADD reads the count atomically; a Mat without UMatData, such as an empty
    // one, is never the sole owner.
    return m.u && CV_XADD(&m.u->refcount, 0) == 1;
}

} // namespace tsl
