/*
 * Gives a test its own folder under the system temporary folder and deletes it with everything in
 * it when the object goes out of scope. Paths, sorted listings and byte-vector reads and writes
 * are all relative to that folder. Copying is deleted, so one object owns the removal.
 */
#pragma once
// A fresh folder for files written by a test, removed with everything in it.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tsl::test {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tsl-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        // If mkdtemp fails, path_ stays empty.
        if (::mkdtemp(buf.data())) {
            path_ = buf.data();
        }
    }
    ~ScratchDir() {
        std::error_code ec;
        // A test may take rights away from the folder. Giving the owner full rights on the top
        // folder again lets remove_all list and delete what is directly inside it. Both calls use
        // error_code, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    std::vector<std::string> List() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        // The stream is opened in binary mode, so the bytes reach the file without any newline
        // translation.
        std::ofstream out(*this / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::vector<uint8_t> Read(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        // The istreambuf_iterator pair reads to end of file. A missing file gives an empty vector.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes. A missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace tsl::test
