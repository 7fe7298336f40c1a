// The recording window, the recognition progress window and the camera's "视频参数" window,
// each on its own: recording start/stop/cancel/unplug read back with gst-discoverer, progress
// and stop of a recognition, translated controls and the exposure that follows the camera.

#include "CameraPropertiesDlg.h"
#include "RecognitionDialog.h"
#include "RecordingDialog.h"
#include "camera/CameraDevice.h"
#include "camera/VirtualCamera.h"
#include "core/Notifier.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <thread>

using namespace tsl;
namespace fs = std::filesystem;

namespace {

// Collects every text the dialogs report through the notifier, so a test can require that nothing
// was reported.
struct Recorder : INotifier {
    std::vector<std::string> messages;
    void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
};

// Polls done every 20 ms, letting qWait run the event loop so timers and queued calls proceed;
// gives false after ms milliseconds, 8 s by default.
bool WaitUntil(const std::function<bool()>& done, int ms = 8000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Runs command through the shell and returns all it printed; if the pipe cannot be opened the
// result is empty.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

// Seconds of the file as gst-discoverer reads it (-1 when it cannot).
double DiscoveredSeconds(const std::string& file) {
    // The name goes in single quotes and stderr joins stdout, so a discoverer error also lands in
    // info and fails the checks below.
    const std::string info = Shell("gst-discoverer-1.0 '" + file + "' 2>&1");
    // Both words must appear, so output for a file that is not an AVI with a video stream gives
    // -1.
    if (info.find("AVI") == std::string::npos || info.find("video") == std::string::npos)
        return -1;
    const size_t at = info.find("Duration: ");
    int h = 0, m = 0;
    double s = 0;
    // Reads H:MM:SS.fraction after the 10 characters of "Duration: "; "0:00:01.5" gives 0 * 3600 +
    // 0 * 60 + 1.5 = 1.5 seconds. Any other shape gives -1.
    if (at == std::string::npos ||
        std::sscanf(info.c_str() + at + 10, "%d:%d:%lf", &h, &m, &s) != 3)
        return -1;
    return h * 3600 + m * 60 + s;
}

struct Dialogs : ::testing::Test {
    void SetUp() override {
        // A 640 x 480 dark frame with a light 400 x 360 rectangle becomes the camera's picture,
        // written as PNG in the test's temporary folder.
        cv::Mat page(480, 640, CV_8UC3, cv::Scalar(50, 60, 70));
        cv::rectangle(page, cv::Rect(120, 60, 400, 360), cv::Scalar::all(235), cv::FILLED);
        picture = dir.filePath("page.png").toStdString();
        cv::imwrite(picture, page);
        VirtualCameraConfig c;
        c.source = picture;
        // Every test starts with a virtual camera plugged in; those that need frames call
        // OpenCamera to build and run it.
        ASSERT_TRUE(PlugVirtualCamera(c));
    }
    void TearDown() override {
        // The camera is released before the device is unplugged, and the launcher is reset so a
        // fake launcher set by one test does not reach the next.
        camera.reset();
        UnplugVirtualCamera();
        CRecordingDialog::SetLauncher({});
    }
    void OpenCamera() {
        camera = std::make_unique<CCameraDevice>();
        // Building must succeed (0) before Run.
        ASSERT_EQ(camera->BuildGraph("0000", "0000", false, 0), 0);
        ASSERT_TRUE(camera->Run());
    }
    // Full path of name inside the temporary folder, which goes away with the fixture.
    std::string Target(const char* name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
    std::string picture;
    std::unique_ptr<CCameraDevice> camera;
    Recorder notes;
};

} // namespace

TEST_F(Dialogs, RecordingShowsElapsedTimeAndWritesAPlayableAvi) {
    OpenCamera();
    const std::string target = Target("clip.avi");
    ASSERT_EQ(camera->PrepareRecording(0, "0000", "0000", target, -1), 0);
    const QRect view(100, 100, 800, 600);
    CRecordingDialog dialog(camera.get(), view, &notes);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("视频录制"));
    EXPECT_EQ(dialog.Status()->text(), QString::fromUtf8("请单击开始录像按钮"));
    EXPECT_EQ(dialog.StopButton()->text(), QString::fromUtf8("取消"));
    // The dialog sits on the bottom edge of the view and is centred over it to within one pixel.
    EXPECT_EQ(dialog.frameGeometry().bottom(), view.bottom()) << "bottom on the view's bottom";
    EXPECT_LE(std::abs(dialog.frameGeometry().center().x() - view.center().x()), 1);

    // Start disables itself and turns the cancel button into the stop button.
    QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.Recording());
    EXPECT_FALSE(dialog.StartButton()->isEnabled());
    EXPECT_EQ(dialog.StopButton()->text(), QString::fromUtf8("停止录像"));
    // After about 1.3 s the shown time must lie between 0.9 and 1.6 seconds, room for start-up
    // delay and timer steps.
    QTest::qWait(1300);
    const QString shown = dialog.Status()->text();
    const QString prefix = QString::fromUtf8("视频录制中，录制时长：");
    ASSERT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
    // The number after the fixed prefix is read as seconds, and the part after '.' must be exactly
    // one digit.
    const double seconds = shown.mid(prefix.size()).toDouble();
    EXPECT_GE(seconds, 0.9);
    EXPECT_LE(seconds, 1.6);
    EXPECT_EQ(shown.mid(prefix.size()).section('.', 1).size(), 1) << "one decimal";

    // Stopping closes the dialog, returns the camera to kRecordNone and leaves a file read as
    // longer than half a second, with no message reported.
    QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(camera->RecordState(), kRecordNone);
    EXPECT_EQ(camera->RecordedFile(), target);
    EXPECT_GT(DiscoveredSeconds(target), 0.5);
    EXPECT_TRUE(notes.messages.empty());
}

TEST_F(Dialogs, CancelBeforeStartWritesNothingAndUnplugKeepsTheFileSoFar) {
    OpenCamera();
    {
        ASSERT_EQ(camera->PrepareRecording(0, "0000", "0000", Target("none.avi"), -1), 0);
        CRecordingDialog dialog(camera.get(), {}, &notes);
        dialog.show();
        // Stop before start acts as cancel: the state returns to none and no file is created.
        QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
        EXPECT_EQ(camera->RecordState(), kRecordNone);
        EXPECT_FALSE(QFile::exists(dir.filePath("none.avi")));
    }
    {
        // Closed by the window manager while recording: the file is finished all the same.
        ASSERT_EQ(camera->BuildGraph("0000", "0000", false, 0), 0);
        ASSERT_EQ(camera->PrepareRecording(0, "0000", "0000", Target("closed.avi"), -1), 0);
        CRecordingDialog dialog(camera.get(), {}, &notes);
        dialog.show();
        QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
        QTest::qWait(700);
        // Closing while recording must still finish the file, which then plays for over 0.2 s.
        dialog.close();
        EXPECT_GT(DiscoveredSeconds(Target("closed.avi")), 0.2);
    }
    {
        // Each new recording needs the graph built again after the previous one ended.
        ASSERT_EQ(camera->BuildGraph("0000", "0000", false, 0), 0);
        ASSERT_EQ(camera->PrepareRecording(0, "0000", "0000", Target("pulled.avi"), -1), 0);
        CRecordingDialog dialog(camera.get(), {}, &notes);
        // The callback only queues OnDeviceLost on the dialog, so it runs from the event loop that
        // WaitUntil keeps turning.
        camera->SetDeviceLostCallback([&dialog] {
            QMetaObject::invokeMethod(
                &dialog, [&dialog] { dialog.OnDeviceLost(); }, Qt::QueuedConnection);
        });
        dialog.show();
        QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
        QTest::qWait(800);
        // Unplugging mid-recording must close the window and keep what was recorded so far, over
        // 0.3 s of it.
        UnplugVirtualCamera();
        EXPECT_TRUE(WaitUntil([&] { return !dialog.isVisible(); })) << "the window closes";
        EXPECT_EQ(camera->RecordedFile(), Target("pulled.avi"));
        EXPECT_GT(DiscoveredSeconds(Target("pulled.avi")), 0.3);
        // Cleared before the block ends, since the callback holds a reference to the dialog about
        // to be destroyed.
        camera->SetDeviceLostCallback({});
    }
}

TEST_F(Dialogs, SoundSettingsProgramIsFoundOrMissingIsSaid) {
    QTemporaryDir bin;
    // Writes a small shell script with owner execute permission, so the search takes it as an
    // installed program.
    auto fake = [&](const char* name) {
        QFile f(bin.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // The search looks only in the folders given; with neither program there the program is empty.
    EXPECT_TRUE(FindSoundSettingsProgram({bin.path()}).program.isEmpty());
    fake("gnome-control-center");
    // gnome-control-center alone is used with "sound"; once pavucontrol is present too it is
    // chosen, with "--tab=4".
    SoundSettingsProgram p = FindSoundSettingsProgram({bin.path()});
    EXPECT_EQ(p.program, bin.filePath("gnome-control-center"));
    EXPECT_EQ(p.arguments, QStringList{"sound"});
    fake("pavucontrol");
    p = FindSoundSettingsProgram({bin.path()});
    EXPECT_EQ(p.program, bin.filePath("pavucontrol")) << "the mixer comes first";
    EXPECT_EQ(p.arguments, QStringList{"--tab=4"});

    // The button: the program found on the PATH is started; without one the user is told.
    std::vector<QString> started;
    // The launcher is replaced so a click records the program instead of starting it; returning
    // true reports a successful start.
    CRecordingDialog::SetLauncher([&](const SoundSettingsProgram& s) {
        started.push_back(s.program);
        return true;
    });
    const QByteArray path = qgetenv("PATH");
    // No camera is passed; the audio button needs none, and the start below fails for lack of one.
    CRecordingDialog dialog(nullptr, {}, &notes);
    // The button searches PATH at click time, so the first click finds the fake pavucontrol and
    // the second, on an empty folder, finds nothing and reports a message naming pavucontrol.
    qputenv("PATH", bin.path().toLocal8Bit());
    QTest::mouseClick(dialog.AudioButton(), Qt::LeftButton);
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toLocal8Bit());
    QTest::mouseClick(dialog.AudioButton(), Qt::LeftButton);
    // PATH is restored before any assertion can end the test early.
    qputenv("PATH", path);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], bin.filePath("pavucontrol"));
    ASSERT_EQ(notes.messages.size(), 1u);
    EXPECT_NE(notes.messages[0].find("pavucontrol"), std::string::npos);
    // A start that fails is reported, nothing counts time.
    QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
    // The failed start leaves Recording false and puts the failure in the status line.
    EXPECT_FALSE(dialog.Recording());
    EXPECT_EQ(dialog.Status()->text(), QString::fromUtf8("录像无法开始"));
}

namespace {

// Reads every glyph as "字", slowly enough that a stop lands in the middle.
struct SlowEngine : IOcrEngineHolder {
    // ms is the delay of each Recognize call.
    explicit SlowEngine(int ms) : ms_(ms) {}
    // Each call sleeps, then writes one fixed two-byte code with its terminator and a distance of
    // 0.1; LabelToUtf8 gives 字 for any code.
    bool Recognize(const uint8_t*, int, int, char* codes, int, double* d) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        codes[0] = '\xD7';
        codes[1] = '\xD6';
        codes[2] = 0;
        d[0] = 0.1;
        return true;
    }
    std::string LabelToUtf8(const std::string&) const override { return "字"; }
    int ms_;
};

// Rows of square glyphs on white.
cv::Mat GlyphPage(int rows) {
    // Each row holds five 40 x 40 outlined squares with a vertical stroke through the middle, 60
    // pixels apart; rows are 70 pixels apart, so 3 rows make a page 80 + 210 = 290 pixels high.
    cv::Mat page(80 + rows * 70, 600, CV_8UC3, cv::Scalar::all(240));
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < 5; ++i) {
            const int x = 60 + i * 60, y = 50 + row * 70;
            cv::rectangle(page, cv::Rect(x, y, 40, 40), cv::Scalar::all(20), 4);
            cv::line(page, {x + 20, y}, {x + 20, y + 39}, cv::Scalar::all(20), 4);
        }
    }
    return page;
}

} // namespace

TEST_F(Dialogs, RecognitionRunsToTheEndAndOpensTheDocument) {
    const std::string doc = Target("page.doc");
    CRecognitionDialog dialog(GlyphPage(3), doc, "unused.tpl");
    // The factory replaces the engine that would read the template, so "unused.tpl" is never
    // opened; the opener records the path instead of opening it.
    dialog.SetEngineFactory([](const std::string&) { return std::make_unique<SlowEngine>(1); });
    std::vector<std::string> opened;
    dialog.SetOpener([&](const std::string& p) { opened.push_back(p); });
    // OK stays disabled until the job ends.
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return dialog.Ended(); }));
    EXPECT_EQ(dialog.JobState(), kOcrFinished);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    EXPECT_FALSE(dialog.StopButton()->isEnabled());
    EXPECT_EQ(dialog.Status()->text(), QString::fromUtf8("文件写入完成"));
    EXPECT_EQ(dialog.Progress()->value(), 100);
    const std::vector<int>& seen = dialog.ProgressSeen();
    // Progress starts at 0, steps to 5, climbs with the text lines and ends at 100 without going
    // back; more than four values means there were steps between 5 and 100.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[1], 5);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_GT(seen.size(), 4u) << "a step per text line";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(opened, std::vector<std::string>{doc});
    // A row of five squares reads as five 字 in the text.
    EXPECT_NE(dialog.Text().find("字字字字字"), std::string::npos);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(Dialogs, StopMidwayWritesNothingAndOpensNothing) {
    const std::string doc = Target("stopped.doc");
    // 12 rows of five glyphs at 40 ms each take about 2.4 s, long enough for the stop to land in
    // the middle.
    CRecognitionDialog dialog(GlyphPage(12), doc, "unused.tpl");
    dialog.SetEngineFactory([](const std::string&) { return std::make_unique<SlowEngine>(40); });
    std::vector<std::string> opened;
    dialog.SetOpener([&](const std::string& p) { opened.push_back(p); });
    dialog.show();
    // Waits until progress passes the first step of 5, so the stop arrives while lines are being
    // read.
    ASSERT_TRUE(WaitUntil([&] { return dialog.Progress()->value() > 5; }));
    QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.JobState(), kOcrStopped);
    // Gives the stopped work a moment, then checks that neither the document nor a text file was
    // written.
    QTest::qWait(50);
    EXPECT_FALSE(fs::exists(doc));
    EXPECT_FALSE(fs::exists(Target("stopped.txt")));
    EXPECT_TRUE(opened.empty());

    // A missing template ends at once with its message, nothing opened.
    CRecognitionDialog missing(GlyphPage(1), Target("m.doc"), Target("none.tpl"));
    missing.SetOpener([&](const std::string& p) { opened.push_back(p); });
    missing.show();
    ASSERT_TRUE(WaitUntil([&] { return missing.Ended(); }));
    EXPECT_EQ(missing.Status()->text(), QString::fromUtf8("未找到文字识别库！"));
    EXPECT_TRUE(missing.OkButton()->isEnabled());
    EXPECT_TRUE(opened.empty());
}

TEST(CameraControlNames, CommonControlsSpeakChinese) {
    // Known V4L2 controls get Chinese labels; an id with no entry keeps the driver's name.
    EXPECT_EQ(ControlLabel(V4L2_CID_BRIGHTNESS, "Brightness"), QString::fromUtf8("亮度"));
    EXPECT_EQ(ControlLabel(V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature"),
              QString::fromUtf8("白平衡"));
    EXPECT_EQ(ControlLabel(V4L2_CID_FOCUS_AUTO, "Focus, Auto"), QString::fromUtf8("自动对焦"));
    EXPECT_EQ(ControlLabel(0x0a0a0a0a, "Vendor Thing"), QStringLiteral("Vendor Thing"));
    // Menu entries are translated per control and index: entry 1 of the power-line frequency keeps
    // "50 Hz", entry 0 becomes 关闭.
    EXPECT_EQ(MenuEntryLabel(V4L2_CID_POWER_LINE_FREQUENCY, 1, "50 Hz"), QStringLiteral("50 Hz"));
    EXPECT_EQ(MenuEntryLabel(V4L2_CID_POWER_LINE_FREQUENCY, 0, "Disabled"),
              QString::fromUtf8("关闭"));
    EXPECT_EQ(MenuEntryLabel(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, "Manual Mode"),
              QString::fromUtf8("手动"));
}

TEST_F(Dialogs, VideoParametersExposureFollowsTheCameraWhileAutomatic) {
    OpenCamera();
    // The exposure is manual at -6 before the dialog opens, so it starts with the automatic box
    // clear and the slider enabled at -6.
    camera->SetCameraControl(CameraProperty::Exposure, -6); // manual at -6
    CCameraPropertiesDlg dialog(camera.get());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("视频参数"));
    ASSERT_NE(dialog.ExposureSlider(), nullptr);
    ASSERT_NE(dialog.ExposureAuto(), nullptr);
    // No label may still carry the driver's English "Exposure", and the mode is a checkbox rather
    // than a menu.
    for (QLabel* l : dialog.findChildren<QLabel*>())
        EXPECT_FALSE(l->text().contains("Exposure")) << l->text().toStdString();
    EXPECT_EQ(dialog.findChildren<QComboBox*>().size(), 0u) << "the mode is the 自动 box";
    EXPECT_FALSE(dialog.ExposureAuto()->isChecked());
    EXPECT_TRUE(dialog.ExposureSlider()->isEnabled());
    EXPECT_EQ(dialog.ExposureSlider()->value(), -6);
    dialog.show();

    // Ticking the box switches the camera itself to automatic and disables the slider.
    dialog.ExposureAuto()->setChecked(true);
    long value = 0, flags = 0;
    ASSERT_EQ(camera->GetCameraControl(CameraProperty::Exposure, value, flags), 0);
    EXPECT_EQ(flags, kControlAuto);
    EXPECT_FALSE(dialog.ExposureSlider()->isEnabled());
    // The camera settles elsewhere; within about a second slider and number show it.
    camera->SetCameraControl(CameraProperty::Exposure, -9);
    camera->SetCameraControl(CameraProperty::Exposure, 100); // automatic again, value kept
    // While automatic the dialog reads the camera back, so within 2.5 s slider and number show the
    // -9 set from outside.
    EXPECT_TRUE(WaitUntil([&] { return dialog.ExposureSlider()->value() == -9; }, 2500));
    EXPECT_EQ(dialog.ExposureNumber()->text(), QStringLiteral("-9"));

    // Clearing the box sets manual mode at the camera's last value, -9, and enables the slider
    // again.
    dialog.ExposureAuto()->setChecked(false);
    ASSERT_EQ(camera->GetCameraControl(CameraProperty::Exposure, value, flags), 0);
    EXPECT_EQ(flags, kControlManual);
    EXPECT_EQ(value, -9) << "manual where the automatic mode was";
    EXPECT_TRUE(dialog.ExposureSlider()->isEnabled());
}
