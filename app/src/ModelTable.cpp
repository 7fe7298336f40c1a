/*
 * Maps a document camera's vendor and product ids to a default capture size, dpi and sensor class,
 * and uses that table to fill settings whose sizes are still unchosen. ApplyModelTable calls
 * LookupCameraModel for the document camera, while the portrait size gets a fixed 640 x 480
 * default without the table.
 */
#include "ModelTable.h"

namespace tsl {

bool LookupCameraModel(const std::string& vendor, const std::string& product, ModelDefaults& out) {
    struct Row {
        const char* vendor;
        const char* product;
        ModelDefaults defaults;
    };
    static const Row rows[] = {
        {"3C4D", "1A2B", {2592, 1944, 215, 500}},  {"3C4D", "A1F4", {2592, 1944, 215, 500}},
        {"3C4D", "2B1A", {2592, 1944, 215, 500}},  {"3C4D", "1B2C", {2592, 1944, 215, 500}},
        {"3C4D", "A3E8", {3742, 2806, 310, 1000}}, {"1772", "1012", {3840, 2748, 310, 1000}},
        {"3C4D", "A320", {3264, 2448, 270, 800}},
    };
    for (const Row& r : rows) {
        if (vendor == r.vendor && product == r.product) {
            out = r.defaults;
            return true;
        }
    }
    // With no match, out is reset to the struct's defaults, so a caller that ignores the result
    // reads zero sizes and sensor class 500.
    out = ModelDefaults{};
    return false;
}

bool ApplyModelTable(CSystemParams& s) {
    bool set = false;
    // A negative width or height counts as unchosen; an unknown model leaves the sizes and dpi as
    // they were and the result false.
    if (s.docWidth < 0 || s.docHeight < 0) {
        ModelDefaults m;
        if (LookupCameraModel(s.profile.docVendorId, s.profile.docProductId, m)) {
            s.docWidth = m.width;
            s.docHeight = m.height;
            s.xDpi = s.yDpi = m.dpi;
            set = true;
        }
    }
    if (s.portraitWidth < 0 || s.portraitHeight < 0) {
        s.portraitWidth = 640;
        s.portraitHeight = 480;
    }
    return set;
}

bool IsCompactModel(const std::string& vendor, const std::string& product) {
    return vendor == "1772" && product == "1012";
}

} // namespace tsl
