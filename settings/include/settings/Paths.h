#pragma once
// Where Tessalune keeps its files on Linux (XDG base directories).

#include <string>

namespace tsl {

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();
// The folder of the running program file (no trailing '/').
std::string ExecutableFolder();
// programDir + "/Sys.ini" when such a file stands beside the program (portable install),
// otherwise $XDG_CONFIG_HOME/Tessalune/Sys.ini (~/.config/Tessalune/Sys.ini).
std::string DefaultIniPath(const std::string& programDir);
// ~/Quillmark: the output root folder until the user chooses another.
std::string DefaultRootFolder();
// $XDG_DATA_HOME/Varnhold Software (~/.local/share/Varnhold Software), created when missing.
// Relative working files ("paizhao.wav", "log.log", "tmp.bmp") live here. Empty when the
// folder cannot be created.
std::string WorkingFolder();

} // namespace tsl
