/*
 * Converts text between GBK and UTF-8 through one iconv loop that appends whatever each call
 * produced before it looks at errors. Decoding GBK puts a fixed replacement sequence in place of
 * each unconvertible byte, while encoding to GBK returns an empty string on the first failure.
 */
#include "ocr/Gbk.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace tsl {

namespace {

// Converts with iconv; `replacement` (may be empty) stands for an unconvertible byte, or the
// conversion fails when `replacement` is null.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out,
             const char* replacement) {
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) {
        return false;
    }
    // Allows four output bytes per input byte plus slack; if iconv still runs out of room it
    // reports E2BIG, and the loop flushes the chunk and continues.
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), size_t(dst - buf.data()));
        if (r == size_t(-1)) {
            if (errno == E2BIG) {
                continue;
            }
            if (!replacement) {
                ok = false;
                break;
            }
            out += replacement;
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return ok;
}

} // namespace

std::string GbkToUtf8(std::string_view gbk) {
    std::string out;
    Convert("UTF-8", "GBK", gbk, out, "\xEF\xBF\xBD");
    return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
    std::string out;
    if (!Convert("GBK", "UTF-8", utf8, out, nullptr)) {
        return {};
    }
    return out;
}

} // namespace tsl
