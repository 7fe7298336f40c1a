// tessalune-cli settings, run as a separate program.

#include "CliRunner.h"
#include "ScratchDir.h"
#include "settings/Paths.h"
#include "settings/SettingsTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Each '\n'-ended piece becomes one entry, and a last line without '\n' is still kept, so a
// trailing newline never adds an empty entry.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Reads the file byte for byte, so the comparison below catches any rewrite, even one that changes
// only line endings or encoding.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The settings file holds a value out of range, a position the command replaces, non-ASCII text
// and a prefix that is not a plain name; every printed line must still start with "SECTION/key="
// in the table's order.
TEST(SettingsCommand, PrintsEveryKeyInTheTablesOrderWithValueAndDefault) {
    tsl::test::ScratchDir dir;
    const std::string ini = dir / "Sys.ini";
    const std::string text = "[IMAGE]\nJPGQuality=500\nXDPI=150\n[WaterMark]\nPosition=7\n"
                             "Name=Tessalune 样张\n[FILE]\nPREFIX=../up\n";
    std::ofstream(ini, std::ios::binary) << text;

    const auto r = tsl::test::RunCli(dir.Path(), {"settings", "--ini", ini});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    const auto& table = tsl::SettingsTable();
    // Exactly one line per table entry, including keys the file does not set.
    ASSERT_EQ(lines.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string head = std::string(table[i].section) + "/" + table[i].key + "=";
        EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    }
    const std::string root = dir / "Quillmark";
    EXPECT_EQ(lines[0], "FILE/FOLDPATH=" + root + " (default: " + root + ")");
    EXPECT_EQ(lines[1], "IMAGE/XDPI=150 (default: 300)");
    // 500 is above the range and is shown as 100.
    EXPECT_EQ(lines[3], "IMAGE/JPGQuality=100 (default: 50)"); // brought into range
    EXPECT_EQ(lines[7], "FILE/PREFIX=IMG (default: IMG)");     // not a file name
    // The file's Position=7 is printed as 4, the default.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WaterMark/Position=4 (default: 4)"),
              lines.end());
    // The non-ASCII name is printed unchanged; its default is empty.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WaterMark/Name=Tessalune 样张 (default: )"),
              lines.end());
    EXPECT_EQ(lines.back(), "IMAGE/CHANNELS=false (default: false)");
    // The command only reads, so the file must match the text written above byte for byte.
    EXPECT_EQ(ReadAll(ini), text) << "the command never writes";

    // Without --ini and without a settings file: the defaults, and no file is made.
    const auto d = tsl::test::RunCli(dir.Path(), {"settings"});
    ASSERT_EQ(d.status, 0) << d.err;
    for (const auto& line : Lines(d.out)) {
        const size_t eq = line.find('=');
        const size_t open = line.find(" (default: ");
        ASSERT_NE(open, std::string::npos) << line;
        // The value between '=' and the marker, plus ")", must equal what follows the 11-character
        // " (default: " marker; for "IMAGE/XDPI=300 (default: 300)" both sides are "300)".
        EXPECT_EQ(line.substr(eq + 1, open - eq - 1) + ")", line.substr(open + 11)) << line;
    }
    // The scratch folder is the home folder here, so no settings folder may appear in it.
    EXPECT_FALSE(fs::exists(dir / ".config"));
}

TEST(SettingsCommand, MissingOrUnreadableFileIsReported) {
    tsl::test::ScratchDir dir;
    const std::string big = dir / "big.ini";
    std::ofstream(big) << "[IMAGE]\n";
    // One byte over 64 MiB; resize_file pads the rest with zero bytes.
    fs::resize_file(big, (64u << 20) + 1);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"settings", "--ini", dir / "missing.ini"}, "does not exist"},
        {{"settings", "--ini", big}, "larger than 64 MB"},
        {{"settings", "--ini", dir.Path()}, "not a regular file"},
        {{"settings", "extra"}, "too many arguments"},
    };
    for (const auto& c : cases) {
        const auto r = tsl::test::RunCli(dir.Path(), c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Each error exits with 2 and prints nothing on stdout.
        EXPECT_EQ(r.out, "");
    }
    // Reporting a missing file does not create it.
    EXPECT_FALSE(fs::exists(dir / "missing.ini"));
}

} // namespace
