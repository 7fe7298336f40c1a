/*
 * Gives each test its own uniquely named folder under the system temporary directory, deleted with
 * everything in it when the object goes out of scope. Also provides wrappers that run command-line
 * tools through the shell, capturing their output and exit status, and that read or write whole
 * files as raw bytes. RunCommand passes its string to the shell unchanged, so any path placed in a
 * command should go through Quote first.
 */
#pragma once
// Small helpers of the output tests: a private folder, running real readers, files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tsl::test {

// If mkdtemp fails, path_ stays empty: operator/ then yields "/name" and the destructor removes
// nothing.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tsl-out-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place inside the string's own buffer, and the
        // result is kept only on success.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::filesystem::remove_all(path_, ec);
        }
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }
    // Names of the entries of the folder, sorted, one per line.
    std::string Listing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) {
            out += n + "\n";
        }
        return out;
    }

private:
    std::string path_;
};

// Runs a shell command; its standard output, and the exit status in `status`.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) {
            *status = -1;
        }
        return out;
    }
    std::array<char, 4096> buffer{};
    size_t n;
    // fread returns 0 both at the end of the output and on error, and either one ends the loop.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    const int rc = pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

// Wraps the path in single quotes for a POSIX shell and writes each embedded quote as '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
inline std::string Quote(const std::string& path) {
    std::string out = "'";
    for (char c : path) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// A file that cannot be opened yields an empty string, since the stream supplies no bytes.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates any existing file; binary mode keeps bytes such as \r\n unchanged.
inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

} // namespace tsl::test
