#pragma once
// Virtual cameras: capture devices fed from an image file or a folder of images. Each one
// appears in the device list like a USB camera with its own vendor and product id, offers the
// picture's size and smaller sizes, delivers about 15 frames per second with slight sensor noise
// through the same pipeline path as a real camera, emulates exposure (range -13 ... -1) and
// focus, has a still button, and can be swapped or unplugged at run time. Folder sources show
// the last image in name order, so adding a file lays a new document under the camera; a file
// source is reloaded when it changes on disk.
//
// The cameras live in a registry keyed by their ids, so several can be plugged in at once (a
// document camera and a portrait camera, for instance). Plugging, unplugging and swapping one
// leaves the others alone.

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tsl {

// The ids a virtual camera gets unless the "Device" section says otherwise.
inline constexpr const char* kVirtualDocumentVendorId = "0000";
inline constexpr const char* kVirtualDocumentProductId = "0000";
inline constexpr const char* kVirtualPortraitVendorId = "0000";
inline constexpr const char* kVirtualPortraitProductId = "0001";

struct VirtualCameraConfig {
    std::string source; // image file or folder; empty = unplugged
    std::string vendorId = kVirtualDocumentVendorId;
    std::string productId = kVirtualDocumentProductId;
    std::string name = "Virtual Document Camera"; // shown in the device list
};

namespace detail {
class CVirtualDevice;
}

// A handle to one virtual camera of the registry (cheap to copy; an empty handle refers to
// none). The camera stays in the registry when it is unplugged, so its problem stays readable.
class CVirtualCamera {
public:
    CVirtualCamera() = default;
    explicit operator bool() const { return device_ != nullptr; }

    std::string VendorId() const; // four lowercase hexadecimal digits
    std::string ProductId() const;
    VirtualCameraConfig Config() const;
    bool Present() const; // plugged in
    // Why the camera is absent after a failed plug ("" when present or simply unplugged).
    std::string Problem() const;

    // Lays another picture under the plugged camera (file or folder, same rules as the
    // source); false when it has no readable picture or the camera is unplugged.
    bool SetSource(const std::string& source);
    // Lays a picture given in memory (CV_8UC3 or CV_8UC1, at least 8 x 8) under the camera.
    bool SetPicture(const cv::Mat& picture);
    // Presses the camera's still button.
    void PressStillButton();
    // Unplugs it: its running pipelines end as if the USB cable was pulled.
    void Unplug();

private:
    friend CVirtualCamera FindVirtualCamera(const std::string&, const std::string&);
    friend std::vector<CVirtualCamera> VirtualCameras();
    explicit CVirtualCamera(std::shared_ptr<detail::CVirtualDevice> device);
    std::shared_ptr<detail::CVirtualDevice> device_;
};

// Plugs in the virtual camera with the ids of `config` (one already plugged with those ids is
// unplugged first; the others are not touched). An empty source only unplugs. False when the
// source has no readable picture: the camera is then absent and its Problem() says why.
// Device monitors hear about every change.
bool PlugVirtualCamera(const VirtualCameraConfig& config);

// The camera with these ids (present or not); an empty handle when none was ever plugged.
CVirtualCamera FindVirtualCamera(const std::string& vendorId, const std::string& productId);

// Every camera of the registry in the order they were first plugged.
std::vector<CVirtualCamera> VirtualCameras();

// Shorthands for the camera with the given ids, the document camera's default ids unless
// given: unplug it, press its still button.
void UnplugVirtualCamera(const std::string& vendorId = kVirtualDocumentVendorId,
                         const std::string& productId = kVirtualDocumentProductId);
void PressVirtualStillButton(const std::string& vendorId = kVirtualDocumentVendorId,
                             const std::string& productId = kVirtualDocumentProductId);

// Unplugs every virtual camera.
void UnplugVirtualCameras();

} // namespace tsl
