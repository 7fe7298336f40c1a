#pragma once
// Where the program finds the data files it ships (recognition template, demo scene): beside the
// program file (the build tree, or a folder copied as a whole), then <prefix>/share/tessalune
// next to the program's bin folder, then tessalune/ in the XDG data folders ($XDG_DATA_HOME,
// then each of $XDG_DATA_DIRS, by default /usr/local/share and /usr/share).

#include <string>
#include <vector>

namespace tsl {

// The folders searched, in order (no trailing '/'); `programFolder` "" = the running program's.
std::vector<std::string> DataFolders(const std::string& programFolder = {});
// The first regular file called `name` in DataFolders; "" when there is none.
std::string FindDataFile(const std::string& name, const std::string& programFolder = {});

} // namespace tsl
