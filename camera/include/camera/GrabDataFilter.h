#pragma once
// The frame buffer between the capture pipeline and the preview worker. The pipeline's sink
// callback (streaming thread) hands every decoded frame over and wakes the preview worker; it
// never works on the pixels. The sink's own buffer is kept by reference (ReceiveShared) until
// the next frame replaces it, so that the worker makes the one pass from it into the frame the
// view shows; memory that is gone after the call is copied first (Receive).

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tsl {

class CShowVideoThread;

// A read-only view of the newest frame: top-down blue-green-red rows `stride` bytes apart.
struct FrameView {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    uint64_t sequence = 0; // 1 for the first frame received, then counting up
    int64_t arrivalNs = 0; // steady clock time at which the sink callback handed it over
};

// The newest frame, shared: top-down BGR pixels that stay valid and unchanged as long as this
// object (or a copy) lives, also after the grab filter is gone.
struct SharedFrame {
    cv::Mat pixels;                    // CV_8UC3; rows may be padded
    std::shared_ptr<const void> owner; // keeps memory alive that `pixels` does not own
    uint64_t sequence = 0;
    int64_t arrivalNs = 0;
    bool copied = false; // `pixels` is the filter's own copy, never written again
};

class IGrabData {
public:
    virtual ~IGrabData() = default;
    // The newest frame as a packed bottom-up 24-bit raster (rows of width*3 bytes, bottom row
    // first, blue-green-red). False with all outputs 0 before the first frame. Otherwise sets
    // width, height and size = width*height*3 and copies only when `buffer` is not null and
    // the incoming size is at least that.
    virtual bool GetRgbFrame(uint8_t* buffer, size_t& size, int& width, int& height) = 0;
    // Runs `reader` on the newest frame while holding the grab lock; false before the first
    // frame. The view is only valid inside `reader`.
    virtual bool ReadFrame(const std::function<void(const FrameView&)>& reader) = 0;
    // The newest frame by reference; false before the first frame.
    virtual bool TakeFrame(SharedFrame& frame) = 0;
};

class CGrabDataFilter : public IGrabData {
public:
    CGrabDataFilter() = default;
    ~CGrabDataFilter() override = default;
    CGrabDataFilter(const CGrabDataFilter&) = delete;
    CGrabDataFilter& operator=(const CGrabDataFilter&) = delete;

    // Whom to wake after each frame; not owned. Set by the camera device.
    void SetPreviewThread(CShowVideoThread* thread);

    // Copies one top-down BGR frame (rows `stride` bytes apart) into a buffer of the filter's
    // own and wakes the preview thread. Buffers are reused once nobody holds them any more.
    void Receive(const uint8_t* data, int width, int height, size_t stride);
    // Streaming thread: keeps `pixels` (CV_8UC3, top-down), and `owner` that keeps its memory
    // alive, as the newest frame without copying, and wakes the preview thread. The pixels must
    // not change while either is held. Other types are ignored.
    void ReceiveShared(const cv::Mat& pixels, std::shared_ptr<const void> owner);

    bool GetRgbFrame(uint8_t* buffer, size_t& size, int& width, int& height) override;
    bool ReadFrame(const std::function<void(const FrameView&)>& reader) override;
    bool TakeFrame(SharedFrame& frame) override;

    uint64_t FrameCount() const;    // frames received so far
    uint64_t Reallocations() const; // frame buffers Receive had to (re)allocate

private:
    void Publish(const cv::Mat& pixels, std::shared_ptr<const void> owner, bool copied);

    mutable std::mutex grabLock_; // guards the fields below up to receiveLock_
    CShowVideoThread* previewThread_ = nullptr;
    SharedFrame newest_;
    uint64_t reallocations_ = 0;

    std::mutex receiveLock_; // one Receive at a time; guards pool_
    std::vector<cv::Mat> pool_;
};

} // namespace tsl
