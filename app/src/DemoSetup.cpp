#include "DemoSetup.h"

#include "settings/Naming.h"
#include "settings/Paths.h"
#include "settings/SystemParams.h"

#include <cstdlib>
#include <filesystem>

namespace tsl {

std::string FindDemoScene(const std::string& programFolder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::path& p :
         {fs::path(programFolder) / "demo-scene.jpg",
          fs::path(programFolder) / ".." / "share" / "tessalune" / "demo-scene.jpg"}) {
        if (fs::is_regular_file(p, ec))
            return fs::weakly_canonical(p, ec).string();
    }
    return {};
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
    CSystemParams params;
    if (!params.SetIniPath(ini))
        return {};
    // The scene may have moved with the build tree: the entry is renewed at every start.
    params.WriteKey("Device", "VirtualSource", scenePath);
    params.WriteKey("Device", "DocVendorId", "0000");
    params.WriteKey("Device", "DocProductId", "0000");
    return ini;
}

} // namespace tsl
