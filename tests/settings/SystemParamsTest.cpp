/*
 * Tests how CSystemParams reads, range-checks and writes its INI settings, the key table behind
 * that, and the default file and folder locations. A test either gives the record a real file with
 * SetIniPath and then calls LoadSettings, CreateSettingsFile or SaveSettings, or attaches an
 * in-memory CIniFile with UseIniStore, which lets it store one key and read back the loaded field.
 * kDefaultFile fixes both the order of writes and the text a default record produces, and several
 * tests compare against it. ScopedEnv points HOME and the XDG variables into a TempDir, so path
 * lookups stay inside it.
 */
#include "settings/SystemParams.h"
#include "settings/IniFile.h"
#include "settings/Paths.h"
#include "settings/SettingsTable.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace tsl {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // Keeps the previous value so the destructor can put it back; a null value unsets the variable
    // for the object's lifetime instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable when it was unset before. Nested objects
    // for the same name therefore undo their changes in reverse order of construction.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was unset at construction, which is what makes the destructor unset
    // it.
    std::optional<std::string> old_;
};

// The order in which SaveSettings writes, with the text a default record writes.
const std::vector<std::tuple<std::string, std::string, std::string>> kDefaultFile = {
    {"FILE", "FOLDPATH", "<root>"},
    {"IMAGE", "XDPI", "300"},
    {"IMAGE", "YDPI", "300"},
    {"IMAGE", "JPGQuality", "50"},
    {"SOUND", "Play", "true"},
    {"FILE", "TypeofImageName", "1"},
    {"IMAGE", "INDEX", "0"},
    {"FILE", "PREFIX", "IMG"},
    {"FILE", "PRECHOOSE", "IMG|TXT|JPG"},
    {"Camera", "Exposure", "-3"},
    {"Camera", "AutoExposure", "true"},
    {"IMAGE", "NoiseSize", "1"},
    {"IMAGE", "ResolutionIdx", "0"},
    {"IMAGE", "PortraitCapResolutionIdx", "0"},
    {"IMAGE", "DocCamWidth", "-1"},
    {"IMAGE", "DocCamHeight", "-1"},
    {"IMAGE", "PorCamWidth", "-1"},
    {"IMAGE", "PorCamHeight", "-1"},
    {"IMAGE", "CutLeft", "0"},
    {"IMAGE", "CutTop", "0"},
    {"IMAGE", "CutRight", "0"},
    {"IMAGE", "CutBottom", "0"},
    {"WaterMark", "DateMark", "FALSE"},
    {"WaterMark", "Custom", "FALSE"},
    {"WaterMark", "Name", ""},
    {"WaterMark", "Color", "255"},
    {"WaterMark", "Position", "4"},
    {"WaterMark", "Size", "256"},
    {"WaterMark", "Transparency", "50"},
    {"IMAGE", "IMG_FORMAT", "0"},
    {"PRINT", "TYPE", "0"},
    {"IMAGE", "PDFORTIF", "0"},
    {"IMAGE", "CUTPAGETYPE", "0"},
    {"IMAGE", "SHADOW", "FALSE"},
    {"IMAGE", "ISMUTICUTPAGE", "FALSE"},
    {"IMAGE", "DOCCHECK", "FALSE"},
    {"IMAGE", "BARCODETOFILE", "FALSE"},
    {"IMAGE", "DEFORMATION", "FALSE"},
    {"OTHER", "ROTATION", "0"},
    {"OTHER", "MERGE", "FALSE"},
    {"OTHER", "RECOGNIZE", "FALSE"},
    {"IMAGE", "COLOR", "0"},
    {"POSITION", "Document", "0,0,100,100"},
    {"POSITION", "Portrait", "0,0,100,100"},
    {"OTHER", "SRC", "TRUE"},
    {"Language", "Current", "CN"},
    {"IMAGE", "DATEFOLDER", "0"},
    {"IMAGE", "CHANNELS", "false"},
};

TEST(SystemParams, FirstStartCreatesTheFileWithEveryKeyAtItsDefault) {
    TempDir dir;
    // Pointing HOME at the temporary folder makes the default root resolve to a folder below it,
    // which the file check expects in place of the "<root>" placeholder.
    ScopedEnv home("HOME", dir.Path().c_str());
    const std::string path = dir / "config/Tessalune/Sys.ini";
    CSystemParams p;
    // SetIniPath creates the missing folders and an empty file, which is why the file reads as
    // empty before anything is loaded.
    ASSERT_TRUE(p.SetIniPath(path));
    EXPECT_EQ(ReadFile(path), "");
    ASSERT_TRUE(p.LoadSettings());
    EXPECT_EQ(ReadFile(path), "") << "loading never writes";
    ASSERT_TRUE(p.CreateSettingsFile()); // the start-up's explicit step

    CIniFile ini;
    ASSERT_EQ(ini.Load(path), CIniFile::LoadStatus::Ok);
    for (const auto& [section, key, value] : kDefaultFile) {
        // "<root>" in the table marks the one default that depends on the environment: the root
        // folder under HOME.
        const std::string expected = value == "<root>" ? dir / "Quillmark" : value;
        EXPECT_EQ(ini.Get(section, key), expected) << section << "/" << key;
    }
    // Loading the written file again changes nothing.
    const std::string first = ReadFile(path);
    CSystemParams again;
    ASSERT_TRUE(again.SetIniPath(path));
    ASSERT_TRUE(again.LoadSettings());
    ASSERT_TRUE(again.CreateSettingsFile()); // a file with content is left alone
    EXPECT_EQ(ReadFile(path), first);
    // A second record that loads the written file gets the defaults back as numbers, including -1
    // for the camera width.
    EXPECT_EQ(again.xDpi, 300);
    EXPECT_EQ(again.jpegQuality, 50);
    EXPECT_EQ(again.docWidth, -1);
    EXPECT_EQ(again.rootFolder, dir / "Quillmark");

    // A file holding only the device's section is a first start too; that section stays.
    const std::string device = dir / "device.ini";
    // A file holding only a [Device] section still counts as a first start: CreateSettingsFile
    // adds every default key and leaves the Device key as it was.
    WriteFile(device, "[Device]\nVirtualSource=/tmp/scene.jpg\n");
    CSystemParams d;
    ASSERT_TRUE(d.SetIniPath(device));
    ASSERT_TRUE(d.LoadSettings());
    ASSERT_TRUE(d.CreateSettingsFile());
    CIniFile filled;
    ASSERT_EQ(filled.Load(device), CIniFile::LoadStatus::Ok);
    EXPECT_EQ(filled.Get("IMAGE", "XDPI"), "300");
    EXPECT_EQ(filled.Get("Device", "VirtualSource"), "/tmp/scene.jpg");
}

TEST(SystemParams, WritesEveryKeyInTheFixedOrder) {
    CSystemParams p;
    p.rootFolder = "<root>";
    auto store = std::make_shared<CIniFile>();
    p.UseIniStore(store);
    ASSERT_TRUE(p.LoadSettings()); // turns the record into the loaded defaults
    // LoadSettings on an empty store reset rootFolder to its computed default, so the placeholder
    // is set again so that the FOLDPATH entry matches kDefaultFile.
    p.rootFolder = "<root>";
    std::vector<std::tuple<std::string, std::string, std::string>> written;
    // SaveSettingsWith hands each section, key and text to the callback in write order and treats
    // its return value as the write's success; recording every call captures the full order.
    EXPECT_TRUE(p.SaveSettingsWith([&](auto& s, auto& k, auto& v) {
        written.emplace_back(s, k, v);
        return true;
    }));
    EXPECT_EQ(written, kDefaultFile);
}

TEST(SystemParams, FailedWriteStopsOnlyTheChain) {
    CSystemParams p;
    std::vector<std::string> attempted;
    // Runs one save in which only the named key's write fails and records every key that was
    // attempted.
    auto failAt = [&](const std::string& failing) {
        attempted.clear();
        return p.SaveSettingsWith([&](auto&, const std::string& k, auto&) {
            attempted.push_back(k);
            return k != failing;
        });
    };
    // Keys in the write chain stop after the first failure: failing JPGQuality skips Play, INDEX
    // through CutBottom, and IMG_FORMAT through ROTATION. Keys outside the chain, from
    // TypeofImageName and the WaterMark keys on to CHANNELS, are still written. The result follows
    // only the final write, so this save still returns true.
    EXPECT_TRUE(failAt("JPGQuality"));
    const std::vector<std::string> afterJpg = {
        "FOLDPATH", "XDPI",         "YDPI",  "JPGQuality", "TypeofImageName",
        "DateMark", "Custom",       "Name",  "Color",      "Position",
        "Size",     "Transparency", "MERGE", "RECOGNIZE",  "COLOR",
        "Document", "Portrait",     "SRC",   "Current",    "DATEFOLDER",
        "CHANNELS"};
    EXPECT_EQ(attempted, afterJpg);

    EXPECT_FALSE(failAt("CHANNELS")); // the result is the CHANNELS write
    // CHANNELS is the last key, so failing it skips nothing and every key is attempted.
    EXPECT_EQ(attempted.size(), kDefaultFile.size());

    EXPECT_TRUE(failAt("DEFORMATION"));
    // ROTATION is the last chain key after DEFORMATION, so a failure there skips only ROTATION.
    EXPECT_EQ(std::count(attempted.begin(), attempted.end(), "ROTATION"), 0);
    EXPECT_TRUE(failAt("Name")); // outside the chain: nothing else is skipped
    EXPECT_EQ(attempted.size(), kDefaultFile.size());
}

TEST(SystemParams, ReadingRules) {
    struct Case {
        const char* section;
        const char* key;
        const char* stored; // nullptr: key absent
        // Converts the field under test to int, through ModeNumber for enums, so one table can
        // cover int, bool and enum fields.
        std::function<int(const CSystemParams&)> field;
        int expected;
    };
    using P = const CSystemParams&;
    // Numbers skip leading blanks and a sign and stop at the first non-digit ("  +250dpi" gives
    // 250); text without digits reads as 0 and is then range-checked ("dpi" gives 1). Overlong
    // numbers stop at the largest int. Out-of-range modes and a rotation that is not a multiple of
    // 90 fall to 0. Each boolean key has one exact spelling for its non-default value, so Play
    // needs "true" while SHADOW needs "TRUE". TypeofImageName gives 0 only for "0" and 2 for "x"
    // or "01".
    const Case cases[] = {
        {"IMAGE", "XDPI", nullptr, [](P p) { return p.xDpi; }, 300},
        {"IMAGE", "XDPI", "  +250dpi", [](P p) { return p.xDpi; }, 250},
        {"IMAGE", "XDPI", "dpi", [](P p) { return p.xDpi; }, 1}, // 0, brought into 1...800
        {"IMAGE", "XDPI", "99999999999", [](P p) { return p.xDpi; }, 800},
        {"Camera", "Exposure", "99999999999", [](P p) { return p.exposure; }, 2147483647},
        {"IMAGE", "JPGQuality", nullptr, [](P p) { return p.jpegQuality; }, 50},
        {"Camera", "Exposure", "-12x", [](P p) { return p.exposure; }, -12},
        {"IMAGE", "INDEX", "42x", [](P p) { return p.index; }, 42},
        {"Camera", "Exposure", nullptr, [](P p) { return p.exposure; }, -3},
        {"IMAGE", "DocCamWidth", nullptr, [](P p) { return p.docWidth; }, -1},
        {"IMAGE", "PorCamHeight", "1944", [](P p) { return p.portraitHeight; }, 1944},
        {"IMAGE", "IMG_FORMAT", "9", [](P p) { return ModeNumber(p.imageFormat); }, 0},
        {"IMAGE", "IMG_FORMAT", "5", [](P p) { return ModeNumber(p.imageFormat); }, 5},
        {"IMAGE", "IMG_FORMAT", "-1", [](P p) { return ModeNumber(p.imageFormat); }, 0},
        {"IMAGE", "PDFORTIF", "-1", [](P p) { return ModeNumber(p.pageFileMode); }, 0},
        {"IMAGE", "PDFORTIF", "2", [](P p) { return ModeNumber(p.pageFileMode); }, 2},
        {"OTHER", "ROTATION", "45", [](P p) { return p.rotation; }, 0},
        {"OTHER", "ROTATION", "270", [](P p) { return p.rotation; }, 270},
        {"IMAGE", "COLOR", "7", [](P p) { return ModeNumber(p.colorMode); }, 0},
        {"IMAGE", "COLOR", "2", [](P p) { return ModeNumber(p.colorMode); }, 2},
        {"IMAGE", "CUTPAGETYPE", "7", [](P p) { return ModeNumber(p.cropMode); }, 0},
        {"IMAGE", "CUTPAGETYPE", "2", [](P p) { return ModeNumber(p.cropMode); }, 2},
        {"SOUND", "Play", "TRUE", [](P p) { return int(p.shutterSound); }, 0},
        {"SOUND", "Play", nullptr, [](P p) { return int(p.shutterSound); }, 1},
        {"SOUND", "Play", "true", [](P p) { return int(p.shutterSound); }, 1},
        {"Camera", "AutoExposure", "false", [](P p) { return int(p.autoExposure); }, 0},
        {"IMAGE", "SHADOW", "true", [](P p) { return p.removeShadow; }, 0},
        {"IMAGE", "SHADOW", "TRUE", [](P p) { return p.removeShadow; }, 1},
        {"IMAGE", "ISMUTICUTPAGE", "TRUE", [](P p) { return int(p.multiDocCrop); }, 1},
        {"WaterMark", "DateMark", "True", [](P p) { return p.dateMark; }, 0},
        {"WaterMark", "Color", nullptr, [](P p) { return p.markColor; }, 255},
        {"WaterMark", "Position", nullptr, [](P p) { return ModeNumber(p.markPosition); }, 4},
        {"WaterMark", "Size", nullptr, [](P p) { return p.markSize; }, 256},
        {"WaterMark", "Transparency", nullptr, [](P p) { return p.markTransparency; }, 50},
        {"FILE", "TypeofImageName", "x", [](P p) { return ModeNumber(p.namingMode); }, 2},
        {"FILE", "TypeofImageName", "0", [](P p) { return ModeNumber(p.namingMode); }, 0},
        {"FILE", "TypeofImageName", "01", [](P p) { return ModeNumber(p.namingMode); }, 2},
        {"FILE", "TypeofImageName", nullptr, [](P p) { return ModeNumber(p.namingMode); }, 1},
        {"OTHER", "SRC", "FALSE", [](P p) { return p.keepMergeSources; }, 0},
        {"OTHER", "SRC", "false", [](P p) { return p.keepMergeSources; }, 1},
        {"OTHER", "SRC", nullptr, [](P p) { return p.keepMergeSources; }, 1},
        {"Language", "Current", "EN", [](P p) { return ModeNumber(p.language); }, 1},
        {"Language", "Current", "en", [](P p) { return ModeNumber(p.language); }, 0},
        {"IMAGE", "DATEFOLDER", nullptr, [](P p) { return p.dateFolder; }, 0},
        {"IMAGE", "CHANNELS", "TRUE", [](P p) { return int(p.stillChannel); }, 0},
        {"IMAGE", "CHANNELS", "true", [](P p) { return int(p.stillChannel); }, 1},
        {"OTHER", "MERGE", "TRUE", [](P p) { return p.mergeMode; }, 1},
        {"OTHER", "RECOGNIZE", "1", [](P p) { return p.barcodeEnabled; }, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh store and record, so a value stored for one case cannot leak into
        // the next.
        auto store = std::make_shared<CIniFile>();
        if (c.stored) {
            store->Set(c.section, c.key, c.stored);
        }
        CSystemParams p;
        p.UseIniStore(store);
        ASSERT_TRUE(p.LoadSettings());
        EXPECT_EQ(c.field(p), c.expected)
            << c.section << "/" << c.key << "=" << (c.stored ? c.stored : "(absent)");
    }
}

TEST(SystemParams, TextsAndRectanglesAsStored) {
    struct Case {
        const char* stored;
        Rect expected;
    };
    // A rectangle must be exactly four integers, with blanks allowed around each; three or five
    // numbers, non-numbers, or a number too large for an int leave the default 0,0,100,100.
    const Case cases[] = {
        {"10,20,300,400", {10, 20, 300, 400}},
        {" -5 , 6,7 ,8 ", {-5, 6, 7, 8}},
        {"1,2,3", {0, 0, 100, 100}}, // not four numbers: the rectangle stays
        {"1,2,3,4,5", {0, 0, 100, 100}},
        {"a,b,c,d", {0, 0, 100, 100}},
        {"1,2,3,99999999999", {0, 0, 100, 100}},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<CIniFile>();
        store->Set("POSITION", "Document", c.stored);
        // The key is stored here in lower case, yet portraitCropRect still follows it, so key
        // names are matched regardless of case.
        store->Set("POSITION", "portrait", c.stored);
        CSystemParams p;
        p.UseIniStore(store);
        p.LoadSettings();
        EXPECT_EQ(p.docCropRect, c.expected) << c.stored;
        EXPECT_EQ(p.portraitCropRect, c.expected) << c.stored;
    }
    auto store = std::make_shared<CIniFile>();
    store->Set("FILE", "FOLDPATH", "/srv/scans");
    store->Set("FILE", "PREFIX", "\xE5\x8F\x91\xE7\xA5\xA8"); // Chinese prefix, UTF-8
    store->Set("FILE", "PRECHOOSE", "A|B");
    CSystemParams p;
    p.UseIniStore(store);
    p.LoadSettings();
    EXPECT_EQ(p.rootFolder, "/srv/scans");
    EXPECT_EQ(p.prefix, "\xE5\x8F\x91\xE7\xA5\xA8");
    EXPECT_EQ(p.prefixList, "A|B");
    // An absent WaterMark/Name leaves markText empty; the texts that are present are taken byte
    // for byte.
    EXPECT_EQ(p.markText, "");
}

TEST(SystemParams, SaveNormalisesRotationAndSkipsAnUnknownColourMode) {
    struct Case {
        int rotation;
        int stored;
    };
    // On save, rotation is brought into 0 to 359 by steps of 360, and the field itself is updated
    // as well: 450 becomes 90, -90 becomes 270 and 720 becomes 0.
    for (const Case c : {Case{450, 90}, Case{-90, 270}, Case{720, 0}, Case{180, 180}}) {
        auto store = std::make_shared<CIniFile>();
        CSystemParams p;
        p.UseIniStore(store);
        p.rotation = c.rotation;
        // Colour mode 7 has no text, so the save writes no COLOR key at all rather than a
        // placeholder.
        p.colorMode = static_cast<ColorMode>(7);
        p.SaveSettings();
        EXPECT_EQ(p.rotation, c.stored);
        EXPECT_EQ(store->Get("OTHER", "ROTATION"), std::to_string(c.stored));
        EXPECT_EQ(store->Get("IMAGE", "COLOR"), std::nullopt);
    }
}

TEST(SystemParams, UnusableFileGivesDefaultsAndFailsToSave) {
    TempDir dir;
    const std::string folderAsFile = dir / "Sys.ini";
    ::mkdir(folderAsFile.c_str(), 0755);
    CSystemParams p;
    EXPECT_FALSE(p.SetIniPath(folderAsFile));
    EXPECT_TRUE(p.LoadSettings());
    EXPECT_EQ(p.xDpi, 300);
    EXPECT_FALSE(p.SaveSettings());

    // Junk and a huge line: defaults where nothing readable, the file repaired on save.
    std::string junk = std::string("\x00\xff\xfe[IMAGE]\x01\n", 10) + "XDPI=150\n" +
                       std::string(1 << 20, 'z') + "\n[IMAGE]\nXDPI=999\n";
    const std::string path = dir / "junk.ini";
    WriteFile(path, junk);
    CSystemParams q;
    ASSERT_TRUE(q.SetIniPath(path));
    ASSERT_TRUE(q.LoadSettings());
    EXPECT_EQ(q.xDpi, 800); // "\0\xff\xfe[IMAGE]" is no section header: the real one counts
    EXPECT_EQ(q.yDpi, 300);
    EXPECT_EQ(ReadFile(path), junk) << "loading never writes";
    ASSERT_TRUE(q.SaveSettings());
    CIniFile back;
    ASSERT_EQ(back.Load(path), CIniFile::LoadStatus::Ok);
    EXPECT_EQ(back.Get("IMAGE", "XDPI"), "800");
    EXPECT_EQ(back.Get("IMAGE", "YDPI"), "300");
    // The save writes every key, including those the file never held, so YDPI and CHANNELS appear
    // with their default texts.
    EXPECT_EQ(back.Get("IMAGE", "CHANNELS"), "false");
}

TEST(SettingsTable, EveryKeyOnceWithItsDefaultAndARoundTrip) {
    const auto& table = SettingsTable();
    ASSERT_EQ(table.size(), kDefaultFile.size());
    // A default-constructed record holds one default per key, and its write for each key must
    // equal DefaultText for that key.
    const CSystemParams fresh; // one default per key: a new record is a first start's
    for (size_t i = 0; i < table.size(); ++i) {
        const SettingKey& key = table[i];
        const std::string name = std::string(key.section) + "/" + key.key;
        // The table's order is the file's write order.
        EXPECT_EQ(std::get<0>(kDefaultFile[i]), key.section);
        EXPECT_EQ(std::get<1>(kDefaultFile[i]), key.key);
        // FindSetting returns the address of the table entry itself, not a copy.
        EXPECT_EQ(FindSetting(key.section, key.key), &key) << name;
        EXPECT_EQ(key.write(fresh), DefaultText(key)) << name;

        // Garbage, a huge number and a negative one: the record keeps a value the key allows,
        // which is written back as itself.
        for (const char* junk : {"garbage", "99999999999", "-99999999999", "1e9", " 7 "}) {
            CSystemParams p;
            ReadSetting(key, p, junk);
            const auto written = key.write(p);
            ASSERT_TRUE(written) << name << "=" << junk;
            std::string why;
            EXPECT_TRUE(AcceptsSetting(key, *written, why)) << name << "=" << junk << ": " << why;
            CSystemParams again;
            ReadSetting(key, again, *written);
            EXPECT_EQ(key.write(again), written) << name << "=" << junk;
        }
    }
    // Lookup ignores case, but a key belongs to its section: JPGQuality is not found under
    // WaterMark.
    EXPECT_EQ(FindSetting("image", "jpgquality"), FindSetting("IMAGE", "JPGQuality"));
    EXPECT_EQ(FindSetting("IMAGE", "Nothing"), nullptr);
    EXPECT_EQ(FindSetting("WaterMark", "JPGQuality"), nullptr);
}

TEST(SettingsTable, OutOfRangeValuesAreBroughtIntoRange) {
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        const char* kept; // what the record writes back
    };
    // Most numbers are clamped to the nearest bound: XDPI and YDPI 1 to 800, JPGQuality 10 to 100,
    // NoiseSize 0 to 20, the crop margins 0 to 512, INDEX 0 to 999999999, camera sizes -1 or up to
    // 16384 with 0 becoming -1, watermark Size 8 to 1024. Others fall back to their default
    // instead: Position to 4, a Color outside 0 to 16777215 to 255, PRINT/TYPE and CUTPAGETYPE to
    // 0, and a prefix with ".." or '/' to IMG.
    const Case cases[] = {
        {"IMAGE", "XDPI", "0", "1"},
        {"IMAGE", "XDPI", "801", "800"},
        {"IMAGE", "YDPI", "-5", "1"},
        {"IMAGE", "JPGQuality", "5", "10"},
        {"IMAGE", "JPGQuality", "101", "100"},
        {"IMAGE", "JPGQuality", "80", "80"},
        {"IMAGE", "NoiseSize", "21", "20"},
        {"IMAGE", "NoiseSize", "-1", "0"},
        {"IMAGE", "CutLeft", "513", "512"},
        {"IMAGE", "CutBottom", "-4", "0"},
        {"IMAGE", "INDEX", "-12", "0"},
        {"IMAGE", "INDEX", "2147483647", "999999999"},
        {"IMAGE", "DocCamWidth", "0", "-1"},
        {"IMAGE", "DocCamWidth", "20000", "16384"},
        {"IMAGE", "PorCamHeight", "-7", "-1"},
        {"IMAGE", "ResolutionIdx", "-3", "0"},
        {"WaterMark", "Size", "2048", "1024"},
        {"WaterMark", "Size", "0", "8"},
        {"WaterMark", "Position", "7", "4"},
        {"WaterMark", "Position", "-1", "4"},
        {"WaterMark", "Position", "3", "3"},
        {"WaterMark", "Transparency", "101", "100"},
        {"WaterMark", "Transparency", "-1", "0"},
        {"WaterMark", "Color", "16777216", "255"},
        {"WaterMark", "Color", "-1", "255"},
        {"WaterMark", "Color", "65280", "65280"},
        {"PRINT", "TYPE", "2", "0"},
        {"IMAGE", "CUTPAGETYPE", "3", "0"},
        {"FILE", "PREFIX", "../../escaped_", "IMG"},
        {"FILE", "PREFIX", "..", "IMG"},
        {"FILE", "PREFIX", "a/b", "IMG"},
        {"FILE", "PREFIX", "Book-", "Book-"},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<CIniFile>();
        store->Set(c.section, c.key, c.stored);
        CSystemParams p;
        p.UseIniStore(store);
        ASSERT_TRUE(p.LoadSettings());
        const SettingKey* key = FindSetting(c.section, c.key);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->write(p), c.kept) << c.section << "/" << c.key << "=" << c.stored;
    }
}

TEST(SettingsTable, AcceptsOnlyValuesKeptAsGiven) {
    struct Case {
        const char* section;
        const char* key;
        const char* text;
        bool ok;
    };
    // AcceptsSetting is true only for text that a read keeps unchanged: wrong case for a boolean
    // or language, a unit after a number, or an out-of-range value is refused even where reading
    // would repair it.
    const Case cases[] = {
        {"WaterMark", "Position", "4", true},
        {"WaterMark", "Position", "7", false},
        {"WaterMark", "DateMark", "TRUE", true},
        {"WaterMark", "DateMark", "true", false},
        {"SOUND", "Play", "false", true},
        {"SOUND", "Play", "FALSE", false},
        {"IMAGE", "XDPI", "200", true},
        {"IMAGE", "XDPI", "200dpi", false},
        {"IMAGE", "XDPI", "900", false},
        {"IMAGE", "JPGQuality", "5", false},
        {"FILE", "TypeofImageName", "2", true},
        {"FILE", "TypeofImageName", "x", false},
        {"POSITION", "Document", " 1, 2,3,4", true},
        {"POSITION", "Document", "1,2,3", false},
        {"Language", "Current", "EN", true},
        {"Language", "Current", "en", false},
        {"FILE", "PREFIX", "../x", false},
        {"IMAGE", "COLOR", "", true},
    };
    for (const auto& c : cases) {
        std::string why;
        // The lookup result is dereferenced unchecked, so every case must name a key that exists
        // in the table.
        EXPECT_EQ(AcceptsSetting(*FindSetting(c.section, c.key), c.text, why), c.ok)
            << c.section << "/" << c.key << "=" << c.text;
        // why receives a reason only on refusal and stays empty when the text is accepted.
        EXPECT_EQ(why.empty(), c.ok) << why;
    }
}

TEST(SystemParams, LoadingLeavesTheFileByteIdenticalAndReadOnlyFilesAreNeverReplaced) {
    TempDir dir;
    const std::string path = dir / "Sys.ini";
    // Out-of-range values, CR LF line ends, a comment and a key the program does not know.
    const std::string text = "; mine\r\n[IMAGE]\r\nJPGQuality=500\r\nXDPI=abc\r\n"
                             "[WaterMark]\r\nPosition=9\r\n[Other]\r\nMine=1\r\n";
    WriteFile(path, text);
    CSystemParams p;
    ASSERT_TRUE(p.SetIniPath(path));
    ASSERT_TRUE(p.LoadSettings());
    // A file with content is left as it is: CR LF line ends, the comment and the unknown key all
    // survive. The out-of-range values are repaired only in the record: 500 becomes 100, "abc"
    // reads as 0 and becomes 1, and Position 9 falls back to Centre.
    ASSERT_TRUE(p.CreateSettingsFile());
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_EQ(p.jpegQuality, 100);
    EXPECT_EQ(p.xDpi, 1);
    EXPECT_EQ(p.markPosition, MarkPosition::Centre);

    // A file we may not write is never replaced, not even by a save.
    ::chmod(path.c_str(), 0444);
    // Neither a full save nor a single-key WriteKey may replace a file that cannot be written;
    // both report failure.
    EXPECT_FALSE(p.SaveSettings());
    EXPECT_FALSE(p.WriteKey("IMAGE", "INDEX", "5"));
    EXPECT_EQ(ReadFile(path), text);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file's permission bits are unchanged as well, so no write replaced it with a new file.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Sys.ini"}) << "no temporary left behind";

    // An empty read-only file is not filled either.
    const std::string empty = dir / "empty.ini";
    WriteFile(empty, "");
    ::chmod(empty.c_str(), 0444);
    CSystemParams q;
    ASSERT_TRUE(q.SetIniPath(empty));
    q.LoadSettings();
    // Even an empty file, which would otherwise be a first start, is not filled when it is
    // read-only, and CreateSettingsFile reports that.
    EXPECT_FALSE(q.CreateSettingsFile());
    EXPECT_EQ(ReadFile(empty), "");
}

TEST(Paths, IniBesideTheProgramWinsOverTheConfigFolder) {
    TempDir dir;
    ScopedEnv home("HOME", dir.Path().c_str());
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        // With XDG_CONFIG_HOME unset, the file goes under HOME's .config folder in the program's
        // own subfolder.
        EXPECT_EQ(DefaultIniPath(dir / "bin"), dir / ".config/Tessalune/Sys.ini");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "cfg").c_str());
        EXPECT_EQ(DefaultIniPath(dir / "bin"), dir / "cfg/Tessalune/Sys.ini");
        // This overrides the absolute value only until the end of the block; destruction restores
        // the absolute value first and then the original state.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/cfg"); // ignored, as XDG says
        EXPECT_EQ(DefaultIniPath(dir / "bin"), dir / ".config/Tessalune/Sys.ini");
    }
    ::mkdir((dir / "bin").c_str(), 0755);
    WriteFile(dir / "bin/Sys.ini", "");
    EXPECT_EQ(DefaultIniPath(dir / "bin"), dir / "bin/Sys.ini");
    // The default root folder also sits directly under HOME.
    EXPECT_EQ(DefaultRootFolder(), dir / "Quillmark");
}

TEST(Paths, WorkingFolderIsCreated) {
    TempDir dir;
    ScopedEnv home("HOME", dir.Path().c_str());
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        // WorkingFolder falls back to HOME's .local/share when XDG_DATA_HOME is unset, and it
        // creates the folder as a side effect.
        EXPECT_EQ(WorkingFolder(), dir / ".local/share/Varnhold Software");
        EXPECT_TRUE(std::filesystem::is_directory(dir / ".local/share/Varnhold Software"));
    }
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").c_str());
    // An absolute XDG_DATA_HOME takes precedence, and the folder below it is created just the
    // same.
    EXPECT_EQ(WorkingFolder(), dir / "data/Varnhold Software");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data/Varnhold Software"));
}

} // namespace
} // namespace tsl
