// The virtual cameras: the registry keyed by USB ids, and the device state of each camera
// (picture, plug state, emulated controls, still button).

#include "camera/VirtualCamera.h"

#include "CameraInternal.h"
#include "VirtualDevice.h"

#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tsl {

namespace fs = std::filesystem;

namespace {

// Exposure is in log2 seconds, the scale the V4L2 back-end presents. -13 is about 0.12 ms, -1 is
// 0.5 s and the default -6 is about 15.6 ms. Focus uses plain units from 0 to 100.
constexpr long kExposureMin = -13;
constexpr long kExposureMax = -1;
constexpr long kExposureDefault = -6;
constexpr long kFocusMin = 0;
constexpr long kFocusMax = 100;
constexpr long kFocusDefault = 50;

// The extension is compared case-insensitively, so "SCAN.JPG" counts. A file without an extension
// never counts.
bool IsImageName(const fs::path& path) {
    static const char* const kExtensions[] = {".jpg",  ".jpeg", ".png", ".bmp", ".tif", ".tiff",
                                              ".webp", ".pbm",  ".pgm", ".ppm", ".pnm"};
    const std::string ext = detail::LowerAscii(path.extension().string());
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* e) { return ext == e; });
}

// What a source path currently shows: the file itself, or the last image of a folder in name
// order. `stamp` changes whenever the shown file changes on disk.
struct SourceLook {
    std::string file;
    std::string stamp;
    std::string problem;
    bool emptyFolder = false; // a folder source without any image: the bare desk
};

// A missing path, an unreadable folder or a folder without images sets problem and leaves file and
// stamp empty.
SourceLook LookAtSource(const std::string& source) {
    SourceLook look;
    std::error_code ec;
    const fs::path path(source);
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        look.problem = "the virtual camera source does not exist: " + source;
        return look;
    }
    std::vector<fs::path> candidates;
    if (fs::is_directory(status)) {
        fs::directory_iterator it(path, ec);
        if (ec) {
            look.problem = "the virtual camera folder cannot be read: " + source;
            return look;
        }
        // An error during iteration ends the scan early and keeps the images found so far.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                break;
            }
            std::error_code fileEc;
            if (it->is_regular_file(fileEc) && IsImageName(it->path())) {
                candidates.push_back(it->path());
            }
        }
        // Whole paths are sorted, so "last" means greatest in byte order. For example,
        // "page10.png" sorts before "page9.png".
        std::sort(candidates.begin(), candidates.end());
        if (candidates.empty()) {
            look.problem = "the virtual camera folder holds no image: " + source;
            look.emptyFolder = true;
            return look;
        }
    } else {
        candidates.push_back(path);
    }
    look.file = candidates.back().string();
    // The stamp joins the image count, the file name, its size and its write time. Adding or
    // removing an image, or replacing or rewriting the shown one, therefore changes it.
    std::string stamp = std::to_string(candidates.size()) + "|" + look.file;
    const auto size = fs::file_size(candidates.back(), ec);
    const auto time = fs::last_write_time(candidates.back(), ec);
    stamp += "|" + std::to_string(size) + "|" + std::to_string(time.time_since_epoch().count());
    look.stamp = stamp;
    return look;
}

// Loads a picture for the source; the last readable image of a folder.
cv::Mat LoadSource(const std::string& source, std::string& problem) {
    // LookAtSource turns a missing source or an empty folder into a problem first. Then the folder
    // is listed again and files are tried from the last name backwards.
    SourceLook look = LookAtSource(source);
    if (!look.problem.empty()) {
        problem = look.problem;
        return {};
    }
    std::vector<std::string> files;
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
        for (const auto& entry : fs::directory_iterator(source, ec)) {
            std::error_code fileEc;
            if (entry.is_regular_file(fileEc) && IsImageName(entry.path())) {
                files.push_back(entry.path().string());
            }
        }
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(source);
    }
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        try {
            cv::Mat picture = cv::imread(*it, cv::IMREAD_COLOR);
            // Images smaller than 8x8 count as unreadable, and the next earlier file is tried.
            if (!picture.empty() && picture.cols >= 8 && picture.rows >= 8) {
                return picture;
            }
        } catch (const cv::Exception&) {
        }
    }
    // problem is written only on failure, and the message depends on whether the source is a
    // folder.
    problem = fs::is_directory(source, ec)
                  ? "the virtual camera folder holds no readable image: " + source
                  : "the virtual camera picture cannot be read: " + source;
    return {};
}

// Manual exposure scales brightness by 2^((value + 6) / 3), so three steps double it. For example,
// -3 gives a gain of 2 and -9 gives 0.5. Automatic exposure keeps the picture as loaded.
double ExposureGain(long value, bool automatic) {
    if (automatic) {
        return 1.0;
    }
    return std::pow(2.0, static_cast<double>(value - kExposureDefault) / 3.0);
}

// The registry: every virtual camera ever plugged, in the order of its first plug, and the
// device monitors that listen for plug changes. It lives until the process ends (pipelines
// and monitors may still run while static objects are destroyed).
struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<detail::CVirtualDevice>> devices;
    // Listener ids start at 1 and only increase, so an id is never handed out twice.
    int nextListener = 1;
    std::map<int, detail::VirtualListener> listeners;
};

Registry& TheRegistry() {
    // Allocated on the heap and never deleted, so static destruction never runs its destructor.
    static Registry* registry = new Registry();
    return *registry;
}

} // namespace

namespace detail {

// The config's ids always mirror the device's fixed ids, even before the first plug.
CVirtualDevice::CVirtualDevice(std::string vendorId, std::string productId)
    : vendorId_(std::move(vendorId)), productId_(std::move(productId)), exposure_(kExposureDefault),
      focus_(kFocusDefault) {
    config_.vendorId = vendorId_;
    config_.productId = productId_;
}

// The caller must hold lock_. The sizes offered are the picture's own size, with the width rounded
// down to a multiple of 4 and the height to even, followed by each listed smaller width with a
// height that keeps the aspect ratio, rounded to even. For example, 2000x1500 offers 2000x1500,
// 1920x1440, 1600x1200 and so on down to 320x240, all as BGR.
CameraDeviceInfo CVirtualDevice::InfoLocked() const {
    CameraDeviceInfo info;
    info.name = config_.name;
    info.vendorId = vendorId_;
    info.productId = productId_;
    info.devicePath = "virtual#vid_" + vendorId_ + "&pid_" + productId_ + "#0";
    info.isVirtual = true;
    if (!picture_.empty()) {
        const int w = picture_.cols & ~3;
        const int h = picture_.rows & ~1;
        std::vector<FrameSize> sizes{{w, h}};
        static const int kWidths[] = {3264, 2592, 2048, 1920, 1600, 1280, 1024, 800, 640, 320};
        for (int sw : kWidths) {
            if (sw < w) {
                const int sh = static_cast<int>(std::lround(static_cast<double>(sw) * h / w)) & ~1;
                if (sh >= 2) {
                    sizes.push_back({sw, sh});
                }
            }
        }
        for (const FrameSize& size : sizes) {
            info.caps.push_back({size, StreamFormat::Bgr, static_cast<double>(kVirtualFps)});
        }
    }
    return info;
}

// Plug always unplugs first, so listeners see the unplug before the new plug. An empty source
// returns true and leaves the camera unplugged. A source that cannot be loaded records the problem
// and returns false.
bool CVirtualDevice::Plug(const VirtualCameraConfig& config) {
    Unplug();
    std::string problem;
    cv::Mat picture;
    if (!config.source.empty()) {
        picture = LoadSource(config.source, problem);
    }
    CameraDeviceInfo info;
    {
        std::lock_guard<std::mutex> lock(lock_);
        config_ = config;
        config_.vendorId = vendorId_;
        config_.productId = productId_;
        if (config_.name.empty()) {
            // An empty name is replaced by the name a default-constructed config carries.
            config_.name = VirtualCameraConfig().name;
        }
        problem_ = problem;
        if (picture.empty()) {
            return config.source.empty();
        }
        picture_ = picture;
        // The stamp is taken here, so RefreshSource will not reload the same image.
        pictureStamp_ = LookAtSource(config.source).stamp;
        lastLook_ = std::chrono::steady_clock::now();
        ++pictureGeneration_;
        // A new plug generation makes any feed from the earlier plug stop.
        ++plugGeneration_;
        present_ = true;
        info = InfoLocked();
    }
    // Listeners run after lock_ is released, so they may call back into the device.
    NotifyVirtualListeners(true, info);
    return true;
}

// Does nothing when not plugged. Otherwise listeners get the info as it was while plugged, and the
// new plug generation ends running feeds.
void CVirtualDevice::Unplug() {
    CameraDeviceInfo info;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!present_) {
            return;
        }
        info = InfoLocked();
        present_ = false;
        ++plugGeneration_;
    }
    NotifyVirtualListeners(false, info);
}

bool CVirtualDevice::Present() const {
    std::lock_guard<std::mutex> lock(lock_);
    return present_;
}

std::string CVirtualDevice::Problem() const {
    std::lock_guard<std::mutex> lock(lock_);
    // The problem is reported only while the camera is unplugged.
    return present_ ? std::string() : problem_;
}

VirtualCameraConfig CVirtualDevice::Config() const {
    std::lock_guard<std::mutex> lock(lock_);
    return config_;
}

bool CVirtualDevice::Info(CameraDeviceInfo& info) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (!present_) {
        return false;
    }
    info = InfoLocked();
    return true;
}

// The picture is loaded without holding the lock. On failure, or when the camera is not plugged,
// the previous source and picture are kept. The plug generation does not change, so running feeds
// carry on and only render again.
bool CVirtualDevice::SetSource(const std::string& source) {
    std::string problem;
    cv::Mat picture = LoadSource(source, problem);
    if (picture.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!present_) {
        return false;
    }
    config_.source = source;
    picture_ = picture;
    pictureStamp_ = LookAtSource(source).stamp;
    ++pictureGeneration_;
    return true;
}

// Accepts only 8-bit grey or BGR images of at least 8x8. Grey is expanded to three channels, and
// colour is cloned, so later changes to the caller's Mat do not show. The stamp is kept, so
// RefreshSource replaces this picture only once the source on disk changes.
bool CVirtualDevice::SetPicture(const cv::Mat& picture) {
    if (picture.empty() || picture.cols < 8 || picture.rows < 8 ||
        (picture.type() != CV_8UC3 && picture.type() != CV_8UC1)) {
        return false;
    }
    cv::Mat colour;
    try {
        if (picture.channels() == 1) {
            cv::cvtColor(picture, colour, cv::COLOR_GRAY2BGR);
        } else {
            colour = picture.clone();
        }
    } catch (const cv::Exception&) {
        return false;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!present_) {
        return false;
    }
    picture_ = colour;
    ++pictureGeneration_;
    return true;
}

void CVirtualDevice::PressStillButton() {
    // Listeners are copied under the lock and called after it is released, so a listener may add
    // or remove listeners. No listener runs while the camera is unplugged.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!present_) {
            return;
        }
        for (auto& [id, l] : buttonListeners_) {
            listeners.push_back(l);
        }
    }
    for (auto& l : listeners) {
        l();
    }
}

int CVirtualDevice::AddButtonListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(lock_);
    // Ids only increase per device, so removing one never affects another.
    const int id = nextButtonId_++;
    buttonListeners_[id] = std::move(listener);
    return id;
}

void CVirtualDevice::RemoveButtonListener(int id) {
    std::lock_guard<std::mutex> lock(lock_);
    buttonListeners_.erase(id);
}

// Both modes are always offered. A property other than exposure and focus gives kNoControl. An
// unplugged camera gives kNoGraph, the same code the V4L2 controls return when the node cannot be
// opened.
int CVirtualDevice::ControlRange(CameraProperty property, CameraControlRange& range) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (!present_) {
        return camres::kNoGraph;
    }
    range.step = 1;
    range.flags = kControlAuto | kControlManual;
    if (property == CameraProperty::Exposure) {
        range.minimum = kExposureMin;
        range.maximum = kExposureMax;
        range.defaultValue = kExposureDefault;
    } else if (property == CameraProperty::Focus) {
        range.minimum = kFocusMin;
        range.maximum = kFocusMax;
        range.defaultValue = kFocusDefault;
    } else {
        return camres::kNoControl;
    }
    return camres::kOk;
}

int CVirtualDevice::ControlGet(CameraProperty property, long& value, long& flags) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (!present_) {
        return camres::kNoGraph;
    }
    if (property == CameraProperty::Exposure) {
        value = exposure_;
        flags = exposureAuto_ ? kControlAuto : kControlManual;
    } else if (property == CameraProperty::Focus) {
        value = focus_;
        flags = focusAuto_ ? kControlAuto : kControlManual;
    } else {
        return camres::kNoControl;
    }
    return camres::kOk;
}

int CVirtualDevice::ControlSet(CameraProperty property, long value, long flags) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!present_) {
        return camres::kNoGraph;
    }
    // Switching to auto keeps the stored manual value. A manual value is clamped, so, for example,
    // exposure 0 becomes -1.
    const bool automatic = (flags & kControlAuto) != 0;
    if (property == CameraProperty::Exposure) {
        exposureAuto_ = automatic;
        if (!automatic) {
            exposure_ = std::clamp(value, kExposureMin, kExposureMax);
        }
    } else if (property == CameraProperty::Focus) {
        focusAuto_ = automatic;
        if (!automatic) {
            focus_ = std::clamp(value, kFocusMin, kFocusMax);
        }
    } else {
        return camres::kNoControl;
    }
    // Every accepted change bumps the control generation, so feeds render gain and blur again.
    ++controlGeneration_;
    return camres::kOk;
}

std::vector<V4l2ControlInfo> CVirtualDevice::ListControls() const {
    std::lock_guard<std::mutex> lock(lock_);
    if (!present_) {
        return {};
    }
    // The menu range is 0..3, but only the manual and aperture-priority entries are listed. Those
    // are the two modes SetControl tells apart.
    V4l2ControlInfo exposureAuto{V4L2_CID_EXPOSURE_AUTO,
                                 "Auto Exposure",
                                 V4L2_CTRL_TYPE_MENU,
                                 0,
                                 3,
                                 1,
                                 V4L2_EXPOSURE_APERTURE_PRIORITY,
                                 exposureAuto_ ? V4L2_EXPOSURE_APERTURE_PRIORITY
                                               : V4L2_EXPOSURE_MANUAL,
                                 0,
                                 {{V4L2_EXPOSURE_MANUAL, "Manual Mode"},
                                  {V4L2_EXPOSURE_APERTURE_PRIORITY, "Aperture Priority Mode"}}};
    V4l2ControlInfo exposure{V4L2_CID_EXPOSURE_ABSOLUTE,
                             "Exposure (log2 s)",
                             V4L2_CTRL_TYPE_INTEGER,
                             kExposureMin,
                             kExposureMax,
                             1,
                             kExposureDefault,
                             exposure_,
                             exposureAuto_ ? static_cast<uint32_t>(V4L2_CTRL_FLAG_INACTIVE) : 0u,
                             {}};
    V4l2ControlInfo focusAuto{V4L2_CID_FOCUS_AUTO,
                              "Focus, Automatic Continuous",
                              V4L2_CTRL_TYPE_BOOLEAN,
                              0,
                              1,
                              1,
                              1,
                              focusAuto_ ? 1 : 0,
                              0,
                              {}};
    V4l2ControlInfo focus{V4L2_CID_FOCUS_ABSOLUTE,
                          "Focus, Absolute",
                          V4L2_CTRL_TYPE_INTEGER,
                          kFocusMin,
                          kFocusMax,
                          1,
                          kFocusDefault,
                          focus_,
                          focusAuto_ ? static_cast<uint32_t>(V4L2_CTRL_FLAG_INACTIVE) : 0u,
                          {}};
    return {exposureAuto, exposure, focusAuto, focus};
}

// Mode switches read the current value first so that ControlSet keeps it. Writing an absolute
// value switches that property to manual. For exposure auto, any value other than manual counts as
// automatic. When the camera is unplugged, current stays 0, but ControlSet then returns kNoGraph.
int CVirtualDevice::SetControl(uint32_t id, int64_t value) {
    long current = 0;
    long flags = 0;
    switch (id) {
    case V4L2_CID_EXPOSURE_AUTO:
        ControlGet(CameraProperty::Exposure, current, flags);
        return ControlSet(CameraProperty::Exposure, current,
                          value == V4L2_EXPOSURE_MANUAL ? kControlManual : kControlAuto);
    case V4L2_CID_EXPOSURE_ABSOLUTE:
        return ControlSet(CameraProperty::Exposure, static_cast<long>(value), kControlManual);
    case V4L2_CID_FOCUS_AUTO:
        ControlGet(CameraProperty::Focus, current, flags);
        return ControlSet(CameraProperty::Focus, current, value ? kControlAuto : kControlManual);
    case V4L2_CID_FOCUS_ABSOLUTE:
        return ControlSet(CameraProperty::Focus, static_cast<long>(value), kControlManual);
    default:
        return camres::kNoControl;
    }
}

uint64_t CVirtualDevice::PlugGeneration() const {
    std::lock_guard<std::mutex> lock(lock_);
    return plugGeneration_;
}

// False after an unplug and also after a later replug, since either changes the generation a feed
// recorded.
bool CVirtualDevice::PluggedAt(uint64_t generation) const {
    std::lock_guard<std::mutex> lock(lock_);
    return present_ && plugGeneration_ == generation;
}

namespace {

// The desk under the camera with nothing on it: a dull, slightly uneven surface.
cv::Mat BareDesk(cv::Size size) {
    cv::Mat desk(size, CV_8UC3);
    for (int y = 0; y < desk.rows; ++y) {
        auto* row = desk.ptr<cv::Vec3b>(y);
        for (int x = 0; x < desk.cols; ++x) {
            // Two sine waves give a shade of roughly -10 to +10, which is added to all three
            // channels. saturate_cast keeps every channel within 0..255.
            const int shade =
                static_cast<int>(6 * std::sin(x * 0.013 + y * 0.002) + 4 * std::sin(y * 0.031));
            row[x] = cv::Vec3b(cv::saturate_cast<uchar>(58 + shade),
                               cv::saturate_cast<uchar>(78 + shade),
                               cv::saturate_cast<uchar>(104 + shade));
        }
    }
    return desk;
}

} // namespace

// A folder whose images were all taken away shows the bare desk.
void CVirtualDevice::RefreshSource() {
    std::string source;
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto now = std::chrono::steady_clock::now();
        // The disk is checked at most once a second, and only for a plugged camera with a source.
        if (!present_ || config_.source.empty() || now - lastLook_ < std::chrono::seconds(1)) {
            return;
        }
        lastLook_ = now;
        source = config_.source;
    }
    // The disk is read without holding the lock. config_.source is compared again once the lock is
    // retaken, so a SetSource in between wins.
    const SourceLook look = LookAtSource(source);
    if (look.emptyFolder) {
        std::lock_guard<std::mutex> lock(lock_);
        // The desk keeps the current picture size, so the frame sizes offered stay the same. The
        // "bare desk" stamp makes later checks skip this until images return.
        if (pictureStamp_ != "bare desk" && config_.source == source && !picture_.empty()) {
            picture_ = BareDesk(picture_.size());
            pictureStamp_ = "bare desk";
            ++pictureGeneration_;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        // An empty stamp (the source is missing or unreadable), an unchanged stamp or a changed
        // source ends the refresh, so a vanished source keeps its last picture.
        if (look.stamp.empty() || look.stamp == pictureStamp_ || config_.source != source) {
            return;
        }
    }
    std::string problem;
    cv::Mat picture = LoadSource(source, problem);
    std::lock_guard<std::mutex> lock(lock_);
    pictureStamp_ = look.stamp; // an unreadable newcomer is not retried every second
    // If the load fails, the old picture stays on show.
    if (!picture.empty() && config_.source == source) {
        picture_ = picture;
        ++pictureGeneration_;
    }
}

// Hands out the picture and its render settings only when either generation differs from the
// caller's copies, and updates those copies. The blur sigma is |focus - 50| / 8, so focus 90 gives
// 5.0, and auto focus or the default focus gives no blur.
bool CVirtualDevice::LookIfChanged(uint64_t& pictureGeneration, uint64_t& controlGeneration,
                                   Look& look) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (pictureGeneration_ == pictureGeneration && controlGeneration_ == controlGeneration) {
        return false;
    }
    pictureGeneration = pictureGeneration_;
    controlGeneration = controlGeneration_;
    look.picture = picture_;
    look.gain = ExposureGain(exposure_, exposureAuto_);
    look.blur = focusAuto_ ? 0.0 : std::abs(focus_ - kFocusDefault) / 8.0;
    return true;
}

std::shared_ptr<CVirtualDevice> VirtualDevice(const std::string& vendorId,
                                              const std::string& productId, bool create) {
    // Ids are lower-cased, so "ABCD" and "abcd" name the same camera. Empty ids fall back to
    // kVirtualDocumentVendorId and kVirtualDocumentProductId.
    const std::string vid = LowerAscii(vendorId.empty() ? kVirtualDocumentVendorId : vendorId);
    const std::string pid = LowerAscii(productId.empty() ? kVirtualDocumentProductId : productId);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    for (const auto& d : r.devices) {
        if (d->VendorId() == vid && d->ProductId() == pid) {
            return d;
        }
    }
    if (!create) {
        return nullptr;
    }
    // Nothing here removes a device, so once created a camera stays registered, in creation order.
    r.devices.push_back(std::make_shared<CVirtualDevice>(vid, pid));
    return r.devices.back();
}

std::vector<std::shared_ptr<CVirtualDevice>> VirtualDevices() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    // Returns a copy, so callers iterate without holding the registry lock.
    return r.devices;
}

int AddVirtualListener(VirtualListener listener) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    const int id = r.nextListener++;
    r.listeners[id] = std::move(listener);
    return id;
}

void RemoveVirtualListener(int id) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.listeners.erase(id);
}

void NotifyVirtualListeners(bool plugged, const CameraDeviceInfo& device) {
    // Listeners are copied under the registry lock and called after it is released, so a listener
    // may add or remove listeners.
    std::vector<VirtualListener> listeners;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.lock);
        for (auto& [id, l] : r.listeners) {
            listeners.push_back(l);
        }
    }
    for (auto& l : listeners) {
        l(plugged, device);
    }
}

} // namespace detail

// --- public API --------------------------------------------------------------------------------

CVirtualCamera::CVirtualCamera(std::shared_ptr<detail::CVirtualDevice> device)
    : device_(std::move(device)) {}

std::string CVirtualCamera::VendorId() const {
    // A handle without a device gives empty values, and its actions do nothing.
    return device_ ? device_->VendorId() : std::string();
}
std::string CVirtualCamera::ProductId() const {
    return device_ ? device_->ProductId() : std::string();
}
VirtualCameraConfig CVirtualCamera::Config() const {
    return device_ ? device_->Config() : VirtualCameraConfig();
}
bool CVirtualCamera::Present() const {
    return device_ && device_->Present();
}
std::string CVirtualCamera::Problem() const {
    return device_ ? device_->Problem() : std::string();
}
bool CVirtualCamera::SetSource(const std::string& source) {
    return device_ && device_->SetSource(source);
}
bool CVirtualCamera::SetPicture(const cv::Mat& picture) {
    return device_ && device_->SetPicture(picture);
}
void CVirtualCamera::PressStillButton() {
    if (device_) {
        device_->PressStillButton();
    }
}
void CVirtualCamera::Unplug() {
    if (device_) {
        device_->Unplug();
    }
}

// An empty source means unplug. An existing camera is unplugged, an unknown one is not created,
// and the result is true. Otherwise the camera is created if needed and then plugged.
bool PlugVirtualCamera(const VirtualCameraConfig& config) {
    if (config.source.empty()) {
        if (auto device = detail::VirtualDevice(config.vendorId, config.productId)) {
            device->Unplug();
        }
        return true;
    }
    return detail::VirtualDevice(config.vendorId, config.productId, true)->Plug(config);
}

// Unknown ids give a camera handle without a device, and its calls then do nothing.
CVirtualCamera FindVirtualCamera(const std::string& vendorId, const std::string& productId) {
    return CVirtualCamera(detail::VirtualDevice(vendorId, productId));
}

std::vector<CVirtualCamera> VirtualCameras() {
    std::vector<CVirtualCamera> out;
    for (auto& d : detail::VirtualDevices()) {
        out.push_back(CVirtualCamera(d));
    }
    return out;
}

void UnplugVirtualCamera(const std::string& vendorId, const std::string& productId) {
    FindVirtualCamera(vendorId, productId).Unplug();
}

void PressVirtualStillButton(const std::string& vendorId, const std::string& productId) {
    FindVirtualCamera(vendorId, productId).PressStillButton();
}

// Every registered camera is unplugged. They stay registered and can be plugged again.
void UnplugVirtualCameras() {
    for (auto& d : detail::VirtualDevices()) {
        d->Unplug();
    }
}

} // namespace tsl
