/*
 * Tests how CSystemParams turns its settings and clock into capture paths and save folders, and
 * the helpers behind that: folder creation, prefix-list splitting, collision-free base names with
 * reservations, index stepping and the watermark text. Each test builds a record with ParamsAt.
 * Its clock reads a LocalTime that the test owns, so assigning to that variable moves the record's
 * time without waiting. Expected paths are built with TempDir's '/' operator and compared as
 * strings, so a trailing '/' is part of what is checked.
 */
#include "settings/Naming.h"
#include "settings/IniFile.h"
#include "settings/SystemParams.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace tsl {
namespace {

using test::TempDir;
using test::WriteFile;

// Fields run year, month, day, hour, minute, second, the same order in which the date-time names
// spell them.
LocalTime At(int y, int mo, int d, int h, int mi, int s) {
    return {y, mo, d, h, mi, s};
}

// A record whose clock reads `*now` and whose output goes below `root`.
CSystemParams ParamsAt(const std::string& root, const LocalTime* now) {
    CSystemParams p;
    p.rootFolder = root;
    // saveFolder is set directly, so the path calls work without UpdateSaveFolder having run; only
    // the date-folder test calls it.
    p.saveFolder = root;
    // The lambda captures the pointer rather than the value, so reassigning the caller's LocalTime
    // changes what later calls see; that variable must outlive the record.
    p.clock = [now] { return *now; };
    return p;
}

TEST(Naming, ShapesOfTheThreeModesAndTheTemporaryName) {
    TempDir dir;
    const LocalTime now = At(2024, 3, 14, 9, 30, 15);
    CSystemParams p = ParamsAt(dir.Path(), &now);

    p.namingMode = NamingMode::PrefixIndex;
    p.index = 42;
    // Index 42 with the default prefix gives the prefix followed by the index zero-padded to five
    // digits: IMG00042.
    EXPECT_EQ(p.MakeOutputPath(), dir / "IMG00042");
    p.index = 123456; // padded to five digits, never cut
    EXPECT_EQ(p.MakeOutputPath(), dir / "IMG123456");

    p.namingMode = NamingMode::DateTime;
    // The stamp is a four-digit year and two digits for each other field, with no separators:
    // At(2024, 3, 14, 9, 30, 15) gives 20240314093015. The temporary name puts Tmp in front of the
    // same stamp.
    EXPECT_EQ(p.MakeOutputPath(), dir / "20240314093015");
    EXPECT_EQ(p.MakeTempPath(), dir / "Tmp20240314093015");

    p.namingMode = NamingMode::FreeName;
    int asked = 0;
    // Builds a name callback that counts each call, fills the name with the given text and reports
    // success, standing in for a user who types a name.
    auto typed = [&asked](std::string text) {
        return [&asked, text](std::string& name) {
            ++asked;
            name = text;
            return true;
        };
    };
    EXPECT_EQ(p.MakeOutputPath(typed("\xE5\x90\x88\xE5\x90\x8C 7")),
              dir / "\xE5\x90\x88\xE5\x90\x8C 7");
    // A callback that returns false makes the call give an empty path instead of a name.
    EXPECT_EQ(p.MakeOutputPath([](std::string& name) { return false; }), "");
    EXPECT_EQ(p.MakeOutputPath(), ""); // nobody to ask
    // The empty name, the dot names and any name that contains a slash are refused, so a typed
    // name cannot leave the save folder.
    for (const char* unsafe : {"", ".", "..", "../escape", "a/b", "/etc/x"}) {
        EXPECT_EQ(p.MakeOutputPath(typed(unsafe)), "") << unsafe;
    }
    // Seven is one call for the accepted name plus six for the refused ones; the cancelling lambda
    // and the call without a callback do not touch the counter.
    EXPECT_EQ(asked, 7); // the dialog opens for every capture
    // None of these calls left a file or folder in the root.
    EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

TEST(Naming, DayFolderIsFixedUntilTheNextUpdate) {
    TempDir dir;
    LocalTime now = At(2024, 3, 14, 23, 59, 59);
    CSystemParams p = ParamsAt(dir / "Quillmark", &now);
    p.dateFolder = 1;
    // With dateFolder set, UpdateSaveFolder appends an eight-digit day folder, 20240314 here, to
    // rootFolder and creates it.
    ASSERT_TRUE(p.UpdateSaveFolder());
    EXPECT_EQ(p.saveFolder, dir / "Quillmark/20240314");
    EXPECT_TRUE(std::filesystem::is_directory(p.saveFolder));

    now = At(2024, 3, 15, 0, 0, 1); // after midnight the folder stays
    // MakeOutputPath keeps the saveFolder that was last set and only the file name takes the new
    // time; the folder moves to the new day only when UpdateSaveFolder runs again.
    EXPECT_EQ(p.MakeOutputPath(), dir / "Quillmark/20240314/20240315000001");
    ASSERT_TRUE(p.UpdateSaveFolder());
    EXPECT_EQ(p.saveFolder, dir / "Quillmark/20240315");

    // With dateFolder 0, saveFolder is rootFolder exactly as written, trailing '/' included, and
    // the file name is joined to it without a doubled separator.
    p.dateFolder = 0;
    p.rootFolder = dir / "flat/"; // a trailing '/' is recognised
    ASSERT_TRUE(p.UpdateSaveFolder());
    EXPECT_EQ(p.saveFolder, dir / "flat/");
    EXPECT_TRUE(FolderExists(dir / "flat/"));
    EXPECT_EQ(p.MakeOutputPath(), dir / "flat/20240315000001");

    // A root below a file cannot be created.
    WriteFile(dir / "file", "x");
    p.rootFolder = dir / "file/sub";
    EXPECT_FALSE(p.UpdateSaveFolder());
}

TEST(Naming, OutputPathCreatesAVanishedSaveFolder) {
    TempDir dir;
    const LocalTime now = At(2024, 3, 14, 9, 30, 15);
    CSystemParams p = ParamsAt(dir / "a/b/c", &now);
    p.namingMode = NamingMode::PrefixIndex;
    // The index keeps its default of 0, giving IMG00000, and the three missing folder levels are
    // created along the way.
    EXPECT_EQ(p.MakeOutputPath(), dir / "a/b/c/IMG00000");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    // Removing the whole tree after saveFolder was set shows that MakeTempPath also recreates
    // every missing level.
    std::filesystem::remove_all(dir / "a");
    EXPECT_EQ(p.MakeTempPath(), dir / "a/b/c/Tmp20240314093015");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
}

TEST(Naming, FolderFunctions) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    EXPECT_TRUE(FolderExists(dir.Path()));
    EXPECT_TRUE(FolderExists(dir.Path() + "/"));
    // FolderExists reports any existing path, so a trailing '/' is accepted, and only a missing
    // path or the empty string gives false.
    EXPECT_TRUE(FolderExists(dir / "file")); // files count
    EXPECT_FALSE(FolderExists(dir / "none"));
    EXPECT_FALSE(FolderExists(""));

    EXPECT_TRUE(EnsureFolder(dir / "x/y/z"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
    // EnsureFolder creates the whole chain and accepts doubled and trailing separators, but it
    // fails when a path component is a regular file.
    EXPECT_TRUE(EnsureFolder(dir / "p//q/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "p/q"));
    EXPECT_FALSE(EnsureFolder(dir / "file/sub"));

    // Only the folders above the file are created; the file itself is not.
    EXPECT_TRUE(CreateParentFolders(dir / "m/n/page.jpg"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "m/n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "m/n/page.jpg"));
    // A bare file name has no folder part, so nothing needs creating and the call succeeds.
    EXPECT_TRUE(CreateParentFolders("page.jpg"));
    EXPECT_FALSE(CreateParentFolders(dir / "file/sub/page.jpg"));
}

TEST(Naming, PrefixListStopsAtTheFirstEmptyPiece) {
    using V = std::vector<std::string>;
    // The text is split at '|' and splitting stops at the first empty piece, so a leading '|' or
    // an empty text gives no prefixes, while spaces inside a piece are kept.
    const std::pair<const char*, V> cases[] = {
        {"IMG|TXT|JPG", V{"IMG", "TXT", "JPG"}},
        {"IMG||JPG", V{"IMG"}},
        {"IMG|TXT|", V{"IMG", "TXT"}},
        {"|IMG", V{}},
        {"", V{}},
        {"\xE5\x8F\x91\xE7\xA5\xA8| A ", V{"\xE5\x8F\x91\xE7\xA5\xA8", " A "}},
    };
    for (const auto& [list, expected] : cases) {
        EXPECT_EQ(SplitPrefixList(list), expected) << list;
    }
}

TEST(Naming, NextFreeBaseNeverNamesAnExistingCapture) {
    TempDir dir;
    const std::string base = dir / "IMG00000";
    // With no files present the base is returned unchanged.
    EXPECT_EQ(NextFreeBase(base), base);
    // Files that only look alike do not count.
    for (const char* other : {"IMG000001.jpg", "IMG00000x.jpg", "IMG00000_a.jpg", "IMG0000.jpg"}) {
        WriteFile(dir / other, "x");
    }
    EXPECT_EQ(NextFreeBase(base), base);

    struct Step {
        const char* created;
        const char* expected;
    };
    // Each step adds one file and expects the next '-N' suffix. A candidate counts as taken by a
    // file named exactly like it, like it plus an extension, or like it plus '_', digits and an
    // extension; the look-alikes written above match none of these forms.
    const Step steps[] = {
        {"IMG00000.jpg", "IMG00000-1"},
        {"IMG00000-1_02.tif", "IMG00000-2"}, // a suffixed image of a multi-image capture
        {"IMG00000-2.txt", "IMG00000-3"},    // the barcode text file counts too
        {"IMG00000-3_100.png", "IMG00000-4"},
        {"IMG00000-4", "IMG00000-5"},
    };
    for (const auto& s : steps) {
        WriteFile(dir / s.created, "x");
        EXPECT_EQ(NextFreeBase(base), dir / s.expected) << s.created;
    }
    // A base inside a folder that does not exist is returned as is, with no error, and an empty
    // base gives an empty result.
    EXPECT_EQ(NextFreeBase(dir / "gone/IMG"), dir / "gone/IMG");
    EXPECT_EQ(NextFreeBase(""), "");
}

// Writers racing for one base each get their own while they hold it; a released name stays
// taken by the files written under it.
TEST(Naming, ReservedBasesAreUniqueUnderARace) {
    TempDir dir;
    const std::string base = dir / "scan";
    constexpr int kThreads = 16;
    std::vector<CReservedBase> held(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        // Each thread writes only its own slot of held, so the vector needs no lock.
        threads.emplace_back([&, k] { held[size_t(k)] = ReserveFreeBase(base); });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<std::string> names;
    for (const auto& r : held) {
        ASSERT_FALSE(r.Empty());
        // If insert reports the name as already present, two threads were handed the same base.
        EXPECT_TRUE(names.insert(r.Base()).second) << r.Base();
    }
    EXPECT_TRUE(names.count(base));
    // The first writes its file and lets go: the name stays taken; a dropped one is free again.
    WriteFile(base + ".jpg", "x");
    for (auto& r : held) {
        if (r.Base() == base || r.Base() == base + "-1") {
            // Releasing the plain base leaves it taken because base.jpg now exists, while base-1
            // has no file and becomes free again.
            r.Release();
        }
    }
    const CReservedBase next = ReserveFreeBase(base);
    EXPECT_EQ(next.Base(), base + "-1");
    // Destroying the other reservations frees base-2 and the names above it; NextFreeBase then
    // skips the plain base for its file and base-1 for the live reservation, so held reservations
    // count as taken just as files do.
    held.clear();
    EXPECT_EQ(NextFreeBase(base), base + "-2"); // "-1" is still held by `next`
}

TEST(Naming, NextIndexStopsAtTheLargestInt) {
    // NextIndex adds one but stops at the largest int instead of wrapping to a negative value.
    EXPECT_EQ(NextIndex(0), 1);
    EXPECT_EQ(NextIndex(2147483646), 2147483647);
    EXPECT_EQ(NextIndex(2147483647), 2147483647);
}

TEST(Naming, TwoCapturesInOneSecondGetTwoNames) {
    TempDir dir;
    const LocalTime now = At(2024, 3, 14, 9, 30, 15);
    CSystemParams p = ParamsAt(dir.Path(), &now);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // No mode is set, so the record's default date-time naming applies; the clock stays fixed,
        // so all three calls see the same second.
        std::string base = p.MakeOutputPath();
        names.push_back(base.substr(dir.Path().size() + 1));
        // Writing the .jpg makes the name taken, which is what pushes the next call on to the -1
        // and then the -2 suffix.
        WriteFile(base + ".jpg", "capture");
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"20240314093015", "20240314093015-1", "20240314093015-2"}));
}

TEST(Naming, WatermarkText) {
    const LocalTime now = At(2024, 3, 14, 9, 5, 3);
    struct Case {
        int date;
        int custom;
        const char* expected;
    };
    // The date is written as YYYY/MM/DD-HH:MM:SS with zero padding (9, 5, 3 becomes 09:05:03). The
    // custom text follows after one space when both flags are set, and with neither flag the text
    // is empty.
    const Case cases[] = {
        {1, 0, "2024/03/14-09:05:03"},
        {0, 1, "ABC"},
        {1, 1, "2024/03/14-09:05:03 ABC"},
        {0, 0, ""},
    };
    for (const auto& c : cases) {
        // The root is never touched, because building the watermark text needs no folder.
        CSystemParams p = ParamsAt("/unused", &now);
        p.dateMark = c.date;
        p.customMark = c.custom;
        p.markText = "ABC";
        EXPECT_EQ(p.BuildWatermarkText(), c.expected);
    }
}

} // namespace
} // namespace tsl
