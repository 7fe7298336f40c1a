#pragma once
// A failure carried with a result: empty when all went well, otherwise the message for the user
// (UTF-8, one line), the way a decoded barcode carries its own error.
//
//     Error e;
//     if (!Write(...)) e = Error("图像文件没有写成");
//     if (e) notifier.Message(e.Message());

#include <string>
#include <utility>

namespace tsl {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    explicit operator bool() const { return !message_.empty(); }
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

} // namespace tsl
