#pragma once
// CCameraDevice: one opened camera. It finds the capture device by the USB ids in its device
// path, opens it through the back-end of its kind (a V4L2 node or a virtual camera), chooses the
// stream size and format, builds the GStreamer pipeline
//   source of the back-end -> caps -> [jpegdec] -> videoconvert -> BGR -> appsink
// whose sink callback only hands each frame to the grab filter and wakes the preview worker,
// and owns that preview worker (current frame, margins, rotation, outline). It also gives
// access to the camera's controls, records video and reports its still button.
//
// States: empty -> built (BuildGraph = 0) -> running (Run) <-> stopped (Stop) -> empty
// (TeardownGraph or destruction). Every rebuild passes through TeardownGraph, which also ends
// the preview worker; margins, rotation and overlay start anew with every built graph.
//
// All operations run on the owner's thread. Callbacks run on camera threads; a GUI posts them
// to its own thread.

#include "camera/CameraControl.h"
#include "camera/CameraTypes.h"
#include "camera/ShowVideoThread.h"
#include "core/Notifier.h"
#include "settings/SystemParams.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tsl {

// Recording states.
inline constexpr int kRecordNone = 0;    // no recording graph
inline constexpr int kRecordReady = 1;   // file branch built, nothing written yet
inline constexpr int kRecordRunning = 3; // recording
inline constexpr int kRecordFailed = 4;  // start failed

class CCameraDevice {
public:
    CCameraDevice();
    ~CCameraDevice(); // TeardownGraph
    CCameraDevice(const CCameraDevice&) = delete;
    CCameraDevice& operator=(const CCameraDevice&) = delete;

    // --- owner links (kept across rebuilds) ----------------------------------------------
    // Where user messages go ("Failed to get video interfaces!", "Can't build the graph",
    // format fallbacks). Not owned; nullptr = no messages.
    void SetNotifier(INotifier* notifier);
    // Display raster of every processed frame (worker thread).
    void SetRasterReadyCallback(CShowVideoThread::RasterReadyCallback callback);
    // The camera's still button was pressed (button thread): take a capture.
    void SetStillCallback(std::function<void()> callback);
    // The device vanished or failed while streaming (pipeline thread). The pipeline is
    // already stopped when it runs; the owner tears the camera down on its own thread.
    void SetDeviceLostCallback(std::function<void()> callback);

    // --- graph -----------------------------------------------------------------------------
    // 0 = built (not started; call Run), 1 = no such device, negative = failure (camres).
    int BuildGraph(const std::string& vendorId, const std::string& productId, bool stillEnabled,
                   int deviceIndex);
    // Stops and releases everything, ends the preview worker; clears recordState, deviceIndex,
    // running and the id texts. Safe to call at any time, also twice.
    void TeardownGraph();
    bool Run();  // false when there is no graph or the pipeline does not start
    bool Stop(); // false when there is no graph
    bool IsBuilt() const;
    bool IsRunning() const;  // playing
    bool DeviceLost() const; // the last pipeline ended because the device failed or vanished

    // --- sizes -----------------------------------------------------------------------------
    // Resolution list of the device with the stored ids and device index (YUY2 sizes, then
    // sizes offered only as MJPEG); error codes in camres.
    int GetResolutionCount();
    int GetResolution(int index, int& width, int& height);
    // Same index: nothing, 0. Otherwise stores it, clears the requested size and rebuilds a
    // built graph (BuildGraph's result) or returns 0.
    int SetResolutionIndex(int index);
    int ResolutionIndex() const;
    // Same size: nothing, 0. Otherwise stores it and rebuilds like SetResolutionIndex.
    int SetRequestedSize(int width, int height);
    // The requested size; after a build the opened size (-1, -1 before any).
    void GetCurrentSize(int& width, int& height) const;
    StreamFormat CurrentFormat() const; // format the stream was opened with

    // --- preview -----------------------------------------------------------------------------
    void SetPreviewRect(const Rect& rect);
    Rect PreviewRect() const;
    // Ignored (false) unless a multiple of 90; stores degrees mod 360.
    bool SetRotation(int degrees);
    int Rotation() const;
    // Shallow copy of the current frame; empty without a preview worker or before a frame.
    cv::Mat GetCurrentFrame() const;
    // Forwarded to the preview worker; false without one.
    bool SetCropMargins(int left, int top, int right, int bottom);
    void SetOverlay(bool multi, bool on);
    bool OverlayOn() const;
    // The preview worker of the built graph (nullptr when none); owned by the camera.
    CShowVideoThread* PreviewThread() const;

    // --- camera controls ------------------------------------------------------------------
    // kNoGraph without an opened device, kNoControl when the device lacks the property.
    int GetCameraControlRange(CameraProperty property, CameraControlRange& range);
    int GetCameraControl(CameraProperty property, long& value, long& flags);
    // A value outside the range selects automatic mode; inside it selects manual mode at the
    // value snapped down onto the device's step grid.
    int SetCameraControl(CameraProperty property, long value);
    // Every control of the device (empty without an opened device).
    std::vector<V4l2ControlInfo> ListControls();
    int SetControlValue(uint32_t id, int64_t value);

    // --- recording ------------------------------------------------------------------------
    // Rebuilds the pipeline with a recording branch (tee -> valve -> encoder -> avimux ->
    // file) plus sound from the default audio source when there is one. The live view keeps
    // running; nothing is written before StartRecording. 0, kRecordGraph, kRecordEncoder or
    // kRecordFile.
    int PrepareRecording(int deviceIndex, const std::string& vendorId, const std::string& productId,
                         const std::string& fileName, int resolutionIndex);
    bool StartRecording();
    // Finishes the file (a valid AVI even when the device vanished), stops and releases the
    // pipeline (ids kept); recordState := 0. False when there is no graph.
    bool StopRecording();
    int RecordState() const;
    // The file the last recording was written to ("" when none was written). It is the file
    // name given to PrepareRecording unless that name was taken meanwhile.
    std::string RecordedFile() const;

    // --- identity ------------------------------------------------------------------------------
    const CameraDeviceInfo& Device() const; // the opened device (empty when none)
    std::string VendorId() const;
    std::string ProductId() const;
    int DeviceIndex() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Stream size choice of BuildGraph: with no requested size (both negative) the stored index
// (out of range -> 0); otherwise the entry whose area is closest to the requested area (first
// on ties). -1 for an empty list.
int ChooseResolutionIndex(const std::vector<FrameSize>& list, int resolutionIndex,
                          int requestedWidth, int requestedHeight);

// Format to open at `size`: YUY2 unless its rate there is below 10 frames per second and MJPEG
// is offered at that size (or the size is offered only as MJPEG).
StreamFormat ChooseStreamFormat(const CameraDeviceInfo& device, const FrameSize& size);

// The snapped value and mode for SetCameraControl: outside [minimum, maximum] -> automatic
// (value passed through), inside -> manual at minimum + step * floor((value - minimum) / step).
void MapControlValue(const CameraControlRange& range, long value, long& mapped, long& flags);

} // namespace tsl
