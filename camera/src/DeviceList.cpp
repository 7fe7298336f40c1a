/*
 * Lists camera devices across the capture back-ends and matches them against vendor and product
 * ids found in their paths. It also reads a settings file's Device section to plug or unplug
 * virtual cameras and to fill in document and portrait camera ids. EnsureGstreamer initialises
 * GStreamer once per process. CDeviceMonitor's thread pops device added and removed messages from
 * a GStreamer device monitor's bus. Virtual camera events are posted to that same bus, so both
 * kinds of callback run on that thread. Address-sanitizer builds mark GLib's first quark array as
 * not leaked at static initialisation.
 */
#include "camera/DeviceList.h"

#include "CameraInternal.h"
#include "CaptureBackend.h"
#include "VirtualDevice.h"
#include "camera/VirtualCamera.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#include <sanitizer/lsan_interface.h>

#include <cstring>

// The sanitizer allocator's own queries (GCC ships no header for them).
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

// GLib keeps its quarks in one array; when the array grows (GStreamer makes thousands of
// quarks), the old one is left behind on purpose, because readers may still hold it. The first
// array, taken while GLib loads, is then reported as a leak at exit, with a stack that ends in
// GLib. It is found here, before anything makes it grow, as the pointer in GLib's data that leads
// to a heap block holding our own probe quark, and marked as not leaked.
int IgnoreGlibQuarkArray(dl_phdr_info* info, size_t, void* data) {
    // Only GLib's own object is searched. Returning 0 skips any other object and lets the
    // iteration go on.
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libglib-2.0.so")) {
        return 0;
    }
    const auto* probe = static_cast<const std::pair<GQuark, const char*>*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        // Only writable loaded segments can hold the pointer to the array; they are read one
        // pointer-sized word at a time.
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) {
            continue;
        }
        auto* at = reinterpret_cast<const void* const*>(info->dlpi_addr + ph.p_vaddr);
        for (size_t k = 0; k < ph.p_memsz / sizeof(void*); ++k) {
            const void* block = at[k];
            // A word is a candidate only if it points at a block the sanitizer allocator owns and
            // that block can hold an entry at the probe's index. On a 64-bit build, quark 5000
            // needs at least 40008 bytes.
            if (!block || !__sanitizer_get_ownership(block) ||
                __sanitizer_get_allocated_size(block) < (probe->first + 1) * sizeof(char*)) {
                continue;
            }
            // The entry at the probe quark's index must equal the pointer g_quark_to_string
            // returned for it.
            if (static_cast<const char* const*>(block)[probe->first] == probe->second) {
                __lsan_ignore_object(block);
                return 1;
            }
        }
    }
    // Returning 1 ends the iteration once GLib has been searched, whether or not the array was
    // found.
    return 1;
}

// Runs during static initialisation, so the probe quark is made and the search done as soon as
// this object is loaded.
[[maybe_unused]] const bool kQuarkArrayIgnored = [] {
    const char* name = "tsl-quark-probe";
    const GQuark quark = g_quark_from_static_string(name);
    std::pair<GQuark, const char*> probe(quark, g_quark_to_string(quark));
    dl_iterate_phdr(IgnoreGlibQuarkArray, &probe);
    return true;
}();

} // namespace
#endif

namespace tsl {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative
        // values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

// Sizes offered as YUY2 or BGR come first, then sizes offered only as MJPEG, each size once and in
// caps order. Example: MJPEG 1920x1080, YUY2 640x480, MJPEG 640x480 gives 640x480 then 1920x1080.
std::vector<FrameSize> CameraDeviceInfo::ResolutionList() const {
    std::vector<FrameSize> list;
    auto has = [&](const FrameSize& size) {
        return std::find(list.begin(), list.end(), size) != list.end();
    };
    for (const StreamCaps& c : caps) {
        if ((c.format == StreamFormat::Yuy2 || c.format == StreamFormat::Bgr) && !has(c.size)) {
            list.push_back(c.size);
        }
    }
    for (const StreamCaps& c : caps) {
        if (c.format == StreamFormat::Mjpeg && !has(c.size)) {
            list.push_back(c.size);
        }
    }
    return list;
}

namespace detail {

bool EnsureGstreamer() {
    static std::once_flag once;
    static bool ok = false;
    // A failed initialisation is remembered and never retried, and its error is freed unread.
    std::call_once(once, [] {
        GError* error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error);
        if (error) {
            g_error_free(error);
        }
    });
    return ok;
}

std::vector<ICaptureBackend*> CaptureBackends() {
    // This order decides which back-end claims a device in BackendFor and the order of
    // EnumerateDevices.
    return {&V4l2Backend(), &VirtualBackend()};
}

ICaptureBackend& BackendFor(const CameraDeviceInfo& device) {
    for (ICaptureBackend* backend : CaptureBackends()) {
        if (backend->Handles(device)) {
            return *backend;
        }
    }
    // A device that no back-end claims falls back to V4L2.
    return V4l2Backend();
}

} // namespace detail

std::vector<CameraDeviceInfo> EnumerateDevices() {
    std::vector<CameraDeviceInfo> out;
    for (detail::ICaptureBackend* backend : detail::CaptureBackends()) {
        // Devices come from each back-end in turn; FindDevice's index counts in this order.
        for (CameraDeviceInfo& device : backend->EnumerateDevices()) {
            out.push_back(std::move(device));
        }
    }
    return out;
}

bool DevicePathMatches(const std::string& devicePath, const std::string& vendorId,
                       const std::string& productId) {
    // Only the first 255 characters are searched, ignoring case. Each id is the four characters
    // after the first vid or pid plus one separator: a path containing vid_1a2b&pid_3c4d yields
    // 1a2b and 3c4d.
    const std::string path = Lower(devicePath.substr(0, 255));
    const size_t vid = path.find("vid");
    const size_t pid = path.find("pid");
    if (vid == std::string::npos || pid == std::string::npos) {
        return false;
    }
    // A marker too close to the end yields an empty or shorter id.
    const std::string v = vid + 4 <= path.size() ? path.substr(vid + 4, 4) : std::string();
    const std::string p = pid + 4 <= path.size() ? path.substr(pid + 4, 4) : std::string();
    return v == Lower(vendorId) && p == Lower(productId);
}

int CountDevices(const std::string& vendorId, const std::string& productId) {
    if (vendorId.empty() || productId.empty()) {
        // -1 tells missing ids apart from zero matching devices.
        return -1;
    }
    int count = 0;
    for (const CameraDeviceInfo& d : EnumerateDevices()) {
        if (DevicePathMatches(d.devicePath, vendorId, productId)) {
            ++count;
        }
    }
    return count;
}

bool FindDevice(const std::string& vendorId, const std::string& productId, int index,
                CameraDeviceInfo& device) {
    // index counts matching devices from zero; the chosen entry is moved out of the temporary
    // list.
    if (vendorId.empty() || productId.empty() || index < 0) {
        return false;
    }
    int seen = 0;
    for (CameraDeviceInfo& d : EnumerateDevices()) {
        if (DevicePathMatches(d.devicePath, vendorId, productId)) {
            if (seen == index) {
                device = std::move(d);
                return true;
            }
            ++seen;
        }
    }
    return false;
}

bool LoadDeviceConfig(const std::string& iniPath, DeviceConfig& config) {
    // config is reset first, so on failure the caller still holds defaults.
    config = DeviceConfig();
    CIniFile ini;
    if (iniPath.empty() || ini.Load(iniPath) != CIniFile::LoadStatus::Ok) {
        return false;
    }
    // A missing or empty key in the Device section leaves the default in place.
    auto get = [&](const char* key, std::string& out) {
        if (auto v = ini.Get("Device", key); v && !v->empty()) {
            out = *v;
        }
    };
    get("DocVendorId", config.profile.docVendorId);
    get("DocProductId", config.profile.docProductId);
    get("PortraitVendorId", config.profile.portraitVendorId);
    get("PortraitProductId", config.profile.portraitProductId);
    get("VirtualSource", config.virtualSource);
    get("VirtualVendorId", config.virtualVendorId);
    get("VirtualProductId", config.virtualProductId);
    get("VirtualPortraitSource", config.virtualPortraitSource);
    get("VirtualPortraitVendorId", config.virtualPortraitVendorId);
    get("VirtualPortraitProductId", config.virtualPortraitProductId);
    return true;
}

namespace {

bool SameIds(const VirtualCameraConfig& a, const VirtualCameraConfig& b) {
    // Ignores case, so 1A2B and 1a2b count as the same id.
    return Lower(a.vendorId) == Lower(b.vendorId) && Lower(a.productId) == Lower(b.productId);
}

// The virtual cameras `config` asks for (relative sources taken in `baseFolder`), and why one
// of them cannot be had ("" when both can).
std::vector<VirtualCameraConfig> WantedVirtualCameras(const DeviceConfig& config,
                                                      const std::string& baseFolder,
                                                      std::string& problem) {
    auto make = [&](const std::string& source, const std::string& vid, const std::string& pid,
                    const char* name) {
        VirtualCameraConfig v;
        v.source = source;
        // A relative source is joined to baseFolder and normalised, so videos/doc.mp4 with base
        // /data becomes /data/videos/doc.mp4. An absolute source, or an empty base, is left as
        // written.
        if (!v.source.empty() && !baseFolder.empty() && fs::path(v.source).is_relative()) {
            v.source = (fs::path(baseFolder) / v.source).lexically_normal().string();
        }
        v.vendorId = vid;
        v.productId = pid;
        v.name = name;
        return v;
    };
    std::vector<VirtualCameraConfig> wanted;
    // The document camera, when configured, comes first; at most two cameras are returned.
    if (!config.virtualSource.empty()) {
        wanted.push_back(make(config.virtualSource, config.virtualVendorId, config.virtualProductId,
                              "Virtual Document Camera"));
    }
    if (!config.virtualPortraitSource.empty()) {
        VirtualCameraConfig portrait =
            make(config.virtualPortraitSource, config.virtualPortraitVendorId,
                 config.virtualPortraitProductId, "Virtual Portrait Camera");
        if (!wanted.empty() && SameIds(wanted.front(), portrait)) {
            // Two cameras cannot share one entry: the document camera keeps it.
            problem = "the virtual portrait camera needs ids other than the virtual document "
                      "camera's (" +
                      portrait.vendorId + ":" + portrait.productId + ")";
        } else {
            wanted.push_back(portrait);
        }
    }
    return wanted;
}

} // namespace

void ApplyDeviceConfig(const DeviceConfig& config, const std::string& baseFolder) {
    std::string problem;
    const std::vector<VirtualCameraConfig> wanted =
        WantedVirtualCameras(config, baseFolder, problem);
    // Cameras the configuration no longer names are unplugged; the others stay as they are
    // unless their source changed or they are absent.
    for (CVirtualCamera& camera : VirtualCameras()) {
        // A camera is kept when any wanted entry has its ids, comparing the configured ids lowered
        // against the camera's own.
        if (std::none_of(wanted.begin(), wanted.end(), [&](const VirtualCameraConfig& v) {
                return Lower(v.vendorId) == camera.VendorId() &&
                       Lower(v.productId) == camera.ProductId();
            })) {
            camera.Unplug();
        }
    }
    for (const VirtualCameraConfig& v : wanted) {
        const CVirtualCamera camera = FindVirtualCamera(v.vendorId, v.productId);
        const VirtualCameraConfig current = camera.Config();
        // Replugs only when the camera is absent or its source or name differs; a camera that
        // already matches is left untouched.
        if (camera.Present() && current.source == v.source && current.name == v.name) {
            continue;
        }
        PlugVirtualCamera(v);
    }
}

bool ConfigureDevices(const std::string& iniPath, CameraProfile& profile, std::string& problem) {
    DeviceConfig config;
    // Without a settings path, defaults apply: no virtual cameras, and the profile is taken from
    // attached devices.
    if (!iniPath.empty() && !LoadDeviceConfig(iniPath, config)) {
        problem = "cannot read settings file " + iniPath;
        return false;
    }
    std::error_code ec;
    // On error, absolute returns an empty path, so the base folder is empty too.
    const std::string baseFolder =
        iniPath.empty() ? std::string() : fs::absolute(iniPath, ec).parent_path().string();
    ApplyDeviceConfig(config, baseFolder);
    std::string conflict;
    // Computed again to get the conflict message and to check that each wanted camera is now
    // present. A camera that failed to plug is reported before an id conflict.
    for (const VirtualCameraConfig& v : WantedVirtualCameras(config, baseFolder, conflict)) {
        const CVirtualCamera camera = FindVirtualCamera(v.vendorId, v.productId);
        if (!camera.Present()) {
            problem = camera.Problem();
            return false;
        }
    }
    if (!conflict.empty()) {
        problem = conflict;
        return false;
    }
    profile = ResolveCameraProfile(config.profile);
    return true;
}

CameraProfile ResolveCameraProfile(const CameraProfile& configured) {
    // Configured ids win. Only a role missing its vendor or product id is filled from attached
    // devices that report both.
    CameraProfile profile = configured;
    const bool docSet = !profile.docVendorId.empty() && !profile.docProductId.empty();
    const bool portraitSet =
        !profile.portraitVendorId.empty() && !profile.portraitProductId.empty();
    if (docSet && portraitSet) {
        return profile;
    }
    const std::vector<CameraDeviceInfo> devices = EnumerateDevices();
    std::vector<const CameraDeviceInfo*> usable;
    for (const CameraDeviceInfo& d : devices) {
        if (!d.vendorId.empty() && !d.productId.empty()) {
            usable.push_back(&d);
        }
    }
    // usable.size() marks that no document camera is in the list.
    size_t docPosition = usable.size();
    if (!docSet) {
        if (!usable.empty()) {
            profile.docVendorId = usable[0]->vendorId;
            profile.docProductId = usable[0]->productId;
            docPosition = 0;
        }
    } else {
        // A configured document camera is found by the ids in its device path, not by its reported
        // ids.
        for (size_t i = 0; i < usable.size(); ++i) {
            if (DevicePathMatches(usable[i]->devicePath, profile.docVendorId,
                                  profile.docProductId)) {
                docPosition = i;
                break;
            }
        }
    }
    if (!portraitSet) {
        profile.portraitVendorId.clear();
        profile.portraitProductId.clear();
        for (size_t i = 0; i < usable.size(); ++i) {
            // Picks the first usable device that is not the document camera. If the document
            // camera was configured but not found (docPosition equals the size), index 0 is
            // skipped too: with three usable devices, index 1 is picked. Without a candidate, the
            // portrait ids stay empty.
            if (i != docPosition && (docPosition < usable.size() || i > 0)) {
                profile.portraitVendorId = usable[i]->vendorId;
                profile.portraitProductId = usable[i]->productId;
                break;
            }
        }
    }
    return profile;
}

// --- hot-plug monitor ------------------------------------------------------------------------

struct CDeviceMonitor::Impl {
    GstDeviceMonitor* monitor = nullptr;
    bool monitorStarted = false;
    GstBus* bus = nullptr;
    std::thread thread;
    // Handle from AddVirtualListener, or -1 while none is registered.
    int virtualListener = -1;
    DeviceCallback added;
    DeviceCallback removed;

    void Loop() {
        for (;;) {
            // Blocks without a timeout, so the loop ends only on the quit message that Stop posts.
            GstMessage* msg = gst_bus_timed_pop(bus, GST_CLOCK_TIME_NONE);
            if (!msg) {
                continue;
            }
            const GstMessageType type = GST_MESSAGE_TYPE(msg);
            if (type == GST_MESSAGE_APPLICATION) {
                const GstStructure* s = gst_message_get_structure(msg);
                const std::string name = s ? gst_structure_get_name(s) : "";
                if (name == "tsl-monitor-quit") {
                    gst_message_unref(msg);
                    return;
                }
                // Virtual events carry their fields as strings in the structure; a missing field
                // leaves it empty.
                if (name == "tsl-virtual-device") {
                    CameraDeviceInfo info;
                    gboolean plugged = FALSE;
                    gst_structure_get_boolean(s, "plugged", &plugged);
                    info.isVirtual = true;
                    if (const char* v = gst_structure_get_string(s, "name")) {
                        info.name = v;
                    }
                    if (const char* v = gst_structure_get_string(s, "path")) {
                        info.devicePath = v;
                    }
                    if (const char* v = gst_structure_get_string(s, "vid")) {
                        info.vendorId = v;
                    }
                    if (const char* v = gst_structure_get_string(s, "pid")) {
                        info.productId = v;
                    }
                    const DeviceCallback& cb = plugged ? added : removed;
                    if (cb) {
                        cb(info);
                    }
                }
            } else if (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED) {
                GstDevice* device = nullptr;
                if (type == GST_MESSAGE_DEVICE_ADDED) {
                    gst_message_parse_device_added(msg, &device);
                } else {
                    gst_message_parse_device_removed(msg, &device);
                }
                CameraDeviceInfo info;
                // Devices that DescribeGstDevice cannot describe are ignored.
                if (device && detail::DescribeGstDevice(device, info)) {
                    const DeviceCallback& cb = type == GST_MESSAGE_DEVICE_ADDED ? added : removed;
                    if (cb) {
                        cb(info);
                    }
                }
                // The parsed device is a reference of its own and is released here.
                if (device) {
                    gst_object_unref(device);
                }
            }
            gst_message_unref(msg);
        }
    }
};

CDeviceMonitor::CDeviceMonitor() : impl_(std::make_unique<Impl>()) {}

CDeviceMonitor::~CDeviceMonitor() {
    Stop();
}

bool CDeviceMonitor::Start(DeviceCallback added, DeviceCallback removed) {
    // Refused while already running or when GStreamer cannot start. The thread and listener run
    // even if the monitor fails to start, so virtual events still arrive; the result is then
    // false, and Stop is still needed.
    if (impl_->thread.joinable() || !detail::EnsureGstreamer()) {
        return false;
    }
    impl_->added = std::move(added);
    impl_->removed = std::move(removed);
    impl_->monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(impl_->monitor, "Video/Source", nullptr);
    impl_->bus = gst_device_monitor_get_bus(impl_->monitor);
    impl_->monitorStarted = gst_device_monitor_start(impl_->monitor);
    GstBus* bus = impl_->bus;
    // The listener posts onto the monitor's bus, so its callbacks run on the loop thread rather
    // than on the thread that plugged the camera. It captures only the bus pointer, which stays
    // valid until Stop.
    impl_->virtualListener =
        detail::AddVirtualListener([bus](bool plugged, const CameraDeviceInfo& info) {
            GstStructure* s = gst_structure_new(
                "tsl-virtual-device", "plugged", G_TYPE_BOOLEAN, plugged ? TRUE : FALSE, "name",
                G_TYPE_STRING, info.name.c_str(), "path", G_TYPE_STRING, info.devicePath.c_str(),
                "vid", G_TYPE_STRING, info.vendorId.c_str(), "pid", G_TYPE_STRING,
                info.productId.c_str(), nullptr);
            gst_bus_post(bus, gst_message_new_application(nullptr, s));
        });
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] { impl->Loop(); });
    return impl_->monitorStarted;
}

void CDeviceMonitor::Stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    // The listener is removed before the bus is released, so nothing can post to a freed bus.
    // Unflushing lets the quit message in.
    detail::RemoveVirtualListener(impl_->virtualListener);
    impl_->virtualListener = -1;
    gst_bus_set_flushing(impl_->bus, FALSE);
    gst_bus_post(impl_->bus,
                 gst_message_new_application(nullptr, gst_structure_new_empty("tsl-monitor-quit")));
    impl_->thread.join();
    // The monitor is stopped only if it had started.
    if (impl_->monitorStarted) {
        gst_device_monitor_stop(impl_->monitor);
    }
    gst_object_unref(impl_->bus);
    gst_object_unref(impl_->monitor);
    impl_->bus = nullptr;
    impl_->monitor = nullptr;
    impl_->monitorStarted = false;
}

} // namespace tsl
