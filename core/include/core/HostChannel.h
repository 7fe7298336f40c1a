#pragma once
// The host channel: a separate host program asks the running Tessalune for a short text reply.
//
// The host creates the POSIX shared memory "/PelorinImageDataMap" (owned by the same user, of
// any size it likes), connects to the program's local socket in the user's runtime folder and
// sends the request line. The program answers with a result line: 2 when the shared memory does
// not exist (or is not the user's own), otherwise 0. With 0 it has written the reply bytes at
// offset 0 of the memory (no terminator, the bytes after them left as they were) and, when that
// worked, sends the ready line; then it closes the connection. The host must not read the
// memory before the ready line arrived.
//
//     host -> program   "REQUEST\n"
//     program -> host   "RESULT 0\n" "READY\n"   or   "RESULT 0\n"   or   "RESULT 2\n"
//
// The channel is passive: the program never starts an exchange. Linux only, no Qt.

#include <chrono>
#include <string>
#include <string_view>

namespace tsl {

inline constexpr const char* kHostMemoryName = "/PelorinImageDataMap";
inline constexpr const char* kHostRequestLine = "REQUEST\n";
inline constexpr const char* kHostReadyLine = "READY\n";
// The reply holds at most this many bytes.
inline constexpr size_t kHostReplyLimit = 255;

// Results of a request, as the program reports them.
inline constexpr int kHostReplyWritten = 0;
inline constexpr int kHostNoMemory = 2;

// The folder of the channel socket: $XDG_RUNTIME_DIR/tessalune, or /tmp/tessalune-<uid> when
// the runtime folder is not set. With `create` the folder is made (mode 0700) when missing. In
// either case it is accepted only when it is a real folder (no link), owned by this user and
// open to no one else; otherwise "" and `error` says why.
std::string HostChannelFolder(bool create, std::string* error = nullptr);
// HostChannelFolder + "/host.sock" ("" when the folder is refused).
std::string HostChannelSocketPath(bool create, std::string* error = nullptr);

// `text` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t limit);

// Writes the reply into the host's shared memory `name` (opened read-write, never created,
// refused unless owned by this user; its whole size mapped; the bytes of `reply` cut to
// kHostReplyLimit and to the memory's size, written from offset 0 without a terminator).
// Returns kHostNoMemory when the memory does not exist or is refused, otherwise
// kHostReplyWritten; `written` tells whether the reply really went in (false for a memory of
// size 0 or one that cannot be mapped).
int WriteHostReply(const std::string& reply, bool& written,
                   const std::string& name = kHostMemoryName);

// The program's side: a listening socket that never blocks.
class CHostListener {
public:
    CHostListener() = default;
    ~CHostListener(); // Close
    CHostListener(const CHostListener&) = delete;
    CHostListener& operator=(const CHostListener&) = delete;

    // Binds the socket at `socketPath` ("" = HostChannelSocketPath(true)). A socket file left by
    // a program that ended is replaced; a socket another running program answers on is not
    // (false, "another Tessalune is answering the host"). False with the reason otherwise.
    bool Open(const std::string& socketPath, std::string& error);
    void Close(); // removes the socket file it made
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

    // One waiting connection of this user, non-blocking; -1 when none is waiting (connections of
    // other users are closed at once).
    int Accept();

private:
    int fd_ = -1;
    std::string path_;
};

// One request of a connection: fed what arrives, it tells when the request line is complete.
// Once Complete or Invalid it stays so.
class CHostRequestReader {
public:
    enum class State { Waiting, Complete, Invalid };
    // Reads what the connection `fd` has (non-blocking). Complete after the request line;
    // Invalid for anything else, or when the host closed the connection before it was complete.
    State ReadFrom(int fd);
    // The same for bytes that arrived: Complete as soon as they began with the request line
    // (what follows it is not looked at), Invalid as soon as they cannot.
    State Feed(std::string_view bytes);

private:
    std::string buffer_;
    State state_ = State::Waiting;
};

// The host's reading of the program's answer: "RESULT 0\n" or "RESULT 2\n", then "READY\n"
// or nothing (ready only with result 0). False for anything else.
bool ParseHostAnswer(std::string_view answer, int& result, bool& ready);

// Sends the result of a request (and the ready line when the reply was written) without
// blocking on a host that does not read; false when the host is gone.
bool SendHostResult(int fd, int result, bool written);

// The host's side (tessalune-cli host-request): creates the shared memory of `memorySize` bytes
// (zero-filled; skipped when `createMemory` is false), asks the program at `socketPath`
// ("" = the user's channel) and reads the reply up to its first zero byte. Returns the program's
// result (0 or 2); -1 when no program answers (`error` says why) and -2 when the program closed
// the exchange without a result. The memory is removed again afterwards.
struct HostExchange {
    int result = -1;
    bool ready = false;
    std::string reply;
    std::string error;
};
HostExchange AskHost(size_t memorySize, bool createMemory, const std::string& socketPath,
                     std::chrono::milliseconds timeout,
                     const std::string& memoryName = kHostMemoryName);

} // namespace tsl
