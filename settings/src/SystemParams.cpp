#include "settings/SystemParams.h"

#include "settings/IniFile.h"
#include "settings/Naming.h"
#include "settings/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsl {

namespace {

// Leading-integer parse: leading blanks and a sign accepted, stops at the first non-digit,
// no digits gives 0; values beyond the int range are clamped.
int LeadingInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n' || text[i] == '\f' || text[i] == '\v')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (v <= static_cast<long long>(INT_MAX) + 1) {
            v = v * 10 + (text[i] - '0');
        }
    }
    if (negative) {
        v = -v;
    }
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

std::string Decimal(int v) {
    return std::to_string(v);
}

const char* Switch(bool on) {
    return on ? "TRUE" : "FALSE";
}
const char* LowerSwitch(bool on) {
    return on ? "true" : "false";
}

// "l,t,r,b": exactly four whole numbers separated by commas (blanks around them allowed).
bool ParseRect(const std::string& text, Rect& rect) {
    int v[4];
    size_t pos = 0;
    for (int k = 0; k < 4; ++k) {
        size_t end = text.find(',', pos);
        if ((k < 3) != (end != std::string::npos)) {
            return false;
        }
        std::string piece =
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t b = piece.find_first_not_of(" \t");
        size_t e = piece.find_last_not_of(" \t");
        if (b == std::string::npos) {
            return false;
        }
        piece = piece.substr(b, e - b + 1);
        size_t d = (piece[0] == '-' || piece[0] == '+') ? 1 : 0;
        if (d >= piece.size() || piece.find_first_not_of("0123456789", d) != std::string::npos ||
            piece.size() > 11) {
            return false;
        }
        long long n = std::stoll(piece);
        if (n < INT_MIN || n > INT_MAX) {
            return false;
        }
        v[k] = static_cast<int>(n);
        pos = end + 1;
    }
    rect = {v[0], v[1], v[2], v[3]};
    return true;
}

std::string RectText(const Rect& r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
    return buf;
}

} // namespace

CSystemParams::CSystemParams() : rootFolder(DefaultRootFolder()), saveFolder(rootFolder) {}

LocalTime CSystemParams::Now() const {
    return clock ? clock() : NowLocal();
}

bool CSystemParams::SetIniPath(const std::string& path) {
    iniPath = path;
    if (path.empty()) {
        return false;
    }
    if (!FolderExists(path)) {
        CreateParentFolders(path);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CSystemParams::UseIniStore(std::shared_ptr<CIniFile> store) {
    store_ = std::move(store);
}

std::string CSystemParams::ReadKey(const std::string& section, const std::string& key) const {
    if (store_) {
        return store_->Get(section, key).value_or(std::string());
    }
    return ReadProfileString(iniPath, section, key);
}

bool CSystemParams::WriteKey(const std::string& section, const std::string& key,
                             const std::string& value) const {
    if (store_) {
        return store_->Set(section, key, value);
    }
    return WriteProfileString(iniPath, section, key, value);
}

bool CSystemParams::LoadSettings() {
    // One reading of the file serves every key (a file that cannot be read gives the defaults).
    CIniFile fileCopy;
    const CIniFile* ini = store_.get();
    if (!ini) {
        fileCopy.Load(iniPath);
        ini = &fileCopy;
    }
    auto text = [ini](const char* section, const char* key) {
        return ini->Get(section, key).value_or(std::string());
    };
    auto number = [&text](const char* section, const char* key, int absent) {
        std::string t = text(section, key);
        return t.empty() ? absent : LeadingInt(t);
    };
    auto isTrue = [&text](const char* section, const char* key) {
        return text(section, key) == "TRUE";
    };

    std::string t;
    t = text("FILE", "FOLDPATH");
    rootFolder = t.empty() ? DefaultRootFolder() : t;
    t = text("FILE", "PREFIX");
    prefix = t.empty() ? "IMG" : t;
    t = text("FILE", "PRECHOOSE");
    prefixList = t.empty() ? "IMG|TXT|JPG" : t;
    index = number("IMAGE", "INDEX", 0);
    t = text("FILE", "TypeofImageName");
    namingMode = t.empty()  ? NamingMode::DateTime
                 : t == "0" ? NamingMode::PrefixIndex
                 : t == "1" ? NamingMode::DateTime
                            : NamingMode::FreeName;
    xDpi = number("IMAGE", "XDPI", 300);
    yDpi = number("IMAGE", "YDPI", 300);
    jpegQuality = number("IMAGE", "JPGQuality", 50);
    t = text("SOUND", "Play");
    shutterSound = t.empty() || t == "true";
    t = text("Camera", "AutoExposure");
    autoExposure = t.empty() || t == "true";
    exposure = number("Camera", "Exposure", -3);
    noiseSize = number("IMAGE", "NoiseSize", 1);
    docResolutionIndex = number("IMAGE", "ResolutionIdx", 0);
    docWidth = number("IMAGE", "DocCamWidth", -1);
    docHeight = number("IMAGE", "DocCamHeight", -1);
    portraitWidth = number("IMAGE", "PorCamWidth", -1);
    portraitHeight = number("IMAGE", "PorCamHeight", -1);
    portraitResolutionIndex = number("IMAGE", "PortraitCapResolutionIdx", 0);
    printMode = static_cast<PrintMode>(number("PRINT", "TYPE", 0));
    cutLeft = number("IMAGE", "CutLeft", 0);
    cutTop = number("IMAGE", "CutTop", 0);
    cutRight = number("IMAGE", "CutRight", 0);
    cutBottom = number("IMAGE", "CutBottom", 0);
    cropMode = static_cast<CropMode>(number("IMAGE", "CUTPAGETYPE", 0));
    multiDocCrop = isTrue("IMAGE", "ISMUTICUTPAGE");
    dateMark = isTrue("WaterMark", "DateMark") ? 1 : 0;
    customMark = isTrue("WaterMark", "Custom") ? 1 : 0;
    markText = text("WaterMark", "Name");
    markColor = number("WaterMark", "Color", 255);
    markPosition = static_cast<MarkPosition>(number("WaterMark", "Position", 4));
    markSize = number("WaterMark", "Size", 256);
    markTransparency = number("WaterMark", "Transparency", 50);
    const int format = number("IMAGE", "IMG_FORMAT", 0);
    imageFormat =
        format < 0 || format > 5 ? ImageFormat::Default : static_cast<ImageFormat>(format);
    const int pages = number("IMAGE", "PDFORTIF", 0);
    pageFileMode =
        pages < 0 || pages > 2 ? PageFileMode::SingleFiles : static_cast<PageFileMode>(pages);
    removeShadow = isTrue("IMAGE", "SHADOW") ? 1 : 0;
    orientationCheck = isTrue("IMAGE", "DOCCHECK") ? 1 : 0;
    correctDeformation = isTrue("IMAGE", "DEFORMATION") ? 1 : 0;
    barcodeToText = isTrue("IMAGE", "BARCODETOFILE") ? 1 : 0;
    rotation = number("OTHER", "ROTATION", 0);
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) {
        rotation = 0;
    }
    mergeMode = isTrue("OTHER", "MERGE") ? 1 : 0;
    barcodeEnabled = isTrue("OTHER", "RECOGNIZE") ? 1 : 0;
    int c = number("IMAGE", "COLOR", 0);
    colorMode = (c == 1 || c == 2) ? static_cast<ColorMode>(c) : ColorMode::Colour;
    // A rectangle that is not four comma-separated numbers leaves the current one in place.
    t = text("POSITION", "Document");
    if (!t.empty()) {
        ParseRect(t, docCropRect);
    }
    t = text("POSITION", "Portrait");
    if (!t.empty()) {
        ParseRect(t, portraitCropRect);
    }
    keepMergeSources = text("OTHER", "SRC") == "FALSE" ? 0 : 1;
    language = text("Language", "Current") == "EN" ? Language::English : Language::Chinese;
    dateFolder = number("IMAGE", "DATEFOLDER", 0);
    stillChannel = text("IMAGE", "CHANNELS") == "true";

    SaveSettings();
    return true;
}

bool CSystemParams::SaveSettingsWith(const KeyWriterFn& put) {
    // Keys from FOLDPATH through DEFORMATION and ROTATION form a chain: after the first failed
    // write the rest of the chain is skipped. The others are always attempted.
    bool chain = true;
    auto chained = [&](const char* section, const char* key, const std::string& value) {
        if (chain) {
            chain = put(section, key, value);
        }
    };
    auto always = [&](const char* section, const char* key, const std::string& value) {
        return put(section, key, value);
    };

    chained("FILE", "FOLDPATH", rootFolder);
    chained("IMAGE", "XDPI", Decimal(xDpi));
    chained("IMAGE", "YDPI", Decimal(yDpi));
    chained("IMAGE", "JPGQuality", Decimal(jpegQuality));
    chained("SOUND", "Play", LowerSwitch(shutterSound));
    always("FILE", "TypeofImageName",
           namingMode == NamingMode::PrefixIndex ? "0"
           : namingMode == NamingMode::DateTime  ? "1"
                                                 : "2");
    chained("IMAGE", "INDEX", Decimal(index));
    chained("FILE", "PREFIX", prefix);
    chained("FILE", "PRECHOOSE", prefixList);
    chained("Camera", "Exposure", Decimal(exposure));
    chained("Camera", "AutoExposure", LowerSwitch(autoExposure));
    chained("IMAGE", "NoiseSize", Decimal(noiseSize));
    chained("IMAGE", "ResolutionIdx", Decimal(docResolutionIndex));
    chained("IMAGE", "PortraitCapResolutionIdx", Decimal(portraitResolutionIndex));
    chained("IMAGE", "DocCamWidth", Decimal(docWidth));
    chained("IMAGE", "DocCamHeight", Decimal(docHeight));
    chained("IMAGE", "PorCamWidth", Decimal(portraitWidth));
    chained("IMAGE", "PorCamHeight", Decimal(portraitHeight));
    chained("IMAGE", "CutLeft", Decimal(cutLeft));
    chained("IMAGE", "CutTop", Decimal(cutTop));
    chained("IMAGE", "CutRight", Decimal(cutRight));
    chained("IMAGE", "CutBottom", Decimal(cutBottom));
    always("WaterMark", "DateMark", Switch(dateMark != 0));
    always("WaterMark", "Custom", Switch(customMark != 0));
    always("WaterMark", "Name", markText);
    always("WaterMark", "Color", Decimal(markColor));
    always("WaterMark", "Position", Decimal(ModeNumber(markPosition)));
    always("WaterMark", "Size", Decimal(markSize));
    always("WaterMark", "Transparency", Decimal(markTransparency));
    chained("IMAGE", "IMG_FORMAT", Decimal(ModeNumber(imageFormat)));
    chained("PRINT", "TYPE", Decimal(ModeNumber(printMode)));
    chained("IMAGE", "PDFORTIF", Decimal(ModeNumber(pageFileMode)));
    chained("IMAGE", "CUTPAGETYPE", Decimal(ModeNumber(cropMode)));
    chained("IMAGE", "SHADOW", Switch(removeShadow != 0));
    chained("IMAGE", "ISMUTICUTPAGE", Switch(multiDocCrop));
    chained("IMAGE", "DOCCHECK", Switch(orientationCheck != 0));
    chained("IMAGE", "BARCODETOFILE", Switch(barcodeToText != 0));
    chained("IMAGE", "DEFORMATION", Switch(correctDeformation != 0));
    // Reduced into 0..359 so that a view turned left (-90) comes back as 270.
    rotation = ((rotation % 360) + 360) % 360;
    chained("OTHER", "ROTATION", Decimal(rotation));
    always("OTHER", "MERGE", Switch(mergeMode != 0));
    always("OTHER", "RECOGNIZE", Switch(barcodeEnabled != 0));
    if (ModeNumber(colorMode) >= 0 && ModeNumber(colorMode) <= 2) {
        always("IMAGE", "COLOR", Decimal(ModeNumber(colorMode)));
    }
    always("POSITION", "Document", RectText(docCropRect));
    always("POSITION", "Portrait", RectText(portraitCropRect));
    always("OTHER", "SRC", Switch(keepMergeSources != 0));
    always("Language", "Current", language == Language::English ? "EN" : "CN");
    always("IMAGE", "DATEFOLDER", Decimal(dateFolder));
    return always("IMAGE", "CHANNELS", LowerSwitch(stillChannel));
}

bool CSystemParams::SaveSettings() {
    if (store_) {
        CIniFile* store = store_.get();
        return SaveSettingsWith([store](const std::string& s, const std::string& k,
                                        const std::string& v) { return store->Set(s, k, v); });
    }
    // All keys go into one copy of the file, which then replaces the file in one step.
    CIniFile ini;
    if (iniPath.empty() || ini.Load(iniPath) == CIniFile::LoadStatus::Unreadable) {
        return false;
    }
    bool channels = SaveSettingsWith([&ini](const std::string& s, const std::string& k,
                                            const std::string& v) { return ini.Set(s, k, v); });
    return ini.Save(iniPath) && channels;
}

bool CSystemParams::UpdateSaveFolder() {
    const std::string day = DayShape(Now());
    saveFolder = dateFolder != 0 ? JoinPath(rootFolder, day) : rootFolder;
    return (FolderExists(rootFolder) || EnsureFolder(rootFolder)) &&
           (FolderExists(saveFolder) || EnsureFolder(saveFolder));
}

std::string CSystemParams::MakeOutputPath(const FreeNameProvider& askFreeName) const {
    std::string path;
    if (namingMode == NamingMode::PrefixIndex) {
        path = JoinPath(saveFolder, prefix + IndexShape(index));
    } else if (namingMode == NamingMode::DateTime) {
        const LocalTime t = Now();
        path = JoinPath(saveFolder, DayShape(t) + TimeOfDayShape(t));
    } else {
        std::string name;
        if (!askFreeName || !askFreeName(name)) {
            return {};
        }
        // A typed name stays inside the output folder.
        if (!IsSafeFileName(name)) {
            return {};
        }
        path = JoinPath(saveFolder, name);
    }
    if (!FolderExists(saveFolder)) {
        CreateParentFolders(path);
    }
    return NextFreeBase(path);
}

std::string CSystemParams::MakeTempPath() const {
    const LocalTime t = Now();
    std::string path = JoinPath(saveFolder, "Tmp" + DayShape(t) + TimeOfDayShape(t));
    if (!FolderExists(saveFolder)) {
        CreateParentFolders(path);
    }
    return NextFreeBase(path);
}

std::string CSystemParams::BuildWatermarkText() const {
    const bool date = dateMark != 0;
    const bool custom = customMark != 0;
    if (date && custom) {
        return WatermarkTimeText(Now()) + " " + markText;
    }
    if (date) {
        return WatermarkTimeText(Now());
    }
    if (custom) {
        return markText;
    }
    return {};
}

} // namespace tsl
