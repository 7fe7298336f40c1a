// The V4L2 back-end: capture devices found by GStreamer's device monitor, streamed by v4l2src,
// with controls through the node's ioctls and the still button from the USB device's input
// node.

#include "CameraInternal.h"
#include "CaptureBackend.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tsl::detail {

namespace fs = std::filesystem;

namespace {

// Reads only the first line of the file, which is where a sysfs attribute keeps its single value,
// and trims trailing whitespace such as the newline. A missing or unreadable file gives an empty
// string.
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
    // Walks back over the trailing digits. For "/dev/video12", i stops before the "1" and atoi
    // gives 12. A node that does not end in a digit leaves i at size(), gets INT_MAX and sorts
    // last.
    size_t i = node.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(node[i - 1]))) {
        --i;
    }
    if (i == node.size()) {
        return INT_MAX;
    }
    return std::atoi(node.c_str() + i);
}

// Gives the highest frame rate a caps "framerate" value allows, in frames per second. A fraction
// such as 30/1 gives 30.0, a list gives its largest entry and a range gives its upper bound. A
// zero denominator, a null value or any other type gives 0.0.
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
    // For a list, only the first entry is read, and only if it is an int. Any other shape returns
    // false and leaves out unchanged.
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

// Each caps structure becomes at most one StreamCaps. MJPEG, YUY2 and BGR are told apart, other
// raw formats become Other, and any other media type is skipped. Null caps give an empty vector,
// and the result can be shorter than the caps.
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
        // Both dimensions must parse and be positive, otherwise the structure is dropped rather
        // than kept with a zero size.
        if (!StructureInt(s, "width", c.size.width) || !StructureInt(s, "height", c.size.height) ||
            c.size.width <= 0 || c.size.height <= 0) {
            continue;
        }
        // maxFps stays 0.0 when the structure has no usable framerate.
        c.maxFps = MaxFraction(gst_structure_get_value(s, "framerate"));
        out.push_back(c);
    }
    return out;
}

// Resolves /sys/class/video4linux/<name>/device to its real path, then climbs through parent
// directories until one holds both idVendor and idProduct, which marks the USB device. When such a
// directory is found, the outputs are written even if the ids turn out malformed. The function
// returns true only when both ids are four characters long.
bool UsbIdsForNode(const std::string& node, std::string& vendorId, std::string& productId,
                   std::string& usbSysfsPath) {
    const std::string base = fs::path(node).filename().string();
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path("/sys/class/video4linux") / base / "device", ec);
    if (ec) {
        return false;
    }
    // At most eight levels are climbed, and the climb stops at the filesystem root, so a device
    // with no USB ancestor ends with false.
    for (int depth = 0; depth < 8 && !dir.empty() && dir != dir.root_path(); ++depth) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            vendorId = LowerAscii(ReadFirstLine(dir / "idVendor"));
            productId = LowerAscii(ReadFirstLine(dir / "idProduct"));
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
    // These strings belong to props, so the path is copied into info.node before props is freed.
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
    // A USB camera gets a path carrying its ids, such as "usb#vid_1234&pid_abcd#/dev/video0".
    // Otherwise the ids are cleared, because UsbIdsForNode may already have written malformed
    // ones.
    if (UsbIdsForNode(info.node, info.vendorId, info.productId, info.usbSysfsPath)) {
        info.devicePath = "usb#vid_" + info.vendorId + "&pid_" + info.productId + "#" + info.node;
    } else {
        info.vendorId.clear();
        info.productId.clear();
        info.devicePath = "v4l2#" + info.node;
    }
    // gst_device_get_caps can return null, and ParseCaps accepts null. Only a real reference is
    // released.
    GstCaps* caps = gst_device_get_caps(device);
    info.caps = ParseCaps(caps);
    if (caps) {
        gst_caps_unref(caps);
    }
    return true;
}

// Asks GStreamer's device monitor for video sources and keeps the V4L2 ones. The result is empty
// when GStreamer cannot be set up.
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
    // The returned list and each device in it belong to the caller, so both are released, and then
    // the monitor is released.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    // Sorting by node number puts /dev/video2 before /dev/video10. stable_sort keeps the monitor's
    // order among equal numbers, such as several nodes without a number.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return NodeNumber(a.node) < NodeNumber(b.node);
    });
    return out;
}

namespace {

// A capture source for one V4L2 node. v4l2src does the streaming, and every control call reopens
// the node through the V4l2Control functions.
class CV4l2Source final : public ICaptureSource {
public:
    explicit CV4l2Source(CameraDeviceInfo device) : device_(std::move(device)) {}

    const CameraDeviceInfo& Device() const override { return device_; }

    // The caps argument is not used. The element is named "source", and the bin owns it once it is
    // added. Null is returned when no v4l2src element can be made.
    GstElement* AddToPipeline(GstBin* pipeline, const GstCaps*) override {
        GstElement* source = gst_element_factory_make("v4l2src", "source");
        if (!source) {
            return nullptr;
        }
        g_object_set(source, "device", device_.node.c_str(), nullptr);
        gst_bin_add(pipeline, source);
        return source;
    }
    // Start, SetStreaming and Stop do nothing, because v4l2src follows the pipeline's own state
    // changes.
    bool Start() override { return true; }
    void SetStreaming(bool) override {}
    void Stop() override {}

    int ControlRange(CameraProperty property, CameraControlRange& range) override {
        return V4l2ControlRange(device_.node, property, range);
    }
    int ControlGet(CameraProperty property, long& value, long& flags) override {
        return V4l2ControlGet(device_.node, property, value, flags);
    }
    int ControlSet(CameraProperty property, long value, long flags) override {
        return V4l2ControlSet(device_.node, property, value, flags);
    }
    std::vector<V4l2ControlInfo> ListControls() override { return V4l2ListControls(device_.node); }
    int SetControl(uint32_t id, int64_t value) override {
        return V4l2SetControl(device_.node, id, value);
    }

    // The button is looked up from usbSysfsPath, which enumeration fills only when a USB ancestor
    // directory was found.
    bool ListenStillButton(std::function<void()> pressed) override {
        return button_.Open(device_.usbSysfsPath, std::move(pressed));
    }
    void StopStillButton() override { button_.Close(); }

private:
    CameraDeviceInfo device_;
    CStillButton button_;
};

class CV4l2Backend final : public ICaptureBackend {
public:
    std::vector<CameraDeviceInfo> EnumerateDevices() override { return EnumerateV4l2Devices(); }
    // Every non-virtual device is claimed here, but Open still refuses one without a node.
    bool Handles(const CameraDeviceInfo& device) const override { return !device.isVirtual; }
    std::unique_ptr<ICaptureSource> Open(const CameraDeviceInfo& device) override {
        if (device.isVirtual || device.node.empty()) {
            return nullptr;
        }
        return std::make_unique<CV4l2Source>(device);
    }
};

} // namespace

// One instance for the process, built on first use.
ICaptureBackend& V4l2Backend() {
    static CV4l2Backend backend;
    return backend;
}

} // namespace tsl::detail
