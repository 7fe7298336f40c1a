#pragma once
// Internals shared by the camera sources (not part of the public API).

#include "camera/CameraControl.h"
#include "camera/CameraTypes.h"
#include "camera/ShowVideoThread.h"

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tsl::detail {

// gst_init once per process; false when GStreamer cannot start.
bool EnsureGstreamer();

// ASCII lower case (USB ids, file name extensions).
inline std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// True when GStreamer has an element factory of that name.
bool HasElementFactory(const char* name);

// The outline detector of the imaging library (empty when it is not built in).
CShowVideoThread::OutlineDetector DefaultOutlineDetector();

// Real V4L2 capture devices in GStreamer's enumeration order.
std::vector<CameraDeviceInfo> EnumerateV4l2Devices();
// Description of one GstDevice (ids from sysfs, caps parsed); false when it is no V4L2 node.
bool DescribeGstDevice(GstDevice* device, CameraDeviceInfo& info);
// Parses capabilities in order (structures with fixed or listed sizes).
std::vector<StreamCaps> ParseCaps(const GstCaps* caps);
// USB ids and sysfs folder of a V4L2 node; false when the node is not on USB.
bool UsbIdsForNode(const std::string& node, std::string& vendorId, std::string& productId,
                   std::string& usbSysfsPath);

// --- V4L2 controls -------------------------------------------------------------------------
int V4l2ControlRange(const std::string& node, CameraProperty property, CameraControlRange& range);
int V4l2ControlGet(const std::string& node, CameraProperty property, long& value, long& flags);
int V4l2ControlSet(const std::string& node, CameraProperty property, long value, long flags);
std::vector<V4l2ControlInfo> V4l2ListControls(const std::string& node);
int V4l2SetControl(const std::string& node, uint32_t id, int64_t value);

// --- still button (evdev KEY_CAMERA of the same USB device) ---------------------------------
class CStillButton {
public:
    CStillButton() = default;
    ~CStillButton();
    // Finds the input device of `usbSysfsPath` that has KEY_CAMERA and watches it.
    bool Open(const std::string& usbSysfsPath, std::function<void()> pressed);
    void Close();

private:
    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

} // namespace tsl::detail
