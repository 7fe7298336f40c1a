#pragma once
// Runs the built tessalune-cli as a user would: its own process, a private HOME and XDG
// folders, standard output and error captured.

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tsl::test {

struct CliResult {
    int status = -1; // exit status; -1 when the program died by a signal
    std::string out;
    std::string err;
};

// `home` becomes HOME (and the XDG folders below it); `args` are the
// arguments after the program name. `wrapper` (e.g. {"prlimit", "--fsize=4096", "--"}) runs the
// program through another one, found on PATH. The captured output waits in the temporary
// folder, never in `home`.
inline CliResult RunCli(const std::string& home, std::vector<std::string> args,
                        const std::vector<std::string>& wrapper = {}) {
    auto tempFile = [] {
        std::string name = (std::filesystem::temp_directory_path() / "tsl-cli-out-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) {
            ::close(fd);
        }
        return name;
    };
    const std::string outFile = tempFile();
    const std::string errFile = tempFile();
    args.insert(args.begin(), std::string(TSL_BIN_DIR) + "/tessalune-cli");
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        const int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    CliResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    ::unlink(outFile.c_str());
    ::unlink(errFile.c_str());
    return r;
}

// File permissions do not bind root. Under root, `wrapper` becomes the command that runs a
// program as the unprivileged user nobody (65534, no groups), so that a test of an unwritable or
// unreadable file still means something; otherwise it stays empty. False, with `reason`, when
// root cannot give its rights up here (no setpriv, or no right to change the user).
inline constexpr unsigned kUnprivilegedId = 65534;
inline bool UnprivilegedWrapper(std::vector<std::string>& wrapper, std::string& reason) {
    wrapper.clear();
    if (::geteuid() != 0) {
        return true;
    }
    const std::string id = std::to_string(kUnprivilegedId);
    const std::vector<std::string> command = {"setpriv", "--reuid=" + id, "--regid=" + id,
                                              "--clear-groups", "--"};
    std::string probe;
    for (const auto& part : command) {
        probe += part + " ";
    }
    if (std::system((probe + "true >/dev/null 2>&1").c_str()) != 0) {
        reason = "running as root, and " + probe + "does not work here";
        return false;
    }
    wrapper = command;
    return true;
}

} // namespace tsl::test
