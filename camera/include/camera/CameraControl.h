#pragma once
// Camera control properties (exposure, focus) and the full V4L2 control list.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tsl {

// The property numbers of the camera-control primitive.
enum class CameraProperty : int {
    Exposure = 4, // in powers of two of a second (-13 ... -1 = 1/8192 s ... 1/2 s)
    Focus = 6,    // device units
};

// Mode flags of a control value.
inline constexpr long kControlAuto = 1;
inline constexpr long kControlManual = 2;

struct CameraControlRange {
    long minimum = 0;
    long maximum = 0;
    long step = 1;
    long defaultValue = 0;
    long flags = 0; // kControlAuto | kControlManual: the modes the device supports
};

// One V4L2 control for a camera-properties dialog.
struct V4l2ControlInfo {
    uint32_t id = 0;
    std::string name;
    int type = 0; // V4L2_CTRL_TYPE_*
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t defaultValue = 0;
    int64_t value = 0;
    uint32_t flags = 0;                                // V4L2_CTRL_FLAG_*
    std::vector<std::pair<int64_t, std::string>> menu; // menu items (value, name)
};

} // namespace tsl
