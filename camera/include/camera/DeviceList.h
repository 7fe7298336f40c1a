#pragma once
// Capture device discovery: every V4L2 capture device found by GStreamer's device monitor plus
// the virtual cameras that are plugged in, each with a device path that carries its
// USB ids ("usb#vid_3c4d&pid_a320#/dev/video2"), and hot-plug notifications.

#include "camera/CameraTypes.h"
#include "camera/VirtualCamera.h"
#include "settings/SystemParams.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tsl {

// Every capture device in enumeration order (real devices first, then the virtual cameras in
// the order they were first plugged).
std::vector<CameraDeviceInfo> EnumerateDevices();

// True when `devicePath` carries both ids: the four characters after "vid_" equal `vendorId`
// and the four after "pid_" equal `productId`, compared without regard to case.
bool DevicePathMatches(const std::string& devicePath, const std::string& vendorId,
                       const std::string& productId);

// Number of devices whose path matches both ids; -1 when either id text is empty.
int CountDevices(const std::string& vendorId, const std::string& productId);

// The index-th (0-based) matching device in enumeration order.
bool FindDevice(const std::string& vendorId, const std::string& productId, int index,
                CameraDeviceInfo& device);

// The "Device" section of Sys.ini: the device profile and the virtual cameras.
struct DeviceConfig {
    CameraProfile profile;     // DocVendorId, DocProductId, PortraitVendorId, PortraitProductId
    std::string virtualSource; // VirtualSource: image file or folder; empty = no virtual camera
    std::string virtualVendorId = kVirtualDocumentVendorId;   // VirtualVendorId
    std::string virtualProductId = kVirtualDocumentProductId; // VirtualProductId
    // The virtual portrait camera, configured the same way with ids of its own.
    std::string virtualPortraitSource;                                // VirtualPortraitSource
    std::string virtualPortraitVendorId = kVirtualPortraitVendorId;   // VirtualPortraitVendorId
    std::string virtualPortraitProductId = kVirtualPortraitProductId; // VirtualPortraitProductId
};

// Reads the "Device" section of an INI file. False when the file cannot be read (defaults
// are returned then). Empty keys keep their defaults.
bool LoadDeviceConfig(const std::string& iniPath, DeviceConfig& config);

// Makes the virtual cameras of `config` exist and unplugs every other virtual camera. One whose
// source and ids did not change keeps running. A relative source is taken relative to
// `baseFolder` when that is given. A portrait camera with the document camera's ids is left out.
void ApplyDeviceConfig(const DeviceConfig& config, const std::string& baseFolder = {});

// LoadDeviceConfig + ApplyDeviceConfig (relative sources are taken beside the INI file) +
// ResolveCameraProfile. An empty path applies the defaults (no virtual camera). False with a
// reason when the file cannot be read or a configured virtual camera has no usable picture or
// no ids of its own.
bool ConfigureDevices(const std::string& iniPath, CameraProfile& profile, std::string& problem);

// Fills empty ids of `configured` from the devices present: the first device found is the
// document camera, the second the portrait camera. Ids that are set stay as they are.
CameraProfile ResolveCameraProfile(const CameraProfile& configured);

// Hot-plug notifications. The callbacks run on the monitor's own thread; a GUI posts them to
// its main thread. Both real devices and the virtual camera are reported.
class CDeviceMonitor {
public:
    using DeviceCallback = std::function<void(const CameraDeviceInfo& device)>;

    CDeviceMonitor();
    ~CDeviceMonitor();
    CDeviceMonitor(const CDeviceMonitor&) = delete;
    CDeviceMonitor& operator=(const CDeviceMonitor&) = delete;

    // Starts watching; false when already started or GStreamer's monitor cannot start (the
    // virtual camera is still reported then).
    bool Start(DeviceCallback added, DeviceCallback removed);
    void Stop(); // waits for the monitor thread; no callback runs after it returns

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tsl
