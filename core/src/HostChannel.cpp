/*
 * Lets a separate host process ask a running Tessalune for a text reply over a Unix socket and
 * POSIX shared memory. The asker (AskHost) creates a zero-filled shared-memory object, connects,
 * sends kHostRequestLine and waits for "RESULT d\n", followed by kHostReadyLine when a reply was
 * written. The listener side goes CHostListener::Open, then Accept for same-user peers only.
 * CHostRequestReader then gathers the request line, WriteHostReply fills the asker's memory and
 * SendHostResult answers. Both sides must use the same socket path and memory name. The socket
 * sits in a per-user folder with no group or other access.
 */
#include "core/HostChannel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

namespace tsl {

namespace {

std::string ErrnoText(const std::string& what, int code) {
    return what + ": " + std::strerror(code);
}

// A folder of this user that no one else may enter; created when asked.
bool AcceptPrivateFolder(const std::string& path, bool create, std::string& error) {
    // lstat, not stat, so a symbolic link is refused as "not a folder" rather than followed.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = ErrnoText("cannot create " + path, errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = ErrnoText(path, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = path + " belongs to another user";
        return false;
    }
    // Any group or other permission bit set refuses the folder.
    if ((st.st_mode & 077) != 0) {
        error = path + " is open to other users";
        return false;
    }
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path of sizeof sun_path bytes or more is refused, so the zeroed last byte always
    // terminates the name.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the channel path is too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// Connects to the socket at `path`; -1 when no one answers there.
int ConnectTo(const std::string& path, std::string& error) {
    sockaddr_un address{};
    if (!FillAddress(path, address, error)) {
        return -1;
    }
    // A blocking socket; only the listener's sockets are non-blocking.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText("socket", errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = ErrnoText(path, errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT makes a
        // full socket buffer (EAGAIN) end the send with false rather than block. A send of 0 bytes
        // also returns false.
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += size_t(n);
    }
    return true;
}

} // namespace

std::string HostChannelFolder(bool create, std::string* error) {
    std::string local;
    // A null error pointer writes messages to a local string that is then dropped.
    std::string& why = error ? *error : local;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && runtime[0] == '/') {
        std::string base = runtime;
        // Trailing slashes are dropped so the folder checks and the joined path see one form,
        // keeping a lone "/".
        while (base.size() > 1 && base.back() == '/') {
            base.pop_back();
        }
        // The runtime folder itself must be private; it is checked but never created.
        if (!AcceptPrivateFolder(base, false, why)) {
            return {};
        }
        folder = base + "/tessalune";
    } else {
        // Without an absolute XDG_RUNTIME_DIR, the fallback is a folder named after the effective
        // uid, under /tmp.
        folder = "/tmp/tessalune-" + std::to_string(::geteuid());
    }
    if (!AcceptPrivateFolder(folder, create, why)) {
        return {};
    }
    return folder;
}

std::string HostChannelSocketPath(bool create, std::string* error) {
    const std::string folder = HostChannelFolder(create, error);
    return folder.empty() ? std::string() : folder + "/host.sock";
}

std::string CutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    size_t end = limit;
    // step back over continuation bytes to the start of the character that does not fit
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

int WriteHostReply(const std::string& reply, bool& written, const std::string& name) {
    written = false;
    // The memory is opened by name, never created: the asker owns it. O_NOFOLLOW refuses a link.
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        return kHostNoMemory;
    }
    struct stat st {};
    // A missing object, one owned by another user or a non-regular one gives kHostNoMemory with
    // written false.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kHostNoMemory;
    }
    if (st.st_size <= 0 || uintmax_t(st.st_size) > uintmax_t(SIZE_MAX)) {
        ::close(fd);
        // A zero-sized or unmappable object still counts as kHostReplyWritten, but written stays
        // false, so no ready line is sent.
        return kHostReplyWritten; // nothing can be mapped: no reply, no ready line
    }
    const size_t size = size_t(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) {
        return kHostReplyWritten;
    }
    // No terminator is written. The asker relies on the object being zero-filled and reads with
    // strnlen. A reply that fills the whole object is therefore read up to the object's size.
    const std::string bytes = CutUtf8(reply, std::min(kHostReplyLimit, size));
    std::memcpy(view, bytes.data(), bytes.size());
    ::munmap(view, size);
    written = true;
    return kHostReplyWritten;
}

CHostListener::~CHostListener() {
    Close();
}

bool CHostListener::Open(const std::string& socketPath, std::string& error) {
    // Reopening closes and unlinks any earlier socket first. The default path also creates the
    // private folder.
    Close();
    const std::string path = socketPath.empty() ? HostChannelSocketPath(true, &error) : socketPath;
    if (path.empty()) {
        return false;
    }
    sockaddr_un address{};
    if (!FillAddress(path, address, error)) {
        return false;
    }
    struct stat st {};
    // An existing socket file is probed with a connection. If something answers, another instance
    // owns it. If nothing answers, the file is stale and is unlinked so bind can succeed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        std::string ignored;
        const int other = ConnectTo(path, ignored);
        if (other >= 0) {
            ::close(other);
            error = "another Tessalune is answering the host at " + path;
            return false;
        }
        ::unlink(path.c_str()); // left by a program that ended
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText("socket", errno);
        return false;
    }
    // The umask of 077 during bind keeps group and other permissions off the new socket file.
    // bind's errno is saved before umask is restored.
    const mode_t old = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(old);
    if (bound != 0 || ::listen(fd, 64) != 0) {
        error = ErrnoText(path, bound != 0 ? bindError : errno);
        ::close(fd);
        return false;
    }
    // fd_ and path_ are set only on success, so Close unlinks only a socket this object bound.
    fd_ = fd;
    path_ = path;
    return true;
}

void CHostListener::Close() {
    if (fd_ < 0) {
        return;
    }
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    path_.clear();
}

int CHostListener::Accept() {
    while (fd_ >= 0) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // A -1 result does not close the listener; the caller retries when the listening
            // socket is next readable.
            return -1; // EAGAIN: nothing waits; anything else: try again on the next wake
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        // Peers whose credentials cannot be read, or whose uid differs from ours, are dropped
        // silently and the next connection is tried.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        // The accepted descriptor is non-blocking and close-on-exec, and the caller owns it.
        return fd;
    }
    return -1;
}

CHostRequestReader::State CHostRequestReader::Feed(std::string_view bytes) {
    const std::string_view expected = kHostRequestLine;
    // Complete and Invalid are final; later bytes are ignored.
    if (state_ != State::Waiting) {
        return state_;
    }
    // Never more than the request line is kept: what follows it is not read.
    const size_t take = std::min(bytes.size(), expected.size() - buffer_.size());
    buffer_.append(bytes.substr(0, take));
    // Every partial buffer must be a prefix of the expected line. The first differing byte makes
    // the reader Invalid, without waiting for more.
    if (expected.compare(0, buffer_.size(), buffer_) != 0) {
        state_ = State::Invalid;
    } else if (buffer_.size() == expected.size()) {
        state_ = State::Complete;
    }
    return state_;
}

CHostRequestReader::State CHostRequestReader::ReadFrom(int fd) {
    char chunk[64];
    while (state_ == State::Waiting) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No data yet leaves the state at Waiting, for the caller to call again when the
            // socket is readable.
            return State::Waiting;
        }
        if (n <= 0) {
            state_ = State::Invalid; // closed or failed before the request was complete
            break;
        }
        Feed(std::string_view(chunk, size_t(n)));
    }
    return state_;
}

bool ParseHostAnswer(std::string_view answer, int& result, bool& ready) {
    // Accepts only "RESULT 0\n" or "RESULT 2\n" at the start; anything else is unparsed.
    if (answer.size() < 9 || answer.substr(0, 7) != "RESULT " || answer[8] != '\n' ||
        (answer[7] != '0' && answer[7] != '2')) {
        return false;
    }
    result = answer[7] - '0';
    // ready needs the written result and exactly kHostReadyLine after the newline, with no bytes
    // before or after it.
    ready = result == kHostReplyWritten && answer.substr(9) == kHostReadyLine;
    return true;
}

bool SendHostResult(int fd, int result, bool written) {
    std::string message = "RESULT " + std::to_string(result) + "\n";
    // The ready line is sent only when the reply actually reached the memory, which tells the
    // asker to read it.
    if (result == kHostReplyWritten && written) {
        message += kHostReadyLine;
    }
    return SendAll(fd, message);
}

HostExchange AskHost(size_t memorySize, bool createMemory, const std::string& socketPath,
                     std::chrono::milliseconds timeout, const std::string& memoryName) {
    HostExchange out;
    const std::string path =
        socketPath.empty() ? HostChannelSocketPath(false, &out.error) : socketPath;
    if (path.empty()) {
        out.error = "no Tessalune program is running (" + out.error + ")";
        return out;
    }
    int memory = -1;
    if (createMemory) {
        // O_EXCL makes a leftover or concurrent object an error instead of silently sharing it.
        // ftruncate below then sizes a new, zero-filled object.
        memory = ::shm_open(memoryName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (memory < 0) {
            out.error = errno == EEXIST
                            ? "the shared memory " + memoryName +
                                  " exists already: another host is asking, or one that ended "
                                  "left it (remove /dev/shm" +
                                  memoryName + ")"
                            : ErrnoText("cannot create the shared memory " + memoryName, errno);
            return out;
        }
        if (::ftruncate(memory, off_t(memorySize)) != 0) {
            out.error = ErrnoText("cannot size the shared memory", errno);
            ::close(memory);
            ::shm_unlink(memoryName.c_str());
            return out;
        }
    }
    // Every exit after creating the memory runs finish, so the object is closed and removed
    // whatever happens.
    auto finish = [&]() {
        if (memory >= 0) {
            ::close(memory);
            ::shm_unlink(memoryName.c_str());
        }
    };
    std::string connectError;
    const int fd = ConnectTo(path, connectError);
    if (fd < 0) {
        out.error = "no Tessalune program is running (" + connectError + ")";
        finish();
        return out;
    }
    std::string answer;
    bool sent = SendAll(fd, kHostRequestLine);
    // The timeout counts from after the request is sent. Each poll waits only for what is left of
    // it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sent) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        char chunk[64];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // The answer stops growing once it has passed 64 bytes. Because this check comes before
        // the append, it can hold up to 128 bytes; end of stream or a read error also ends it.
        if (n <= 0 || answer.size() > 64) {
            break;
        }
        answer.append(chunk, size_t(n));
    }
    ::close(fd);
    if (!ParseHostAnswer(answer, out.result, out.ready)) {
        // -2 marks a missing or malformed answer, as distinct from the listener's results.
        out.result = -2;
        out.error = sent ? "the program did not answer the request" : "the request was not sent";
        finish();
        return out;
    }
    // The reply is read only when the listener reported it written and this call created the
    // memory. It ends at the first zero byte or at memorySize.
    if (out.ready && memory >= 0 && memorySize > 0) {
        void* view = ::mmap(nullptr, memorySize, PROT_READ, MAP_SHARED, memory, 0);
        if (view != MAP_FAILED) {
            const char* bytes = static_cast<const char*>(view);
            out.reply.assign(bytes, ::strnlen(bytes, memorySize));
            ::munmap(view, memorySize);
        }
    }
    finish();
    return out;
}

} // namespace tsl
