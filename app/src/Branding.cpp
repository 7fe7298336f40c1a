/*
 * Turns parsed branding data into Qt images and UTF-8 strings, checks links and shows the splash
 * window. Both entry points parse into a BrandingData and copy it field by field with Take.
 */
#include "Branding.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QUrl>

#include "core/BrandingFile.h"

namespace tsl {

namespace {

// Copies row by row because QImage scanlines may be padded while the source rows are width*3 bytes
// back to back. B,G,R are swapped to R,G,B: a stored 10,20,30 lands as 30,20,10.
QImage ToImage(const BrandingPicture& picture) {
    if (picture.Empty())
        return {};
    QImage img(picture.width, picture.height, QImage::Format_RGB888);
    const size_t row = static_cast<size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(picture.bgr.data()) + row * y;
        uint8_t* dst = img.scanLine(y);
        for (size_t x = 0; x < row; x += 3) {
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
        }
    }
    return img;
}

void Take(const BrandingData& data, BrandingInfo& info) {
    info.logo = ToImage(data.logo);
    info.link = data.link;
    info.splash = ToImage(data.splash);
    info.ownerLineShown = data.ownerLineShown;
    info.caption = data.caption;
    info.ownerText = data.ownerText;
}

} // namespace

// The scheme is lowercased before comparing, so "HTTPS" passes. A link with no host is refused.
bool IsWebLink(const std::string& link) {
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

int ParseBranding(const std::vector<uint8_t>& data, BrandingInfo& info) {
    BrandingData parsed;
    ParseBrandingBytes(data, parsed);
    Take(parsed, info);
    // Returns 0 whatever the parse made of the bytes.
    return 0;
}

int ReadBrandingFile(const std::string& path, BrandingInfo& info) {
    BrandingData parsed;
    if (ReadBrandingData(path, parsed) != 0)
        return -1;
    Take(parsed, info);
    return 0;
}

QWidget* ShowSplash(const QImage& picture) {
    auto* splash = new QLabel(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
    // The label deletes itself on close, so the returned pointer must not be used after closing.
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->setPixmap(QPixmap::fromImage(picture));
    splash->resize(picture.size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        splash->move(screen->geometry().center() - splash->rect().center());
    splash->show();
    return splash;
}

} // namespace tsl
