#pragma once
// tessalune-cli: one program, many subcommands. Each subcommand lives in its own cmd_<name>.cpp
// and registers itself with TSL_CLI_COMMAND; all argument parsing goes through cli::Args.
//
// Exit status: 0 success, 1 nothing was produced, 2 bad usage or unreadable input
// (with a one-line reason on stderr).

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum ExitCode { kOk = 0, kNothing = 1, kUsage = 2 };

// Parsed command line of one subcommand. Options are declared by the subcommand:
//   Args a(argv...); a.Flag("--multi"); a.Value("--ini"); a.Values("--set");
// then a.Parse() checks that nothing unknown is left.
class Args {
public:
    Args(std::vector<std::string> words, std::string usage);

    // Declare-and-read helpers; they consume what they match.
    bool Flag(const std::string& name);
    std::optional<std::string> Value(const std::string& name);
    std::vector<std::string> Values(const std::string& name);
    // Integer option; nullopt when absent. Sets an error when not a whole number.
    std::optional<long> IntValue(const std::string& name);

    // After all options are taken: the positional words. Fails (with a reason) when an
    // unknown option remains or the count is outside [minCount, maxCount].
    bool Positionals(std::vector<std::string>& out, size_t minCount, size_t maxCount);

    const std::string& Error() const { return error_; }
    bool Failed() const { return !error_.empty(); }
    // Prints "tessalune-cli: <reason>" and the usage line to stderr; returns kUsage.
    int UsageError(const std::string& reason = {}) const;

private:
    std::vector<std::string> words_;
    std::string usage_;
    std::string error_;
};

using CommandFn = int (*)(Args& args);

struct Command {
    const char* name;
    const char* usage;   // e.g. "process [--ini FILE] [--set SECTION/KEY=VALUE]... IMAGE OUTBASE"
    const char* summary; // one line for the help text
    CommandFn fn;
};

bool RegisterCommand(const Command& command);
const std::map<std::string, Command>& Commands();

// Prints a one-line error "tessalune-cli <cmd>: <text>" to stderr and returns `code`.
int Fail(int code, const std::string& text);

} // namespace cli

#define TSL_CLI_CONCAT2(a, b) a##b
#define TSL_CLI_CONCAT(a, b) TSL_CLI_CONCAT2(a, b)
#define TSL_CLI_COMMAND(name, usage, summary, fn)                                                \
    static const bool TSL_CLI_CONCAT(tsl_cli_registered_, __LINE__) =                           \
        ::cli::RegisterCommand({name, usage, summary, fn})
