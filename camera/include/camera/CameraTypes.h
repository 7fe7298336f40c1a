#pragma once
// Plain types shared by the camera layer: frame sizes, stream capabilities, device descriptions
// and the result codes of the camera operations.

#include <cstdint>
#include <string>
#include <vector>

namespace tsl {

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};

// Pixel format of one stream capability.
enum class StreamFormat {
    Yuy2,  // packed 4:2:2, the raw format of UVC cameras
    Mjpeg, // motion JPEG, decoded in the pipeline
    Bgr,   // the virtual document camera
    Other, // any other raw format the device offers (never chosen explicitly)
};

// One capability of a capture device, in the order the device reports them.
struct StreamCaps {
    FrameSize size;
    StreamFormat format = StreamFormat::Other;
    double maxFps = 0.0; // highest frame rate offered at this size and format; 0 = unknown
};

// One entry of the device list (discovery and hot-plug notifications).
struct CameraDeviceInfo {
    std::string name;       // friendly name, e.g. "USB Camera"
    std::string devicePath; // carries the ids: "usb#vid_3c4d&pid_a320#/dev/video2"
    std::string node;       // V4L2 node, e.g. "/dev/video2"; empty for the virtual camera
    std::string vendorId;   // four lowercase hexadecimal digits, "" when unknown
    std::string productId;
    std::string usbSysfsPath; // sysfs folder of the USB device ("" when not on USB)
    bool isVirtual = false;
    std::vector<StreamCaps> caps; // every capability, in device order

    // Sizes offered as YUY2 in device order, then the sizes offered only as MJPEG (or, for the
    // virtual camera, its BGR sizes). An index into this list is what ResolutionIdx holds.
    std::vector<FrameSize> ResolutionList() const;
};

// Result codes of the camera operations. 0 is success everywhere.
namespace camres {
inline constexpr int kOk = 0;
inline constexpr int kNotFound = 1; // BuildGraph: no device with these ids and index

// GetResolutionCount / GetResolution
inline constexpr int kOtherIndexRunning = -1; // the graph runs for a different device index
inline constexpr int kNoGraphObjects = -2;    // the pipeline objects cannot be created
inline constexpr int kNoDevice = -3;          // no matching device
inline constexpr int kNoCaps = -4;            // the device reports no capabilities
inline constexpr int kIndexPastCaps = -5;     // index not below the number of capabilities
inline constexpr int kNoSuchEntry = -6;       // no resolution-list entry with that index

// PrepareRecording
inline constexpr int kRecordGraph = -2;    // the camera graph cannot be rebuilt
inline constexpr int kRecordEncoder = -15; // no usable video encoder
inline constexpr int kRecordFile = -16;    // the file branch cannot be built or linked

// Failures of the platform (negative, distinct from the codes above)
inline constexpr int kNullArgument = -100;  // a required argument (id text, path) is missing
inline constexpr int kInterfaces = -101;    // GStreamer elements cannot be created
inline constexpr int kBuildFailed = -102;   // the preview pipeline cannot be linked
inline constexpr int kStillFailed = -103;   // the still button cannot be connected
inline constexpr int kStateFailed = -104;   // a state change failed
inline constexpr int kNoControl = -105;     // the device has no such control
inline constexpr int kControlFailed = -106; // reading or writing a control failed
inline constexpr int kNoGraph = -107;       // operation needs a built graph
} // namespace camres

} // namespace tsl
