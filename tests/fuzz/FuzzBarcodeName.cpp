// libFuzzer target: barcode text on its way to a file name and into the barcode JSON file.

#include "barcode/Barcode.h"
#include "settings/Naming.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (tsl::IsUsableAsFileName(text)) {
        // A usable name stays a plain name inside the output folder.
        if (!tsl::IsSafeFileName(text) || text[0] == '.' || text.find('/') != std::string::npos) {
            __builtin_trap();
        }
    }
    const tsl::BarcodeResults results = {{"QR-Code", text}, {"EAN-13", text.substr(0, size / 2)}};
    std::string json;
    tsl::BuildBarcodeJson(results, json);
    return 0;
}
