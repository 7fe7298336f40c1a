/*
 * Works out where the program keeps its files: the user's home folder, the folder of the running
 * executable, the settings file, the default capture root and a per-user working folder. XDG
 * environment variables are used when they hold absolute paths; otherwise the usual folders under
 * home are used.
 */
#include "settings/Paths.h"

#include "settings/Naming.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsl {

namespace {

// An environment variable holding an absolute path (XDG ignores relative ones), or "".
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') {
        return v;
    }
    return {};
}

} // namespace

// Falls back from HOME to the password database entry for the current user, and from there to
// /tmp.
std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/tmp";
}

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    // readlink does not add a terminating NUL, so the string is built from the returned length n.
    // Failure or an empty result gives ".".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    // "/usr/bin/prog" gives "/usr/bin", and "/prog" gives "/" rather than an empty string.
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// A regular file named Sys.ini beside the program wins; otherwise the path under the config folder
// is returned whether or not the file exists there.
std::string DefaultIniPath(const std::string& programDir) {
    if (!programDir.empty()) {
        std::string beside = JoinPath(programDir, "Sys.ini");
        struct stat st {};
        if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return beside;
        }
    }
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = JoinPath(HomeFolder(), ".config");
    }
    return JoinPath(JoinPath(config, "Tessalune"), "Sys.ini");
}

std::string DefaultRootFolder() {
    return JoinPath(HomeFolder(), "Quillmark");
}

std::string WorkingFolder() {
    std::string data = AbsoluteEnv("XDG_DATA_HOME");
    if (data.empty()) {
        data = JoinPath(HomeFolder(), ".local/share");
    }
    std::string folder = JoinPath(data, "Varnhold Software");
    // The folder is created on the way; an empty string means it could not be made.
    return EnsureFolder(folder) ? folder : std::string();
}

} // namespace tsl
