// The virtual document camera: device state (picture, plug state, emulated controls) shared by
// every pipeline that streams from it, and the feed that pushes its frames into an appsrc.

#include "camera/VirtualCamera.h"

#include "CameraInternal.h"

#include <gst/app/gstappsrc.h>
#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace tsl {

namespace fs = std::filesystem;

namespace {

constexpr int kFps = 15;
constexpr long kExposureMin = -13;
constexpr long kExposureMax = -1;
constexpr long kExposureDefault = -6;
constexpr long kFocusMin = 0;
constexpr long kFocusMax = 100;
constexpr long kFocusDefault = 50;

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool IsImageName(const fs::path& path) {
    static const char* const kExtensions[] = {".jpg",  ".jpeg", ".png", ".bmp", ".tif", ".tiff",
                                              ".webp", ".pbm",  ".pgm", ".ppm", ".pnm"};
    const std::string ext = Lower(path.extension().string());
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* e) { return ext == e; });
}

// What a source path currently shows: the file itself, or the last image of a folder in name
// order. `stamp` changes whenever the shown file changes on disk.
struct SourceLook {
    std::string file;
    std::string stamp;
    std::string problem;
};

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
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                break;
            }
            std::error_code fileEc;
            if (it->is_regular_file(fileEc) && IsImageName(it->path())) {
                candidates.push_back(it->path());
            }
        }
        std::sort(candidates.begin(), candidates.end());
        if (candidates.empty()) {
            look.problem = "the virtual camera folder holds no image: " + source;
            return look;
        }
    } else {
        candidates.push_back(path);
    }
    look.file = candidates.back().string();
    std::string stamp = std::to_string(candidates.size()) + "|" + look.file;
    const auto size = fs::file_size(candidates.back(), ec);
    const auto time = fs::last_write_time(candidates.back(), ec);
    stamp += "|" + std::to_string(size) + "|" + std::to_string(time.time_since_epoch().count());
    look.stamp = stamp;
    return look;
}

// Loads a picture for the source; the last readable image of a folder.
cv::Mat LoadSource(const std::string& source, std::string& problem) {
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
            if (!picture.empty() && picture.cols >= 8 && picture.rows >= 8) {
                return picture;
            }
        } catch (const cv::Exception&) {
        }
    }
    problem = fs::is_directory(source, ec)
                  ? "the virtual camera folder holds no readable image: " + source
                  : "the virtual camera picture cannot be read: " + source;
    return {};
}

struct VirtualState {
    std::mutex lock;
    VirtualCameraConfig config;
    bool present = false;
    std::string problem;
    cv::Mat picture;
    std::string pictureStamp;
    uint64_t pictureGeneration = 0;
    uint64_t plugGeneration = 0;
    std::chrono::steady_clock::time_point lastLook;
    long exposure = kExposureDefault;
    bool exposureAuto = true;
    long focus = kFocusDefault;
    bool focusAuto = true;
    uint64_t controlGeneration = 0;
    int nextId = 1;
    std::map<int, detail::VirtualListener> listeners;
    std::map<int, std::function<void()>> buttonListeners;
};

VirtualState& State() {
    static VirtualState* state = new VirtualState(); // lives until the process ends
    return *state;
}

CameraDeviceInfo InfoLocked(const VirtualState& s) {
    CameraDeviceInfo info;
    info.name = "Virtual Document Camera";
    info.vendorId = Lower(s.config.vendorId);
    info.productId = Lower(s.config.productId);
    info.devicePath = "virtual#vid_" + info.vendorId + "&pid_" + info.productId + "#0";
    info.isVirtual = true;
    if (!s.picture.empty()) {
        const int w = s.picture.cols & ~3;
        const int h = s.picture.rows & ~1;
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
            info.caps.push_back({size, StreamFormat::Bgr, static_cast<double>(kFps)});
        }
    }
    return info;
}

void Notify(bool plugged, const CameraDeviceInfo& info) {
    std::vector<detail::VirtualListener> listeners;
    {
        VirtualState& s = State();
        std::lock_guard<std::mutex> lock(s.lock);
        for (auto& [id, l] : s.listeners) {
            listeners.push_back(l);
        }
    }
    for (auto& l : listeners) {
        l(plugged, info);
    }
}

// Reloads the picture when the source changed on disk (at most once a second).
void RefreshSource() {
    VirtualState& s = State();
    std::string source;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        const auto now = std::chrono::steady_clock::now();
        if (!s.present || s.config.source.empty() || now - s.lastLook < std::chrono::seconds(1)) {
            return;
        }
        s.lastLook = now;
        source = s.config.source;
    }
    const SourceLook look = LookAtSource(source);
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (look.stamp.empty() || look.stamp == s.pictureStamp || s.config.source != source) {
            return;
        }
    }
    std::string problem;
    cv::Mat picture = LoadSource(source, problem);
    std::lock_guard<std::mutex> lock(s.lock);
    s.pictureStamp = look.stamp; // an unreadable newcomer is not retried every second
    if (!picture.empty() && s.config.source == source) {
        s.picture = picture;
        ++s.pictureGeneration;
    }
}

double ExposureGain(long value, bool automatic) {
    if (automatic) {
        return 1.0;
    }
    return std::pow(2.0, static_cast<double>(value - kExposureDefault) / 3.0);
}

} // namespace

bool SetVirtualCamera(const VirtualCameraConfig& config) {
    VirtualState& s = State();
    bool wasPresent = false;
    CameraDeviceInfo oldInfo;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        wasPresent = s.present;
        oldInfo = InfoLocked(s);
    }
    if (wasPresent) {
        UnplugVirtualCamera();
    }
    std::string problem;
    cv::Mat picture;
    if (!config.source.empty()) {
        picture = LoadSource(config.source, problem);
    }
    CameraDeviceInfo info;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.config = config;
        if (s.config.vendorId.empty()) {
            s.config.vendorId = "0000";
        }
        if (s.config.productId.empty()) {
            s.config.productId = "0000";
        }
        s.problem = problem;
        if (picture.empty()) {
            return config.source.empty();
        }
        s.picture = picture;
        s.pictureStamp = LookAtSource(config.source).stamp;
        s.lastLook = std::chrono::steady_clock::now();
        ++s.pictureGeneration;
        ++s.plugGeneration;
        s.present = true;
        info = InfoLocked(s);
    }
    Notify(true, info);
    return true;
}

VirtualCameraConfig GetVirtualCamera() {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.config;
}

void UnplugVirtualCamera() {
    VirtualState& s = State();
    CameraDeviceInfo info;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.present) {
            return;
        }
        info = InfoLocked(s);
        s.present = false;
        ++s.plugGeneration;
    }
    Notify(false, info);
}

bool VirtualCameraPresent() {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.present;
}

std::string VirtualCameraProblem() {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.present ? std::string() : s.problem;
}

bool SetVirtualCameraSource(const std::string& source) {
    std::string problem;
    cv::Mat picture = LoadSource(source, problem);
    if (picture.empty()) {
        return false;
    }
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.present) {
        return false;
    }
    s.config.source = source;
    s.picture = picture;
    s.pictureStamp = LookAtSource(source).stamp;
    ++s.pictureGeneration;
    return true;
}

bool SetVirtualCameraPicture(const cv::Mat& picture) {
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
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.present) {
        return false;
    }
    s.picture = colour;
    ++s.pictureGeneration;
    return true;
}

void PressVirtualStillButton() {
    std::vector<std::function<void()>> listeners;
    {
        VirtualState& s = State();
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.present) {
            return;
        }
        for (auto& [id, l] : s.buttonListeners) {
            listeners.push_back(l);
        }
    }
    for (auto& l : listeners) {
        l();
    }
}

namespace detail {

bool VirtualDeviceInfo(CameraDeviceInfo& info) {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.present) {
        return false;
    }
    info = InfoLocked(s);
    return true;
}

int AddVirtualListener(VirtualListener listener) {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    const int id = s.nextId++;
    s.listeners[id] = std::move(listener);
    return id;
}

void RemoveVirtualListener(int id) {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    s.listeners.erase(id);
}

int AddVirtualButtonListener(std::function<void()> listener) {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    const int id = s.nextId++;
    s.buttonListeners[id] = std::move(listener);
    return id;
}

void RemoveVirtualButtonListener(int id) {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    s.buttonListeners.erase(id);
}

int VirtualControlRange(CameraProperty property, CameraControlRange& range) {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.present) {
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

int VirtualControlGet(CameraProperty property, long& value, long& flags) {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.present) {
        return camres::kNoGraph;
    }
    if (property == CameraProperty::Exposure) {
        value = s.exposure;
        flags = s.exposureAuto ? kControlAuto : kControlManual;
    } else if (property == CameraProperty::Focus) {
        value = s.focus;
        flags = s.focusAuto ? kControlAuto : kControlManual;
    } else {
        return camres::kNoControl;
    }
    return camres::kOk;
}

int VirtualControlSet(CameraProperty property, long value, long flags) {
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.present) {
        return camres::kNoGraph;
    }
    const bool automatic = (flags & kControlAuto) != 0;
    if (property == CameraProperty::Exposure) {
        s.exposureAuto = automatic;
        if (!automatic) {
            s.exposure = std::clamp(value, kExposureMin, kExposureMax);
        }
    } else if (property == CameraProperty::Focus) {
        s.focusAuto = automatic;
        if (!automatic) {
            s.focus = std::clamp(value, kFocusMin, kFocusMax);
        }
    } else {
        return camres::kNoControl;
    }
    ++s.controlGeneration;
    return camres::kOk;
}

std::vector<V4l2ControlInfo> VirtualControlList() {
    std::vector<V4l2ControlInfo> list;
    VirtualState& s = State();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.present) {
        return list;
    }
    V4l2ControlInfo exposureAuto{V4L2_CID_EXPOSURE_AUTO,
                                 "Auto Exposure",
                                 V4L2_CTRL_TYPE_MENU,
                                 0,
                                 3,
                                 1,
                                 V4L2_EXPOSURE_APERTURE_PRIORITY,
                                 s.exposureAuto ? V4L2_EXPOSURE_APERTURE_PRIORITY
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
                             s.exposure,
                             s.exposureAuto ? static_cast<uint32_t>(V4L2_CTRL_FLAG_INACTIVE) : 0u,
                             {}};
    V4l2ControlInfo focusAuto{V4L2_CID_FOCUS_AUTO,
                              "Focus, Automatic Continuous",
                              V4L2_CTRL_TYPE_BOOLEAN,
                              0,
                              1,
                              1,
                              1,
                              s.focusAuto ? 1 : 0,
                              0,
                              {}};
    V4l2ControlInfo focus{V4L2_CID_FOCUS_ABSOLUTE,
                          "Focus, Absolute",
                          V4L2_CTRL_TYPE_INTEGER,
                          kFocusMin,
                          kFocusMax,
                          1,
                          kFocusDefault,
                          s.focus,
                          s.focusAuto ? static_cast<uint32_t>(V4L2_CTRL_FLAG_INACTIVE) : 0u,
                          {}};
    list = {exposureAuto, exposure, focusAuto, focus};
    return list;
}

int VirtualControlSetById(uint32_t id, int64_t value) {
    long current = 0;
    long flags = 0;
    switch (id) {
    case V4L2_CID_EXPOSURE_AUTO:
        VirtualControlGet(CameraProperty::Exposure, current, flags);
        return VirtualControlSet(CameraProperty::Exposure, current,
                                 value == V4L2_EXPOSURE_MANUAL ? kControlManual : kControlAuto);
    case V4L2_CID_EXPOSURE_ABSOLUTE:
        return VirtualControlSet(CameraProperty::Exposure, static_cast<long>(value),
                                 kControlManual);
    case V4L2_CID_FOCUS_AUTO:
        VirtualControlGet(CameraProperty::Focus, current, flags);
        return VirtualControlSet(CameraProperty::Focus, current,
                                 value ? kControlAuto : kControlManual);
    case V4L2_CID_FOCUS_ABSOLUTE:
        return VirtualControlSet(CameraProperty::Focus, static_cast<long>(value), kControlManual);
    default:
        return camres::kNoControl;
    }
}

// --- feed ------------------------------------------------------------------------------------

struct CVirtualFeed::Impl {
    GstElement* appsrc = nullptr;
    FrameSize size;
    std::thread thread;
    std::mutex lock;
    std::condition_variable cv;
    bool stop = false;
    std::atomic<bool> playing{false};
    uint64_t plugGeneration = 0;
    uint64_t renderedPicture = ~0ull;
    uint64_t renderedControls = ~0ull;
    std::vector<cv::Mat> frames; // noisy variants of the current picture
    size_t next = 0;

    bool Render() {
        VirtualState& s = State();
        cv::Mat picture;
        double gain = 1.0;
        double blur = 0.0;
        {
            std::lock_guard<std::mutex> l(s.lock);
            if (s.pictureGeneration == renderedPicture && s.controlGeneration == renderedControls &&
                !frames.empty()) {
                return true;
            }
            renderedPicture = s.pictureGeneration;
            renderedControls = s.controlGeneration;
            picture = s.picture;
            gain = ExposureGain(s.exposure, s.exposureAuto);
            blur = s.focusAuto ? 0.0 : std::abs(s.focus - kFocusDefault) / 8.0;
        }
        if (picture.empty()) {
            return false;
        }
        try {
            cv::Mat base;
            cv::resize(picture, base, cv::Size(size.width, size.height), 0, 0,
                       picture.cols > size.width ? cv::INTER_AREA : cv::INTER_LINEAR);
            if (blur > 0.0) {
                cv::GaussianBlur(base, base, cv::Size(), blur);
            }
            if (gain != 1.0) {
                base.convertTo(base, CV_8UC3, gain);
            }
            std::vector<cv::Mat> variants;
            cv::RNG rng(static_cast<uint64>(renderedPicture * 7919 + renderedControls));
            for (int i = 0; i < 3; ++i) {
                cv::Mat noise(base.size(), CV_8UC3);
                rng.fill(noise, cv::RNG::UNIFORM, 0, 5);
                cv::Mat frame;
                cv::add(base, noise, frame);
                cv::subtract(frame, cv::Scalar::all(2), frame);
                variants.push_back(frame);
            }
            frames = std::move(variants);
        } catch (const cv::Exception&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void Push() {
        if (frames.empty()) {
            return;
        }
        auto* keep = new cv::Mat(frames[next++ % frames.size()]);
        const gsize bytes = keep->total() * keep->elemSize();
        GstBuffer* buffer =
            gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, keep->data, bytes, 0, bytes, keep,
                                        [](gpointer p) { delete static_cast<cv::Mat*>(p); });
        GST_BUFFER_DURATION(buffer) = GST_SECOND / kFps;
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer); // takes the buffer
    }

    void Loop() {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(1000000 / kFps);
        auto deadline = clock::now();
        for (;;) {
            {
                std::unique_lock<std::mutex> l(lock);
                if (cv.wait_until(l, deadline, [this] { return stop; })) {
                    return;
                }
            }
            deadline += period;
            const auto now = clock::now();
            if (deadline < now) {
                deadline = now + period; // fell behind: do not burst
            }
            bool unplugged = false;
            {
                VirtualState& s = State();
                std::lock_guard<std::mutex> l(s.lock);
                unplugged = !s.present || s.plugGeneration != plugGeneration;
            }
            if (unplugged) {
                GST_ELEMENT_ERROR(appsrc, RESOURCE, NOT_FOUND,
                                  ("The virtual camera was unplugged."), (nullptr));
                return;
            }
            RefreshSource();
            if (!Render()) {
                continue;
            }
            if (playing.load()) {
                Push();
            }
        }
    }
};

CVirtualFeed::CVirtualFeed(GstElement* appsrc, FrameSize size) : impl_(std::make_unique<Impl>()) {
    impl_->appsrc = GST_ELEMENT(gst_object_ref(appsrc));
    impl_->size = size;
    VirtualState& s = State();
    std::lock_guard<std::mutex> l(s.lock);
    impl_->plugGeneration = s.plugGeneration;
}

CVirtualFeed::~CVirtualFeed() {
    Stop();
    gst_object_unref(impl_->appsrc);
}

bool CVirtualFeed::Start() {
    if (impl_->thread.joinable()) {
        return false;
    }
    if (!impl_->Render()) {
        return false;
    }
    impl_->stop = false;
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] { impl->Loop(); });
    return true;
}

void CVirtualFeed::Stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> l(impl_->lock);
        impl_->stop = true;
    }
    impl_->cv.notify_all();
    impl_->thread.join();
}

void CVirtualFeed::SetPlaying(bool playing) {
    impl_->playing.store(playing);
}

} // namespace detail

} // namespace tsl
