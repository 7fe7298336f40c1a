// Temporary file in the target folder, then a move into place that never replaces a file.

#include "core/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tsl {

namespace {

// Atomic, so a hook set on one thread is read without a data race by a Commit running on another.
std::atomic<CommitHook> commitHook{nullptr};

} // namespace

void SetCommitHookForTests(CommitHook hook) {
    commitHook.store(hook);
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Any other failure, EEXIST included, is final and keeps its errno. Only these three mean
    // renameat2 is unsupported here.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
#endif
    // link fails with EEXIST when the name is taken. After it succeeds, unlinking the temporary
    // name leaves the data only at `to`.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) {
        return false;
    }
    // File systems with neither (no hard links): a plain rename, once the name is seen free.
    struct stat st {};
    // lstat counts any entry as taken, a dangling link included.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// The process's file creation mask, read without changing it (umask() would briefly change it
// for every thread of the program).
mode_t CurrentUmask() {
    // Read once per process. When /proc cannot be read or has no Umask line, 022 is used. Example:
    // "Umask: 0027" makes new files 0640.
    static const mode_t mask = [] {
        FILE* f = std::fopen("/proc/self/status", "re");
        unsigned value = 022;
        if (f) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    break;
                }
            }
            std::fclose(f);
        }
        return static_cast<mode_t>(value & 0777);
    }();
    return mask;
}

} // namespace

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat, so a dangling link counts as existing. An empty path is reported as absent.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

CAtomicFile::CAtomicFile(std::string target) : target_(std::move(target)) {}

CAtomicFile::~CAtomicFile() {
    Discard();
}

bool CAtomicFile::Open() {
    if (fd_ >= 0) {
        return true;
    }
    if (target_.empty() || target_.back() == '/') {
        errno = EINVAL;
        return false;
    }
    if (PathExists(target_)) {
        errno = EEXIST;
        return false;
    }
    // For "out/scan.tif" the pattern is "out/.scan.tif.tmp-XXXXXX". A name without '/' puts the
    // temporary file in the current folder.
    const size_t slash = target_.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // Keep the temporary name short enough for any file system (255 bytes per name).
    if (base.size() > 200) {
        // 200 bytes plus ".", ".tmp-" and six X's makes at most 212 bytes.
        base.resize(200);
    }
    std::string pattern = dir + "." + base + ".tmp-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // mkstemp creates 0600; give the file the usual permissions of a new document.
    ::fchmod(fd, 0666 & ~CurrentUmask());
    fd_ = fd;
    // mkostemp replaced the X's inside buf, so the real name is read back from there.
    temp_.assign(buf.data());
    return true;
}

FILE* CAtomicFile::Stream() {
    // After one failed fdopen, later calls return nullptr without retrying, and Commit refuses.
    if (stream_ || fd_ < 0 || streamFailed_) {
        return stream_;
    }
    // From here the stream owns fd_, which is why Commit and Discard close through fclose and not
    // close.
    stream_ = ::fdopen(fd_, "wb");
    if (!stream_) {
        streamFailed_ = true;
    }
    return stream_;
}

// Order: flush, fsync, close, hook, move. The data is on disk before the target name can appear.
bool CAtomicFile::Commit() {
    if (fd_ < 0 || streamFailed_) {
        Discard();
        return false;
    }
    bool ok = true;
    if (stream_) {
        ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    }
    ok = ok && ::fsync(fd_) == 0;
    // The file is closed even after an earlier failure, so the descriptor is never leaked.
    int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    ok = ok && closed == 0;
    if (ok) {
        if (const CommitHook hook = commitHook.load()) {
            hook(target_);
        }
        ok = MoveNoReplace(temp_, target_);
    }
    if (!ok) {
        // unlink could overwrite errno, so the cause of the failure is kept for the caller.
        const int saved = errno;
        ::unlink(temp_.c_str());
        errno = saved;
    }
    // After a move or a removal the temporary name is gone, so the destructor's Discard has
    // nothing to unlink.
    temp_.clear();
    return ok;
}

void CAtomicFile::Discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
        fd_ = -1;
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool WriteFileAtomically(const std::string& target, const void* data, size_t size) {
    CAtomicFile file(target);
    if (!file.Open()) {
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    size_t left = size;
    while (left > 0) {
        // write may store fewer bytes than asked: with 10 bytes and a return of 4, the loop
        // continues with 6. EINTR simply retries.
        const ssize_t n = ::write(file.Fd(), p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false; // the destructor removes the temporary file
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return file.Commit();
}

} // namespace tsl
