// tessalune-cli settings: every stored setting as the program reads it, with its default.

#include "Cli.h"

#include "settings/IniFile.h"
#include "settings/Paths.h"
#include "settings/SettingsTable.h"
#include "settings/SystemParams.h"

#include <iostream>
#include <memory>

namespace {

constexpr const char* kUsage = "settings [--ini FILE]";

int Settings(cli::Args& args) {
    const auto ini = args.Value("--ini");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 0, 0)) {
        return args.UsageError();
    }
    if (ini && ini->empty()) {
        return args.UsageError("--ini needs a file name");
    }
    // Without --ini: the program's own settings file when there is one, else the defaults.
    const std::string path = ini ? *ini : tsl::DefaultIniPath(tsl::ExecutableFolder());
    auto store = std::make_shared<tsl::CIniFile>();
    switch (store->Load(path)) {
    case tsl::CIniFile::LoadStatus::Ok:
        break;
    case tsl::CIniFile::LoadStatus::Missing:
        if (ini) {
            return cli::Fail(cli::kUsage, "settings: settings file " + path + " does not exist");
        }
        break;
    case tsl::CIniFile::LoadStatus::Unreadable:
        return cli::Fail(cli::kUsage, "settings: settings file " + path + " " + store->Problem());
    }
    // The values as the program takes them: reading rules and ranges applied. Nothing is written.
    tsl::CSystemParams params;
    params.UseIniStore(store);
    params.LoadSettings();
    for (const tsl::SettingKey& key : tsl::SettingsTable()) {
        std::cout << key.section << "/" << key.key << "=" << key.write(params).value_or("")
                  << " (default: " << tsl::DefaultText(key) << ")\n";
    }
    std::cout.flush();
    return std::cout ? cli::kOk : cli::kNothing;
}

} // namespace

TSL_CLI_COMMAND("settings", kUsage,
                "prints every setting as SECTION/KEY=value (default: d), in the order of the file",
                Settings);
