/*
 * Maps each key of the settings file to a field of CSystemParams through one table. Each entry
 * pairs a reading rule, a range text, a default and a pair of read and write functions. Read
 * functions never fail: they clamp, fall back to a fixed value, or, for rectangles, leave the
 * field unchanged. FindSetting looks entries up by section and key, ignoring case. ReadSetting
 * replaces empty text with the default. AcceptsSetting tests a text by reading it into a fresh
 * CSystemParams, writing it back and comparing, and on failure fills why with the range text.
 */
#include "settings/SettingsTable.h"

#include "settings/Naming.h"
#include "settings/Paths.h"
#include "settings/SystemParams.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <type_traits>

namespace tsl {

namespace {

using P = CSystemParams;
using Written = std::optional<std::string>;

// "l,t,r,b": exactly four whole numbers separated by commas (blanks around them allowed).
bool ParseRect(const std::string& text, Rect& rect) {
    // " 10, -5 ,+7,0" gives {10, -5, 7, 0}. The rectangle is assigned only after all four pieces
    // pass, so on failure the caller's rectangle is left as it was.
    int v[4];
    size_t pos = 0;
    for (int k = 0; k < 4; ++k) {
        size_t end = text.find(',', pos);
        // The first three pieces must end in a comma and the fourth must not, so both "1,2,3" and
        // "1,2,3,4,5" fail.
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
        // Eleven characters at most, a sign plus ten digits, keeps std::stoll from going out of
        // range; the check that follows rejects anything outside int.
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

// A whole number as written: an optional '-' and digits, nothing else.
bool IsWholeNumber(const std::string& text) {
    // Rejects "+5", " 5", "-" and "".
    const size_t d = !text.empty() && text[0] == '-' ? 1 : 0;
    return d < text.size() && text.find_first_not_of("0123456789", d) == std::string::npos;
}

// LeadingInt takes the leading number and ignores the rest, then clamps it, so XDPI "900dpi" reads
// as 900 and is stored as 800.
template <auto Field, int Min, int Max> void ReadNumber(P& p, const std::string& t) {
    p.*Field = std::clamp(LeadingInt(t), Min, Max);
}
template <auto Field> Written WriteNumber(const P& p) {
    return std::to_string(p.*Field);
}

// A capture size: 1 ... kMaxCaptureSide, or -1 (not chosen yet) for zero and below.
template <auto Field> void ReadCaptureSide(P& p, const std::string& t) {
    // "0" and "-7" become -1; anything above kMaxCaptureSide is cut down to it.
    const int v = LeadingInt(t);
    p.*Field = v <= 0 ? -1 : std::min(v, kMaxCaptureSide);
}

// Switches: "TRUE"/"FALSE" or "true"/"false". Most are on only for the exact on word; a switch
// that is on by default (SRC) is off only for the exact off word.
template <auto Field, bool Upper, bool OnUnlessOff> void ReadSwitch(P& p, const std::string& t) {
    // Matching is exact and case-sensitive, so "True" turns a lower-case switch off, and a
    // lower-case "false" leaves SRC on.
    const bool on = OnUnlessOff ? t != (Upper ? "FALSE" : "false") : t == (Upper ? "TRUE" : "true");
    p.*Field = on;
}
template <auto Field, bool Upper> Written WriteSwitch(const P& p) {
    const bool on = static_cast<bool>(p.*Field);
    return std::string(Upper ? (on ? "TRUE" : "FALSE") : (on ? "true" : "false"));
}

template <auto Field> void ReadText(P& p, const std::string& t) {
    p.*Field = t;
}
template <auto Field> Written WriteText(const P& p) {
    return p.*Field;
}

// A mode stored as its number: 0 ... Count - 1, anything else is Default.
template <auto Field, int Count, int Default> void ReadMode(P& p, const std::string& t) {
    using Mode = std::remove_reference_t<decltype(p.*Field)>;
    // Position "7" falls outside 0...4 and becomes 4.
    const int v = LeadingInt(t);
    p.*Field = static_cast<Mode>(v >= 0 && v < Count ? v : Default);
}
template <auto Field> Written WriteMode(const P& p) {
    return std::to_string(ModeNumber(p.*Field));
}

template <auto Field> void ReadRect(P& p, const std::string& t) {
    // Empty text also leaves the rectangle unchanged, so ReadSetting does not substitute the
    // default for it.
    if (!t.empty()) {
        ParseRect(t, p.*Field); // not four numbers: the rectangle stays as it is
    }
}
template <auto Field> Written WriteRect(const P& p) {
    const Rect& r = p.*Field;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
    return std::string(buf);
}

void ReadPrefix(P& p, const std::string& t) {
    // The prefix starts a file name in the output folder: it obeys the rules of a free name.
    p.prefix = IsSafeFileName(t) ? t : "IMG";
}

void ReadNaming(P& p, const std::string& t) {
    // Only the exact strings "0" and "1" match, so " 1" or "01" selects the free name.
    p.namingMode = t == "0"   ? NamingMode::PrefixIndex
                   : t == "1" ? NamingMode::DateTime
                              : NamingMode::FreeName;
}
Written WriteNaming(const P& p) {
    return std::string(p.namingMode == NamingMode::PrefixIndex ? "0"
                       : p.namingMode == NamingMode::DateTime  ? "1"
                                                               : "2");
}

void ReadColour(P& p, const std::string& t) {
    const int v = LeadingInt(t);
    // A negative value or one above 0xFFFFFF falls back to 255, the table's default.
    p.markColor = v >= 0 && v <= 0xFFFFFF ? v : 255;
}

void ReadRotation(P& p, const std::string& t) {
    const int v = LeadingInt(t);
    // Any other angle, such as 45, reads as 0.
    p.rotation = v == 90 || v == 180 || v == 270 ? v : 0;
}

// COLOR: a colour mode that is none of the three is not written at all.
Written WriteColourMode(const P& p) {
    const int v = ModeNumber(p.colorMode);
    return v >= 0 && v <= 2 ? Written(std::to_string(v)) : std::nullopt;
}

void ReadLanguage(P& p, const std::string& t) {
    // Exact and case-sensitive: "en" reads as Chinese.
    p.language = t == "EN" ? Language::English : Language::Chinese;
}
Written WriteLanguage(const P& p) {
    return std::string(p.language == Language::English ? "EN" : "CN");
}

// Bounds that make ReadNumber's clamp leave LeadingInt's value unchanged, for Exposure and
// DATEFOLDER.
constexpr int kMin = INT_MIN;
constexpr int kMax = INT_MAX;
constexpr auto N = ReadingRule::Number;
constexpr auto S = ReadingRule::Switch;
constexpr auto T = ReadingRule::Text;
constexpr auto R = ReadingRule::Rectangle;
constexpr auto M = ReadingRule::Mode;

// Built once on the first call as a function-local static, and C++ makes that first initialisation
// thread-safe. FOLDPATH is the only entry without a default text; DefaultText supplies the root
// folder for it. Because FindSetting returns the first match, a duplicated section and key would
// hide the later entry.
const std::vector<SettingKey>& Table() {
    // clang-format off
    static const std::vector<SettingKey> table = {
    {"FILE", "FOLDPATH", T, true, "any folder", nullptr,
     &ReadText<&P::rootFolder>, &WriteText<&P::rootFolder>},
    {"IMAGE", "XDPI", N, true, "1...800, clamped", "300",
     &ReadNumber<&P::xDpi, 1, 800>, &WriteNumber<&P::xDpi>},
    {"IMAGE", "YDPI", N, true, "1...800, clamped", "300",
     &ReadNumber<&P::yDpi, 1, 800>, &WriteNumber<&P::yDpi>},
    {"IMAGE", "JPGQuality", N, true, "10...100, clamped", "50",
     &ReadNumber<&P::jpegQuality, 10, 100>, &WriteNumber<&P::jpegQuality>},
    {"SOUND", "Play", S, true, "true or false; anything but \"true\" is off", "true",
     &ReadSwitch<&P::shutterSound, false, false>, &WriteSwitch<&P::shutterSound, false>},
    {"FILE", "TypeofImageName", M, false,
     "0 prefix and number, 1 date and time, 2 free name; any other text is 2", "1",
     &ReadNaming, &WriteNaming},
    {"IMAGE", "INDEX", N, true, "0...999999999, clamped", "0",
     &ReadNumber<&P::index, 0, 999999999>, &WriteNumber<&P::index>},
    {"FILE", "PREFIX", T, true, "a file name (no '/'; not \".\" or \"..\"); otherwise \"IMG\"",
     "IMG", &ReadPrefix, &WriteText<&P::prefix>},
    {"FILE", "PRECHOOSE", T, true, "prefixes separated by '|'", "IMG|TXT|JPG",
     &ReadText<&P::prefixList>, &WriteText<&P::prefixList>},
    {"Camera", "Exposure", N, true, "any number (the camera keeps to its own range)", "-3",
     &ReadNumber<&P::exposure, kMin, kMax>, &WriteNumber<&P::exposure>},
    {"Camera", "AutoExposure", S, true, "true or false; anything but \"true\" is off", "true",
     &ReadSwitch<&P::autoExposure, false, false>, &WriteSwitch<&P::autoExposure, false>},
    {"IMAGE", "NoiseSize", N, true, "0...20, clamped", "1",
     &ReadNumber<&P::noiseSize, 0, 20>, &WriteNumber<&P::noiseSize>},
    {"IMAGE", "ResolutionIdx", N, true, "0...1000, clamped", "0",
     &ReadNumber<&P::docResolutionIndex, 0, 1000>, &WriteNumber<&P::docResolutionIndex>},
    {"IMAGE", "PortraitCapResolutionIdx", N, true, "0...1000, clamped", "0",
     &ReadNumber<&P::portraitResolutionIndex, 0, 1000>,
     &WriteNumber<&P::portraitResolutionIndex>},
    {"IMAGE", "DocCamWidth", N, true, "-1 (not chosen) or 1...16384; 0 and below are -1", "-1",
     &ReadCaptureSide<&P::docWidth>, &WriteNumber<&P::docWidth>},
    {"IMAGE", "DocCamHeight", N, true, "-1 (not chosen) or 1...16384; 0 and below are -1", "-1",
     &ReadCaptureSide<&P::docHeight>, &WriteNumber<&P::docHeight>},
    {"IMAGE", "PorCamWidth", N, true, "-1 (not chosen) or 1...16384; 0 and below are -1", "-1",
     &ReadCaptureSide<&P::portraitWidth>, &WriteNumber<&P::portraitWidth>},
    {"IMAGE", "PorCamHeight", N, true, "-1 (not chosen) or 1...16384; 0 and below are -1", "-1",
     &ReadCaptureSide<&P::portraitHeight>, &WriteNumber<&P::portraitHeight>},
    {"IMAGE", "CutLeft", N, true, "0...512, clamped", "0",
     &ReadNumber<&P::cutLeft, 0, 512>, &WriteNumber<&P::cutLeft>},
    {"IMAGE", "CutTop", N, true, "0...512, clamped", "0",
     &ReadNumber<&P::cutTop, 0, 512>, &WriteNumber<&P::cutTop>},
    {"IMAGE", "CutRight", N, true, "0...512, clamped", "0",
     &ReadNumber<&P::cutRight, 0, 512>, &WriteNumber<&P::cutRight>},
    {"IMAGE", "CutBottom", N, true, "0...512, clamped", "0",
     &ReadNumber<&P::cutBottom, 0, 512>, &WriteNumber<&P::cutBottom>},
    {"WaterMark", "DateMark", S, false, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::dateMark, true, false>, &WriteSwitch<&P::dateMark, true>},
    {"WaterMark", "Custom", S, false, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::customMark, true, false>, &WriteSwitch<&P::customMark, true>},
    {"WaterMark", "Name", T, false, "any text", "",
     &ReadText<&P::markText>, &WriteText<&P::markText>},
    {"WaterMark", "Color", N, false, "0...16777215 (red in the low byte); otherwise 255", "255",
     &ReadColour, &WriteNumber<&P::markColor>},
    {"WaterMark", "Position", M, false,
     "0 top left, 1 top right, 2 bottom left, 3 bottom right, 4 centre; otherwise 4", "4",
     &ReadMode<&P::markPosition, 5, 4>, &WriteMode<&P::markPosition>},
    {"WaterMark", "Size", N, false, "8...1024, clamped", "256",
     &ReadNumber<&P::markSize, 8, 1024>, &WriteNumber<&P::markSize>},
    {"WaterMark", "Transparency", N, false, "0...100, clamped", "50",
     &ReadNumber<&P::markTransparency, 0, 100>, &WriteNumber<&P::markTransparency>},
    {"IMAGE", "IMG_FORMAT", M, true,
     "0 default, 1 BMP, 2 JPG, 3 PNG, 4 TIF, 5 GIF; otherwise 0", "0",
     &ReadMode<&P::imageFormat, 6, 0>, &WriteMode<&P::imageFormat>},
    {"PRINT", "TYPE", M, true, "0 true scale, 1 fit to the page; otherwise 0", "0",
     &ReadMode<&P::printMode, 2, 0>, &WriteMode<&P::printMode>},
    {"IMAGE", "PDFORTIF", M, true,
     "0 single files, 1 one multi-page TIF, 2 one PDF; otherwise 0", "0",
     &ReadMode<&P::pageFileMode, 3, 0>, &WriteMode<&P::pageFileMode>},
    {"IMAGE", "CUTPAGETYPE", M, true,
     "0 no crop, 1 automatic, 2 user rectangle; otherwise 0", "0",
     &ReadMode<&P::cropMode, 3, 0>, &WriteMode<&P::cropMode>},
    {"IMAGE", "SHADOW", S, true, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::removeShadow, true, false>, &WriteSwitch<&P::removeShadow, true>},
    {"IMAGE", "ISMUTICUTPAGE", S, true, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::multiDocCrop, true, false>, &WriteSwitch<&P::multiDocCrop, true>},
    {"IMAGE", "DOCCHECK", S, true, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::orientationCheck, true, false>, &WriteSwitch<&P::orientationCheck, true>},
    {"IMAGE", "BARCODETOFILE", S, true, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::barcodeToText, true, false>, &WriteSwitch<&P::barcodeToText, true>},
    {"IMAGE", "DEFORMATION", S, true, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::correctDeformation, true, false>,
     &WriteSwitch<&P::correctDeformation, true>},
    {"OTHER", "ROTATION", N, true, "0, 90, 180 or 270; otherwise 0", "0",
     &ReadRotation, &WriteNumber<&P::rotation>},
    {"OTHER", "MERGE", S, false, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::mergeMode, true, false>, &WriteSwitch<&P::mergeMode, true>},
    {"OTHER", "RECOGNIZE", S, false, "TRUE or FALSE; anything but \"TRUE\" is off", "FALSE",
     &ReadSwitch<&P::barcodeEnabled, true, false>, &WriteSwitch<&P::barcodeEnabled, true>},
    {"IMAGE", "COLOR", M, false, "0 colour, 1 grey, 2 black-and-white; otherwise 0", "0",
     &ReadMode<&P::colorMode, 3, 0>, &WriteColourMode},
    {"POSITION", "Document", R, false,
     "four whole numbers \"left,top,right,bottom\"; otherwise unchanged", "0,0,100,100",
     &ReadRect<&P::docCropRect>, &WriteRect<&P::docCropRect>},
    {"POSITION", "Portrait", R, false,
     "four whole numbers \"left,top,right,bottom\"; otherwise unchanged", "0,0,100,100",
     &ReadRect<&P::portraitCropRect>, &WriteRect<&P::portraitCropRect>},
    {"OTHER", "SRC", S, false, "TRUE or FALSE; anything but \"FALSE\" is on", "TRUE",
     &ReadSwitch<&P::keepMergeSources, true, true>, &WriteSwitch<&P::keepMergeSources, true>},
    {"Language", "Current", M, false, "CN or EN; anything but \"EN\" is CN", "CN",
     &ReadLanguage, &WriteLanguage},
    {"IMAGE", "DATEFOLDER", N, false, "0 off, any other number on", "0",
     &ReadNumber<&P::dateFolder, kMin, kMax>, &WriteNumber<&P::dateFolder>},
    {"IMAGE", "CHANNELS", S, false, "true or false; anything but \"true\" is off", "false",
     &ReadSwitch<&P::stillChannel, false, false>, &WriteSwitch<&P::stillChannel, false>},
};
    // clang-format on
    return table;
}

// Compares with tolower on unsigned char values, which keeps bytes above 127 defined, so
// "Image"/"xdpi" matches "IMAGE"/"XDPI".
bool SameName(const std::string& a, const char* b) {
    const std::string other = b;
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Reads like atoi but saturates: it skips leading whitespace, takes one sign, and reads digits up
// to the first non-digit. "12px" gives 12, "abc" gives 0, "-2147483648" gives INT_MIN and
// "99999999999" gives INT_MAX.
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
        // Once v passes INT_MAX + 1, later digits are dropped, so v stays far inside long long
        // before the final clamp.
        if (v <= static_cast<long long>(INT_MAX) + 1) {
            v = v * 10 + (text[i] - '0');
        }
    }
    if (negative) {
        v = -v;
    }
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

const std::vector<SettingKey>& SettingsTable() {
    return Table();
}

// A linear search that returns the first match, or null for an unknown section or key.
const SettingKey* FindSetting(const std::string& section, const std::string& key) {
    for (const SettingKey& entry : Table()) {
        if (SameName(section, entry.section) && SameName(key, entry.key)) {
            return &entry;
        }
    }
    return nullptr;
}

std::string DefaultText(const SettingKey& key) {
    return key.defaultValue ? std::string(key.defaultValue) : DefaultRootFolder();
}

void ReadSetting(const SettingKey& key, CSystemParams& params, const std::string& stored) {
    // An absent rectangle leaves the current one; every other absent key reads as its default.
    if (stored.empty() && key.rule != ReadingRule::Rectangle) {
        // An empty XDPI, for example, reads as "300".
        key.read(params, DefaultText(key));
    } else {
        key.read(params, stored);
    }
}

// Empty text is accepted because it reads as the default. why is set only on failure.
bool AcceptsSetting(const SettingKey& key, const std::string& text, std::string& why) {
    if (text.empty()) {
        return true;
    }
    // A scratch object keeps the test away from the caller's settings.
    CSystemParams params;
    ReadSetting(key, params, text);
    const Written written = key.write(params);
    bool ok = false;
    if (key.rule == ReadingRule::Number) {
        // XDPI "900" writes back "800" and is rejected. "007" is accepted because LeadingInt gives
        // 7 and 7 is written back as "7".
        ok = IsWholeNumber(text) && written && *written == std::to_string(LeadingInt(text));
    } else if (key.rule == ReadingRule::Rectangle) {
        Rect r;
        ok = ParseRect(text, r);
    } else {
        // Switches, modes and text must write back exactly: SHADOW "yes" writes "FALSE" and PREFIX
        // "a/b" writes "IMG", so both are rejected.
        ok = written && *written == text;
    }
    if (!ok) {
        // For example, "IMAGE/XDPI takes 1...800, clamped".
        why = std::string(key.section) + "/" + key.key + " takes " + key.range;
    }
    return ok;
}

} // namespace tsl
