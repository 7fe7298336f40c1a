// The recognition job (worker flow, states, status texts, progress, fallbacks) and the Word
// document it writes, read back with python-docx.

#include "ocr/OcrJob.h"
#include "ocr/AutoWord.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tsl {
namespace {

// Each test gets its own empty folder, named after the process id and the test, so Files() sees
// only what that test wrote.
class OcrJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("ocr_job_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing first clears anything left by an earlier run with the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner permissions are restored before removal because
        // ExportFailsCleanlyInAnUnwritableFolder makes the folder read-only; the error_code
        // overloads keep TearDown from throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    // Sorted file names of the test folder, used to prove that no temporary or partial file
    // remains.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

// The whole file as bytes; a missing file yields an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Paragraph texts and bold flags of a document, as a real reader sees them.
std::string ReadDocx(const fs::path& p) {
    // The script is written next to the document and deleted after the run.
    const fs::path script = p.string() + ".py";
    // Each paragraph prints as one line, prefixed B| when all its runs are bold and N| otherwise;
    // a paragraph without runs counts as bold.
    std::ofstream(script) << "import sys, docx\n"
                             "d = docx.Document(sys.argv[1])\n"
                             "for para in d.paragraphs:\n"
                             "    bold = all(r.bold for r in para.runs) if para.runs else True\n"
                             "    sys.stdout.write(('B|' if bold else 'N|') + para.text + '\\n')\n";
    // The system interpreter: python3-docx is a Debian package.
    const std::string cmd = "/usr/bin/python3 " + script.string() + " " + p.string() + " 2>&1";
    std::string out;
    // If the interpreter cannot be started, the result is empty and the comparison fails.
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            out.append(buf, n);
        }
        pclose(f);
    }
    fs::remove(script);
    return out;
}

// Export returns 0 on success; each CR LF separated line becomes its own bold paragraph, with
// markup characters and runs of spaces kept as written.
TEST_F(OcrJobTest, WordDocumentReadsBackLineByLineInBold) {
    const fs::path doc = dir_ / "page.doc";
    CAutoWord word;
    word.SetDocumentPath(doc.string());
    word.SetText("第一行 <a & b>\r\n第二行      右栏\r\n\"引号\"");
    ASSERT_EQ(word.Export(), 0);
    EXPECT_EQ(ReadDocx(doc), "B|第一行 <a & b>\nB|第二行      右栏\nB|\"引号\"\n");
    const std::string bytes = ReadFile(doc);
    // Despite the .doc name, the file is a zip package: it starts with PK and contains the content
    // types part.
    EXPECT_EQ(bytes.substr(0, 2), "PK");
    EXPECT_NE(bytes.find("[Content_Types].xml"), std::string::npos);
    EXPECT_EQ(Files(), std::vector<std::string>{"page.doc"}) << "no temporary file is left";

    // Never replaces an existing file.
    CAutoWord again;
    again.SetDocumentPath(doc.string());
    again.SetText("other");
    // A second export to an existing path returns 1 and leaves the first document byte for byte as
    // it was.
    EXPECT_EQ(again.Export(), 1);
    EXPECT_EQ(ReadFile(doc), bytes);
}

TEST_F(OcrJobTest, EscapingKeepsTheXmlWellFormed) {
    // Markup characters become entities, control characters other than tab are dropped, and an
    // invalid UTF-8 byte becomes the replacement character.
    EXPECT_EQ(CAutoWord::EscapeXml("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
    EXPECT_EQ(CAutoWord::EscapeXml("x\x01y\tz"), "xy\tz");
    EXPECT_EQ(CAutoWord::EscapeXml("\xFF字"), "\xEF\xBF\xBD字");
    const fs::path doc = dir_ / "odd.doc";
    CAutoWord word;
    word.SetDocumentPath(doc.string());
    // The stray control byte is dropped, the cut lead byte is replaced, and "]]>" reaches the
    // reader intact.
    word.SetText(std::string("a\x02\xC3") + "&]]>");
    ASSERT_EQ(word.Export(), 0);
    EXPECT_EQ(ReadDocx(doc), "B|a\xEF\xBF\xBD&]]>\n");
}

TEST_F(OcrJobTest, ExportFailsCleanlyInAnUnwritableFolder) {
    // Root ignores folder permissions, so a path under a folder that does not exist is used
    // instead.
    if (geteuid() == 0) {
        // root writes anywhere; a missing folder stands in.
        CAutoWord word;
        word.SetDocumentPath((dir_ / "missing" / "x.doc").string());
        word.SetText("text");
        EXPECT_EQ(word.Export(), 1);
        EXPECT_TRUE(Files().empty());
        return;
    }
    // Read and execute only: the folder can be listed but no file can be created in it.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    CAutoWord word;
    word.SetDocumentPath((dir_ / "x.doc").string());
    word.SetText("text");
    EXPECT_EQ(word.Export(), 1);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_TRUE(Files().empty());
}

// Reads every glyph of the test page as "字" (see below).
struct FakeEngine : IOcrEngineHolder {
    bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int,
                   double* d) override {
        // Example: a 40 × 40 glyph has aspect 1.0 and gets 0.1; a span 20 wide and 40 high has
        // aspect 0.5 and gets the poor 0.5.
        const double aspect = static_cast<double>(width) / height;
        // Every call returns the same two-byte code with a terminating null, which LabelToUtf8
        // turns into 字 whatever the label.
        codes[0] = '\xD7';
        codes[1] = '\xD6';
        codes[2] = 0;
        d[0] = height >= 20 && aspect > 0.7 && aspect < 1.4 ? 0.1 : 0.5;
        return true;
    }
    std::string LabelToUtf8(const std::string&) const override { return "字"; }
};

// Two rows of three framed squares with a vertical middle stroke, 60 pixels apart across and 150
// apart down, dark on a light colour page.
cv::Mat TwoLinePage() {
    cv::Mat page(400, 600, CV_8UC3, cv::Scalar::all(240));
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 3; ++i) {
            const int x = 60 + i * 60, y = 60 + row * 150;
            cv::rectangle(page, cv::Rect(x, y, 40, 40), cv::Scalar::all(20), 4);
            cv::line(page, {x + 20, y}, {x + 20, y + 39}, cv::Scalar::all(20), 4);
        }
    }
    return page;
}

// The listener may be called from the worker thread that Start launches, so posts are appended
// under the mutex.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> posts;
    OcrJobListener Listener() {
        return [this](int code, const std::string& status) {
            std::lock_guard lock(mutex);
            posts.emplace_back(code, status);
        };
    }
};

// The factory ignores the template path, so no template file is needed.
COcrJob::EngineFactory Fake() {
    return [](const std::string&) { return std::make_unique<FakeEngine>(); };
}

TEST_F(OcrJobTest, FinishedJobWritesTheDocumentWithProgressUpTo101) {
    const fs::path doc = dir_ / "20240101.doc";
    COcrJob job(TwoLinePage(), doc.string(), "unused.tpl");
    job.SetEngineFactory(Fake());
    Recorder rec;
    job.SetListener(rec.Listener());
    // Start runs the job in the background; Wait blocks until it has ended.
    ASSERT_TRUE(job.Start());
    job.Wait();
    EXPECT_EQ(job.State(), kOcrFinished);
    EXPECT_EQ(job.OutputPath(), doc.string());
    EXPECT_EQ(job.Status(), "文件写入完成");
    EXPECT_EQ(ReadDocx(doc), "B|字字字\nB|字字字\n");
    std::vector<int> codes;
    for (const auto& [code, status] : rec.posts) {
        codes.push_back(code);
    }
    // Codes are progress fractions in percent, truncated: 0.05 + 0.5 × 0.95 = 0.525 after the
    // first of two lines gives 52; 100 repeats with the writing status, and 101 follows once the
    // file is written.
    EXPECT_EQ(codes, (std::vector<int>{0, 5, 52, 100, 100, 101}));
    EXPECT_EQ(rec.posts[2].second, "字符识别中，识别处理已经完成52.500%");
    EXPECT_EQ(rec.posts[4].second, "文字识别完成,正在写入文件");
}

TEST_F(OcrJobTest, FailuresEndWithTheirStatusAndNothingWritten) {
    struct Case {
        const char* name;
        cv::Mat image;
        bool engine;
        std::string status;
        int state;
    };
    // An empty image and a missing engine fail while the job is still in kOcrCreated; a blank page
    // gets as far as recognition and ends stopped.
    const Case cases[] = {
        {"empty image", cv::Mat(), true, "未采集到图像，无法识别", kOcrCreated},
        {"no template", TwoLinePage(), false, "未找到文字识别库！", kOcrCreated},
        {"blank page", cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(250)), true,
         "识别失败可能进行了中断操作", kOcrStopped},
    };
    for (const Case& c : cases) {
        COcrJob job(c.image, (dir_ / "out.doc").string(), "unused.tpl");
        if (c.engine) {
            job.SetEngineFactory(Fake());
        } else {
            job.SetEngineFactory([](const std::string&) { return nullptr; });
        }
        Recorder rec;
        job.SetListener(rec.Listener());
        // Run is called directly, without Start and Wait, and the results are read right after it
        // returns.
        job.Run();
        EXPECT_EQ(job.Status(), c.status) << c.name;
        EXPECT_EQ(job.State(), c.state) << c.name;
        ASSERT_FALSE(rec.posts.empty()) << c.name;
        // Every failure still ends with a kOcrDone post.
        EXPECT_EQ(rec.posts.back().first, kOcrDone) << c.name;
        EXPECT_TRUE(Files().empty()) << c.name;
    }
    // A real template path that does not exist.
    COcrJob job(TwoLinePage(), (dir_ / "out.doc").string(), (dir_ / "none.tpl").string());
    ::testing::internal::CaptureStdout();
    job.Run();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(job.Status(), "未找到文字识别库！");
}

TEST_F(OcrJobTest, StopDuringRecognitionWritesNothing) {
    // Stops at each of the first four posts in turn.
    for (int stopAtPost = 0; stopAtPost < 4; ++stopAtPost) {
        COcrJob job(TwoLinePage(), (dir_ / "out.doc").string(), "unused.tpl");
        job.SetEngineFactory(Fake());
        int posts = 0;
        // The dialog's stop button: the state turns 3 while the worker is at a progress call.
        job.SetListener([&](int, const std::string&) {
            if (posts++ == stopAtPost) {
                // Stop comes from another thread while the listener holds the worker, and the
                // worker resumes only once the state reads stopped, so the stop always lands at
                // the chosen post.
                std::thread([&job] { job.Stop(); }).detach();
                while (job.State() != kOcrStopped) {
                    std::this_thread::yield();
                }
            }
        });
        job.Run();
        EXPECT_EQ(job.State(), kOcrStopped) << stopAtPost;
        EXPECT_EQ(job.Status(), "识别失败可能进行了中断操作") << stopAtPost;
        EXPECT_TRUE(Files().empty()) << stopAtPost;
    }
    // Closing a finished job keeps it finished.
    COcrJob done(TwoLinePage(), (dir_ / "done.doc").string(), "unused.tpl");
    done.SetEngineFactory(Fake());
    done.Run();
    // Stop after the job has finished does not change its state.
    done.Stop();
    EXPECT_EQ(done.State(), kOcrFinished);
}

TEST_F(OcrJobTest, TextFileFallbackAndUnwritableFolder) {
    // A document that cannot be written (its name is taken by a folder) falls back to text.
    fs::create_directories(dir_ / "page.doc");
    COcrJob job(TwoLinePage(), (dir_ / "page.doc").string(), "unused.tpl");
    job.SetEngineFactory(Fake());
    job.Run();
    EXPECT_EQ(job.State(), kOcrFinished);
    EXPECT_EQ(job.OutputPath(), (dir_ / "page.txt").string());
    // The fallback text joins the lines with CR LF and has no trailing line break.
    EXPECT_EQ(ReadFile(dir_ / "page.txt"), "字字字\r\n字字字");

    // The extension is replaced with .txt, or .txt is appended when there is none.
    EXPECT_EQ(COcrJob::TextPathFor("/a/b.doc"), "/a/b.txt");
    EXPECT_EQ(COcrJob::TextPathFor("/a/b"), "/a/b.txt");

    // Neither file can be written: reported, nothing left behind.
    COcrJob nowhere(TwoLinePage(), (dir_ / "missing" / "x.doc").string(), "unused.tpl");
    nowhere.SetEngineFactory(Fake());
    Recorder rec;
    nowhere.SetListener(rec.Listener());
    nowhere.Run();
    EXPECT_EQ(nowhere.State(), kOcrStopped);
    EXPECT_EQ(nowhere.Status(), "文件写入失败");
    EXPECT_EQ(rec.posts.back().first, kOcrDone);
    // The job does not create the missing folder.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(OcrJobInput, RecognitionSettingsAndLargestImage) {
    // Every image option is switched on so the test can see which ones the recognition settings
    // turn off.
    CSystemParams main;
    main.colorMode = ColorMode::BlackWhite;
    main.removeShadow = 1;
    main.correctDeformation = 1;
    main.dateMark = 1;
    main.customMark = 1;
    main.multiDocCrop = true;
    main.cropMode = CropMode::Automatic;
    main.captureCropRect = {1, 2, 3, 4};
    // Colour mode, shadow removal, deformation correction, both marks and multi-document crop are
    // reset; crop mode and crop rectangle are kept when no view is given.
    const CSystemParams keep = MakeRecognitionSettings(main, nullptr);
    EXPECT_EQ(keep.colorMode, ColorMode::Colour);
    EXPECT_EQ(keep.removeShadow, 0);
    EXPECT_EQ(keep.correctDeformation, 0);
    EXPECT_EQ(keep.dateMark, 0);
    EXPECT_EQ(keep.customMark, 0);
    EXPECT_FALSE(keep.multiDocCrop);
    EXPECT_EQ(keep.cropMode, CropMode::Automatic);
    EXPECT_EQ(keep.captureCropRect, (Rect{1, 2, 3, 4}));
    const Rect view{10, 20, 300, 400};
    // A given view rectangle replaces the crop rectangle.
    EXPECT_EQ(MakeRecognitionSettings(main, &view).captureCropRect, view);

    // Areas 90, 100, 100 and 16: the 20 × 5 and 5 × 20 images tie, and the first of them is
    // chosen.
    const std::vector<cv::Mat> images{cv::Mat(9, 10, CV_8UC1), cv::Mat(20, 5, CV_8UC1),
                                      cv::Mat(5, 20, CV_8UC1), cv::Mat(4, 4, CV_8UC1)};
    EXPECT_EQ(LargestImage(images).data, images[1].data) << "the first of equal areas";
    // An empty list gives an empty image.
    EXPECT_TRUE(LargestImage({}).empty());
}

} // namespace
} // namespace tsl
