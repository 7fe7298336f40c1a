#include "camera/GrabDataFilter.h"

#include "camera/ShowVideoThread.h"
#include "imaging/FrameBuffer.h"

#include <chrono>
#include <cstring>

namespace tsl {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Buffers Receive keeps for reuse: the newest frame, the one the preview worker reads, and one
// to fill.
constexpr size_t kPoolSize = 3;

} // namespace

void CGrabDataFilter::SetPreviewThread(CShowVideoThread* thread) {
    std::lock_guard<std::mutex> lock(grabLock_);
    previewThread_ = thread;
}

void CGrabDataFilter::Receive(const uint8_t* data, int width, int height, size_t stride) {
    if (!data || width <= 0 || height <= 0 || stride < static_cast<size_t>(width) * 3) {
        return;
    }
    std::lock_guard<std::mutex> receive(receiveLock_);
    // A buffer only the pool holds cannot be reached by anyone else: it is filled outside the
    // grab lock, so that readers of the newest frame never wait for the copy.
    cv::Mat buffer;
    bool fresh = false;
    try {
        for (cv::Mat& m : pool_) {
            if (SoleOwner(m)) {
                if (m.rows != height || m.cols != width) {
                    m.create(height, width, CV_8UC3);
                    fresh = true;
                }
                buffer = m;
                break;
            }
        }
        if (buffer.empty()) {
            buffer = NewFrameBuffer(height, width, CV_8UC3);
            fresh = true;
            if (pool_.size() < kPoolSize) {
                pool_.push_back(buffer);
            }
        }
    } catch (const cv::Exception&) {
        return;
    } catch (const std::bad_alloc&) {
        return;
    }
    const size_t row = static_cast<size_t>(width) * 3;
    if (stride == row) {
        std::memcpy(buffer.data, data, row * static_cast<size_t>(height));
    } else {
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer.ptr(y), data + stride * y, row);
        }
    }
    if (fresh) {
        std::lock_guard<std::mutex> lock(grabLock_);
        ++reallocations_;
    }
    Publish(buffer, nullptr, true);
}

void CGrabDataFilter::ReceiveShared(const cv::Mat& pixels, std::shared_ptr<const void> owner) {
    if (pixels.empty() || pixels.type() != CV_8UC3 || pixels.dims != 2) {
        return;
    }
    Publish(pixels, std::move(owner), false);
}

void CGrabDataFilter::Publish(const cv::Mat& pixels, std::shared_ptr<const void> owner,
                              bool copied) {
    SharedFrame previous;
    {
        std::lock_guard<std::mutex> lock(grabLock_);
        previous = std::move(newest_);
        newest_.pixels = pixels;
        newest_.owner = std::move(owner);
        newest_.copied = copied;
        newest_.sequence = previous.sequence + 1;
        newest_.arrivalNs = NowNs();
        // Woken while the lock is held so that the preview thread cannot be unlinked and
        // destroyed between reading the pointer and using it.
        if (previewThread_) {
            previewThread_->NotifyFrame();
        }
    }
    // `previous` lets go of the frame it replaced here, outside the lock.
}

bool CGrabDataFilter::GetRgbFrame(uint8_t* buffer, size_t& size, int& width, int& height) {
    std::lock_guard<std::mutex> lock(grabLock_);
    if (newest_.pixels.empty()) {
        size = 0;
        width = 0;
        height = 0;
        return false;
    }
    width = newest_.pixels.cols;
    height = newest_.pixels.rows;
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t needed = row * static_cast<size_t>(height);
    if (buffer && size >= needed) {
        // The frame holds top-down rows; the raster is bottom row first.
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer + row * (height - 1 - y), newest_.pixels.ptr(y), row);
        }
    }
    size = needed;
    return true;
}

bool CGrabDataFilter::ReadFrame(const std::function<void(const FrameView&)>& reader) {
    std::lock_guard<std::mutex> lock(grabLock_);
    if (newest_.pixels.empty()) {
        return false;
    }
    FrameView view;
    view.data = newest_.pixels.data;
    view.width = newest_.pixels.cols;
    view.height = newest_.pixels.rows;
    view.stride = newest_.pixels.step[0];
    view.sequence = newest_.sequence;
    view.arrivalNs = newest_.arrivalNs;
    if (reader) {
        reader(view);
    }
    return true;
}

bool CGrabDataFilter::TakeFrame(SharedFrame& frame) {
    std::lock_guard<std::mutex> lock(grabLock_);
    if (newest_.pixels.empty()) {
        return false;
    }
    frame = newest_;
    return true;
}

uint64_t CGrabDataFilter::FrameCount() const {
    std::lock_guard<std::mutex> lock(grabLock_);
    return newest_.sequence;
}

uint64_t CGrabDataFilter::Reallocations() const {
    std::lock_guard<std::mutex> lock(grabLock_);
    return reallocations_;
}

} // namespace tsl
