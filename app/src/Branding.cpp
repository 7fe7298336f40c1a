#include "Branding.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace tsl {

namespace {

constexpr size_t kMaxFile = 256u << 20; // a branding file is small; never read more than this

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& d) : d_(d) {}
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
        if (!Int(n) || n < 0 || static_cast<uint64_t>(n) * 8 > Left())
            return false;
        const uint8_t* a = nullptr;
        const uint8_t* b = nullptr;
        Bytes(static_cast<size_t>(n) * 4, a);
        Bytes(static_cast<size_t>(n) * 4, b);
        out.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t ai = a[i * 4], bi = b[i * 4]; // low bytes decide the value mod 256
            out[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint8_t>(bi - ai));
        }
        return true;
    }
    // A picture of h rows of w pixels, rows padded to a multiple of 4 bytes, top row first.
    bool Picture(int32_t h, int32_t w, QImage& out) {
        if (h < 0 || w < 0 || h > 100000 || w > 100000)
            return false;
        const uint64_t stride = (static_cast<uint64_t>(w) * 3 + 3) / 4 * 4;
        if (stride * static_cast<uint64_t>(h) > Left())
            return false;
        const uint8_t* p = nullptr;
        Bytes(static_cast<size_t>(stride * h), p);
        if (h == 0 || w == 0) {
            out = QImage();
            return true;
        }
        QImage img(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = p + stride * y;
            uint8_t* dst = img.scanLine(y);
            for (int x = 0; x < w; ++x) {
                dst[x * 3] = row[x * 3 + 2];
                dst[x * 3 + 1] = row[x * 3 + 1];
                dst[x * 3 + 2] = row[x * 3];
            }
        }
        out = img;
        return true;
    }

private:
    const std::vector<uint8_t>& d_;
    size_t pos_ = 0;
};

std::string Cut255(std::string s) {
    if (s.size() > 255)
        s.resize(255);
    return s;
}

} // namespace

std::string GbkToUtf8(const std::string& gbk) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return gbk;
    std::vector<char> in(gbk.begin(), gbk.end());
    char* inp = in.data();
    size_t inLeft = in.size();
    std::vector<char> buf(in.size() * 4 + 16);
    while (inLeft > 0) {
        char* outp = buf.data();
        size_t outLeft = buf.size();
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // invalid or truncated sequence: replace one byte and go on
            out.push_back('?');
            ++inp;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

bool IsWebLink(const std::string& link) {
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

int ParseBranding(const std::vector<uint8_t>& data, BrandingInfo& info) {
    Reader r(data);
    int32_t h1 = 0, w1 = 0;
    if (!r.Int(h1) || !r.Int(w1))
        return 0;
    QImage logo;
    if (!r.Picture(h1, w1, logo))
        return 0;
    info.logo = logo;
    std::string link;
    if (!r.Text(link))
        return 0;
    info.link = GbkToUtf8(link);
    int32_t h2 = 0;
    if (!r.Int(h2))
        return 0;
    if (h2 != 0) {
        int32_t w2 = 0;
        QImage splash;
        if (!r.Int(w2) || !r.Picture(h2, w2, splash))
            return 0;
        info.splash = splash;
    }
    std::string unused;
    if (!r.Text(unused))
        return 0;
    const uint8_t* owner = nullptr;
    if (!r.Bytes(4, owner))
        return 0;
    info.ownerLineShown = owner[0] != owner[1];
    if (!r.Text(unused))
        return 0;
    std::string caption;
    if (!r.Text(caption))
        return 0;
    info.caption = GbkToUtf8(Cut255(caption));
    std::string ownerText;
    if (!r.Text(ownerText))
        return 0;
    info.ownerText = GbkToUtf8(Cut255(ownerText));
    return 0;
}

int ReadBrandingFile(const std::string& path, BrandingInfo& info) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && data.size() < kMaxFile)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return ParseBranding(data, info);
}

QWidget* ShowSplash(const QImage& picture) {
    auto* splash = new QLabel(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->setPixmap(QPixmap::fromImage(picture));
    splash->resize(picture.size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        splash->move(screen->geometry().center() - splash->rect().center());
    splash->show();
    return splash;
}

} // namespace tsl
