/*
 * Splits --set SECTION/KEY=VALUE text and looks up section/key in the settings table.
 */
#include "SettingOverride.h"

#include "settings/SettingsTable.h"

namespace cli {

std::optional<Override> ParseOverride(const std::string& text) {
    const size_t slash = text.find('/');
    const size_t eq = text.find('=');
    // The first '=' must lie past the slash plus one key character, so 'scan/=1' is rejected.
    if (slash == std::string::npos || eq == std::string::npos || slash == 0 || eq < slash + 2) {
        return std::nullopt;
    }
    return Override{text.substr(0, slash), text.substr(slash + 1, eq - slash - 1),
                    text.substr(eq + 1)};
}

bool IsKnownSetting(const std::string& section, const std::string& key) {
    return tsl::FindSetting(section, key) != nullptr;
}

} // namespace cli
