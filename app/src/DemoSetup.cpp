#include "DemoSetup.h"

#include "core/DataFiles.h"
#include "settings/Naming.h"
#include "settings/Paths.h"
#include "settings/SystemParams.h"

#include <cstdlib>
#include <filesystem>

namespace tsl {

std::string FindDemoScene(const std::string& programFolder) {
    return FindDataFile("demo-scene.jpg", programFolder);
}

std::string PrepareDemoIni(const std::string& scenePath, const std::string& configHome) {
    std::string home = configHome;
    if (home.empty()) {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        home = (xdg && *xdg == '/') ? xdg : JoinPath(HomeFolder(), ".config");
    }
    const std::string folder = JoinPath(JoinPath(home, "Tessalune"), "demo");
    if (!EnsureFolder(folder))
        return {};
    const std::string ini = JoinPath(folder, "Sys.ini");
    const bool fresh = !FolderExists(ini);
    CSystemParams params;
    if (!params.SetIniPath(ini))
        return {};
    // A first demo shows the page found and straightened ("校正去边"); later starts keep the
    // user's choice.
    if (fresh)
        params.WriteKey("IMAGE", "CUTPAGETYPE", "1");
    // The scene may have moved with the build tree: the entry is renewed at every start.
    params.WriteKey("Device", "VirtualSource", scenePath);
    params.WriteKey("Device", "DocVendorId", "0000");
    params.WriteKey("Device", "DocProductId", "0000");
    // The portrait camera shows the drawn person lying beside the scene, with ids of its own.
    std::error_code ec;
    const std::filesystem::path portrait =
        std::filesystem::path(scenePath).parent_path() / "demo-portrait.jpg";
    const bool hasPortrait = std::filesystem::is_regular_file(portrait, ec);
    params.WriteKey("Device", "VirtualPortraitSource", hasPortrait ? portrait.string() : "");
    params.WriteKey("Device", "PortraitVendorId", hasPortrait ? "0000" : "");
    params.WriteKey("Device", "PortraitProductId", hasPortrait ? "0001" : "");
    return ini;
}

} // namespace tsl
