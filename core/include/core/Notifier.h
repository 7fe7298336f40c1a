#pragma once
// Messages the user must see. The desktop program shows them in message boxes; the
// command-line companion prints them to stderr.

#include <string>

namespace tsl {

class INotifier {
public:
    virtual ~INotifier() = default;
    // An information or error message (UTF-8); `caption` is usually empty.
    virtual void Message(const std::string& text, const std::string& caption = {}) = 0;
};

// Prints every message on its own line to stderr.
class StderrNotifier : public INotifier {
public:
    void Message(const std::string& text, const std::string& caption = {}) override;
};

// Swallows messages (tests, batch jobs that report through return values).
class SilentNotifier : public INotifier {
public:
    void Message(const std::string&, const std::string& = {}) override {}
};

} // namespace tsl
