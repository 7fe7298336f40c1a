// Recognition with the quick template the build makes (frequent hanzi, digits, letters,
// punctuation): rendered characters, turned characters, page orientation, the CLI; and the
// samples the template builder keeps between runs.

#include "Synth.h"
#include "Train.h"

#include "ocr/CharSample.h"
#include "ocr/Gbk.h"
#include "ocr/OCREngine.h"
#include "ocr/Orientation.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

using namespace tsl;

namespace {

// Path of the quick template in the build directory; the fixture below loads it once for the whole
// suite.
const std::string kQuickTemplate = std::string(TSL_BIN_DIR) + "/OCR_quick.tpl";

class QuickTemplate : public ::testing::Test {
protected:
    // The engine is created once per suite and released from its unique_ptr into a raw static, so
    // every QuickTemplate test shares one instance; TearDownTestSuite deletes it.
    static void SetUpTestSuite() { engine_ = CreateRecognitionEngine(kQuickTemplate).release(); }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    // A null engine (the file is absent or did not load) turns each test into a skip rather than a
    // failure; no test body runs with engine_ null.
    void SetUp() override {
        if (!engine_) {
            GTEST_SKIP() << "no quick template at " << kQuickTemplate
                         << " (build the target ocr_quick_template)";
        }
    }
    static COCRInterface* engine_;
};
// Stays null until SetUpTestSuite runs, and again after TearDownTestSuite.
COCRInterface* QuickTemplate::engine_ = nullptr;

// Frequent hanzi (一 is left out: after size normalisation it is the dash —).
const std::u32string kText = U"的是不了人我在有他这中大来上个国到说们为子和你地出道也时年";

} // namespace

// A single ink pixel in the centre of a 5 × 5 mask: the grey value 77 survives only inside its 3 ×
// 3 dilation, and everything outside it is zeroed.
TEST(CharSample, MaskKeepsGreyUnderDilatedStrokes) {
    cv::Mat bin(5, 5, CV_8UC1, cv::Scalar(0));
    bin.at<uint8_t>(2, 2) = 255;
    cv::Mat grey(5, 5, CV_8UC1, cv::Scalar(77));
    const cv::Mat out = MaskCharImage(bin, grey);
    ASSERT_EQ(out.size(), bin.size());
    EXPECT_EQ(cv::countNonZero(out), 9) << "a 3 × 3 neighbourhood";
    EXPECT_EQ(out.at<uint8_t>(1, 1), 77);
    EXPECT_EQ(out.at<uint8_t>(0, 0), 0);
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    // countNonZero only accepts one channel, so a colour grey input must come back as a
    // single-channel image with the same 9 pixels.
    EXPECT_EQ(cv::countNonZero(MaskCharImage(bin, colour)), 9);
    EXPECT_TRUE(MaskCharImage(cv::Mat(), grey).empty());
    // Mask and grey of different sizes (5 × 5 against 4 × 4) give an empty result, as does an
    // empty mask; a uniform light patch has no stroke to make a sample from.
    EXPECT_TRUE(MaskCharImage(bin, cv::Mat(4, 4, CV_8UC1)).empty());
    EXPECT_TRUE(PrepareCharSample(cv::Mat(40, 40, CV_8UC1, cv::Scalar(200))).empty());
}

// Both directions: a byte that is not valid GBK becomes the UTF-8 replacement character, and a
// character outside GBK makes the whole UTF-8 to GBK result empty.
TEST(Gbk, RoundTrip) {
    EXPECT_EQ(GbkToUtf8("\xD6\xD0"), "中");
    EXPECT_EQ(Utf8ToGbk("国"), "\xB9\xFA");
    EXPECT_EQ(GbkToUtf8("A\xA3\xB1"), "A１");
    EXPECT_EQ(GbkToUtf8("\xFF"), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToGbk("😀"), "");
}

TEST_F(QuickTemplate, RecognisesRenderedCharacters) {
    std::vector<std::pair<synth::FontSpec, int>> cases;
    // Each of the two heights is tried with the held-out font and the first training font, giving
    // four cases.
    for (int size : {20, 32}) {
        cases.push_back({synth::HeldOutFont(), size});
        cases.push_back({synth::TrainingFonts()[0], size});
    }
    for (const auto& [font, size] : cases) {
        synth::GlyphRenderer r;
        ASSERT_TRUE(r.Open(font)) << font.path;
        int right = 0, total = 0;
        for (char32_t ch : kText) {
            const cv::Mat master = r.Render(ch, 64);
            ASSERT_FALSE(master.empty());
            synth::AugmentParams p;
            p.targetHeight = size;
            // Seeding with the character code makes each character's augmentation repeatable
            // between runs while differing from character to character.
            std::mt19937 rng(ch);
            const cv::Mat sample = PrepareCharSample(synth::Synthesize(master, 64, p, rng));
            std::vector<CharCandidate> out;
            // Two candidates are requested so the test can check they arrive ordered by distance.
            ASSERT_TRUE(ClassifyCharImage(*engine_, sample, 2, out));
            ASSERT_EQ(out.size(), 2u);
            EXPECT_LE(out[0].distance, out[1].distance);
            ++total;
            if (GbkToUtf8(out[0].code) == synth::Utf8(ch)) {
                ++right;
                // A correct reading must also be confident: below 0.32, the same distance
                // TurnedCharactersAreRejected treats as a rejection.
                EXPECT_LT(out[0].distance, 0.32) << synth::Utf8(ch);
            } else {
                // Misreadings are printed instead of failing at once, so the log shows which
                // characters were confused.
                std::printf("%s read as %s (%s, %d px)\n", synth::Utf8(ch).c_str(),
                            GbkToUtf8(out[0].code).c_str(), font.name.c_str(), size);
            }
        }
        // kText holds 29 characters, so each font and size must read at least 28 of them.
        EXPECT_GE(right, total - 1) << font.name << " at " << size;
    }
}

TEST_F(QuickTemplate, RecognisesHalfWidthAscii) {
    // Letters whose shape alone does not tell them apart (l I 1, o 0, the capitals that are
    // larger small letters) are decided on the page; the rest must read from the shape.
    const std::string ascii = "abdefghkmnpqrtuyABDEFGHKMNPQRTUY23456789@%&#+";
    for (const auto& font : {synth::HeldOutFont(), synth::TrainingFonts()[0]}) {
        synth::GlyphRenderer r;
        ASSERT_TRUE(r.Open(font)) << font.path;
        int right = 0;
        for (char ch : ascii) {
            // The ASCII characters map unchanged to char32_t code points.
            const cv::Mat master = r.Render(static_cast<char32_t>(ch), 64);
            ASSERT_FALSE(master.empty()) << ch;
            synth::AugmentParams p;
            p.targetHeight = 32;
            std::mt19937 rng(static_cast<unsigned>(ch));
            const cv::Mat sample = PrepareCharSample(synth::Synthesize(master, 64, p, rng));
            std::vector<CharCandidate> out;
            ASSERT_TRUE(ClassifyCharImage(*engine_, sample, 1, out));
            // ASCII has the same single-byte codes in GBK, so the code is compared with the
            // character directly.
            if (out[0].code == std::string(1, ch)) {
                ++right;
            } else {
                std::printf("%c read as %s (%s)\n", ch, GbkToUtf8(out[0].code).c_str(),
                            font.name.c_str());
            }
        }
        // The string holds 45 characters; at least 43 must read right for each font.
        EXPECT_GE(right, static_cast<int>(ascii.size()) - 2) << font.name;
    }
}

TEST(DemoPage, CodeLineReadsExactly) {
    // The demo scene through the command line as a user runs it: the code's text line under
    // the barcode is Latin letters, digits and hyphens in a monospaced face.
    const std::string bin = TSL_BIN_DIR;
    const std::string tpl = bin + "/OCR_RLDA_LN_Gra.tpl";
    const std::string scene = bin + "/demo-scene.jpg";
    // Not a fixture test: it needs the full template and the demo scene, and skips without either.
    if (!std::filesystem::exists(tpl) || !std::filesystem::exists(scene)) {
        GTEST_SKIP() << "no full template or demo scene in " << bin;
    }
    std::string out;
    // The shell discards stderr, so only the CLI's standard output is searched.
    FILE* p =
        ::popen((bin + "/tessalune-cli ocr --crop --template " + tpl + " " + scene + " 2>/dev/null")
                    .c_str(),
                "r");
    char buf[512];
    // With a null pipe the loop does not run and the assertion below fails before pclose is
    // reached.
    while (p && std::fgets(buf, sizeof buf, p)) {
        out += buf;
    }
    ASSERT_TRUE(p);
    EXPECT_EQ(WEXITSTATUS(::pclose(p)), 0);
    // The newline before and the CR LF after require the code line to stand as a whole line of its
    // own, not inside a longer one.
    EXPECT_NE(out.find("\nTSL-2026-0815\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("证件号：3301 0420 1987"), std::string::npos) << out;
}

TEST_F(QuickTemplate, TurnedCharactersAreRejected) {
    synth::GlyphRenderer r;
    ASSERT_TRUE(r.Open(synth::TrainingFonts()[0]));
    int rejected = 0, total = 0;
    // Iterating the literal also yields its terminating null, which the check below skips; ten
    // characters remain.
    for (char32_t ch : U"我这说们到你地道时年") {
        if (!ch) {
            continue;
        }
        synth::AugmentParams p;
        std::mt19937 rng(1);
        cv::Mat sample = PrepareCharSample(synth::Synthesize(r.Render(ch, 64), 64, p, rng));
        // A quarter turn makes each hanzi a shape the template should not accept with a low
        // distance.
        cv::rotate(sample, sample, cv::ROTATE_90_CLOCKWISE);
        std::vector<CharCandidate> out;
        ASSERT_TRUE(ClassifyCharImage(*engine_, sample, 1, out));
        // The bool adds 1 when the best distance is at or above 0.32.
        rejected += out[0].distance >= 0.32;
        ++total;
    }
    // At most one of the ten turned characters may still pass as a confident match.
    EXPECT_GE(rejected, total - 1);
}

TEST_F(QuickTemplate, PageOrientation) {
    OrientationDetector detector;
    // The detector uses the fixture's shared engine; the fixture still deletes it at the end of
    // the suite.
    detector.classifier = engine_;
    synth::GlyphRenderer font;
    ASSERT_TRUE(font.Open(synth::TrainingFonts()[1]));
    std::mt19937 rng(3);
    const cv::Mat page =
        synth::ComposeTextPage(font, std::vector<char32_t>(kText.begin(), kText.end()), 30, rng);
    // Code -1 leaves the page unturned; the others are OpenCV rotate codes, each with the
    // clockwise angle the detector must report.
    const struct {
        int code;
        int expected;
    } turns[] = {{-1, 0},
                 {cv::ROTATE_90_CLOCKWISE, 90},
                 {cv::ROTATE_180, 180},
                 {cv::ROTATE_90_COUNTERCLOCKWISE, 270}};
    for (const auto& t : turns) {
        // The clone covers the unturned case, where cv::rotate is not called.
        cv::Mat img = page.clone();
        if (t.code >= 0) {
            cv::rotate(page, img, t.code); // into fresh memory: the page must stay as it is
        }
        cv::Mat colour;
        // These turned pages are passed as BGR; the blank, picture and small cases below pass
        // other images.
        cv::cvtColor(img, colour, cv::COLOR_GRAY2BGR);
        int angle = -1;
        ASSERT_TRUE(detector.DetectOrientation(colour, angle)) << t.expected;
        EXPECT_EQ(angle, t.expected);
    }
    // A blank or picture page may be left undecided, but if the detector decides, it must not
    // claim a turn.
    for (bool blank : {true, false}) {
        std::mt19937 prng(blank ? 1 : 2);
        int angle = 0;
        const bool decided = detector.DetectOrientation(synth::PicturePage(prng, blank), angle);
        EXPECT_TRUE(!decided || angle == 0) << (blank ? "blank" : "picture") << " page turned";
    }
    // Boxes of 21 × 21 pixels (area 441) are too small to count.
    cv::Mat small(200, 200, CV_8UC1, cv::Scalar(230));
    cv::rectangle(small, cv::Rect(80, 80, 21, 21), cv::Scalar(20), cv::FILLED);
    int angle = 0;
    EXPECT_FALSE(detector.DetectOrientation(small, angle));
    // An empty image is never decided.
    EXPECT_FALSE(detector.DetectOrientation(cv::Mat(), angle));
    // A detector without a classifier cannot decide, even on the page that was decided above.
    OrientationDetector none;
    EXPECT_FALSE(none.DetectOrientation(page, angle));
}

TEST_F(QuickTemplate, CommandLine) {
    const std::string cli = std::string(TSL_BIN_DIR) + "/tessalune-cli";
    if (!std::filesystem::exists(cli)) {
        GTEST_SKIP() << "no tessalune-cli";
    }
    // The process id in the folder name keeps concurrent test processes apart.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tsl_orient_cli_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    synth::GlyphRenderer font;
    ASSERT_TRUE(font.Open(synth::TrainingFonts()[0]));
    std::mt19937 rng(4);
    cv::Mat page =
        synth::ComposeTextPage(font, std::vector<char32_t>(kText.begin(), kText.end()), 30, rng);
    // The page is stored upside down, so the CLI must answer 180.
    cv::rotate(page, page, cv::ROTATE_180);
    const std::string image = (dir / "page.png").string();
    ASSERT_TRUE(cv::imwrite(image, page));
    const std::string blank = (dir / "blank.png").string();
    // A uniform light image without text, which should come back undecided.
    ASSERT_TRUE(cv::imwrite(blank, cv::Mat(300, 300, CV_8UC1, cv::Scalar(220))));
    // Returns the CLI's standard output and sets status to its exit code, or -1 if the pipe could
    // not be opened.
    auto run = [&](const std::string& args, int& status) {
        std::string out;
        FILE* p = ::popen((cli + " orientation " + args + " 2>/dev/null").c_str(), "r");
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        status = p ? WEXITSTATUS(::pclose(p)) : -1;
        return out;
    };
    int status = -1;
    EXPECT_EQ(run("--template " + kQuickTemplate + " " + image, status), "180\n");
    EXPECT_EQ(status, 0);
    // Undecided is a normal outcome and still exits with 0.
    EXPECT_EQ(run("--template " + kQuickTemplate + " " + blank, status), "undecided\n");
    EXPECT_EQ(status, 0);
    // A missing image, a missing template and no arguments all exit with status 2; their output is
    // not checked.
    run("--template " + kQuickTemplate + " " + (dir / "missing.png").string(), status);
    EXPECT_EQ(status, 2);
    run("--template " + (dir / "missing.tpl").string() + " " + image, status);
    EXPECT_EQ(status, 2);
    run("", status);
    EXPECT_EQ(status, 2);
    std::filesystem::remove_all(dir);
}

// Samples the template builder keeps between runs must come back exactly, and only for the
// recipe that made them: a stale or cut file would silently train another template.
TEST(TemplateBuilderSamples, ComeBackOnlyWholeAndForTheSameRecipe) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tsl_samples_" + std::to_string(::getpid()) + ".bin");
    train::SampleSet set;
    // Three rows of 512 random values, one label per row.
    set.x.setRandom(3, 512);
    set.label = {0, 5, 2};
    // The recipe string is saved with the samples and must match on loading.
    ASSERT_TRUE(train::SaveSamples(set, "classes 3 variants 2", path.string()));

    train::SampleSet back;
    // Loads with the same recipe string and third argument 6; the next cases change one of these
    // at a time.
    ASSERT_TRUE(train::LoadSamples(back, "classes 3 variants 2", 6, path.string()));
    EXPECT_EQ(back.label, set.label);
    // Exact matrix equality: every value must come back bit for bit.
    EXPECT_TRUE(back.x == set.x);

    train::SampleSet other;
    other.label = {9};
    EXPECT_FALSE(train::LoadSamples(other, "classes 3 variants 4", 6, path.string()));
    EXPECT_FALSE(train::LoadSamples(other, "classes 3 variants 2", 5, path.string()));
    // Neither rejected load touched the output set.
    EXPECT_EQ(other.label, std::vector<int>{9});

    // Halving the file stands for a write that was cut off.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    EXPECT_FALSE(train::LoadSamples(other, "classes 3 variants 2", 6, path.string()));
    EXPECT_EQ(other.label, std::vector<int>{9});
    // A missing file is rejected too.
    EXPECT_FALSE(train::LoadSamples(other, "classes 3 variants 2", 6, path.string() + ".missing"));
    std::filesystem::remove(path);
}
