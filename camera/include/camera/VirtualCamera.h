#pragma once
// The virtual document camera: a capture device fed from an image file or a folder of images.
// It appears in the device list like a USB camera (ids from the "Device" section, default
// "0000"/"0000"), offers the picture's size and smaller sizes, delivers about 15 frames per
// second with slight sensor noise through the same pipeline path as a real camera, emulates
// exposure (range -13 ... -1) and focus, has a still button, and can be swapped or unplugged at
// run time. Folder sources show the last image in name order, so adding a file lays a new
// document under the camera; a file source is reloaded when it changes on disk.

#include <opencv2/core.hpp>

#include <string>

namespace tsl {

struct VirtualCameraConfig {
    std::string source; // image file or folder; empty = no virtual camera
    std::string vendorId = "0000";
    std::string productId = "0000";
};

// Plugs the virtual camera in with this configuration (or unplugs it when source is empty).
// Hot-plug monitors hear about the change. Returns false when the source has no readable
// picture (the camera is then absent and VirtualCameraProblem() says why).
bool SetVirtualCamera(const VirtualCameraConfig& config);
VirtualCameraConfig GetVirtualCamera();

// Unplugs the virtual camera: a running pipeline ends as if the USB cable was pulled.
void UnplugVirtualCamera();

// True while a virtual camera is plugged in.
bool VirtualCameraPresent();

// Why the configured virtual camera is absent ("" when it is present or not configured).
std::string VirtualCameraProblem();

// Lays another picture under the running camera (file or folder, same rules as the source).
bool SetVirtualCameraSource(const std::string& source);
// Lays a picture given in memory (CV_8UC3 or CV_8UC1) under the camera.
bool SetVirtualCameraPicture(const cv::Mat& picture);

// Presses the virtual camera's still button.
void PressVirtualStillButton();

} // namespace tsl
