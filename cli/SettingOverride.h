#pragma once
// `--set SECTION/KEY=VALUE` arguments of tessalune-cli.

#include "settings/SystemParams.h"

#include <optional>
#include <string>

namespace cli {

struct Override {
    std::string section;
    std::string key;
    std::string value;
};

// "SECTION/KEY=VALUE"; the value may be empty (the key then reads as absent). nullopt when the
// text has no section, no key or no "=".
std::optional<Override> ParseOverride(const std::string& text);

// True when section/key (any letter case) is one of the stored settings.
bool IsKnownSetting(const std::string& section, const std::string& key);

} // namespace cli
