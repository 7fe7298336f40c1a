// libFuzzer target: what a peer sends on the host channel. The first byte cuts the rest into the
// pieces in which it arrives; the program's reading of a request and the host's reading of an
// answer must agree with the plain rules of the exchange however the bytes arrive.

#include "core/HostChannel.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t piece = data[0] % 9; // 0: all at once
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    using State = tsl::CHostRequestReader::State;
    tsl::CHostRequestReader reader;
    State state = State::Waiting;
    for (size_t at = 0; at < bytes.size(); at += piece ? piece : bytes.size()) {
        const State next = reader.Feed(bytes.substr(at, piece ? piece : bytes.size()));
        if (state != State::Waiting && next != state)
            __builtin_trap(); // a finished request never changes its mind
        state = next;
    }
    const std::string_view line = tsl::kHostRequestLine;
    const State expected = bytes.substr(0, line.size()) == line    ? State::Complete
                           : line.substr(0, bytes.size()) == bytes ? State::Waiting
                                                                   : State::Invalid;
    if (state != expected)
        __builtin_trap();

    int result = -1;
    bool ready = false;
    if (tsl::ParseHostAnswer(bytes, result, ready)) {
        if ((result != tsl::kHostReplyWritten && result != tsl::kHostNoMemory) ||
            (ready && result != tsl::kHostReplyWritten))
            __builtin_trap();
    } else if (ready) {
        __builtin_trap();
    }
    return 0;
}
