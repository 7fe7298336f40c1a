#include "camera/ShowVideoThread.h"

#include "CameraInternal.h"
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
    cv::Mat raster;
    cv::Mat frame;
    bool overlay = false;
    bool multi = false;
    {
        std::unique_lock<std::mutex> lock(frameLock_);
        if (!grabData_) {
            return false;
        }
        FrameView seen;
        const bool got = grabData_->ReadFrame([&](const FrameView& view) {
            seen = view;
            const Rect full{0, 0, view.width, view.height};
            const Rect cut = ApplyCutMargins(full, cropLeft_, cropTop_, cropRight_, cropBottom_);
            // One pass straight from the grab buffer: the margins are cut while rotating.
            const int cw = cut.right - cut.left;
            const int ch = cut.bottom - cut.top;
            const bool turned = rotation_ == 90 || rotation_ == 270;
            try {
                frame = AcquireBuffer(turned ? cw : ch, turned ? ch : cw);
                if (!RotateFrameInto(view.data, view.width, view.height, view.stride, rotation_,
                                     cv::Rect(cut.left, cut.top, cw, ch), frame)) {
                    frame.release();
                }
            } catch (const cv::Exception&) {
                frame.release();
            } catch (const std::bad_alloc&) {
                frame.release();
            }
        });
        if (!got || frame.empty()) {
            return false;
        }
        currentFrame_ = frame;
        timing_.sequence = seen.sequence;
        timing_.arrivalNs = seen.arrivalNs;
        timing_.readyNs = NowNs();
        raster = frame;
        overlay = overlayOn_;
        multi = overlayMulti_;
        if (!overlay) {
            raster_ = raster;
        }
    }
    if (overlay) {
        // Detection works on its own reduced copy and may take a few milliseconds: it runs
        // outside the frame lock so that readers of the current frame never wait for it.
        OutlineDetector detector;
        {
            std::lock_guard<std::mutex> cb(callbackLock_);
            detector = detector_;
        }
        try {
            raster = AcquireBuffer(frame.rows, frame.cols);
            frame.copyTo(raster);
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
    // The pool holds one reference to each buffer; a count of 1 means nobody else (current
    // frame, display, consumers) still reads it.
    for (cv::Mat& m : pool_) {
        if (m.u && __atomic_load_n(&m.u->refcount, __ATOMIC_ACQUIRE) == 1) {
            if (m.rows != rows || m.cols != cols) {
                m.create(rows, cols, CV_8UC3);
            }
            return m;
        }
    }
    cv::Mat fresh(rows, cols, CV_8UC3);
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
