#pragma once
// One virtual camera: its picture, plug state, emulated controls and still button, shared by the
// registry and every pipeline that streams from it (not part of the public API).

#include "camera/CameraControl.h"
#include "camera/CameraTypes.h"
#include "camera/VirtualCamera.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tsl::detail {

inline constexpr int kVirtualFps = 15;

class CVirtualDevice {
public:
    CVirtualDevice(std::string vendorId, std::string productId); // lowercase ids

    const std::string& VendorId() const { return vendorId_; }
    const std::string& ProductId() const { return productId_; }

    // Loads the source and plugs the camera in (unplugging it first when it is plugged). An
    // empty source only unplugs. Listeners hear about each change.
    bool Plug(const VirtualCameraConfig& config);
    void Unplug();
    bool Present() const;
    std::string Problem() const;
    VirtualCameraConfig Config() const;
    // The device list entry; false when unplugged.
    bool Info(CameraDeviceInfo& info) const;

    bool SetSource(const std::string& source);
    bool SetPicture(const cv::Mat& picture);

    // Still button.
    void PressStillButton();
    int AddButtonListener(std::function<void()> listener);
    void RemoveButtonListener(int id);

    // Emulated controls (kept across pipelines). camres::kNoGraph when unplugged.
    int ControlRange(CameraProperty property, CameraControlRange& range) const;
    int ControlGet(CameraProperty property, long& value, long& flags) const;
    int ControlSet(CameraProperty property, long value, long flags);
    std::vector<V4l2ControlInfo> ListControls() const;
    int SetControl(uint32_t id, int64_t value);

    // --- for the feed ----------------------------------------------------------------------------
    // Changes with every plug and unplug: a feed opened at one generation ends at the next.
    uint64_t PlugGeneration() const;
    bool PluggedAt(uint64_t generation) const;
    // Reloads the picture when the source changed on disk (at most once a second).
    void RefreshSource();
    // What a frame looks like now. False when nothing changed since `pictureGeneration` and
    // `controlGeneration` (both updated otherwise).
    struct Look {
        cv::Mat picture; // shared, never written
        double gain = 1.0;
        double blur = 0.0;
    };
    bool LookIfChanged(uint64_t& pictureGeneration, uint64_t& controlGeneration, Look& look) const;

private:
    CameraDeviceInfo InfoLocked() const;

    const std::string vendorId_;
    const std::string productId_;
    mutable std::mutex lock_;
    VirtualCameraConfig config_;
    bool present_ = false;
    std::string problem_;
    cv::Mat picture_;
    std::string pictureStamp_;
    uint64_t pictureGeneration_ = 0;
    uint64_t plugGeneration_ = 0;
    std::chrono::steady_clock::time_point lastLook_;
    long exposure_;
    bool exposureAuto_ = true;
    long focus_;
    bool focusAuto_ = true;
    uint64_t controlGeneration_ = 0;
    int nextButtonId_ = 1;
    std::map<int, std::function<void()>> buttonListeners_;
};

// The camera with these ids, created (unplugged) when `create` is set; nullptr otherwise.
std::shared_ptr<CVirtualDevice> VirtualDevice(const std::string& vendorId,
                                              const std::string& productId, bool create = false);
// Every camera of the registry in the order they were first plugged.
std::vector<std::shared_ptr<CVirtualDevice>> VirtualDevices();

// Plug/unplug listeners (device monitors), for every virtual camera. The id removes one.
using VirtualListener = std::function<void(bool plugged, const CameraDeviceInfo& device)>;
int AddVirtualListener(VirtualListener listener);
void RemoveVirtualListener(int id);
void NotifyVirtualListeners(bool plugged, const CameraDeviceInfo& device);

} // namespace tsl::detail
