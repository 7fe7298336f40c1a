// libFuzzer target: the branding file "data.dat" of any content.

#include "core/BrandingFile.h"

#include <cstdint>
#include <string>

namespace {

bool IsUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

void CheckPicture(const tsl::BrandingPicture& p, size_t fileSize) {
    if (p.Empty()
            ? !p.bgr.empty()
            : p.bgr.size() != size_t(p.width) * size_t(p.height) * 3 || p.bgr.size() > fileSize)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tsl::BrandingData info;
    tsl::ParseBrandingBytes({data, size}, info);
    CheckPicture(info.logo, size);
    CheckPicture(info.splash, size);
    // The texts shown in the window are UTF-8 of at most 255 GBK bytes (each byte at most 3 of
    // UTF-8); the link is never longer than what the file holds.
    if (!IsUtf8(info.link) || !IsUtf8(info.caption) || !IsUtf8(info.ownerText) ||
        info.caption.size() > 255 * 3 || info.ownerText.size() > 255 * 3 ||
        info.link.size() > size * 3)
        __builtin_trap();
    return 0;
}
