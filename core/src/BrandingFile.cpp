/*
 * Reads a branding file into BrandingData. Reader walks the bytes in order: little-endian 32-bit
 * integers, raw byte runs, pictures and scrambled texts. Each read fails without moving when too
 * few bytes remain. ParseBrandingBytes reads the fields in a fixed order and stops at the first
 * failed read. ReadBrandingData loads the file and hands its bytes to ParseBrandingBytes. GbkText
 * turns the texts from GBK to UTF-8.
 */
#include "core/BrandingFile.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <vector>

namespace tsl {

namespace {

// A picture side larger than this is taken for damage.
constexpr int32_t kMaxPictureSide = 100000;

// Sequential cursor over a byte span; pos_ only moves forward, and only when a read succeeds.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> d) : d_(d) {}
    size_t Left() const { return d_.size() - pos_; }
    bool Int(int32_t& v) {
        if (Left() < 4)
            return false;
        v = static_cast<int32_t>(
            static_cast<uint32_t>(d_[pos_]) | static_cast<uint32_t>(d_[pos_ + 1]) << 8 |
            static_cast<uint32_t>(d_[pos_ + 2]) << 16 | static_cast<uint32_t>(d_[pos_ + 3]) << 24);
        pos_ += 4;
        return true;
    }
    bool Bytes(size_t n, const uint8_t*& p) {
        if (Left() < n)
            return false;
        p = d_.data() + pos_;
        pos_ += n;
        return true;
    }
    // A scrambled text; false when the count is negative or larger than what remains.
    bool Text(std::string& out) {
        int32_t n = 0;
        // Each character takes two 4-byte integers, held in two blocks of n each, so n = 3 needs
        // 24 bytes after the count. Checking n x 8 against what remains first lets both Bytes
        // calls below succeed without testing them, and the 64-bit product cannot overflow.
        if (!Int(n) || n < 0 || static_cast<uint64_t>(n) * 8 > Left())
            return false;
        const uint8_t* a = nullptr;
        const uint8_t* b = nullptr;
        Bytes(static_cast<size_t>(n) * 4, a);
        Bytes(static_cast<size_t>(n) * 4, b);
        out.resize(static_cast<size_t>(n));
        // Character i is the low byte of the second block's i-th integer minus that of the first,
        // wrapping modulo 256.
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            // the low bytes decide the value mod 256
            out[i] = static_cast<char>(static_cast<uint8_t>(b[i * 4] - a[i * 4]));
        }
        return true;
    }
    // A picture of h rows of w pixels, rows padded to a multiple of 4 bytes, top row first.
    bool Picture(int32_t h, int32_t w, BrandingPicture& out) {
        if (h < 0 || w < 0 || h > kMaxPictureSide || w > kMaxPictureSide)
            return false;
        const uint64_t row = static_cast<uint64_t>(w) * 3;
        // Each row is padded to a multiple of 4 bytes: w = 5 gives a row of 15 bytes and a stride
        // of 16. Only the 15 pixel bytes of each row are copied below.
        const uint64_t stride = (row + 3) / 4 * 4;
        if (stride * static_cast<uint64_t>(h) > Left())
            return false;
        const uint8_t* p = nullptr;
        Bytes(static_cast<size_t>(stride * static_cast<uint64_t>(h)), p);
        out = BrandingPicture();
        // A zero side takes no bytes, because stride x h is 0, and leaves an empty picture.
        if (h == 0 || w == 0)
            return true;
        out.width = w;
        out.height = h;
        out.bgr.reserve(static_cast<size_t>(row * static_cast<uint64_t>(h)));
        for (size_t y = 0; y < static_cast<size_t>(h); ++y) {
            const uint8_t* start = p + stride * y;
            out.bgr.append(reinterpret_cast<const char*>(start), static_cast<size_t>(row));
        }
        return true;
    }

private:
    std::span<const uint8_t> d_;
    size_t pos_ = 0;
};

// GBK (the ANSI code page of the branding texts), cut to `limit` bytes, to UTF-8; bytes that are
// not GBK become '?'.
std::string GbkText(std::string gbk, size_t limit) {
    if (gbk.size() > limit)
        gbk.resize(limit);
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return gbk;
    std::string out;
    char* in = gbk.data();
    size_t inLeft = gbk.size();
    std::vector<char> buf(gbk.size() * 4 + 16);
    // On E2BIG the loop simply goes round with a fresh output buffer. An invalid or truncated
    // sequence costs one input byte and resets the converter's shift state. If iconv_open fails,
    // the cut GBK bytes come back unconverted.
    while (inLeft > 0) {
        char* outp = buf.data();
        size_t outLeft = buf.size();
        const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // an invalid or truncated sequence: one byte replaced, then on
            out.push_back('?');
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

// Fields are filled in file order, and the function returns at the first short or bad read. Fields
// read before that point stay set; later ones keep their old values. The text after the splash and
// the text after the owner bytes are read only to move past them. A splash height of 0 means
// neither width nor picture follows.
void ParseBrandingBytes(std::span<const uint8_t> bytes, BrandingData& info) {
    Reader r(bytes);
    int32_t h1 = 0, w1 = 0;
    if (!r.Int(h1) || !r.Int(w1))
        return;
    BrandingPicture logo;
    if (!r.Picture(h1, w1, logo))
        return;
    info.logo = std::move(logo);
    std::string text;
    if (!r.Text(text))
        return;
    info.link = GbkText(text, text.size());
    int32_t h2 = 0;
    if (!r.Int(h2))
        return;
    if (h2 != 0) {
        int32_t w2 = 0;
        BrandingPicture splash;
        if (!r.Int(w2) || !r.Picture(h2, w2, splash))
            return;
        info.splash = std::move(splash);
    }
    if (!r.Text(text))
        return;
    const uint8_t* owner = nullptr;
    if (!r.Bytes(4, owner))
        return;
    // Only the first two of the four bytes are compared; the other two are skipped.
    info.ownerLineShown = owner[0] != owner[1];
    if (!r.Text(text))
        return;
    if (!r.Text(text))
        return;
    // The caption and the owner text are cut to 255 GBK bytes before conversion; the link keeps
    // its full length.
    info.caption = GbkText(text, 255);
    if (!r.Text(text))
        return;
    info.ownerText = GbkText(text, 255);
}

int ReadBrandingData(const std::string& path, BrandingData& info) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n = 0;
    // The limit is tested before each read, so data can pass kBrandingFileLimit by less than one
    // chunk. Once the file opens, the result is 0 whether or not parsing succeeds.
    while (data.size() < kBrandingFileLimit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    ParseBrandingBytes(data, info);
    return 0;
}

} // namespace tsl
