// tessalune-cli detect and merge, run as a user would.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Both paths are string literals joined to macros defined at build time.
const std::string kCli = TSL_BIN_DIR "/tessalune-cli";
const std::string kData = TSL_TEST_DATA_DIR "/imaging";

struct CliRun {
    int status = -1;
    std::string out;
};

// The command goes through the shell with the binary's path in single quotes, and stderr is
// discarded, so out holds only stdout. Status stays -1 when popen fails or the process ends
// without a normal exit, for example by a signal.
CliRun Cli(const std::string& arguments) {
    CliRun r;
    FILE* p = ::popen(("'" + kCli + "' " + arguments + " 2>/dev/null").c_str(), "r");
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class CliTest : public ::testing::Test {
protected:
    // Skipping covers builds without the CLI; the process id in the folder name keeps parallel
    // test processes apart.
    void SetUp() override {
        if (!fs::exists(kCli)) {
            GTEST_SKIP() << "tessalune-cli is not built";
        }
        dir_ = fs::temp_directory_path() / ("imaging_cli_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(CliTest, DetectPrintsJsonInImagePixels) {
    const CliRun page = Cli("detect '" + kData + "/pages/page-wood.jpg'");
    ASSERT_EQ(page.status, 0);
    // Valid JSON with one document of four corners, read by a real parser.
    const std::string json = (dir_ / "d.json").string();
    std::ofstream(json) << page.out;
    // A real JSON parser checks for exactly one document with four corners, a two-number center
    // and size, and a numeric angle; any other shape or a parse error exits 1.
    const std::string check =
        "python3 -c \"import json,sys; d=json.load(open('" + json +
        "'))['documents']; sys.exit(0 if len(d)==1 and len(d[0]['corners'])==4 and "
        "len(d[0]['center'])==2 and len(d[0]['size'])==2 and isinstance(d[0]['angle'], "
        "(int,float)) else 1)\"";
    EXPECT_EQ(std::system(check.c_str()), 0) << page.out;

    const CliRun cards = Cli("detect --multi '" + kData + "/cards/cards-wood.jpg'");
    ASSERT_EQ(cards.status, 0);
    EXPECT_NE(cards.out.find("\"documents\":[{"), std::string::npos);

    // An empty desk is not an error: status 0 with an empty documents array.
    const CliRun empty = Cli("detect '" + kData + "/empty-desks/empty-dark-cloth.jpg'");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "{\"documents\":[]}\n");
}

TEST_F(CliTest, DetectRefusesBadInput) {
    // Missing arguments, an unknown option, a missing file and a non-image all give status 2.
    EXPECT_EQ(Cli("detect").status, 2);
    EXPECT_EQ(Cli("detect --bogus x.jpg").status, 2);
    EXPECT_EQ(Cli("detect '" + (dir_ / "missing.jpg").string() + "'").status, 2);
    const fs::path junk = dir_ / "junk.jpg";
    std::ofstream(junk) << "not an image";
    EXPECT_EQ(Cli("detect '" + junk.string() + "'").status, 2);
    // A PNG header claiming 20000 x 20000 pixels is refused before decoding.
    const fs::path huge = dir_ / "huge.png";
    {
        std::ofstream f(huge, std::ios::binary);
        // Only the signature and IHDR chunk are written, with no image data, so the refusal must
        // come from the header's dimensions.
        const unsigned char head[] = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0, 0,
                                      13,   'I',  'H', 'D', 'R',  0,    0,    0x4e, 0x20, 0, 0,
                                      0x4e, 0x20, 8,   2,   0,    0,    0,    0,    0,    0, 0};
        f.write(reinterpret_cast<const char*>(head), sizeof head);
    }
    EXPECT_EQ(Cli("detect '" + huge.string() + "'").status, 2);
}

TEST_F(CliTest, MergeWritesOneFileAndPrintsItsPath) {
    const std::string a = kData + "/cards/cards-wood.jpg";
    const std::string b = kData + "/pages/page-wood.jpg";
    // The output name is given without an extension; the CLI adds .jpg and prints the full path
    // followed by a newline.
    const CliRun colour =
        Cli("merge --gap 10 '" + a + "' '" + b + "' '" + (dir_ / "side").string() + "'");
    ASSERT_EQ(colour.status, 0);
    EXPECT_EQ(colour.out, (dir_ / "side.jpg").string() + "\n");
    EXPECT_TRUE(fs::exists(dir_ / "side.jpg"));

    // Colour mode 2 writes a .tif, and tiffinfo must report CCITT Group 4 compression.
    const CliRun bw = Cli("merge --vertical --color 2 '" + a + "' '" + b + "' '" +
                          (dir_ / "stack").string() + "'");
    ASSERT_EQ(bw.status, 0);
    const std::string info =
        "tiffinfo '" + (dir_ / "stack.tif").string() + "' 2>/dev/null | grep -q 'CCITT Group 4'";
    EXPECT_EQ(std::system(info.c_str()), 0);

    // Bad usage and unreadable input: status 2, nothing written.
    EXPECT_EQ(Cli("merge --color 3 '" + a + "' '" + b + "' '" + (dir_ / "x").string() + "'").status,
              2);
    EXPECT_EQ(Cli("merge '" + a + "' '" + (dir_ / "none.jpg").string() + "' '" +
                  (dir_ / "y").string() + "'")
                  .status,
              2);
    // Neither failed run may leave an output file behind.
    EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));
    EXPECT_FALSE(fs::exists(dir_ / "y.jpg"));
}

} // namespace
