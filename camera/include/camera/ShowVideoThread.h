#pragma once
// The preview worker of one camera: turns the frames collected by the grab filter into the
// current frame (crop margins, then rotation) and, for the live view, a display raster with
// the outline of the detected page(s) drawn on it. Event-driven: it sleeps until the grab
// filter reports a frame; frames that arrive while it works are skipped, never queued.
//
// Locks: the frame lock guards the grab-data pointer, the current frame, the raster, margins
// and rotation. The worker takes the frame lock, then (inside the grab filter) the grab lock;
// nothing takes them in the other order.

#include "camera/GrabDataFilter.h"
#include "imaging/Rotate.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tsl {

class CShowVideoThread {
public:
    // Called on the worker thread after every frame step, outside the frame lock, with the
    // display raster (top-down BGR, outline included). Frame buffers are recycled only once
    // every cv::Mat that shares them is gone, so a receiver that keeps its copy of the Mat may
    // read the pixels as long as it likes. A GUI posts it to its thread.
    using RasterReadyCallback = std::function<void(const cv::Mat& raster)>;
    // Finds the page outline(s) on a frame: one rectangle per page (multi = several pages).
    // An empty result outlines the whole frame.
    using OutlineDetector =
        std::function<std::vector<cv::RotatedRect>(const cv::Mat& frame, bool multi)>;

    CShowVideoThread();
    ~CShowVideoThread(); // stops the worker (waits for it)
    CShowVideoThread(const CShowVideoThread&) = delete;
    CShowVideoThread& operator=(const CShowVideoThread&) = delete;

    // Starts the worker; false when it cannot be started or already runs.
    bool Start();
    // Asks the worker to end and waits for it. Safe to call more than once.
    void Stop();

    // Frame source; set and cleared by the camera device (under the frame lock).
    void SetGrabData(IGrabData* grabData);
    // Grab filter, streaming thread: a new frame is waiting (sets the frame event).
    void NotifyFrame();

    void SetRasterReadyCallback(RasterReadyCallback callback);
    // Replaces the outline detector (default: the document detector of the imaging library).
    void SetOutlineDetector(OutlineDetector detector);

    // Shallow copy (shared pixels) of the current frame; empty before the first frame. Its rows
    // usually start on cache lines, so the row step may exceed cols * 3.
    cv::Mat GetCurrentFrame() const;
    // Shallow copy of the newest display raster; empty before the first frame.
    cv::Mat GetRaster() const;

    // False when any value is negative (nothing stored); otherwise each value is stored
    // rounded to the nearest multiple of 4 (halves up): 10 -> 12, 9 -> 8, 2 -> 4.
    bool SetCropMargins(int left, int top, int right, int bottom);
    void GetCropMargins(int& left, int& top, int& right, int& bottom) const; // -1 = none
    // False when degrees is not a multiple of 90; stores degrees mod 360 (450 -> 90).
    bool SetRotation(int degrees);
    int Rotation() const;
    // on: outline the page (or every document when multi); off: no outline.
    void SetOverlay(bool multi, bool on);
    bool OverlayOn() const;
    bool OverlayMulti() const;

    // One frame step (normally run by the worker): margins, rotation, current frame, outline.
    // False when there is no source or no frame. Exposed for tests and benchmarks; never call
    // it while the worker runs.
    bool FrameStep();

    // Steady-clock times of the frame behind the current frame: when the sink callback copied
    // it, and when it became the current frame. Zero before the first frame.
    struct Timing {
        uint64_t sequence = 0;
        int64_t arrivalNs = 0;
        int64_t readyNs = 0;
    };
    Timing LastTiming() const;
    uint64_t StepCount() const { return steps_.load(); }

private:
    void WorkerLoop();
    // A frame buffer nobody else holds any more (reused to spare page faults), or a new one.
    cv::Mat AcquireBuffer(int rows, int cols);

    mutable std::mutex frameLock_;
    IGrabData* grabData_ = nullptr;
    cv::Mat currentFrame_;
    cv::Mat raster_;
    int cropLeft_ = -1, cropTop_ = -1, cropRight_ = -1, cropBottom_ = -1;
    int rotation_ = 0;
    bool overlayOn_ = false;
    bool overlayMulti_ = false;
    Timing timing_;
    std::vector<cv::Mat> pool_; // worker only

    std::mutex callbackLock_; // guards the two callbacks below
    RasterReadyCallback rasterReady_;
    OutlineDetector detector_;

    std::mutex eventLock_;
    std::condition_variable eventCv_;
    bool frameEvent_ = false;
    bool quitEvent_ = false;
    std::thread worker_;
    std::atomic<uint64_t> steps_{0};
};

// Draws the closed outline of `box` (blue, thickness 9, 8-connected) on `image`.
void DrawOutline(cv::Mat& image, const cv::RotatedRect& box);

} // namespace tsl
