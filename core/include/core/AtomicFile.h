#pragma once
// Writing a file so that its target name either holds the complete data or nothing.
//
// The data goes to a hidden temporary file in the target's folder (mkstemp). Commit() syncs it
// and moves it to the target name with renameat2(RENAME_NOREPLACE) (or link() where the file
// system lacks it): an existing file of that name is never replaced, and on every failure the
// temporary file is removed again.
//
//     CAtomicFile file(path);
//     if (!file.Open()) return false;
//     ... write through file.Stream(), file.Fd(), or a library that opens file.TempPath() ...
//     return file.Commit();

#include <cstddef>
#include <cstdio>
#include <string>

namespace tsl {

class CAtomicFile {
public:
    explicit CAtomicFile(std::string target);
    ~CAtomicFile(); // discards an uncommitted temporary file
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file. False when the target already exists or the folder is not
    // writable (errno tells why).
    bool Open();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // A stdio stream on the temporary file ("wb"), created on first use; nullptr on failure.
    FILE* Stream();
    const std::string& TempPath() const { return temp_; }
    const std::string& Target() const { return target_; }

    // Flushes, syncs and closes the temporary file, then moves it to the target name without
    // replacing an existing file. False (and the temporary removed) on any failure.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    FILE* stream_ = nullptr;
    bool streamFailed_ = false;
};

// Moves `from` to `to` unless something is there already: renameat2(RENAME_NOREPLACE), or a
// hard link where the file system lacks it. False with errno EEXIST when `to` is taken.
bool MoveNoReplace(const std::string& from, const std::string& to);

// Test seam: called by every Commit with the target name once the data is complete in the
// temporary file and before it is moved into place (a test removes the folder there, or takes
// the name). nullptr, the default, calls nothing.
using CommitHook = void (*)(const std::string& target);
void SetCommitHookForTests(CommitHook hook);

// True when something (file, folder, link) exists at `path`.
bool PathExists(const std::string& path);

// Writes `size` bytes to `target` through a CAtomicFile. False when the target exists or the
// write fails; nothing is left behind then.
bool WriteFileAtomically(const std::string& target, const void* data, size_t size);

} // namespace tsl
