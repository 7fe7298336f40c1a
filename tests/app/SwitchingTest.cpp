// The main window on two virtual cameras: the camera switch through its three views with
// captures in each, the portrait camera that cannot be opened, unplugging and plugging back in
// (also in the side-by-side view, during a recording, a capture and a recognition) with a stable
// count of threads and descriptors, recording from the window, and recognition of the demo page.

#include "CameraController.h"
#include "MainWindow.h"
#include "RecognitionDialog.h"
#include "RecordingDialog.h"
#include "camera/CameraDevice.h"
#include "camera/VirtualCamera.h"
#include "widgets/ObjectContainer.h"
#include "widgets/ThumbnailCell.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

using namespace tsl;
namespace fs = std::filesystem;

namespace {

// Keeps only the text of each message and drops the second argument; tests compare the whole
// vector, so every call counts, repeated messages included.
struct Recorder : INotifier {
    std::vector<std::string> messages;
    void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
};

// Polls `done` and, between checks, runs pending Qt events for up to 20 ms and waits 5 ms, so
// queued signals and timers are delivered while waiting. If `done` is already true it returns true
// at once without processing events; otherwise it returns false as soon as more than `ms`
// milliseconds (10 s by default) have passed.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// Counts the entries of `folder`. If the folder cannot be opened it returns 0, and an error while
// iterating stops the count where it is. The tests point it at /proc/self/task and /proc/self/fd
// to count this process's threads and open descriptors.
int CountEntries(const char* folder) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

// Runs `command` through popen and returns everything it writes to stdout, read in 512-byte
// chunks; stderr is included only when the command redirects it (the callers add 2>&1). If popen
// fails the result is empty.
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

// A dark background with a filled near-white rectangle inset a quarter from the left and a ninth
// from the top, half as wide and seven ninths as high: for 960 x 720 the rectangle is (240, 80,
// 480, 560).
cv::Mat Page(int width, int height) {
    cv::Mat m(height, width, CV_8UC3, cv::Scalar(40, 60, 90));
    cv::rectangle(m, cv::Rect(width / 4, height / 9, width / 2, height * 7 / 9),
                  cv::Scalar::all(245), cv::FILLED);
    return m;
}

// A light background with a filled ellipse centred at half the width and two fifths of the height,
// with half-axes of a sixth of the width and a quarter of the height: for 640 x 480 the centre is
// (320, 192) and the half-axes are (106, 120).
cv::Mat Face(int width, int height) {
    cv::Mat m(height, width, CV_8UC3, cv::Scalar(190, 200, 210));
    cv::ellipse(m, {width / 2, height * 2 / 5}, {width / 6, height / 4}, 0, 0, 360,
                cv::Scalar(150, 180, 230), cv::FILLED);
    return m;
}

// Each test gets its own temporary folder with an out folder, a scene image for the document
// camera and a portrait image. Every test must call WriteIni and then Start. TearDown destroys the
// window first, then unplugs the virtual cameras, then restores the default opener.
struct TwoCameras : ::testing::Test {
    void SetUp() override {
        QDir().mkpath(dir.filePath("out"));
        scene = dir.filePath("scene.png").toStdString();
        portrait = dir.filePath("portrait.png").toStdString();
        // The 960 x 720 scene and the 640 x 480 portrait are the sizes that the CaptureSize
        // expectations compare against.
        cv::imwrite(scene, Page(960, 720));
        cv::imwrite(portrait, Face(640, 480));
        ini = dir.filePath("Sys.ini").toStdString();
        // Instead of launching an application, the opener records the path and reports success;
        // tests compare `opened` with the file they expect.
        CThumbnailCell::SetOpener([this](const QString& p) {
            opened << p;
            return true;
        });
    }
    void TearDown() override {
        window.reset();
        UnplugVirtualCameras();
        CThumbnailCell::SetOpener({});
    }
    void WriteIni(const std::string& portraitSource, const std::string& extra = {}) {
        // Overwrites the ini on each call. The ids 0000/0000 and 0000/0001 are the ones later
        // passed to FindVirtualCamera and UnplugVirtualCamera. INDEX=1 with PREFIX=IMG gives names
        // such as IMG00001. `extra` comes after the [IMAGE] header, so its keys land in that
        // section.
        std::ofstream f(ini);
        f << "[Device]\nVirtualSource=" << scene << "\nDocVendorId=0000\nDocProductId=0000\n"
          << "VirtualPortraitSource=" << portraitSource
          << "\nPortraitVendorId=0000\nPortraitProductId=0001\n"
          << "[FILE]\nFOLDPATH=" << dir.filePath("out").toStdString()
          << "\nTypeofImageName=0\nPREFIX=IMG\n[IMAGE]\nDATEFOLDER=0\nINDEX=1\n"
          << extra;
    }
    bool Start(const std::string& recognitionTemplate = {}) {
        // A new window each call. The notifier is set before Initialize so that messages raised
        // during start-up are recorded too.
        window = std::make_unique<CMainWindow>();
        window->SetNotifier(&notes);
        StartOptions o;
        o.iniPath = ini;
        o.showSplash = false;
        o.playSounds = false;
        o.recognitionTemplate = recognitionTemplate;
        if (!window->Initialize(o))
            return false;
        window->show();
        // Start succeeds only if, within 10 s, a document camera exists and its view has painted a
        // first frame.
        return WaitUntil([this] {
            return window->DocumentCamera() && !window->DocumentView()->Canvas().image.empty();
        });
    }
    QAbstractButton* Button(const char* name) { return window->findChild<QAbstractButton*>(name); }
    // The click lands at (4, 4) inside the named button.
    void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton, {}, {4, 4}); }
    CObjectContainer* PortraitView() { return window->Cameras().PortraitView(); }
    QStringList OutFiles() const {
        return QDir(dir.filePath("out")).entryList(QDir::Files, QDir::Name);
    }
    // The output file of the running index `index` with `extension` (prefix naming).
    QString Output(int index, const char* extension) const {
        // The index is zero-padded to five digits: index 1 with ".avi" gives out/IMG00001.avi.
        return dir.filePath(QString("out/IMG%1%2").arg(index, 5, 10, QChar('0')).arg(extension));
    }
    // One capture; the size of the written image (empty when none was written).
    cv::Size CaptureSize() {
        // Takes the file list before capturing and returns the size of the first new file in name
        // order. With no new file the result is the empty size; an unreadable file also yields 0 x
        // 0 because imread returns an empty Mat.
        const QStringList before = OutFiles();
        window->OnCapture();
        window->WaitForCaptures();
        for (const QString& f : OutFiles()) {
            if (!before.contains(f))
                return cv::imread(dir.filePath("out/" + f).toStdString()).size();
        }
        return {};
    }
    bool PortraitFrameShown() {
        // True only once the portrait view is visible and has painted a frame, within the default
        // 10 s.
        return WaitUntil([this] {
            return PortraitView()->isVisible() && !PortraitView()->Canvas().image.empty();
        });
    }

    // The temporary folder and everything under it is removed when the fixture is destroyed.
    QTemporaryDir dir;
    std::string scene, portrait, ini;
    Recorder notes;
    QStringList opened;
    std::unique_ptr<CMainWindow> window;
};

} // namespace

TEST_F(TwoCameras, SwitchCyclesThroughTheThreeViewsAndCapturesInEach) {
    WriteIni(portrait);
    ASSERT_TRUE(Start());
    CCameraDevice* document = window->DocumentCamera();
    ASSERT_NE(window->PortraitCamera(), nullptr);
    EXPECT_FALSE(window->PortraitCamera()->IsRunning());
    // In the document view a capture writes the full scene size.
    EXPECT_EQ(CaptureSize(), cv::Size(960, 720));
    auto* slider = window->findChild<QSlider*>("exposureSlider");
    auto* autoBox = window->findChild<QCheckBox*>("autoExposureBox");

    // document -> portrait: the portrait picture in the view, the document camera stopped
    Click("switchCameraButton");
    EXPECT_EQ(window->Cameras().View(), CameraView::Portrait);
    EXPECT_TRUE(PortraitFrameShown());
    EXPECT_FALSE(window->DocumentView()->isVisible());
    EXPECT_FALSE(document->IsRunning());
    EXPECT_EQ(window->Settings().currentCamera, CameraSide::Portrait);
    // In the portrait view the exposure slider, the automatic-exposure box and the automatic crop
    // are disabled, while the box stays checked.
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(autoBox->isEnabled());
    EXPECT_TRUE(autoBox->isChecked());
    EXPECT_FALSE(window->Panel().CropModeButton(CropMode::Automatic)->isEnabled());
    EXPECT_EQ(CaptureSize(), cv::Size(640, 480));

    // portrait -> both: the portrait camera reopened small, an inset at the top right
    Click("switchCameraButton");
    EXPECT_EQ(window->Cameras().View(), CameraView::Both);
    ASSERT_NE(window->PortraitCamera(), nullptr);
    int w = 0, h = 0;
    window->PortraitCamera()->GetCurrentSize(w, h);
    EXPECT_EQ(cv::Size(w, h), cv::Size(320, 240));
    EXPECT_TRUE(window->DocumentCamera()->IsRunning());
    EXPECT_TRUE(window->PortraitCamera()->IsRunning());
    EXPECT_TRUE(PortraitFrameShown());
    ASSERT_TRUE(window->DocumentView()->isVisible());
    const QRect inset = PortraitView()->geometry(), doc = window->DocumentView()->geometry();
    // The inset has an exact pixel size, its right edge lines up with the document view's within
    // one pixel, and it sits wholly above the document view's top edge.
    EXPECT_EQ(inset.size(), QSize(148, 137));
    EXPECT_LE(std::abs(inset.right() - doc.right()), 1);
    EXPECT_LE(inset.bottom(), doc.top());
    EXPECT_TRUE(autoBox->isEnabled());
    // the capture stacks the portrait picture (at the configured portrait size) on the page
    QTest::qWait(300);
    const cv::Size both = CaptureSize();
    EXPECT_EQ(both.width, 960);
    // The width stays at the page's 960, and the height adds the portrait at its configured 640 x
    // 480, not at the 320 x 240 it is streaming at in this view.
    EXPECT_EQ(both.height, 720 + 480);
    // recording is refused side by side
    Click("recordButton");
    // Exactly one message is expected, with no other notification before or after it.
    EXPECT_EQ(notes.messages, std::vector<std::string>{
                                  "只能录制其中的一个摄像头的视频，请切换到主摄像头或副摄像头！"});
    notes.messages.clear();

    // both -> document
    Click("switchCameraButton");
    EXPECT_EQ(window->Cameras().View(), CameraView::Document);
    EXPECT_FALSE(window->PortraitCamera()->IsRunning());
    EXPECT_FALSE(PortraitView()->isVisible());
    EXPECT_EQ(CaptureSize(), cv::Size(960, 720));

    // document -> portrait again: reopened at the configured size, the rectangle drawn on the
    // small picture scaled by the true factor
    PortraitView()->EnterRectangleMode();
    // The rectangle is drawn on the 320 x 240 picture. After the reopen at 640 x 480 the factor is
    // 2, so (40, 30, 200, 150) becomes (80, 60, 400, 300).
    PortraitView()->SetTrackerRect(40, 30, 200, 150);
    Click("switchCameraButton");
    ASSERT_EQ(window->Cameras().View(), CameraView::Portrait);
    window->PortraitCamera()->GetCurrentSize(w, h);
    EXPECT_EQ(cv::Size(w, h), cv::Size(640, 480));
    Rect r;
    ASSERT_TRUE(PortraitView()->GetTrackerRect(r));
    EXPECT_EQ(r, (Rect{80, 60, 400, 300}));
    // Drawing the rectangle switches the crop mode to the user rectangle.
    EXPECT_EQ(window->Settings().cropMode, CropMode::UserRect);
    EXPECT_TRUE(notes.messages.empty());
}

TEST_F(TwoCameras, SmallPortraitGoesSideBySideWithoutReopening) {
    // The source is already 320 x 240, so the side-by-side view can reuse the device it has.
    cv::imwrite(portrait, Face(320, 240));
    WriteIni(portrait);
    ASSERT_TRUE(Start());
    Click("switchCameraButton");
    ASSERT_EQ(window->Cameras().View(), CameraView::Portrait);
    CCameraDevice* small = window->PortraitCamera();
    Click("switchCameraButton");
    EXPECT_EQ(window->Cameras().View(), CameraView::Both);
    EXPECT_EQ(window->PortraitCamera(), small) << "not reopened";
    EXPECT_TRUE(PortraitFrameShown());
    Click("switchCameraButton");
    EXPECT_EQ(window->Cameras().View(), CameraView::Document);
    // Back in the document view the same device object is stopped rather than released.
    EXPECT_FALSE(small->IsRunning());
    EXPECT_TRUE(notes.messages.empty());
}

TEST_F(TwoCameras, PortraitThatCannotBeOpenedIsReportedAndTheDocumentStays) {
    WriteIni(portrait, "PortraitCapResolutionIdx=1\n"); // 320 x 240: the switch reopens it
    ASSERT_TRUE(Start());
    // gone between two device notifications: the switch finds it busy
    UnplugVirtualCamera("0000", "0001");
    Click("switchCameraButton");
    EXPECT_EQ(window->Cameras().View(), CameraView::Document);
    EXPECT_TRUE(window->DocumentCamera()->IsRunning());
    ASSERT_FALSE(notes.messages.empty());
    EXPECT_EQ(notes.messages[0], "USB人像摄像头被占用，切换摄像头失败！");
    // After the failed switch the window drops its portrait camera.
    EXPECT_EQ(window->PortraitCamera(), nullptr);
    // without a portrait camera the switch does nothing
    notes.messages.clear();
    // A second click, with no portrait camera, neither switches nor reports anything.
    Click("switchCameraButton");
    EXPECT_EQ(window->Cameras().View(), CameraView::Document);
    EXPECT_TRUE(notes.messages.empty());
    EXPECT_FALSE(CaptureSize().empty());
}

TEST_F(TwoCameras, UnplugAndPlugBackTwentyTimesKeepsThreadsAndDescriptors) {
    WriteIni(portrait);
    ASSERT_TRUE(Start());
    // The configuration is saved while the camera is plugged, so each cycle can plug back an
    // identical device.
    const VirtualCameraConfig doc = FindVirtualCamera("0000", "0000").Config();
    int threads = -1, fds = -1;
    for (int cycle = 0; cycle < 20; ++cycle) {
        // every fourth cycle side by side, every fourth with the rotation and the outline on
        if (cycle % 4 == 1) {
            // Two clicks go from document to portrait to both.
            Click("switchCameraButton");
            Click("switchCameraButton");
            ASSERT_EQ(window->Cameras().View(), CameraView::Both) << cycle;
        } else if (cycle % 4 == 2) {
            Click("rotateRightButton");
            QTest::mouseClick(window->Panel().CropModeButton(CropMode::Automatic), Qt::LeftButton,
                              {}, {4, 4});
        } else if (cycle % 4 == 3) {
            // The capture is not waited for, so the unplug that follows happens while it is still
            // running.
            window->OnCapture(); // a capture in flight
        }
        UnplugVirtualCamera();
        // Losing the document camera also clears the portrait camera and raises the unplug
        // message.
        ASSERT_TRUE(WaitUntil([&] { return !window->DocumentCamera(); })) << cycle;
        EXPECT_EQ(window->PortraitCamera(), nullptr);
        EXPECT_EQ(notes.messages.back(), "视频设备被拔出，请安装好！");
        // Called with no camera at all; the loop goes on only if this returns.
        window->OnCapture(); // nothing to capture from
        ASSERT_TRUE(PlugVirtualCamera(doc));
        ASSERT_TRUE(WaitUntil([&] {
            return window->DocumentCamera() && window->DocumentCamera()->IsRunning() &&
                   !window->DocumentCamera()->GetCurrentFrame().empty();
        })) << cycle;
        EXPECT_NE(window->PortraitCamera(), nullptr) << cycle;
        EXPECT_EQ(window->Cameras().View(), CameraView::Document);
        // Whichever branch ran, the plug-back restores the document view, zero rotation and no
        // crop, with the matching crop button checked.
        EXPECT_EQ(window->DocRotation(), 0);
        EXPECT_EQ(window->Settings().cropMode, CropMode::None);
        EXPECT_TRUE(window->Panel().CropModeButton(CropMode::None)->isChecked());
        // Cycles 0 to 4 are not checked. At cycle 4, after a 100 ms pause, the thread and
        // descriptor counts are taken as the baseline; every later cycle may exceed it by at most
        // two of each.
        if (cycle == 4) {
            QTest::qWait(100);
            threads = CountEntries("/proc/self/task");
            fds = CountEntries("/proc/self/fd");
        } else if (cycle > 4) {
            QTest::qWait(100);
            EXPECT_LE(CountEntries("/proc/self/task"), threads + 2) << cycle;
            EXPECT_LE(CountEntries("/proc/self/fd"), fds + 2) << cycle;
        }
    }
    EXPECT_FALSE(CaptureSize().empty());
}

TEST_F(TwoCameras, RecordingFromTheWindowAndUnplugWhileRecording) {
    WriteIni(portrait);
    ASSERT_TRUE(Start());
    // Each recording uses the running index and advances it by one, so the three clips are
    // expected at index, index + 1 and index + 2.
    const int index = window->Settings().index;
    // started, run for a second, stopped
    QTimer::singleShot(300, [] {
        auto* dialog = qobject_cast<CRecordingDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
        QTimer::singleShot(1200, dialog, [dialog] {
            EXPECT_TRUE(dialog->Status()->text().startsWith(QString::fromUtf8("视频录制中")));
            QTest::mouseClick(dialog->StopButton(), Qt::LeftButton);
        });
    });
    Click("recordButton");
    EXPECT_EQ(window->Settings().index, index + 1);
    const QString clip = Output(index, ".avi");
    ASSERT_TRUE(QFile::exists(clip)) << OutFiles().join(",").toStdString();
    // gst-discoverer reports the clip's width, which must match the 960-pixel document frames.
    const std::string info = Shell("gst-discoverer-1.0 '" + clip.toStdString() + "' 2>&1");
    EXPECT_NE(info.find("Width: 960"), std::string::npos) << info;
    ASSERT_TRUE(WaitUntil([&] { return !window->DocumentCamera()->GetCurrentFrame().empty(); }));
    EXPECT_TRUE(window->DocumentCamera()->IsRunning()) << "the live view is back";

    // the portrait camera records too
    Click("switchCameraButton");
    // The same sequence in the portrait view: 800 ms of recording, expected at the portrait's
    // 640-pixel width.
    QTimer::singleShot(300, [] {
        auto* dialog = qobject_cast<CRecordingDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
        QTimer::singleShot(800, dialog,
                           [dialog] { QTest::mouseClick(dialog->StopButton(), Qt::LeftButton); });
    });
    Click("recordButton");
    const QString face = Output(index + 1, ".avi");
    EXPECT_NE(Shell("gst-discoverer-1.0 '" + face.toStdString() + "' 2>&1").find("Width: 640"),
              std::string::npos);
    EXPECT_TRUE(window->PortraitCamera()->IsRunning());
    Click("switchCameraButton");
    // Two more clicks go from portrait to both to document, so the last recording runs on the
    // document camera.
    Click("switchCameraButton");
    ASSERT_EQ(window->Cameras().View(), CameraView::Document);

    // unplugged while recording: the window closes, the file so far is kept, the message shows
    const VirtualCameraConfig doc = FindVirtualCamera("0000", "0000").Config();
    QTimer::singleShot(300, [] {
        auto* dialog = qobject_cast<CRecordingDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->StartButton(), Qt::LeftButton);
        // The unplug 800 ms into the recording must close the dialog so that Click returns; the
        // clip written up to then stays on disk.
        QTimer::singleShot(800, [] { UnplugVirtualCamera(); });
    });
    Click("recordButton");
    EXPECT_EQ(window->DocumentCamera(), nullptr);
    EXPECT_EQ(notes.messages, std::vector<std::string>{"视频设备被拔出，请安装好！"});
    const QString pulled = Output(index + 2, ".avi");
    EXPECT_NE(Shell("gst-discoverer-1.0 '" + pulled.toStdString() + "' 2>&1").find("Width: 960"),
              std::string::npos);
    // Plugging back the saved configuration must bring the live view back within 10 s.
    ASSERT_TRUE(PlugVirtualCamera(doc));
    EXPECT_TRUE(WaitUntil([&] {
        return window->DocumentCamera() && !window->DocumentCamera()->GetCurrentFrame().empty();
    }));
}

TEST_F(TwoCameras, FocusGoesToItsDefaultAndBackToAutomatic) {
    WriteIni(portrait);
    ASSERT_TRUE(Start());
    CCameraDevice* camera = window->DocumentCamera();
    camera->SetCameraControl(CameraProperty::Focus, 3); // manual somewhere
    long value = 0, flags = 0;
    ASSERT_EQ(camera->GetCameraControl(CameraProperty::Focus, value, flags), 0);
    // After a manual value the control reports the manual flag, and the range query must succeed
    // before the button is pressed.
    ASSERT_EQ(flags, kControlManual);
    CameraControlRange range;
    ASSERT_EQ(camera->GetCameraControlRange(CameraProperty::Focus, range), 0);
    // The focus button must leave the control on automatic at the range's default value.
    Click("focusButton");
    ASSERT_EQ(camera->GetCameraControl(CameraProperty::Focus, value, flags), 0);
    EXPECT_EQ(flags, kControlAuto);
    EXPECT_EQ(value, range.defaultValue) << "it passed its default position";

    // the slider moves one unit per notification, the thumb jumps back to it
    auto* autoBox = window->findChild<QCheckBox*>("autoExposureBox");
    auto* slider = window->findChild<QSlider*>("exposureSlider");
    // Turning automatic exposure off enables the slider.
    if (autoBox->isChecked())
        QTest::mouseClick(autoBox, Qt::LeftButton, {}, {4, 4});
    ASSERT_TRUE(slider->isEnabled());
    // The setting and the camera both start at -6. A request for -2 moves only one unit, to -5,
    // and the slider, the setting and the camera all end at -5 with the manual flag.
    window->Settings().exposure = -6;
    camera->SetCameraControl(CameraProperty::Exposure, -6);
    slider->setValue(-2);
    EXPECT_EQ(slider->value(), -5);
    EXPECT_EQ(window->Settings().exposure, -5);
    ASSERT_EQ(camera->GetCameraControl(CameraProperty::Exposure, value, flags), 0);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(flags, kControlManual);
}

TEST_F(TwoCameras, RecognitionOfTheDemoPageWritesAndOpensTheDocument) {
    const std::string demo = std::string(TSL_BIN_DIR) + "/demo-scene.jpg";
    const std::string tpl = std::string(TSL_BIN_DIR) + "/OCR_RLDA_LN_Gra.tpl";
    if (!fs::exists(demo) || !fs::exists(tpl))
        GTEST_SKIP() << "the demo scene and the recognition template are built with the program";
    // The demo scene must replace `scene` before WriteIni, which writes that path into the ini;
    // CUTPAGETYPE=1 is appended to the [IMAGE] section.
    scene = demo;
    WriteIni(portrait, "CUTPAGETYPE=1\n");
    ASSERT_TRUE(Start(tpl));
    const int index = window->Settings().index;
    // Click blocks in the modal recognition dialog. Every 100 ms this timer checks whether that
    // dialog has ended and presses OK; it is stopped once Click returns.
    QTimer closer;
    closer.setInterval(100);
    QObject::connect(&closer, &QTimer::timeout, [] {
        auto* dialog = qobject_cast<CRecognitionDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->Ended())
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    closer.start();
    QTest::qWait(500); // the outline settles on the page
    Click("recognitionButton");
    closer.stop();
    const QString doc = Output(index, ".doc");
    ASSERT_TRUE(QFile::exists(doc)) << OutFiles().join(",").toStdString();
    // The opener must have been asked exactly once, for the written document, which also fills the
    // first slot of the strip.
    EXPECT_EQ(opened, QStringList{doc});
    EXPECT_EQ(window->Strip().Slot(0).GetPath(), doc);
    EXPECT_EQ(window->Settings().index, index + 1);
    // tmp.bmp is looked up relative to the current working directory.
    EXPECT_FALSE(QFile::exists("tmp.bmp"));
    // python-docx prints each paragraph of the document on its own line. If the command fails, the
    // text is empty and the count below stays at 0.
    const std::string text = Shell("/usr/bin/python3 -c \"import docx,sys; "
                                   "print('\\n'.join(p.text for p in docx.Document(sys.argv[1])"
                                   ".paragraphs))\" '" +
                                   doc.toStdString() + "'");
    // the form's title and its table headings
    int found = 0;
    // At least three of the five words must appear in the recognised text.
    for (const char* word : {"借阅", "登记", "图书", "日期", "书名"})
        found += text.find(word) != std::string::npos;
    EXPECT_GE(found, 3) << text;
}

namespace {

// Holds the recognition at its first glyph until opened: a test acts while the job runs.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    // Runs on the recognition thread: records that the gate was reached, wakes any waiter, then
    // blocks until Open. Since `open` never goes back to false, every later call returns at once.
    void Pass() {
        std::unique_lock<std::mutex> l(lock);
        reached = true;
        changed.notify_all();
        changed.wait(l, [this] { return open; });
    }
    // Safe to call more than once; later calls only notify again.
    void Open() {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        changed.notify_all();
    }
    bool Reached() {
        std::lock_guard<std::mutex> l(lock);
        return reached;
    }
};

// Wraps a real engine so that each Recognize first passes the gate. Only the first call blocks,
// until the test opens the gate; the results come unchanged from the inner engine.
struct GatedEngine : IOcrEngineHolder {
    GatedEngine(std::unique_ptr<IOcrEngineHolder> engine, Gate& gate)
        : inner(std::move(engine)), gate(gate) {}
    bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int count,
                   double* distances) override {
        gate.Pass();
        return inner->Recognize(pixels, width, height, codes, count, distances);
    }
    std::string LabelToUtf8(const std::string& label) const override {
        return inner->LabelToUtf8(label);
    }
    std::unique_ptr<IOcrEngineHolder> inner;
    // A reference: the Gate must outlive the engine.
    Gate& gate;
};

} // namespace

TEST_F(TwoCameras, UnplugDuringRecognitionKeepsTheResultAndThePlugBackRecovers) {
    const std::string demo = std::string(TSL_BIN_DIR) + "/demo-scene.jpg";
    const std::string tpl = std::string(TSL_BIN_DIR) + "/OCR_quick.tpl";
    if (!fs::exists(demo) || !fs::exists(tpl))
        GTEST_SKIP() << "the demo scene and the small template are built with the program";
    scene = demo;
    WriteIni(portrait, "CUTPAGETYPE=1\n");
    ASSERT_TRUE(Start(tpl));
    const int index = window->Settings().index;
    // The configuration is saved before the unplug inside the runner, for the plug-back there.
    const VirtualCameraConfig doc = FindVirtualCamera("0000", "0000").Config();
    Gate gate;
    int shown = 0;
    std::string text;
    // The window calls this runner instead of showing the dialog modally; its return value is
    // taken as the dialog's result. Any dialog other than the recognition one fails the test and
    // is rejected.
    window->SetDialogRunner([&](QDialog& d) {
        auto* dialog = dynamic_cast<CRecognitionDialog*>(&d);
        if (!dialog) {
            ADD_FAILURE() << "another dialog opened";
            return int(QDialog::Rejected);
        }
        ++shown;
        // Its destructor opens the gate on every exit from the lambda, so the recognition thread
        // is never left blocked.
        struct OpenOnExit {
            Gate& g;
            ~OpenOnExit() { g.Open(); } // never leave the worker waiting
        } release{gate};
        // If CreateEngineHolder returns null, the factory passes null on without wrapping it.
        dialog->SetEngineFactory([&gate](const std::string& path) {
            std::unique_ptr<IOcrEngineHolder> engine = CreateEngineHolder(path);
            return engine ? std::make_unique<GatedEngine>(std::move(engine), gate) : nullptr;
        });
        dialog->show(); // the job starts
        // The job is held at the gate, so its state must read as running.
        EXPECT_TRUE(WaitUntil([&] { return gate.Reached(); }));
        EXPECT_EQ(dialog->JobState(), kOcrRunning);

        // The unplug happens while the recognition thread is blocked, so the camera goes away in
        // the middle of the job.
        UnplugVirtualCamera();
        EXPECT_TRUE(WaitUntil([&] { return !window->DocumentCamera(); }));
        EXPECT_EQ(window->PortraitCamera(), nullptr);
        EXPECT_EQ(notes.messages, std::vector<std::string>{"视频设备被拔出，请安装好！"});
        EXPECT_FALSE(dialog->Ended()) << "the job goes on without the camera";

        // Releasing the gate lets the job finish and write its file after the camera is gone.
        gate.Open();
        EXPECT_TRUE(WaitUntil([&] { return dialog->Ended(); }));
        EXPECT_EQ(dialog->JobState(), kOcrFinished);
        EXPECT_EQ(dialog->Status()->text(), QString::fromUtf8("文件写入完成"));
        text = dialog->Text();

        // plugged back in while the window still shows the result
        EXPECT_TRUE(PlugVirtualCamera(doc));
        EXPECT_TRUE(WaitUntil([&] {
            return window->DocumentCamera() && window->DocumentCamera()->IsRunning() &&
                   !window->DocumentCamera()->GetCurrentFrame().empty();
        }));
        // Pressing OK sets the dialog's result, which the runner returns to the window.
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        return dialog->result();
    });
    QTest::qWait(500); // the outline settles on the page
    Click("recognitionButton");
    // The runner must have been called exactly once.
    ASSERT_EQ(shown, 1);

    const QString written = Output(index, ".doc");
    ASSERT_TRUE(QFile::exists(written)) << OutFiles().join(",").toStdString();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(opened, QStringList{written});
    EXPECT_EQ(window->Strip().Slot(0).GetPath(), written);
    EXPECT_EQ(window->Settings().index, index + 1);

    // the window works as after a fresh start
    EXPECT_EQ(window->Cameras().View(), CameraView::Document);
    EXPECT_NE(window->PortraitCamera(), nullptr);
    EXPECT_EQ(window->Settings().cropMode, CropMode::None);
    EXPECT_EQ(window->DocRotation(), 0);
    EXPECT_FALSE(CaptureSize().empty());
}

TEST_F(TwoCameras, FileThatNoApplicationOpensIsReported) {
    WriteIni(portrait);
    ASSERT_TRUE(Start());
    // From here on, every attempt to open a file reports failure.
    CThumbnailCell::SetOpener([](const QString&) { return false; });
    Click("browseButton");
    ASSERT_EQ(notes.messages.size(), 1u);
    // rfind with position 0 only tests whether the message starts with the prefix; the path in it
    // must be inside the out folder.
    EXPECT_EQ(notes.messages[0].rfind("没有可以打开此文件的程序：", 0), 0u) << notes.messages[0];
    EXPECT_NE(notes.messages[0].find(dir.filePath("out").toStdString()), std::string::npos);
}
