#pragma once
// The frame buffer between the capture pipeline and the preview worker. The pipeline's sink
// callback (streaming thread) hands every decoded frame to Receive, which only copies it under
// the grab lock and wakes the preview worker; the worker reads it back under the same lock.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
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
    int64_t arrivalNs = 0; // steady clock time at which the sink callback copied it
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
};

class CGrabDataFilter : public IGrabData {
public:
    CGrabDataFilter() = default;
    ~CGrabDataFilter() override = default;
    CGrabDataFilter(const CGrabDataFilter&) = delete;
    CGrabDataFilter& operator=(const CGrabDataFilter&) = delete;

    // Whom to wake after each frame; not owned. Set by the camera device.
    void SetPreviewThread(CShowVideoThread* thread);

    // Streaming thread: copies one top-down BGR frame (rows `stride` bytes apart) into the
    // frame buffer and wakes the preview thread. One allocation per size change.
    void Receive(const uint8_t* data, int width, int height, size_t stride);

    bool GetRgbFrame(uint8_t* buffer, size_t& size, int& width, int& height) override;
    bool ReadFrame(const std::function<void(const FrameView&)>& reader) override;

    uint64_t FrameCount() const;    // frames received so far
    uint64_t Reallocations() const; // times the frame buffer was (re)allocated

private:
    mutable std::mutex grabLock_;
    CShowVideoThread* previewThread_ = nullptr;
    std::vector<uint8_t> rgbBuffer_; // top-down rows of width*3 bytes
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    uint64_t sequence_ = 0;
    uint64_t reallocations_ = 0;
    int64_t arrivalNs_ = 0;
};

} // namespace tsl
