#pragma once
// Live orientation detection: a background thread that looks at the document camera's current
// frame every 300 ms and reports a quarter turn when the page reads better turned. The
// detector is injected, so the camera layer does not depend on the recognizer.

#include <opencv2/core.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tsl {

class COrientationThread {
public:
    // true with angle 0, 90, 180 or 270 when the orientation of `page` could be decided.
    using Detector = std::function<bool(const cv::Mat& page, int& angle)>;
    // Made on the thread (loading a recognition template can take a while); an empty
    // detector means loading failed.
    using DetectorFactory = std::function<Detector()>;
    // Gives the current frame; false when the camera is gone.
    using FrameSource = std::function<bool(cv::Mat& frame)>;
    // Optional: cuts the page out of a frame (empty = use the frame).
    using PageCutter = std::function<cv::Mat(const cv::Mat& frame)>;
    // (1, angle): turn by angle; (0, 0): the thread ended on its own. Runs on the thread.
    using Notify = std::function<void(int turn, int angle)>;

    COrientationThread() = default;
    ~COrientationThread(); // Stop()
    COrientationThread(const COrientationThread&) = delete;
    COrientationThread& operator=(const COrientationThread&) = delete;

    // False when a thread runs already.
    bool Start(DetectorFactory factory, FrameSource source, Notify notify, PageCutter cutter = {},
               int periodMs = 300);
    // Sets the stop event and waits for the thread without limit.
    void Stop();
    // True from Start until the thread has ended (on its own or by Stop).
    bool Running() const;

private:
    void Run(DetectorFactory factory, FrameSource source, Notify notify, PageCutter cutter,
             int periodMs);

    mutable std::mutex lock_;
    std::condition_variable stopCv_;
    bool stopEvent_ = false;
    bool running_ = false;
    std::thread thread_;
};

} // namespace tsl
