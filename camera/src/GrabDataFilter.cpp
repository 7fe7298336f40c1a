#include "camera/GrabDataFilter.h"

#include "camera/ShowVideoThread.h"

#include <chrono>
#include <cstring>

namespace tsl {

namespace {
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void CGrabDataFilter::SetPreviewThread(CShowVideoThread* thread) {
    std::lock_guard<std::mutex> lock(grabLock_);
    previewThread_ = thread;
}

void CGrabDataFilter::Receive(const uint8_t* data, int width, int height, size_t stride) {
    if (!data || width <= 0 || height <= 0 || stride < static_cast<size_t>(width) * 3) {
        return;
    }
    CShowVideoThread* wake = nullptr;
    {
        std::lock_guard<std::mutex> lock(grabLock_);
        const size_t row = static_cast<size_t>(width) * 3;
        const size_t needed = row * static_cast<size_t>(height);
        if (width != frameWidth_ || height != frameHeight_ || rgbBuffer_.size() != needed) {
            try {
                std::vector<uint8_t>().swap(rgbBuffer_);
                rgbBuffer_.resize(needed);
            } catch (const std::bad_alloc&) {
                rgbBuffer_.clear();
                frameWidth_ = frameHeight_ = 0;
                return;
            }
            frameWidth_ = width;
            frameHeight_ = height;
            ++reallocations_;
        }
        if (stride == row) {
            std::memcpy(rgbBuffer_.data(), data, needed);
        } else {
            for (int y = 0; y < height; ++y) {
                std::memcpy(rgbBuffer_.data() + row * y, data + stride * y, row);
            }
        }
        ++sequence_;
        arrivalNs_ = NowNs();
        wake = previewThread_;
        // Woken while the lock is held so that the preview thread cannot be unlinked and
        // destroyed between reading the pointer and using it.
        if (wake) {
            wake->NotifyFrame();
        }
    }
}

bool CGrabDataFilter::GetRgbFrame(uint8_t* buffer, size_t& size, int& width, int& height) {
    std::lock_guard<std::mutex> lock(grabLock_);
    if (sequence_ == 0 || rgbBuffer_.empty()) {
        size = 0;
        width = 0;
        height = 0;
        return false;
    }
    width = frameWidth_;
    height = frameHeight_;
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t needed = row * static_cast<size_t>(height);
    if (buffer && size >= needed) {
        // The buffer holds top-down rows; the raster is bottom row first.
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer + row * (height - 1 - y), rgbBuffer_.data() + row * y, row);
        }
    }
    size = needed;
    return true;
}

bool CGrabDataFilter::ReadFrame(const std::function<void(const FrameView&)>& reader) {
    std::lock_guard<std::mutex> lock(grabLock_);
    if (sequence_ == 0 || rgbBuffer_.empty()) {
        return false;
    }
    FrameView view;
    view.data = rgbBuffer_.data();
    view.width = frameWidth_;
    view.height = frameHeight_;
    view.stride = static_cast<size_t>(frameWidth_) * 3;
    view.sequence = sequence_;
    view.arrivalNs = arrivalNs_;
    if (reader) {
        reader(view);
    }
    return true;
}

uint64_t CGrabDataFilter::FrameCount() const {
    std::lock_guard<std::mutex> lock(grabLock_);
    return sequence_;
}

uint64_t CGrabDataFilter::Reallocations() const {
    std::lock_guard<std::mutex> lock(grabLock_);
    return reallocations_;
}

} // namespace tsl
