#pragma once
// The kinds of capture device behind one interface. A back-end lists the devices of its kind and
// opens one of them as a capture source: the head of the camera's pipeline (everything up to
// the stream caps), the device's controls and its still button. The camera device builds the
// rest of the pipeline (decoder, colour conversion, appsink into the grab filter, recording
// branch) the same way for every kind, so a virtual camera's frames take exactly the path of a
// real camera's.
//
// Loss: a device that vanishes while streaming posts an error on the pipeline's bus (v4l2src
// does so on its own; the virtual camera's feed does the same when it is unplugged). The
// pipeline turns that into the camera's device-lost callback.

#include "camera/CameraControl.h"
#include "camera/CameraTypes.h"

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tsl::detail {

// One opened device. Not thread-safe: the camera device calls it on its owner's thread, apart
// from SetStreaming, which runs under the pipeline's state lock (possibly on the bus thread).
class ICaptureSource {
public:
    virtual ~ICaptureSource() = default;

    // The device as it was when it was opened.
    virtual const CameraDeviceInfo& Device() const = 0;

    // --- pipeline ------------------------------------------------------------------------------
    // Adds the source element(s) to `pipeline`; `caps` is the stream to deliver (nullptr: the
    // device's current format). Returns the element to link the rest on, nullptr on failure.
    virtual GstElement* AddToPipeline(GstBin* pipeline, const GstCaps* caps) = 0;
    // The pipeline is linked and about to be opened: start delivering frames when streaming.
    // False when the device cannot deliver any.
    virtual bool Start() = 0;
    // The pipeline starts (true) or stops (false) streaming.
    virtual void SetStreaming(bool streaming) = 0;
    // Ends delivery before the pipeline is released. Start may follow for a new pipeline.
    virtual void Stop() = 0;

    // --- controls ------------------------------------------------------------------------------
    // camres::kNoGraph when the device is gone, kNoControl when it lacks the property.
    virtual int ControlRange(CameraProperty property, CameraControlRange& range) = 0;
    virtual int ControlGet(CameraProperty property, long& value, long& flags) = 0;
    // `value` is already on the device's grid; `flags` is kControlAuto or kControlManual.
    virtual int ControlSet(CameraProperty property, long value, long flags) = 0;
    virtual std::vector<V4l2ControlInfo> ListControls() = 0;
    virtual int SetControl(uint32_t id, int64_t value) = 0;

    // --- still button --------------------------------------------------------------------------
    // Calls `pressed` (on a device thread) for every press until StopStillButton. False when
    // the device has no still button.
    virtual bool ListenStillButton(std::function<void()> pressed) = 0;
    virtual void StopStillButton() = 0;
};

// One kind of capture device.
class ICaptureBackend {
public:
    virtual ~ICaptureBackend() = default;
    // The devices of this kind present now, in enumeration order.
    virtual std::vector<CameraDeviceInfo> EnumerateDevices() = 0;
    // True when `device` is of this kind.
    virtual bool Handles(const CameraDeviceInfo& device) const = 0;
    // Opens `device` (one of this kind); nullptr when it is gone.
    virtual std::unique_ptr<ICaptureSource> Open(const CameraDeviceInfo& device) = 0;
};

// The V4L2 nodes found by GStreamer's device monitor.
ICaptureBackend& V4l2Backend();
// The virtual cameras of the registry.
ICaptureBackend& VirtualBackend();
// Every back-end in enumeration order: real devices first, then the virtual cameras.
std::vector<ICaptureBackend*> CaptureBackends();
// The back-end of `device`.
ICaptureBackend& BackendFor(const CameraDeviceInfo& device);

} // namespace tsl::detail
