#pragma once
// The GStreamer pipeline of one opened camera, the same for every kind of device:
//   source (back-end) -> caps -> [jpegdec] -> videoconvert -> BGR -> appsink
// and, while a recording is prepared, a tee into a second branch
//   valve -> videorate -> videoconvert -> encoder -> avimux -> file   (+ sound when there is one)
// The appsink callback runs on the streaming thread and only hands the sample to the grab
// filter by reference, which wakes the preview worker; the worker's one pass out of it is the
// only copy. A bus thread turns errors after the start into a device loss.

#include "CaptureBackend.h"
#include "camera/CameraTypes.h"
#include "camera/GrabDataFilter.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tsl::detail {

class CCapturePipeline {
public:
    struct Stream {
        FrameSize size; // {-1, -1} or {0, 0}: the device's current format
        StreamFormat format = StreamFormat::Other;
        double fps = 0.0; // 0 = whatever the device offers
    };
    // Runs on the bus thread once the device failed or vanished while streaming; the pipeline
    // is stopped then (and a recording finished).
    using LossHandler = std::function<void()>;

    // `source` and `grab` outlive the pipeline.
    CCapturePipeline(ICaptureSource& source, CGrabDataFilter& grab, LossHandler onLoss);
    ~CCapturePipeline(); // Destroy
    CCapturePipeline(const CCapturePipeline&) = delete;
    CCapturePipeline& operator=(const CCapturePipeline&) = delete;

    // Builds and links the pipeline and starts the source. A non-empty `recordTemp` adds the
    // recording branch (valves closed) writing that file, which `recordTarget` receives when
    // the recording is finished. False with a short reason.
    bool Create(const Stream& stream, const std::string& recordTemp,
                const std::string& recordTarget, bool withAudio, std::string& problem);
    // Opens the device (READY): tells a busy or unreadable device apart from one that works.
    bool Open();
    // Starts the bus thread (loss detection).
    void Watch();
    // Sets the pipeline playing and waits for the first frame or an error (at most a few
    // seconds). 1 = frames flow (or the device is slow), 0 = failed, 2 = refused for USB
    // bandwidth.
    int StartStreaming();
    // Ends streaming (READY), which frees the USB bandwidth for another camera.
    void Stop();
    // Opens the recording valves; false when there is no recording branch or the pipeline
    // does not stream.
    bool StartRecording();
    // Stops and releases everything. A started recording is finished (end of stream, so the
    // muxer writes its index) and placed under its target name without replacing anything;
    // one that never started is discarded.
    void Destroy();

    bool Playing() const { return playing_.load(); }
    bool Lost() const { return lost_.load(); }
    // Where the finished recording was placed ("" when none).
    std::string RecordedFile() const { return recordedFile_; }

private:
    static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer user);
    static GstPadProbeReturn OnFileSinkEvent(GstPad* pad, GstPadProbeInfo* info, gpointer user);
    bool AddRecordingBranch(GstElement* last, GstElement* viewHead, double fps, bool withAudio,
                            std::string& problem);
    void StopWatching();
    void BusLoop();
    void HandleLoss();
    void FinishRecordingLocked();

    ICaptureSource& source_;
    CGrabDataFilter& grab_;
    LossHandler onLoss_;

    GstElement* pipeline_ = nullptr;
    GstElement* recordQueue_ = nullptr;
    GstElement* audioQueue_ = nullptr;
    GstElement* videoValve_ = nullptr;
    GstElement* audioValve_ = nullptr;
    std::thread busThread_;
    GstBus* bus_ = nullptr;
    std::atomic<bool> busQuit_{false};
    std::mutex stateLock_; // state changes and the end of a recording
    std::atomic<bool> playing_{false};
    std::atomic<bool> lost_{false};

    // start-up handshake of StartStreaming
    std::mutex runLock_;
    std::condition_variable runCv_;
    bool runPending_ = false;
    bool runError_ = false;
    bool runBandwidth_ = false;
    std::atomic<bool> firstFrame_{false};

    // recording
    std::string recordTarget_;
    std::string recordTemp_;
    std::string recordedFile_;
    bool recordStarted_ = false;
    bool recordFinished_ = false;
    std::mutex eosLock_;
    std::condition_variable eosCv_;
    bool eosSeen_ = false;
};

} // namespace tsl::detail
