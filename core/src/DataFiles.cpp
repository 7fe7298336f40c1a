/*
 * Lists the folders searched for data files, in priority order, and finds the first that holds a
 * given file. The order is the program's folder, a share/tessalune folder beside it, the user's
 * XDG data home, then each XDG data dir. The last two are used only when given as absolute paths.
 */
#include "core/DataFiles.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tsl {

namespace {

// Folder of the running executable, read through the /proc/self/exe link; empty when the link
// cannot be read.
std::string RunningProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// Empty for a null or relative value, so unset or relative environment variables are ignored.
std::string Absolute(const char* value) {
    return value && value[0] == '/' ? std::string(value) : std::string();
}

} // namespace

std::vector<std::string> DataFolders(const std::string& programFolder) {
    std::vector<std::string> folders;
    // An empty programFolder means the running executable's folder. When neither is known, the
    // search starts at the XDG folders.
    const std::string program = programFolder.empty() ? RunningProgramFolder() : programFolder;
    if (!program.empty()) {
        folders.push_back(program);
        folders.push_back(
            std::filesystem::path(program).parent_path().append("share/tessalune").string());
    }
    std::string dataHome = Absolute(std::getenv("XDG_DATA_HOME"));
    if (dataHome.empty() && Absolute(std::getenv("HOME")).size() > 0) {
        dataHome = std::string(std::getenv("HOME")) + "/.local/share";
    }
    if (!dataHome.empty()) {
        folders.push_back(dataHome + "/tessalune");
    }
    std::string dirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    if (dirs.empty()) {
        dirs = "/usr/local/share:/usr/share";
    }
    std::stringstream list(dirs);
    // Entries are separated by ':'; empty and relative entries are skipped.
    for (std::string dir; std::getline(list, dir, ':');) {
        if (!dir.empty() && dir[0] == '/') {
            folders.push_back(dir + "/tessalune");
        }
    }
    return folders;
}

std::string FindDataFile(const std::string& name, const std::string& programFolder) {
    std::error_code ec;
    for (const std::string& folder : DataFolders(programFolder)) {
        const std::filesystem::path p = std::filesystem::path(folder) / name;
        // The first folder holding a regular file by that name wins. Errors while checking a
        // folder count as not found.
        if (std::filesystem::is_regular_file(p, ec)) {
            return std::filesystem::weakly_canonical(p, ec).string();
        }
    }
    return {};
}

} // namespace tsl
