#include "camera/ShowVideoThread.h"

#include "CameraInternal.h"
#include "imaging/ImageBuffer.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

namespace tsl {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Source rows per pass of the quarter-turn copy.
constexpr int kChunk = 64;

inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

#if defined(__SSE2__)
inline void Store4(uint8_t* d, __m128i v) {
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(d, &x, 4);
}

// Eight pixels of one source row (24 bytes at s, 28 readable) to eight destination rows `os`
// bytes apart, in reading order or reversed; four bytes are written per pixel.
template <bool Reversed> inline void StoreEight(const uint8_t* s, uint8_t* d, size_t os) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
    auto at = [&](int j) { return d + os * (Reversed ? 7 - j : j); };
    Store4(at(0), a);
    Store4(at(1), _mm_srli_si128(a, 3));
    Store4(at(2), _mm_srli_si128(a, 6));
    Store4(at(3), _mm_srli_si128(a, 9));
    Store4(at(4), b);
    Store4(at(5), _mm_srli_si128(b, 3));
    Store4(at(6), _mm_srli_si128(b, 6));
    Store4(at(7), _mm_srli_si128(b, 9));
}
#endif

} // namespace

bool RotateFrameInto(const uint8_t* data, int width, int height, size_t stride, int angle,
                     const cv::Rect& crop, cv::Mat& out) {
    if (!data || width <= 0 || height <= 0) {
        return false;
    }
    if (crop.x < 0 || crop.y < 0 || crop.width <= 0 || crop.height <= 0 ||
        crop.x + crop.width > width || crop.y + crop.height > height) {
        return false;
    }
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
        return false;
    }
    const uint8_t* src = data + static_cast<size_t>(crop.y) * stride + crop.x * 3;
    const int w = crop.width;
    const int h = crop.height;
    try {
        if (angle == 0 || angle == 180) {
            out.create(h, w, CV_8UC3);
        } else {
            out.create(w, h, CV_8UC3);
        }
    } catch (const cv::Exception&) {
        return false;
    }
    switch (angle) {
    case 0:
        for (int y = 0; y < h; ++y) {
            std::memcpy(out.ptr(y), src + stride * y, static_cast<size_t>(w) * 3);
        }
        break;
    case 180:
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src + stride * (h - 1 - y) + (w - 1) * 3;
            uint8_t* d = out.ptr(y);
            for (int x = 0; x < w; ++x, d += 3, s -= 3) {
                CopyPixel(d, s);
            }
        }
        break;
    default: {
        // 90 (clockwise): out(r, c) = in(h - 1 - c, r); 270: out(r, c) = in(c, w - 1 - r).
        // Eight destination rows at a time: one source row gives 24 contiguous bytes, one
        // pixel for each of the eight rows, so every source cache line is used whole while the
        // eight destination rows are written as streams. Chunks of kChunk source rows keep the
        // lines of one pass in the cache for the next group.
        const ptrdiff_t step =
            angle == 90 ? -static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(stride);
        const size_t os = out.step[0];
        int r = 0;
        for (; r + 8 <= w; r += 8) {
            // Source column of the group's lowest address, and whether 28 bytes can be read
            // from it without leaving the source row.
            const int low = angle == 90 ? r : w - 8 - r;
            const bool wide = static_cast<size_t>(crop.x + low) * 3 + 28 <= stride;
            for (int c0 = 0; c0 < h; c0 += kChunk) {
                const int c1 = std::min(c0 + kChunk, h);
                uint8_t* d = out.ptr(r) + c0 * 3;
                const uint8_t* s = src + stride * (angle == 90 ? h - 1 - c0 : c0) + low * 3;
                int c = c0;
#if defined(__SSE2__)
                // Four bytes are stored per pixel; the fourth is overwritten by the next pixel,
                // so the last pixel of each destination row is left to the plain loop.
                const int wideEnd = wide ? (c1 == h ? c1 - 1 : c1) : c0;
                if (angle == 90) {
                    for (; c < wideEnd; ++c, s += step, d += 3) {
                        StoreEight<false>(s, d, os);
                    }
                } else {
                    for (; c < wideEnd; ++c, s += step, d += 3) {
                        StoreEight<true>(s, d, os);
                    }
                }
#endif
                for (; c < c1; ++c, s += step, d += 3) {
                    for (int j = 0; j < 8; ++j) {
                        CopyPixel(d + os * j, s + 3 * (angle == 90 ? j : 7 - j));
                    }
                }
            }
        }
        for (; r < w; ++r) { // the last rows, one at a time
            const int column = angle == 90 ? r : w - 1 - r;
            const uint8_t* s = src + stride * (angle == 90 ? h - 1 : 0) + column * 3;
            uint8_t* d = out.ptr(r);
            for (int c = 0; c < h; ++c, s += step, d += 3) {
                CopyPixel(d, s);
            }
        }
        break;
    }
    }
    return true;
}

cv::Mat RotateFrame(const uint8_t* data, int width, int height, size_t stride, int angle,
                    const cv::Rect& crop) {
    cv::Mat out;
    try {
        if (!RotateFrameInto(data, width, height, stride, angle, crop, out)) {
            return {};
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return out;
}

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
