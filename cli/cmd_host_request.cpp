// tessalune-cli host-request: plays the host of the host channel. Creates the shared memory,
// asks the running Tessalune for its reply (the path of the file it wrote last) and prints it.
// Exit status: 0 the reply was printed, 1 the program answered without a reply (result 2: no
// shared memory, or a memory it could not write), 2 no program is running or bad usage.

#include "Cli.h"

#include "core/HostChannel.h"

#include <iostream>

namespace {

constexpr const char* kUsage =
    "host-request [--size BYTES] [--no-memory] [--memory NAME] [--socket PATH] [--timeout MS]";

int RunHostRequest(cli::Args& args) {
    const auto size = args.IntValue("--size");
    const bool noMemory = args.Flag("--no-memory");
    const auto socket = args.Value("--socket");
    const auto memory = args.Value("--memory");
    const auto timeout = args.IntValue("--timeout");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 0, 0)) {
        return args.UsageError();
    }
    if (size && (*size < 0 || *size > (64L << 20))) {
        return args.UsageError("--size must lie between 0 and 67108864");
    }
    if (memory && (memory->size() < 2 || (*memory)[0] != '/' ||
                   memory->find('/', 1) != std::string::npos || memory->size() > 200)) {
        return args.UsageError("--memory needs a name of the form /NAME");
    }
    if (timeout && (*timeout < 1 || *timeout > 600000)) {
        return args.UsageError("--timeout must lie between 1 and 600000 milliseconds");
    }
    const tsl::HostExchange exchange =
        tsl::AskHost(size ? size_t(*size) : 4096, !noMemory, socket.value_or(""),
                     std::chrono::milliseconds(timeout ? *timeout : 5000),
                     memory.value_or(tsl::kHostMemoryName));
    if (exchange.result < 0) {
        return cli::Fail(cli::kUsage, "host-request: " + exchange.error);
    }
    if (exchange.result == tsl::kHostNoMemory) {
        std::cerr << "tessalune-cli: host-request: the program found no shared memory to "
                     "answer in (result 2)\n";
        return cli::kNothing;
    }
    if (!exchange.ready) {
        std::cerr << "tessalune-cli: host-request: the program could not write its reply into "
                     "the shared memory (result 0, no ready notice)\n";
        return cli::kNothing;
    }
    std::cout << exchange.reply << "\n";
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("host-request", kUsage,
                "ask the running program for the path of the file it wrote last", RunHostRequest);
