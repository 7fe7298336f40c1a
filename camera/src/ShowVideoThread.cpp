#include "camera/ShowVideoThread.h"

#include "CameraInternal.h"
#include "imaging/FrameBuffer.h"
#include "imaging/ImageBuffer.h"
#include "imaging/Rotate.h"

#include <opencv2/imgproc.hpp>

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

void DrawOutline(cv::Mat& image, const cv::RotatedRect& box) {
    if (image.empty()) {
        return;
    }
    cv::Point2f corners[4];
    box.points(corners);
    for (int i = 0; i < 4; ++i) {
        cv::line(image, corners[i], corners[(i + 1) % 4], cv::Scalar(255, 0, 0), 9, cv::LINE_8);
    }
}

CShowVideoThread::CShowVideoThread() : detector_(detail::DefaultOutlineDetector()) {}

CShowVideoThread::~CShowVideoThread() {
    Stop();
}

bool CShowVideoThread::Start() {
    std::lock_guard<std::mutex> lock(eventLock_);
    if (worker_.joinable()) {
        return false;
    }
    quitEvent_ = false;
    frameEvent_ = false;
    try {
        worker_ = std::thread([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CShowVideoThread::Stop() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(eventLock_);
        if (!worker_.joinable()) {
            return;
        }
        quitEvent_ = true;
        worker = std::move(worker_);
    }
    eventCv_.notify_all();
    worker.join();
}

void CShowVideoThread::SetGrabData(IGrabData* grabData) {
    std::lock_guard<std::mutex> lock(frameLock_);
    grabData_ = grabData;
}

void CShowVideoThread::NotifyFrame() {
    {
        std::lock_guard<std::mutex> lock(eventLock_);
        frameEvent_ = true;
    }
    eventCv_.notify_one();
}

void CShowVideoThread::SetRasterReadyCallback(RasterReadyCallback callback) {
    std::lock_guard<std::mutex> lock(callbackLock_);
    rasterReady_ = std::move(callback);
}

void CShowVideoThread::SetOutlineDetector(OutlineDetector detector) {
    std::lock_guard<std::mutex> lock(callbackLock_);
    detector_ = std::move(detector);
}

cv::Mat CShowVideoThread::GetCurrentFrame() const {
    std::lock_guard<std::mutex> lock(frameLock_);
    return currentFrame_;
}

cv::Mat CShowVideoThread::GetRaster() const {
    std::lock_guard<std::mutex> lock(frameLock_);
    return raster_;
}

bool CShowVideoThread::SetCropMargins(int left, int top, int right, int bottom) {
    if (left < 0 || top < 0 || right < 0 || bottom < 0) {
        return false;
    }
    auto round4 = [](int v) { return static_cast<int>(v * 0.25 + 0.5) * 4; };
    std::lock_guard<std::mutex> lock(frameLock_);
    cropLeft_ = round4(left);
    cropTop_ = round4(top);
    cropRight_ = round4(right);
    cropBottom_ = round4(bottom);
    return true;
}

void CShowVideoThread::GetCropMargins(int& left, int& top, int& right, int& bottom) const {
    std::lock_guard<std::mutex> lock(frameLock_);
    left = cropLeft_;
    top = cropTop_;
    right = cropRight_;
    bottom = cropBottom_;
}

bool CShowVideoThread::SetRotation(int degrees) {
    if (degrees % 90 != 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(frameLock_);
    rotation_ = ((degrees % 360) + 360) % 360;
    return true;
}

int CShowVideoThread::Rotation() const {
    std::lock_guard<std::mutex> lock(frameLock_);
    return rotation_;
}

void CShowVideoThread::SetOverlay(bool multi, bool on) {
    std::lock_guard<std::mutex> lock(frameLock_);
    if (on) {
        overlayOn_ = true;
        overlayMulti_ = multi;
    } else {
        overlayOn_ = false;
    }
}

bool CShowVideoThread::OverlayOn() const {
    std::lock_guard<std::mutex> lock(frameLock_);
    return overlayOn_;
}

bool CShowVideoThread::OverlayMulti() const {
    std::lock_guard<std::mutex> lock(frameLock_);
    return overlayMulti_;
}

CShowVideoThread::Timing CShowVideoThread::LastTiming() const {
    std::lock_guard<std::mutex> lock(frameLock_);
    return timing_;
}

bool CShowVideoThread::FrameStep() {
    SharedFrame source;
    int cropLeft, cropTop, cropRight, cropBottom, rotation;
    bool overlay = false;
    bool multi = false;
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        if (!grabData_ || !grabData_->TakeFrame(source)) {
            return false;
        }
        cropLeft = cropLeft_;
        cropTop = cropTop_;
        cropRight = cropRight_;
        cropBottom = cropBottom_;
        rotation = rotation_;
        overlay = overlayOn_;
        multi = overlayMulti_;
    }
    // The one pass from the sink's buffer into the frame the view shows: margins cut and the
    // rotation applied together. It runs outside both locks, so that neither the streaming
    // thread nor the readers of the current frame wait for it; the shared frame keeps the
    // source alive meanwhile, also when the grab filter goes away.
    const cv::Mat& in = source.pixels;
    const Rect cut =
        ApplyCutMargins(Rect{0, 0, in.cols, in.rows}, cropLeft, cropTop, cropRight, cropBottom);
    const int cw = cut.right - cut.left;
    const int ch = cut.bottom - cut.top;
    cv::Mat frame;
    if (rotation == 0 && cw == in.cols && ch == in.rows && source.copied) {
        // A copy the grab filter made already: shared as it is, never written again.
        frame = in;
    } else {
        const bool turned = rotation == 90 || rotation == 270;
        try {
            frame = AcquireBuffer(turned ? cw : ch, turned ? ch : cw);
            // The view's buffers are written around the caches: the frame is read later (by the
            // display and the consumers), and the buffer it goes into is not in the caches.
            if (!RotateFrameInto(in.data, in.cols, in.rows, in.step[0], rotation,
                                 cv::Rect(cut.left, cut.top, cw, ch), frame,
                                 RotateStores::kStreaming)) {
                frame.release();
            }
        } catch (const cv::Exception&) {
            frame.release();
        } catch (const std::bad_alloc&) {
            frame.release();
        }
    }
    const uint64_t sequence = source.sequence;
    const int64_t arrivalNs = source.arrivalNs;
    source = SharedFrame(); // the sink's buffer goes back now
    if (frame.empty()) {
        return false;
    }
    cv::Mat raster = frame;
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        currentFrame_ = frame;
        timing_.sequence = sequence;
        timing_.arrivalNs = arrivalNs;
        timing_.readyNs = NowNs();
        if (!overlay) {
            raster_ = raster;
        }
    }
    if (overlay) {
        // The outline is drawn on a copy, so that the current frame stays clean for the
        // consumers. Detection works on its own reduced copy and may take a few milliseconds:
        // it runs outside the frame lock so that readers of the current frame never wait for it.
        OutlineDetector detector;
        {
            std::lock_guard<std::mutex> cb(callbackLock_);
            detector = detector_;
        }
        try {
            raster = AcquireBuffer(frame.rows, frame.cols);
            if (!RotateFrameInto(frame.data, frame.cols, frame.rows, frame.step[0], 0,
                                 cv::Rect(0, 0, frame.cols, frame.rows), raster,
                                 RotateStores::kStreaming)) {
                frame.copyTo(raster);
            }
            std::vector<cv::RotatedRect> boxes;
            if (detector) {
                boxes = detector(frame, multi);
            }
            if (boxes.empty()) {
                boxes.emplace_back(
                    cv::Point2f(static_cast<float>(frame.cols / 2),
                                static_cast<float>(frame.rows / 2)),
                    cv::Size2f(static_cast<float>(frame.cols), static_cast<float>(frame.rows)),
                    0.0f);
            }
            for (const cv::RotatedRect& box : boxes) {
                DrawOutline(raster, box);
            }
        } catch (const cv::Exception&) {
            raster = frame;
        } catch (const std::bad_alloc&) {
            raster = frame;
        }
        std::lock_guard<std::mutex> lock(frameLock_);
        raster_ = raster;
    }
    steps_.fetch_add(1);
    RasterReadyCallback callback;
    {
        std::lock_guard<std::mutex> cb(callbackLock_);
        callback = rasterReady_;
    }
    if (callback) {
        callback(raster);
    }
    return true;
}

cv::Mat CShowVideoThread::AcquireBuffer(int rows, int cols) {
    // The pool holds one reference to each buffer; a buffer only the pool holds is read by
    // nobody any more (current frame, display, consumers) and can be filled again. Rows start on
    // cache lines, so that the turn can write them whole; consumers honour the row step.
    for (cv::Mat& m : pool_) {
        if (SoleOwner(m)) {
            if (m.rows != rows || m.cols != cols) {
                m = NewLineAlignedFrameBuffer(rows, cols, CV_8UC3);
            }
            return m;
        }
    }
    cv::Mat fresh = NewLineAlignedFrameBuffer(rows, cols, CV_8UC3);
    if (pool_.size() < 4) {
        pool_.push_back(fresh);
    }
    return fresh;
}

void CShowVideoThread::WorkerLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(eventLock_);
            eventCv_.wait(lock, [this] { return quitEvent_ || frameEvent_; });
            if (quitEvent_) {
                return;
            }
            frameEvent_ = false; // auto-reset: frames that came meanwhile are skipped
        }
        FrameStep();
    }
}

} // namespace tsl
