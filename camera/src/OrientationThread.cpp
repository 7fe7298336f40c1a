/*
 * Runs a worker thread that, once per period, pulls a frame from the source, optionally cuts a
 * page out of it, runs the detector on that page and reports the result through the notify
 * callback. Start hands the callbacks to Run, and Stop raises stopEvent_ under lock_, wakes the
 * wait and joins. running_ is shared: Start sets it, and both Stop and the worker clear it. The
 * worker reports notify(1, angle) for each decided page and notify(0, 0) only when it ends by
 * itself.
 */
#include "camera/OrientationThread.h"

#include <chrono>
#include <cstdio>

namespace tsl {

COrientationThread::~COrientationThread() {
    Stop();
}

bool COrientationThread::Start(DetectorFactory factory, FrameSource source, Notify notify,
                               PageCutter cutter, int periodMs) {
    std::lock_guard<std::mutex> lock(lock_);
    // running_ can already be false while thread_ is still joinable, because the worker clears
    // running_ itself before it returns.
    if (running_) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join(); // a thread that ended on its own
    }
    stopEvent_ = false;
    running_ = true;
    try {
        thread_ = std::thread(&COrientationThread::Run, this, std::move(factory), std::move(source),
                              std::move(notify), std::move(cutter), periodMs > 0 ? periodMs : 300);
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

void COrientationThread::Stop() {
    // The thread is moved out under the lock and joined without it, since the worker's wait and
    // finish both take lock_ and would otherwise deadlock.
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopEvent_ = true;
        thread = std::move(thread_);
    }
    stopCv_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard<std::mutex> lock(lock_);
    stopEvent_ = false; // auto-reset: the event ends exactly one wait
    running_ = false;
}

bool COrientationThread::Running() const {
    std::lock_guard<std::mutex> lock(lock_);
    return running_;
}

void COrientationThread::Run(DetectorFactory factory, FrameSource source, Notify notify,
                             PageCutter cutter, int periodMs) {
    // Stop passes false here, so notify(0, 0) is reported only when the worker ends by itself.
    auto finish = [&](bool ownEnd) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            running_ = false;
        }
        if (ownEnd && notify) {
            notify(0, 0);
        }
    };
    Detector detector = factory ? factory() : Detector();
    if (!detector) {
        std::fputs("[CDocOCR::Initialize] 初始化字符模板失败\n", stdout);
        std::fflush(stdout);
        finish(true);
        return;
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            // This wait is also the period sleep. It returns true only when stopEvent_ was raised,
            // whether before the wait or during it.
            if (stopCv_.wait_for(lock, std::chrono::milliseconds(periodMs),
                                 [this] { return stopEvent_; })) {
                // finish locks lock_ again, so the lock must be released first.
                lock.unlock();
                finish(false);
                return;
            }
        }
        cv::Mat frame;
        // A missing source, or one that fails, ends the worker, while an empty frame only skips
        // this period.
        if (!source || !source(frame)) {
            finish(true);
            return;
        }
        if (frame.empty()) {
            continue;
        }
        // An empty cut or a throwing cutter leaves the whole frame as the page.
        cv::Mat page = frame;
        if (cutter) {
            try {
                cv::Mat cut = cutter(frame);
                if (!cut.empty()) {
                    page = cut;
                }
            } catch (const cv::Exception&) {
            } catch (const std::bad_alloc&) {
            }
        }
        int angle = 0;
        bool decided = false;
        // A throwing detector counts as undecided, so nothing is reported for this frame.
        try {
            decided = detector(page, angle);
        } catch (const cv::Exception&) {
        } catch (const std::bad_alloc&) {
        }
        if (decided && notify) {
            notify(1, angle);
        }
    }
}

} // namespace tsl
