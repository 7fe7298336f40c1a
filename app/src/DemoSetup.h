#pragma once
// `tessalune --demo`: the program on the virtual document camera with the shipped demo scene,
// and on the virtual portrait camera with the drawn person ("demo-portrait.jpg" beside the
// scene) when that is installed. The demo keeps its own settings file
// ($XDG_CONFIG_HOME/Tessalune/demo/Sys.ini), so the user's real settings are never touched; its
// "Device" section points the virtual cameras at the demo pictures. Captures go to the output
// folder of that file (by default the usual one).

#include <string>

namespace tsl {

// The demo scene beside the program, in ../share/tessalune or in the XDG data folders
// (core/DataFiles.h); "" when missing.
std::string FindDemoScene(const std::string& programFolder);

// Creates or updates the demo settings file; returns its path ("" on failure).
std::string PrepareDemoIni(const std::string& scenePath, const std::string& configHome = {});

} // namespace tsl
