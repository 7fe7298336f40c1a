/*
 * The channel between a host and the program uses a Unix socket in a private folder under
 * $XDG_RUNTIME_DIR. The host sends "REQUEST\n". The program writes its reply into POSIX shared
 * memory named by the host and answers "RESULT n\n", optionally followed by "READY\n". Memory
 * plays the host's shared memory, RuntimeFolder redirects the runtime folder for one test, and
 * Program runs the listener on a thread that answers each complete request. The tests cover
 * cutting on UTF-8 boundaries, folder and socket checks, reply writes, misbehaving clients, stale
 * sockets and the byte-exact parsing of both messages.
 */
#include "core/HostChannel.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A memory name of this test run only, so that a program running beside the tests is not asked.
std::string MemoryName() {
    // Adding the process id keeps parallel test runs from sharing a name.
    return "/tsl-test-host-" + std::to_string(::getpid());
}

// A shared memory made the way a host makes it, removed at the end.
struct Memory {
    // Every Memory and Program in one process uses this same name, so the host's memory and the
    // program's target meet, and only one Memory exists at a time.
    std::string name = MemoryName();
    int fd = -1;
    size_t size = 0;
    // The name is unlinked first so O_EXCL succeeds even after a crashed earlier run; the fill
    // character shows which bytes a reply left untouched.
    explicit Memory(size_t bytes, char fill = 'x') : size(bytes) {
        ::shm_unlink(name.c_str());
        fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, off_t(bytes)), 0);
        if (bytes > 0) {
            std::string pattern(bytes, fill);
            EXPECT_EQ(::pwrite(fd, pattern.data(), bytes, 0), ssize_t(bytes));
        }
    }
    ~Memory() {
        ::close(fd);
        ::shm_unlink(name.c_str());
    }
    // Reads the whole size from offset 0, independent of any file position.
    std::string Bytes() const {
        std::string out(size, '\0');
        EXPECT_EQ(::pread(fd, out.data(), size, 0), ssize_t(size));
        return out;
    }
};

// Points $XDG_RUNTIME_DIR at a scratch folder for one test.
struct RuntimeFolder {
    tsl::test::ScratchDir dir;
    std::string old;
    // Records whether the variable was set, so the destructor can restore or unset it.
    bool had = false;
    RuntimeFolder() {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) {
            old = v;
            had = true;
        }
        ::chmod(dir.Path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    }
    ~RuntimeFolder() {
        if (had) {
            ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
};

// The program's side of the channel on a thread, as the desktop program runs it.
struct Program {
    tsl::CHostListener listener;
    std::string reply;
    std::string memory = MemoryName();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread thread;

    // The listener thread polls with a 20 ms timeout, so the stop flag is seen within about that
    // time; returns false with the error if Open fails.
    bool Start(std::string& error) {
        if (!listener.Open("", error)) {
            return false;
        }
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{listener.Fd(), POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) {
                    continue;
                }
                // Accept is called until it returns a negative value, so every pending connection
                // is served on one wake-up.
                for (int fd = listener.Accept(); fd >= 0; fd = listener.Accept()) {
                    tsl::CHostRequestReader reader;
                    auto state = reader.ReadFrom(fd);
                    // Up to 50 waits of 10 ms each, so a client that stalls mid-request holds the
                    // thread for about half a second at most.
                    for (int i = 0; i < 50 && state == tsl::CHostRequestReader::State::Waiting;
                         ++i) {
                        pollfd c{fd, POLLIN, 0};
                        ::poll(&c, 1, 10);
                        state = reader.ReadFrom(fd);
                    }
                    // Only a complete request is answered; one still waiting or invalid is just
                    // closed.
                    if (state == tsl::CHostRequestReader::State::Complete) {
                        bool written = false;
                        // The reply goes into shared memory first; the result code and whether
                        // anything was written are then sent back on the socket.
                        const int result = tsl::WriteHostReply(reply, written, memory);
                        tsl::SendHostResult(fd, result, written);
                        ++answered;
                    }
                    ::close(fd);
                }
            }
        });
        return true;
    }
    // The stop flag is set before join, since the thread only leaves its loop when it sees the
    // flag.
    ~Program() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
};

TEST(HostChannel, CutsRepliesOnCharacterBoundaries) {
    // One character of three UTF-8 bytes, so a limit inside it must drop the whole character.
    const std::string han = "\xe5\x9b\xbe"; // three bytes
    struct Case {
        std::string text;
        size_t limit;
        std::string expected;
    } cases[] = {
        {"abc", 3, "abc"},   {"abcd", 3, "abc"},
        {"a" + han, 3, "a"}, {"a" + han, 4, "a" + han},
        {han + han, 5, han}, {std::string(300, 'p'), 255, std::string(255, 'p')},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tsl::CutUtf8(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    }
}

TEST(HostChannel, ChannelFolderIsPrivateToTheUser) {
    RuntimeFolder runtime;
    std::string error;
    const std::string folder = tsl::HostChannelFolder(true, &error);
    ASSERT_EQ(folder, runtime.dir.Path() + "/tessalune") << error;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // a folder others may enter, or a link in its place, is refused
    ::chmod(folder.c_str(), 0755);
    // Mode 0755 lets others enter, so the folder is refused with an empty result.
    EXPECT_EQ(tsl::HostChannelFolder(true, &error), "");
    EXPECT_NE(error.find("open to other users"), std::string::npos);
    ::rmdir(folder.c_str());
    const std::string elsewhere = runtime.dir / "elsewhere";
    ::mkdir(elsewhere.c_str(), 0700);
    // Even a link to a private folder is refused in place of the folder itself.
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    EXPECT_EQ(tsl::HostChannelSocketPath(true, &error), "");
    EXPECT_NE(error.find("not a folder"), std::string::npos);
}

TEST(HostChannel, ReplyGoesToTheStartOfTheMemoryWithoutTerminator) {
    Memory memory(16, '#');
    bool written = false;
    EXPECT_EQ(tsl::WriteHostReply("/a/b.jpg", written, memory.name), tsl::kHostReplyWritten);
    EXPECT_TRUE(written);
    // The reply's 8 bytes replace the start and the remaining 8 fill bytes stay; no NUL is
    // written.
    EXPECT_EQ(memory.Bytes(), "/a/b.jpg########");

    // an empty reply leaves the memory as it was, and still counts as written
    EXPECT_EQ(tsl::WriteHostReply("", written, memory.name), tsl::kHostReplyWritten);
    EXPECT_TRUE(written);
    EXPECT_EQ(memory.Bytes(), "/a/b.jpg########");

    // a reply longer than the memory fills it, cut on a character boundary
    EXPECT_EQ(tsl::WriteHostReply("/0123456789ab/\xe5\x9b\xbe.jpg", written, memory.name),
              tsl::kHostReplyWritten);
    EXPECT_EQ(memory.Bytes(), "/0123456789ab/##");
}

TEST(HostChannel, ReplyIsCutTo255Bytes) {
    Memory memory(1024, '#');
    bool written = false;
    tsl::WriteHostReply(std::string(400, 'p'), written, memory.name);
    const std::string bytes = memory.Bytes();
    EXPECT_EQ(bytes.substr(0, 255), std::string(255, 'p'));
    // The memory has room for 1024 bytes, but only 255 are written, so byte 255 keeps its fill.
    EXPECT_EQ(bytes[255], '#');
}

TEST(HostChannel, MissingEmptyOrForeignMemory) {
    // written starts true so the test sees the call clear it.
    bool written = true;
    ::shm_unlink(MemoryName().c_str());
    EXPECT_EQ(tsl::WriteHostReply("x", written, MemoryName()), tsl::kHostNoMemory);
    EXPECT_FALSE(written);
    EXPECT_EQ(::shm_open(MemoryName().c_str(), O_RDONLY, 0), -1) << "the memory was created";

    {
        Memory empty(0);
        // A zero-size memory still gives kHostReplyWritten, but written stays false.
        EXPECT_EQ(tsl::WriteHostReply("x", written, empty.name), tsl::kHostReplyWritten);
        EXPECT_FALSE(written);
    }
    // Only root can give the memory another owner; memory owned by someone else is refused and
    // left unchanged.
    if (::geteuid() == 0) {
        Memory foreign(16, '#');
        ASSERT_EQ(::fchown(foreign.fd, 12345, 12345), 0);
        EXPECT_EQ(tsl::WriteHostReply("x", written, foreign.name), tsl::kHostNoMemory);
        EXPECT_EQ(foreign.Bytes(), std::string(16, '#'));
    }
}

TEST(HostChannel, RequestAndReplyEndToEnd) {
    RuntimeFolder runtime;
    Program program;
    program.reply = "/home/u/Quillmark/IMG00001.jpg";
    std::string error;
    ASSERT_TRUE(program.Start(error)) << error;

    // before the host made its memory: result 2 and nothing created
    tsl::HostExchange none = tsl::AskHost(64, false, "", 2s, program.memory);
    // With the second argument false, the result is kHostNoMemory and ready stays false.
    EXPECT_EQ(none.result, tsl::kHostNoMemory) << none.error;
    EXPECT_FALSE(none.ready);

    tsl::HostExchange ok = tsl::AskHost(64, true, "", 2s, program.memory);
    EXPECT_EQ(ok.result, tsl::kHostReplyWritten) << ok.error;
    EXPECT_TRUE(ok.ready);
    EXPECT_EQ(ok.reply, program.reply);

    tsl::HostExchange zero = tsl::AskHost(0, true, "", 2s, program.memory);
    EXPECT_EQ(zero.result, tsl::kHostReplyWritten);
    // A zero-size request is answered, but it is never ready, matching the empty-memory case.
    EXPECT_FALSE(zero.ready);

    // a second program does not take the channel over
    tsl::CHostListener second;
    // A second listener cannot open while the first one holds the socket.
    EXPECT_FALSE(second.Open("", error));
    EXPECT_NE(error.find("another Tessalune"), std::string::npos);
}

TEST(HostChannel, HostsThatMisbehaveDoNotStopTheProgram) {
    RuntimeFolder runtime;
    Program program;
    program.reply = "/r.png";
    std::string error;
    ASSERT_TRUE(program.Start(error)) << error;
    const std::string path = program.listener.Path();
    auto connectTo = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copying at most size minus one bytes keeps the final byte of the zeroed address as the
        // terminator.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    // dies half-way through its request, sends rubbish, or closes at once
    for (const std::string sent : {"REQ", "HELLO\n", ""}) {
        const int fd = connectTo();
        ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    // asks and goes away before the answer
    {
        Memory memory(32);
        // The memory exists, so the program writes its reply and answers a socket the client has
        // already closed.
        const int fd = connectTo();
        ::send(fd, "REQUEST\n", 8, MSG_NOSIGNAL);
        ::close(fd);
    }
    for (int i = 0; i < 2000; ++i) {
        const tsl::HostExchange r = tsl::AskHost(16, true, "", 2s, program.memory);
        // Each of the 2000 requests must still get the reply after the bad clients.
        ASSERT_EQ(r.reply, "/r.png") << "request " << i << ": " << r.error;
    }
    // At least 2000, since the request from the client that went away may also have been answered.
    EXPECT_GE(program.answered.load(), 2000);
}

TEST(HostChannel, NoProgramRunning) {
    RuntimeFolder runtime;
    tsl::HostExchange r = tsl::AskHost(64, true, "", 1s, MemoryName());
    // With no listener, the result is -1 with an error text, and the host's memory is not left
    // behind.
    EXPECT_EQ(r.result, -1);
    EXPECT_NE(r.error.find("no Tessalune program is running"), std::string::npos) << r.error;
    EXPECT_EQ(::shm_open(MemoryName().c_str(), O_RDONLY, 0), -1) << "the memory was left behind";

    // a socket file left by a program that ended is taken over
    std::string error;
    const std::string path = tsl::HostChannelSocketPath(true, &error);
    ASSERT_FALSE(path.empty()) << error;
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // bind creates the socket file; closing without unlinking leaves a stale file at the path.
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(dead); // ends without removing its file
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);
    tsl::CHostListener fresh;
    EXPECT_TRUE(fresh.Open("", error)) << error;
    // anything else in its place is left alone
    fresh.Close();
    { std::ofstream(path) << "mine"; }
    // A regular file at the socket path is not removed; Open fails with "not a socket".
    EXPECT_FALSE(fresh.Open("", error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
}

TEST(HostChannel, RequestsAndAnswersAreReadByTheirBytesOnly) {
    using State = tsl::CHostRequestReader::State;
    struct Case {
        std::vector<std::string> chunks;
        State state;
    };
    // The chunks are fed in order and only the state after the last one is checked; matching is
    // byte-exact, so lower case, "\r" or an embedded NUL makes the request invalid.
    const Case cases[] = {
        {{"REQUEST\n"}, State::Complete},
        {{"RE", "QU", "", "EST", "\n"}, State::Complete},
        {{"REQUEST\nREQUEST\n", "junk"}, State::Complete}, // what follows is not looked at
        {{"REQ"}, State::Waiting},
        {{"REQUEST"}, State::Waiting},
        {{"request\n"}, State::Invalid},
        {{"REQUEST\r\n"}, State::Invalid},
        {{"REQ", "X", "UEST\n"}, State::Invalid}, // stays invalid
        {{std::string("REQ\0UEST\n", 9)}, State::Invalid},
    };
    for (const Case& c : cases) {
        tsl::CHostRequestReader reader;
        State state = State::Waiting;
        for (const std::string& chunk : c.chunks) {
            state = reader.Feed(chunk);
        }
        EXPECT_EQ(state, c.state) << ::testing::PrintToString(c.chunks);
    }

    struct Answer {
        std::string text;
        bool valid;
        int result;
        bool ready;
    };
    // Only results 0 and 2 are valid; READY counts only after RESULT 0 and only with its newline;
    // leading zeros are refused; an invalid answer leaves result at -1 and ready false.
    const Answer answers[] = {
        {"RESULT 0\nREADY\n", true, 0, true},
        {"RESULT 0\n", true, 0, false},
        {"RESULT 2\n", true, 2, false},
        {"RESULT 2\nREADY\n", true, 2, false},
        {"RESULT 0\nREADY", true, 0, false},
        {"RESULT 1\n", false, -1, false},
        {"RESULT 0", false, -1, false},
        {"RESULT 02\n", false, -1, false},
        {"", false, -1, false},
        {"result 0\n", false, -1, false},
    };
    for (const Answer& a : answers) {
        int result = -1;
        bool ready = false;
        EXPECT_EQ(tsl::ParseHostAnswer(a.text, result, ready), a.valid) << a.text;
        EXPECT_EQ(result, a.result) << a.text;
        EXPECT_EQ(ready, a.ready) << a.text;
    }
}

} // namespace
