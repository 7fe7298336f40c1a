#pragma once
// The optional branding file "data.dat" (read by core/BrandingFile) with its pictures as images.

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace tsl {

struct BrandingInfo {
    QImage logo;                // empty: no logo picture
    std::string link;           // UTF-8
    QImage splash;              // empty: no splash window
    bool ownerLineShown = true; // hidden only when field 7 holds two equal bytes
    std::string caption;        // UTF-8, empty: the resource caption
    std::string ownerText;      // UTF-8, empty: the resource text
};

// -1 when the file cannot be opened, otherwise 0 (a short or damaged file keeps what was read
// before the damage; counts are checked against what remains of the file).
int ReadBrandingFile(const std::string& path, BrandingInfo& info);
int ParseBranding(const std::vector<uint8_t>& data, BrandingInfo& info);

// Only web links are opened from the branding file.
bool IsWebLink(const std::string& link);

// The splash window: the picture at its own size, centred on the screen; it deletes itself
// when closed.
QWidget* ShowSplash(const QImage& picture);

} // namespace tsl
