#include "core/Notifier.h"

#include <cstdio>

namespace tsl {

void StderrNotifier::Message(const std::string& text, const std::string& caption) {
    // One message, one line: line breaks inside the text become blanks.
    std::string line = caption.empty() ? text : caption + ": " + text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace tsl
