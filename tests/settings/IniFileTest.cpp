/*
 * Tests CIniFile and the ReadProfileString and WriteProfileString helpers. Lookup ignores case and
 * the first duplicate wins, while edits leave comments, blank lines, line ends and a byte order
 * mark in place. Values lose their line breaks and anything after a NUL, and are cut at 259
 * characters; names that would break the line format are refused. Binary or huge input must still
 * load, save and read back, and saves keep the file mode, follow symbolic links and leave no
 * temporary file.
 */
#include "settings/IniFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <sys/stat.h>

namespace tsl {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(IniFile, MatchesSectionsAndKeysWithoutCaseAndKeepsOtherLinesInPlace) {
    // Blanks around key and value are dropped on parsing, and a replaced line is written back as
    // key=value without them, keeping the key's own spelling.
    CIniFile ini;
    ini.Parse("; settings of the counter PC\n"
              "[Image]\n"
              "  xdpi = 200  \n"
              "# not a key\n"
              "\n"
              "[FILE]\n"
              "Prefix=DOC\n");
    EXPECT_EQ(ini.Get("IMAGE", "XDPI"), "200");
    EXPECT_EQ(ini.Get("file", "PREFIX"), "DOC");
    EXPECT_EQ(ini.Get("IMAGE", "YDPI"), std::nullopt);
    EXPECT_EQ(ini.Get("NOSECTION", "XDPI"), std::nullopt);

    ASSERT_TRUE(ini.Set("image", "XDPI", "300"));     // replaces, keeps the key's own spelling
    // YDPI lands after "# not a key", the last non-blank line of [Image], and before the blank
    // line.
    ASSERT_TRUE(ini.Set("IMAGE", "YDPI", "301"));     // new key after the section's last line
    ASSERT_TRUE(ini.Set("Camera", "Exposure", "-3")); // new section at the end
    EXPECT_EQ(ini.Text(), "; settings of the counter PC\n"
                          "[Image]\n"
                          "xdpi=300\n"
                          "# not a key\n"
                          "YDPI=301\n"
                          "\n"
                          "[FILE]\n"
                          "Prefix=DOC\n"
                          "[Camera]\n"
                          "Exposure=-3\n");
}

TEST(IniFile, ByteOrderMarkIsNoPartOfTheFirstSection) {
    CIniFile ini;
    // The byte order mark and the CRLF line ends must both survive the edit.
    ini.Parse("\xEF\xBB\xBF[FILE]\r\nPREFIX=DOC\r\n");
    EXPECT_EQ(ini.Get("FILE", "PREFIX"), "DOC");
    ASSERT_TRUE(ini.Set("FILE", "PREFIX", "IMG"));
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[FILE]\r\nPREFIX=IMG\r\n");
}

TEST(IniFile, FirstOfDuplicateSectionsAndKeysWins) {
    CIniFile ini;
    // [a] duplicates [A] and K duplicates k, since case is ignored; Set changes only the first k
    // line.
    ini.Parse("[A]\nk=1\nK=2\n[a]\nk=3\nother=4\n");
    EXPECT_EQ(ini.Get("A", "k"), "1");
    EXPECT_EQ(ini.Get("A", "other"), std::nullopt); // only the first [A] is searched
    ASSERT_TRUE(ini.Set("A", "k", "9"));
    EXPECT_EQ(ini.Text(), "[A]\nk=9\nK=2\n[a]\nk=3\nother=4\n");
}

TEST(IniFile, ValueWithLineBreaksNeverCreatesKeys) {
    CIniFile ini;
    // CR, LF and CRLF each become one space, so "A\r\n[IMAGE]" reads back as "A [IMAGE]" and no
    // value can start a new line.
    ASSERT_TRUE(ini.Set("FILE", "PREFIX", "A\r\n[IMAGE]\r\nXDPI=1\nB\rC"));
    // The explicit length of 11 keeps the NUL inside the std::string.
    ASSERT_TRUE(ini.Set("WaterMark", "Name", std::string("ok\0[X]\nY=1", 11)));
    CIniFile back;
    back.Parse(ini.Text());
    EXPECT_EQ(back.Get("FILE", "PREFIX"), "A [IMAGE] XDPI=1 B C");
    EXPECT_EQ(back.Get("IMAGE", "XDPI"), std::nullopt);
    EXPECT_EQ(back.Get("WaterMark", "Name"), "ok"); // a NUL ends the value
    EXPECT_EQ(back.Get("X", "Y"), std::nullopt);
}

TEST(IniFile, RefusesSectionAndKeyNamesThatCannotStandOnOneLine) {
    CIniFile ini;
    // Blank names and names holding a closing bracket or a line break are refused. Empty keys,
    // keys holding = or a CR, and keys starting like a section or comment line are refused too; no
    // refusal adds anything.
    for (const char* section : {"", "  ", "A]B", "A\nB"}) {
        EXPECT_FALSE(ini.Set(section, "k", "v")) << section;
    }
    for (const char* key : {"", "a=b", "a\rb", "[k", ";k"}) {
        EXPECT_FALSE(ini.Set("S", key, "v")) << key;
    }
    EXPECT_TRUE(ini.Empty());
}

TEST(IniFile, ValuesAreCutTo259CharactersWithoutSplittingOne) {
    struct Case {
        std::string written;
        std::string expected;
    };
    // Length counts UTF-16 units: a three-byte character counts one, a four-byte one counts two, a
    // stray byte counts one, and a cut never falls inside a character.
    const std::string han = "\xE5\xAD\x97";       // one character, three bytes
    const std::string emoji = "\xF0\x9F\x93\x84"; // outside the BMP: two units
    std::string hans;
    for (int i = 0; i < 300; ++i) {
        hans += han;
    }
    const Case cases[] = {
        {std::string(300, 'a'), std::string(259, 'a')},
        {std::string(259, 'b'), std::string(259, 'b')},
        {hans, hans.substr(0, 259 * 3)},
        {std::string(258, 'c') + emoji, std::string(258, 'c')}, // the pair would need 260
        {std::string(257, 'd') + emoji, std::string(257, 'd') + emoji},
        {std::string(258, 'e') + "\xFF\xFE", std::string(258, 'e') + "\xFF"}, // stray bytes
    };
    for (const auto& c : cases) {
        CIniFile ini;
        ASSERT_TRUE(ini.Set("S", "k", c.written));
        EXPECT_EQ(ini.Get("S", "k"), c.expected);
        CIniFile fromText; // a long value written by someone else is cut on reading
        fromText.Parse("[S]\nk=" + c.written + "\n");
        EXPECT_EQ(fromText.Get("S", "k"), c.expected);
    }
}

TEST(IniFile, SurvivesBinaryJunkAndHugeLines) {
    TempDir dir;
    // The fixed seed makes the junk the same on every run.
    std::mt19937 rng(7);
    std::string junk;
    for (int i = 0; i < 200000; ++i) {
        junk.push_back(static_cast<char>(rng() & 0xFF));
    }
    const std::string hugeLine = "k=" + std::string(1 << 20, 'x');
    const std::string files[] = {
        junk,
        "[S]\n" + hugeLine + "\nafter=1\n",
        "[S]\n" + junk + "\n[T]\nk=2\n",
        std::string(1 << 20, '['),
        std::string("[S]\nk=a\0b\n", 10),
    };
    for (const auto& bytes : files) {
        const std::string path = dir / "Sys.ini";
        WriteFile(path, bytes);
        CIniFile ini;
        // Even binary junk must load as Ok, and must still let a new key be saved and read back.
        ASSERT_EQ(ini.Load(path), CIniFile::LoadStatus::Ok);
        auto v = ini.Get("S", "k");
        if (v) {
            // 259 characters of at most four bytes each bound any value at 1036 bytes.
            EXPECT_LE(v->size(), 259u * 4);
        }
        ASSERT_TRUE(ini.Set("NEW", "key", "value"));
        ASSERT_TRUE(ini.Save(path));
        CIniFile back;
        ASSERT_EQ(back.Load(path), CIniFile::LoadStatus::Ok);
        EXPECT_EQ(back.Get("NEW", "key"), "value");
    }
    CIniFile ini;
    ini.Parse("[S]\n" + hugeLine + "\nafter=1\n");
    EXPECT_EQ(ini.Get("S", "k"), std::string(259, 'x'));
    EXPECT_EQ(ini.Get("S", "after"), "1");
    // Length 10 keeps the NUL, and the value ends there.
    ini.Parse(std::string("[S]\nk=a\0b\n", 10));
    EXPECT_EQ(ini.Get("S", "k"), "a");
}

TEST(IniFile, WhatIsWrittenReadsBackAfterReparsing) {
    // Random writes over a few sections and keys in varying case, values with blanks, line
    // breaks, NULs and multi-byte characters: the text written always reads back the same.
    std::mt19937 rng(11);
    const char* sections[] = {"FILE", "file", "IMAGE", "Image", "WaterMark"};
    const char* keys[] = {"PREFIX", "prefix", "Name", "XDPI", "k"};
    const std::string pieces[] = {"a",
                                  " ",
                                  "\r\n",
                                  "\n",
                                  "\r",
                                  "=",
                                  "[X]",
                                  ";",
                                  "\xE5\xAD\x97",
                                  std::string(1, '\0'),
                                  "\t",
                                  "]",
                                  "\xF0\x9F\x93\x84"};
    auto lower = [](std::string t) {
        for (char& c : t) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return t;
    };
    auto trim = [](const std::string& t) {
        const size_t b = t.find_first_not_of(" \t");
        const size_t e = t.find_last_not_of(" \t");
        return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    };
    CIniFile ini;
    ini.Parse("; header comment\n[Other]\nx=1\n");
    // Model keys are lower-cased because lookup ignores case, so FILE and file update the same
    // entry. The expected value is CleanValue's result trimmed of blanks and tabs, as parsing
    // drops them.
    std::map<std::pair<std::string, std::string>, std::string> model;
    for (int step = 0; step < 400; ++step) {
        const std::string section = sections[rng() % 5];
        const std::string key = keys[rng() % 5];
        std::string value;
        // rng() % 12 gives 0 to 11 pieces, so empty values are written too.
        for (int n = rng() % 12; n > 0; --n) {
            value += pieces[rng() % 13];
        }
        ASSERT_TRUE(ini.Set(section, key, value));
        model[{lower(section), lower(key)}] = trim(CIniFile::CleanValue(value));
        CIniFile back;
        back.Parse(ini.Text());
        for (const auto& [where, expected] : model) {
            ASSERT_EQ(back.Get(where.first, where.second), expected)
                << where.first << "/" << where.second << " after step " << step;
        }
        // The untouched [Other] section must survive every edit.
        ASSERT_EQ(back.Get("Other", "x"), "1");
    }
}

TEST(IniFile, SaveIsAtomicKeepsModeAndLineEndsAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "Sys.ini";
    WriteFile(path, "; kept\r\n[FILE]\r\nPREFIX=IMG\r\n");
    ::chmod(path.c_str(), 0600);
    // The key is given in lower case, yet the existing PREFIX line keeps its spelling and the CRLF
    // line ends stay.
    ASSERT_TRUE(WriteProfileString(path, "FILE", "prefix", "DOC"));
    EXPECT_EQ(ReadFile(path), "; kept\r\n[FILE]\r\nPREFIX=DOC\r\n");
    EXPECT_EQ(ReadProfileString(path, "file", "PREFIX"), "DOC");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only Sys.ini remains, so no temporary file is left beside it.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Sys.ini"});

    // A missing file reads as empty and is created by the first write.
    const std::string fresh = dir / "new.ini";
    EXPECT_EQ(ReadProfileString(fresh, "A", "b"), "");
    ASSERT_TRUE(WriteProfileString(fresh, "A", "b", "c"));
    // A newly created file uses LF line ends.
    EXPECT_EQ(ReadFile(fresh), "[A]\nb=c\n");

    // A folder that does not exist, or a folder in place of the file: nothing written.
    EXPECT_FALSE(WriteProfileString(dir / "gone/Sys.ini", "A", "b", "c"));
    ::mkdir((dir / "folder.ini").c_str(), 0755);
    EXPECT_FALSE(WriteProfileString(dir / "folder.ini", "A", "b", "c"));
    // The failed writes add nothing beyond the folder made above; the names are in byte order,
    // capital S first.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"Sys.ini", "folder.ini", "new.ini"}));
}

TEST(IniFile, SaveFollowsASymbolicLink) {
    TempDir dir;
    WriteFile(dir / "real.ini", "[A]\nb=1\n");
    ASSERT_EQ(::symlink((dir / "real.ini").c_str(), (dir / "Sys.ini").c_str()), 0);
    ASSERT_TRUE(WriteProfileString(dir / "Sys.ini", "A", "b", "2"));
    struct stat st {};
    // lstat examines the link itself: it must still be a link, and the new text must be in its
    // target.
    ASSERT_EQ(::lstat((dir / "Sys.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "real.ini"), "[A]\nb=2\n");
}

} // namespace
} // namespace tsl
