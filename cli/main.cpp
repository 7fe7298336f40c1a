/*
 * Keeps the table of command-line commands and the shared helpers they use, then dispatches: main
 * picks the command named by the first word and hands it an Args holding the remaining words. A
 * command first takes its options through Flag, Values, Value or IntValue, each of which removes
 * the words it consumes, and only then calls Positionals, which treats any dash word still left as
 * an unknown option. The first problem found is kept in error_ so that UsageError can report it
 * with the usage line. Fail and UsageError send every message through OneLine, so each report
 * stays on one stderr line.
 */
#include "Cli.h"

#include <opencv2/core/utils/logger.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace cli {

namespace {
// The map is a function-local static, so registrations made during static initialization in other
// files find it already constructed, whatever the order of those files.
std::map<std::string, Command>& Registry() {
    static std::map<std::string, Command> commands;
    return commands;
}
} // namespace

// Registering a name a second time replaces the earlier command.
bool RegisterCommand(const Command& command) {
    Registry()[command.name] = command;
    return true;
}

// std::map iterates in name order, so PrintHelp lists the commands alphabetically.
const std::map<std::string, Command>& Commands() {
    return Registry();
}

// A message stays one line whatever names or values it quotes: control characters are shown
// escaped.
std::string OneLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Returns `code` so that a command can end with `return Fail(...)`.
int Fail(int code, const std::string& text) {
    std::cerr << "tessalune-cli: " << OneLine(text) << "\n";
    return code;
}

Args::Args(std::vector<std::string> words, std::string usage)
    : words_(std::move(words)), usage_(std::move(usage)) {}

// Removes every occurrence before "--", so a repeated flag counts once and words after "--" stay
// names.
bool Args::Flag(const std::string& name) {
    bool found = false;
    for (auto it = words_.begin(); it != words_.end();) {
        if (*it == "--") {
            break;
        }
        if (*it == name) {
            found = true;
            it = words_.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

// Collects both "name value" and "name=value" forms in the order given and erases them. Example:
// ["--dpi","300","400"] gives ["300"] and leaves ["400"]. The word after the name is taken as is,
// even when it starts with '-'.
std::vector<std::string> Args::Values(const std::string& name) {
    std::vector<std::string> values;
    for (size_t i = 0; i < words_.size();) {
        const std::string& w = words_[i];
        if (w == "--") {
            break;
        }
        if (w == name) {
            if (i + 1 >= words_.size()) {
                error_ = name + " needs a value";
                // A name that is the last word is still removed, so Positionals does not report it
                // a second time as an unknown option.
                words_.erase(words_.begin() + i);
                continue;
            }
            values.push_back(words_[i + 1]);
            words_.erase(words_.begin() + i, words_.begin() + i + 2);
        } else if (w.rfind(name + "=", 0) == 0) {
            values.push_back(w.substr(name.size() + 1));
            words_.erase(words_.begin() + i);
        } else {
            ++i;
        }
    }
    return values;
}

// When the option is repeated the last value is returned, but error_ records the repeat, so
// Positionals later fails.
std::optional<std::string> Args::Value(const std::string& name) {
    auto values = Values(name);
    if (values.empty()) {
        return std::nullopt;
    }
    if (values.size() > 1) {
        error_ = name + " given more than once";
    }
    return values.back();
}

std::optional<long> Args::IntValue(const std::string& name) {
    auto text = Value(name);
    if (!text) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text->c_str(), &end, 10);
    // On a malformed number the result is nullopt, as if the option were absent, but error_ keeps
    // the failure for Positionals to report.
    if (text->empty() || *end != '\0' || errno == ERANGE) {
        error_ = name + " needs a whole number, not \"" + *text + "\"";
        return std::nullopt;
    }
    return v;
}

// Only the first "--" is dropped, and later ones are kept as names. A lone "-" counts as a
// positional. The count is checked only when no earlier error is pending, so the first problem is
// the one reported.
bool Args::Positionals(std::vector<std::string>& out, size_t minCount, size_t maxCount) {
    out.clear();
    bool literal = false;
    for (const auto& w : words_) {
        if (!literal && w == "--") {
            literal = true;
            continue;
        }
        if (!literal && w.size() > 1 && w[0] == '-') {
            if (error_.empty()) {
                error_ = "unknown option " + w;
            }
            continue;
        }
        out.push_back(w);
    }
    if (error_.empty() && (out.size() < minCount || out.size() > maxCount)) {
        error_ = out.size() < minCount ? "missing arguments" : "too many arguments";
    }
    return error_.empty();
}

// An explicit reason replaces the stored error. The return value is always kUsage.
int Args::UsageError(const std::string& reason) const {
    std::cerr << "tessalune-cli: " << OneLine(reason.empty() ? error_ : reason) << "\n";
    std::cerr << "usage: tessalune-cli " << usage_ << "\n";
    return kUsage;
}

} // namespace cli

static void PrintHelp(std::FILE* to) {
    std::fprintf(to, "usage: tessalune-cli COMMAND [OPTIONS] ...\n\ncommands:\n");
    for (const auto& [name, cmd] : cli::Commands()) {
        std::fprintf(to, "  %-12s %s\n", name.c_str(), cmd.summary);
        std::fprintf(to, "  %-12s   tessalune-cli %s\n", "", cmd.usage);
    }
}

int main(int argc, char** argv) {
    // Over a file-size limit a write fails with EFBIG and is handled like a full disk (the
    // temporary files removed, a message) instead of the signal ending the program mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    // Errors are reported once, as one line of ours; the libraries' own log stays quiet.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    if (argc < 2) {
        PrintHelp(stderr);
        return cli::kUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintHelp(stdout);
        return cli::kOk;
    }
    auto it = cli::Commands().find(name);
    if (it == cli::Commands().end()) {
        std::fprintf(stderr, "tessalune-cli: unknown command \"%s\"\n", name.c_str());
        PrintHelp(stderr);
        return cli::kUsage;
    }
    // The command's own words, without the program name and the command name.
    std::vector<std::string> words(argv + 2, argv + argc);
    for (const auto& w : words) {
        if (w == "--") {
            break; // everything after it is a name, "-h" included
        }
        // A help word anywhere before "--" wins over every other word: only the usage line is
        // printed, and the exit code is success.
        if (w == "--help" || w == "-h") {
            std::printf("usage: tessalune-cli %s\n", it->second.usage);
            return cli::kOk;
        }
    }
    cli::Args args(std::move(words), it->second.usage);
    // The command's return value becomes the program's exit code.
    return it->second.fn(args);
}
