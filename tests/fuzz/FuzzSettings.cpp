// libFuzzer target: settings files ("Sys.ini") of any content, and `--set` arguments. The input
// is split at the first NUL byte: before it the file, after it one argument per line.

#include "SettingOverride.h"
#include "settings/IniFile.h"
#include "settings/SystemParams.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    auto store = std::make_shared<tsl::CIniFile>();
    store->Parse(input.substr(0, nul));
    if (nul != std::string::npos) {
        std::istringstream lines(input.substr(nul + 1));
        for (std::string line; std::getline(lines, line);) {
            const auto o = cli::ParseOverride(line);
            if (o && cli::IsKnownSetting(o->section, o->key)) {
                store->Set(o->section, o->key, o->value);
            }
        }
    }
    tsl::CSystemParams params;
    params.UseIniStore(store);
    params.LoadSettings();
    // The text the store writes is read again.
    tsl::CIniFile again;
    again.Parse(store->Text());
    tsl::CSystemParams reread;
    reread.UseIniStore(std::make_shared<tsl::CIniFile>(again));
    reread.LoadSettings();
    return 0;
}
