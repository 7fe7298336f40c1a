#pragma once
// Known document camera models: default capture size, resolution and sensor class.

#include "settings/SystemParams.h"

#include <string>

namespace tsl {

struct ModelDefaults {
    int width = 0;
    int height = 0;
    int dpi = 0;
    int sensorClass = 500;
};

// The first matching row; false (sensor class 500) when no row matches. Ids compare exactly.
bool LookupCameraModel(const std::string& docVendorId, const std::string& docProductId,
                       ModelDefaults& out);

// Size and resolution while the size is still unchosen (negative), and the portrait default
// size 640 x 480. Returns whether the document size was set.
bool ApplyModelTable(CSystemParams& settings);

// The model whose window has no recording button and no exposure controls.
bool IsCompactModel(const std::string& docVendorId, const std::string& docProductId);

} // namespace tsl
