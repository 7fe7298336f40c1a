// Barcode texts: checked as UTF-8, written as JSON, and judged as file names.

#include "barcode/Barcode.h"

#include <string>

namespace tsl {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        return 1;
    }
    size_t n = 0;
    // The second byte must fall in [lo, hi]: E0 needs at least A0 and F0 at least 90, so overlong
    // forms fail, while F4 is capped at 8F to stay at or below U+10FFFF. For example, E0 80 80
    // returns 0 because 80 is below A0. Lead bytes C0, C1 and F5 to FF reach the final else.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) {
            lo = 0xA0;
        } else if (c == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) {
            lo = 0x90;
        } else if (c == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string returns 0 before any byte past the end is read.
    if (i + n > s.size()) {
        return 0;
    }
    if (byte(i + 1) < lo || byte(i + 1) > hi) {
        return 0;
    }
    for (size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return n;
}

} // namespace

// An empty string passes, since the loop never runs.
bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            // Each bad byte becomes one U+FFFD and the scan resumes at the next byte, so the
            // output is always well-formed UTF-8 even when the input is not.
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        // Multi-byte characters are copied as they are, since JSON needs only ASCII controls,
        // quotes and backslashes escaped.
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

bool BuildBarcodeJson(const BarcodeResults& results, std::string& out) {
    // On empty input or a failed allocation, `out` is left untouched, because the text is built
    // locally and moved in only at the end.
    if (results.empty()) {
        return false;
    }
    try {
        std::string text = "{\"Code\":[";
        for (size_t k = 0; k < results.size(); ++k) {
            if (k > 0) {
                text += ',';
            }
            // Each result becomes a one-member object keyed by its format, e.g.
            // {"Code":[{"F":"t"}]}.
            text += "{\"";
            text += JsonEscape(results[k].format);
            text += "\":\"";
            text += JsonEscape(results[k].text);
            text += "\"}";
        }
        text += "]}";
        out = std::move(text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool IsUsableAsFileName(const std::string& text) {
    // The 200 limit counts bytes, not characters; a leading dot also rules out "." and "..".
    if (text.empty() || text.size() > 200 || text == "." || text == ".." || text.front() == '.') {
        return false;
    }
    if (!IsValidUtf8(text)) {
        return false;
    }
    // The checks go byte by byte; bytes inside multi-byte characters are 0x80 or above, so they
    // never match.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '<':
        case '>':
        case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace tsl
