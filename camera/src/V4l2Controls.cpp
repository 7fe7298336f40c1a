// Camera controls on a V4L2 node. Exposure is presented in powers of two of a second (the scale
// the settings store and the exposure slider use); focus in device units.

#include "CameraInternal.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tsl::detail {

namespace {

// Owns one descriptor on a V4L2 node for the span of a single control call, opened read-write,
// non-blocking and close-on-exec. An empty name or a failed open leaves Get() at -1, which every
// caller maps to kNoGraph. Copying is deleted so that the descriptor is closed exactly once.
class CNodeFd {
public:
    explicit CNodeFd(const std::string& node) {
        if (!node.empty()) {
            fd_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
    }
    ~CNodeFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    CNodeFd(const CNodeFd&) = delete;
    CNodeFd& operator=(const CNodeFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_ = -1;
};

// Repeats the ioctl while a signal interrupts it (EINTR). Any other failure returns -1 with errno
// left set.
int Xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// q is reset first so nothing from an earlier query remains in it. The result is true only when
// the control exists and is not disabled.
bool Query(int fd, uint32_t id, v4l2_queryctrl& q) {
    q = {};
    q.id = id;
    return Xioctl(fd, VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
}

bool GetCtrl(int fd, uint32_t id, long& value) {
    v4l2_control c{};
    c.id = id;
    if (Xioctl(fd, VIDIOC_G_CTRL, &c) != 0) {
        return false;
    }
    value = c.value;
    return true;
}

bool SetCtrl(int fd, uint32_t id, long value) {
    v4l2_control c{};
    c.id = id;
    // The value is narrowed to the 32-bit field of v4l2_control.
    c.value = static_cast<int32_t>(value);
    return Xioctl(fd, VIDIOC_S_CTRL, &c) == 0;
}

// Exposure time in 100 us units <-> powers of two of a second.
long UnitsToLog2(double units) {
    // Values below one unit are raised to 1 so that log2 stays finite. For example, 156 units is
    // 0.0156 s, log2 of that is about -6.001, and the result rounds to -6.
    return std::lround(std::log2(std::max(units, 1.0) * 1e-4));
}
long Log2ToUnits(long value) {
    // Does the reverse: ldexp(1e4, -6) is 10000/64 = 156.25, which rounds to 156 units.
    return std::lround(std::ldexp(1e4, static_cast<int>(value)));
}

// The value control of a property and whether it is the absolute exposure in 100 us units.
struct ValueControl {
    uint32_t id = 0;
    bool logScale = false;
    // The query result of the chosen control. Its minimum and maximum bound every later write.
    v4l2_queryctrl query{};
};

// For exposure, the absolute control, in 100 us units on a log2 scale, is preferred, and the plain
// exposure control in raw device units is the fallback. Focus uses only the absolute focus
// control. Any other property finds nothing.
bool FindValueControl(int fd, CameraProperty property, ValueControl& out) {
    if (property == CameraProperty::Exposure) {
        if (Query(fd, V4L2_CID_EXPOSURE_ABSOLUTE, out.query)) {
            out.id = V4L2_CID_EXPOSURE_ABSOLUTE;
            out.logScale = true;
            return true;
        }
        if (Query(fd, V4L2_CID_EXPOSURE, out.query)) {
            out.id = V4L2_CID_EXPOSURE;
            return true;
        }
        return false;
    }
    if (property == CameraProperty::Focus && Query(fd, V4L2_CID_FOCUS_ABSOLUTE, out.query)) {
        out.id = V4L2_CID_FOCUS_ABSOLUTE;
        return true;
    }
    return false;
}

// Every property other than exposure maps to the focus auto control. Callers reach this only after
// FindValueControl has succeeded, which limits the property to exposure or focus.
uint32_t AutoControl(CameraProperty property) {
    return property == CameraProperty::Exposure ? V4L2_CID_EXPOSURE_AUTO : V4L2_CID_FOCUS_AUTO;
}

} // namespace

// Manual mode is always reported. Auto mode is added only when the matching auto control can be
// queried.
int V4l2ControlRange(const std::string& node, CameraProperty property, CameraControlRange& range) {
    CNodeFd fd(node);
    if (fd.Get() < 0) {
        return camres::kNoGraph;
    }
    ValueControl vc;
    if (!FindValueControl(fd.Get(), property, vc)) {
        return camres::kNoControl;
    }
    if (vc.logScale) {
        // Whole powers of two inside the device's range.
        range.minimum =
            static_cast<long>(std::ceil(std::log2(std::max(vc.query.minimum, 1) * 1e-4) - 1e-9));
        // For example, a device range of 1..5000 units (0.1 ms to 0.5 s) gives ceil(-13.29) = -13
        // and floor(-1) = -1. The 1e-9 slack keeps an exact power of two from being pushed across
        // the boundary.
        range.maximum =
            static_cast<long>(std::floor(std::log2(std::max(vc.query.maximum, 1) * 1e-4) + 1e-9));
        // A narrow range with no whole power inside it, such as 6..7 units, gives a minimum of -10
        // and a maximum of -11. The maximum is then raised to meet the minimum.
        if (range.maximum < range.minimum) {
            range.maximum = range.minimum;
        }
        range.step = 1;
        range.defaultValue = UnitsToLog2(vc.query.default_value);
    } else {
        range.minimum = vc.query.minimum;
        range.maximum = vc.query.maximum;
        // A step of 0 from the driver is reported as 1.
        range.step = vc.query.step > 0 ? vc.query.step : 1;
        range.defaultValue = vc.query.default_value;
    }
    v4l2_queryctrl q;
    // q only receives the query result. What matters is whether the auto control exists.
    range.flags = kControlManual | (Query(fd.Get(), AutoControl(property), q) ? kControlAuto : 0);
    return camres::kOk;
}

// The value is converted to log2 seconds only for the absolute exposure control. If the auto
// control cannot be read, the mode is reported as manual.
int V4l2ControlGet(const std::string& node, CameraProperty property, long& value, long& flags) {
    CNodeFd fd(node);
    if (fd.Get() < 0) {
        return camres::kNoGraph;
    }
    ValueControl vc;
    if (!FindValueControl(fd.Get(), property, vc)) {
        return camres::kNoControl;
    }
    long raw = 0;
    if (!GetCtrl(fd.Get(), vc.id, raw)) {
        return camres::kControlFailed;
    }
    value = vc.logScale ? UnitsToLog2(static_cast<double>(raw)) : raw;
    flags = kControlManual;
    long mode = 0;
    if (GetCtrl(fd.Get(), AutoControl(property), mode)) {
        if (property == CameraProperty::Exposure) {
            // Only the full automatic mode and aperture priority count as automatic. Manual and
            // shutter priority report manual.
            flags = (mode == V4L2_EXPOSURE_AUTO || mode == V4L2_EXPOSURE_APERTURE_PRIORITY)
                        ? kControlAuto
                        : kControlManual;
        } else {
            // Focus auto is a boolean, so any nonzero value means automatic.
            flags = mode ? kControlAuto : kControlManual;
        }
    }
    return camres::kOk;
}

// When kControlAuto is set, only the mode changes and value is ignored. Otherwise manual mode is
// set first, then the value is converted, clamped and written.
int V4l2ControlSet(const std::string& node, CameraProperty property, long value, long flags) {
    CNodeFd fd(node);
    if (fd.Get() < 0) {
        return camres::kNoGraph;
    }
    ValueControl vc;
    if (!FindValueControl(fd.Get(), property, vc)) {
        return camres::kNoControl;
    }
    const uint32_t autoId = AutoControl(property);
    v4l2_queryctrl q;
    const bool hasAuto = Query(fd.Get(), autoId, q);
    if (flags & kControlAuto) {
        if (!hasAuto) {
            return camres::kNoControl;
        }
        if (property == CameraProperty::Exposure) {
            // UVC cameras offer aperture priority; others the full automatic mode.
            if (SetCtrl(fd.Get(), autoId, V4L2_EXPOSURE_APERTURE_PRIORITY) ||
                SetCtrl(fd.Get(), autoId, V4L2_EXPOSURE_AUTO)) {
                return camres::kOk;
            }
            return camres::kControlFailed;
        }
        // Focus auto is switched on by writing 1.
        return SetCtrl(fd.Get(), autoId, 1) ? camres::kOk : camres::kControlFailed;
    }
    // Manual mode first: the device ignores (or refuses) the value while automatic.
    if (hasAuto && !SetCtrl(fd.Get(), autoId,
                            property == CameraProperty::Exposure ? V4L2_EXPOSURE_MANUAL : 0)) {
        return camres::kControlFailed;
    }
    // A log2 value becomes 100 us units and is then clamped to the device range. For example, -20
    // gives 10000/2^20 ≈ 0.0095, which rounds to 0 units and is then raised to the device minimum.
    long raw = vc.logScale ? Log2ToUnits(value) : value;
    raw = std::clamp<long>(raw, vc.query.minimum, vc.query.maximum);
    return SetCtrl(fd.Get(), vc.id, raw) ? camres::kOk : camres::kControlFailed;
}

// Walks every control with V4L2_CTRL_FLAG_NEXT_CTRL and skips disabled controls and class
// headings. The guard caps the walk at 1024 queries, so a driver that never ends the list cannot
// keep the loop running.
std::vector<V4l2ControlInfo> V4l2ListControls(const std::string& node) {
    std::vector<V4l2ControlInfo> list;
    CNodeFd fd(node);
    if (fd.Get() < 0) {
        return list;
    }
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    for (int guard = 0; guard < 1024 && Xioctl(fd.Get(), VIDIOC_QUERYCTRL, &q) == 0; ++guard) {
        if (!(q.flags & V4L2_CTRL_FLAG_DISABLED) && q.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
            V4l2ControlInfo info;
            info.id = q.id;
            info.name = reinterpret_cast<const char*>(q.name);
            info.type = q.type;
            info.minimum = q.minimum;
            info.maximum = q.maximum;
            info.step = q.step;
            info.defaultValue = q.default_value;
            info.flags = q.flags;
            long value = 0;
            // Write-only controls are not read. A failed read leaves info.value at its default.
            if (!(q.flags & V4L2_CTRL_FLAG_WRITE_ONLY) && GetCtrl(fd.Get(), q.id, value)) {
                info.value = value;
            }
            if (q.type == V4L2_CTRL_TYPE_MENU || q.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
                // Menu entries are asked for index by index, and indexes the driver refuses are
                // skipped. At most 256 indexes are tried per control. Integer menus list the
                // number as text.
                for (int64_t i = q.minimum; i <= q.maximum && i - q.minimum < 256; ++i) {
                    v4l2_querymenu m{};
                    m.id = q.id;
                    m.index = static_cast<uint32_t>(i);
                    if (Xioctl(fd.Get(), VIDIOC_QUERYMENU, &m) == 0) {
                        info.menu.emplace_back(
                            i, q.type == V4L2_CTRL_TYPE_MENU
                                   ? std::string(reinterpret_cast<const char*>(m.name))
                                   : std::to_string(static_cast<long long>(m.value)));
                    }
                }
            }
            list.push_back(std::move(info));
        }
        // Setting the flag on the id just returned asks the driver for the control after it.
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return list;
}

// Writes a raw control by id after checking that it exists and is not disabled. No clamping to its
// range is done here.
int V4l2SetControl(const std::string& node, uint32_t id, int64_t value) {
    CNodeFd fd(node);
    if (fd.Get() < 0) {
        return camres::kNoGraph;
    }
    v4l2_queryctrl q;
    if (!Query(fd.Get(), id, q)) {
        return camres::kNoControl;
    }
    return SetCtrl(fd.Get(), id, static_cast<long>(value)) ? camres::kOk : camres::kControlFailed;
}

} // namespace tsl::detail
