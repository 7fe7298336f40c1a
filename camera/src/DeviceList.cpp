#include "camera/DeviceList.h"

#include "CameraInternal.h"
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

namespace tsl {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string ReadFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

// Number at the end of "/dev/videoN" (for a stable order), INT_MAX when none.
int NodeNumber(const std::string& node) {
    size_t i = node.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(node[i - 1]))) {
        --i;
    }
    if (i == node.size()) {
        return INT_MAX;
    }
    return std::atoi(node.c_str() + i);
}

double MaxFraction(const GValue* value) {
    if (!value) {
        return 0.0;
    }
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        const int d = gst_value_get_fraction_denominator(value);
        return d ? static_cast<double>(gst_value_get_fraction_numerator(value)) / d : 0.0;
    }
    if (GST_VALUE_HOLDS_LIST(value)) {
        double best = 0.0;
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            best = std::max(best, MaxFraction(gst_value_list_get_value(value, i)));
        }
        return best;
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        return MaxFraction(gst_value_get_fraction_range_max(value));
    }
    return 0.0;
}

// Fixed sizes of one structure: a plain int, or the maximum of a range or list.
bool StructureInt(const GstStructure* s, const char* field, int& out) {
    const GValue* v = gst_structure_get_value(s, field);
    if (!v) {
        return false;
    }
    if (G_VALUE_HOLDS_INT(v)) {
        out = g_value_get_int(v);
        return true;
    }
    if (GST_VALUE_HOLDS_INT_RANGE(v)) {
        out = gst_value_get_int_range_max(v);
        return true;
    }
    if (GST_VALUE_HOLDS_LIST(v) && gst_value_list_get_size(v) > 0) {
        const GValue* first = gst_value_list_get_value(v, 0);
        if (G_VALUE_HOLDS_INT(first)) {
            out = g_value_get_int(first);
            return true;
        }
    }
    return false;
}

} // namespace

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
    std::call_once(once, [] {
        GError* error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error);
        if (error) {
            g_error_free(error);
        }
    });
    return ok;
}

std::vector<StreamCaps> ParseCaps(const GstCaps* caps) {
    std::vector<StreamCaps> out;
    if (!caps) {
        return out;
    }
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        StreamCaps c;
        const std::string name = gst_structure_get_name(s);
        if (name == "image/jpeg") {
            c.format = StreamFormat::Mjpeg;
        } else if (name == "video/x-raw") {
            const char* format = gst_structure_get_string(s, "format");
            if (format && std::string(format) == "YUY2") {
                c.format = StreamFormat::Yuy2;
            } else if (format && std::string(format) == "BGR") {
                c.format = StreamFormat::Bgr;
            } else {
                c.format = StreamFormat::Other;
            }
        } else {
            continue;
        }
        if (!StructureInt(s, "width", c.size.width) || !StructureInt(s, "height", c.size.height) ||
            c.size.width <= 0 || c.size.height <= 0) {
            continue;
        }
        c.maxFps = MaxFraction(gst_structure_get_value(s, "framerate"));
        out.push_back(c);
    }
    return out;
}

bool UsbIdsForNode(const std::string& node, std::string& vendorId, std::string& productId,
                   std::string& usbSysfsPath) {
    const std::string base = fs::path(node).filename().string();
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path("/sys/class/video4linux") / base / "device", ec);
    if (ec) {
        return false;
    }
    for (int depth = 0; depth < 8 && !dir.empty() && dir != dir.root_path(); ++depth) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            vendorId = Lower(ReadFirstLine(dir / "idVendor"));
            productId = Lower(ReadFirstLine(dir / "idProduct"));
            usbSysfsPath = dir.string();
            return vendorId.size() == 4 && productId.size() == 4;
        }
        dir = dir.parent_path();
    }
    return false;
}

bool DescribeGstDevice(GstDevice* device, CameraDeviceInfo& info) {
    if (!device) {
        return false;
    }
    GstStructure* props = gst_device_get_properties(device);
    if (!props) {
        return false;
    }
    const char* api = gst_structure_get_string(props, "device.api");
    const char* path = gst_structure_get_string(props, "device.path");
    const bool v4l2 = api && std::string(api) == "v4l2" && path;
    if (v4l2) {
        info.node = path;
    }
    gst_structure_free(props);
    if (!v4l2) {
        return false;
    }
    gchar* name = gst_device_get_display_name(device);
    info.name = name ? name : "";
    g_free(name);
    info.isVirtual = false;
    if (UsbIdsForNode(info.node, info.vendorId, info.productId, info.usbSysfsPath)) {
        info.devicePath = "usb#vid_" + info.vendorId + "&pid_" + info.productId + "#" + info.node;
    } else {
        info.vendorId.clear();
        info.productId.clear();
        info.devicePath = "v4l2#" + info.node;
    }
    GstCaps* caps = gst_device_get_caps(device);
    info.caps = ParseCaps(caps);
    if (caps) {
        gst_caps_unref(caps);
    }
    return true;
}

std::vector<CameraDeviceInfo> EnumerateV4l2Devices() {
    std::vector<CameraDeviceInfo> out;
    if (!EnsureGstreamer()) {
        return out;
    }
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l; l = l->next) {
        CameraDeviceInfo info;
        if (DescribeGstDevice(GST_DEVICE(l->data), info)) {
            out.push_back(std::move(info));
        }
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return NodeNumber(a.node) < NodeNumber(b.node);
    });
    return out;
}

} // namespace detail

std::vector<CameraDeviceInfo> EnumerateDevices() {
    std::vector<CameraDeviceInfo> out = detail::EnumerateV4l2Devices();
    CameraDeviceInfo virtualDevice;
    if (detail::VirtualDeviceInfo(virtualDevice)) {
        out.push_back(std::move(virtualDevice));
    }
    return out;
}

bool DevicePathMatches(const std::string& devicePath, const std::string& vendorId,
                       const std::string& productId) {
    const std::string path = Lower(devicePath.substr(0, 255));
    const size_t vid = path.find("vid");
    const size_t pid = path.find("pid");
    if (vid == std::string::npos || pid == std::string::npos) {
        return false;
    }
    const std::string v = vid + 4 <= path.size() ? path.substr(vid + 4, 4) : std::string();
    const std::string p = pid + 4 <= path.size() ? path.substr(pid + 4, 4) : std::string();
    return v == Lower(vendorId) && p == Lower(productId);
}

int CountDevices(const std::string& vendorId, const std::string& productId) {
    if (vendorId.empty() || productId.empty()) {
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
    config = DeviceConfig();
    CIniFile ini;
    if (iniPath.empty() || ini.Load(iniPath) != CIniFile::LoadStatus::Ok) {
        return false;
    }
    auto get = [&](const char* key, std::string& out) {
        if (auto v = ini.Get("Device", key)) {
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
    if (config.virtualVendorId.empty()) {
        config.virtualVendorId = "0000";
    }
    if (config.virtualProductId.empty()) {
        config.virtualProductId = "0000";
    }
    return true;
}

void ApplyDeviceConfig(const DeviceConfig& config, const std::string& baseFolder) {
    VirtualCameraConfig v;
    v.source = config.virtualSource;
    if (!v.source.empty() && !baseFolder.empty() && fs::path(v.source).is_relative()) {
        v.source = (fs::path(baseFolder) / v.source).lexically_normal().string();
    }
    v.vendorId = config.virtualVendorId;
    v.productId = config.virtualProductId;
    const VirtualCameraConfig current = GetVirtualCamera();
    if (current.source == v.source && Lower(current.vendorId) == Lower(v.vendorId) &&
        Lower(current.productId) == Lower(v.productId) &&
        (VirtualCameraPresent() || v.source.empty())) {
        return;
    }
    SetVirtualCamera(v);
}

bool ConfigureDevices(const std::string& iniPath, CameraProfile& profile, std::string& problem) {
    DeviceConfig config;
    if (!iniPath.empty() && !LoadDeviceConfig(iniPath, config)) {
        problem = "cannot read settings file " + iniPath;
        return false;
    }
    std::error_code ec;
    ApplyDeviceConfig(config, iniPath.empty() ? std::string()
                                              : fs::absolute(iniPath, ec).parent_path().string());
    if (!config.virtualSource.empty() && !VirtualCameraPresent()) {
        problem = VirtualCameraProblem();
        return false;
    }
    profile = ResolveCameraProfile(config.profile);
    return true;
}

CameraProfile ResolveCameraProfile(const CameraProfile& configured) {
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
    size_t docPosition = usable.size();
    if (!docSet) {
        if (!usable.empty()) {
            profile.docVendorId = usable[0]->vendorId;
            profile.docProductId = usable[0]->productId;
            docPosition = 0;
        }
    } else {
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
    int virtualListener = -1;
    DeviceCallback added;
    DeviceCallback removed;

    void Loop() {
        for (;;) {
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
                if (device && detail::DescribeGstDevice(device, info)) {
                    const DeviceCallback& cb = type == GST_MESSAGE_DEVICE_ADDED ? added : removed;
                    if (cb) {
                        cb(info);
                    }
                }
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
    detail::RemoveVirtualListener(impl_->virtualListener);
    impl_->virtualListener = -1;
    gst_bus_set_flushing(impl_->bus, FALSE);
    gst_bus_post(impl_->bus,
                 gst_message_new_application(nullptr, gst_structure_new_empty("tsl-monitor-quit")));
    impl_->thread.join();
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
