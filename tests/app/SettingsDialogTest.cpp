/*
 * Tests the system settings dialog through its named controls and the settings copy it returns.
 * Building the dialog fills the resolution combo from camera sizes and brings stored values into
 * range, and OnDefaults resets fields by sensor class. On accept, the dialog either reports one
 * message through the notifier and stays open, or copies every control into Settings().
 * ApplyConfirmedSettings then hands an accepted copy to a settings target. Each test gets a
 * ScratchDir fixture with its own ini path and output folder, and two tests also plug in a virtual
 * camera fed from a written PNG, which they unplug when done.
 */
#include "SettingsDialog.h"
#include "camera/CameraDevice.h"
#include "camera/VirtualCamera.h"
#include "settings/IniFile.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <fstream>

namespace {

using tsl::CSystemInfoDialog;

// Notifier double that keeps only the message text of each call, in order, so tests can check that
// exactly one message was raised and what it said.
struct Recorder : tsl::INotifier {
    std::vector<std::string> messages;
    void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
};

// Elements of a braced list are evaluated left to right, so the count is read before the vector is
// moved into the second field.
tsl::CameraSizes Sizes(std::vector<std::pair<int, int>> sizes) {
    return {int(sizes.size()), std::move(sizes)};
}

// Collects the label of each resolution entry, in dialog order, for comparing whole lists at once.
QStringList Texts(const CSystemInfoDialog& dlg) {
    QStringList out;
    for (const auto& e : dlg.Resolutions()) {
        out << e.text;
    }
    return out;
}

// Each test gets a fresh scratch directory, so the ini file and output folder never leak between
// tests.
struct SettingsDialog : ::testing::Test {
    tsl::test::ScratchDir dir;
    tsl::CSystemParams params;
    Recorder notes;
    // Baseline values that the tests change before building a dialog; the ini path points into the
    // scratch directory, so saving and loading stay inside it.
    void SetUp() override {
        params.SetIniPath(dir / "Sys.ini");
        params.rootFolder = dir / "out";
        params.dateFolder = 0;
        params.docWidth = 1920;
        params.docHeight = 1080;
        params.markSize = 64;
        params.markTransparency = 30;
        params.xDpi = 300;
        params.yDpi = 300;
    }
    // The casts are unchecked, so the caller must pass the name of a control that really has that
    // widget type.
    QLineEdit* Edit(CSystemInfoDialog& d, const char* name) {
        return static_cast<QLineEdit*>(d.Control(name));
    }
    QCheckBox* Box(CSystemInfoDialog& d, const char* name) {
        return static_cast<QCheckBox*>(d.Control(name));
    }
    QComboBox* Combo(CSystemInfoDialog& d, const char* name) {
        return static_cast<QComboBox*>(d.Control(name));
    }
};

TEST_F(SettingsDialog, ResolutionListFromTheCamera) {
    // Five capabilities with two duplicate sizes: the list keeps the first occurrence of each size
    // and keeps the capability index of that occurrence.
    const auto sizes = Sizes({{2592, 1944}, {1920, 1080}, {2592, 1944}, {640, 480}, {1920, 1080}});
    CSystemInfoDialog dlg(params, sizes, false);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("设置系统参数"));
    EXPECT_EQ(Texts(dlg), (QStringList{"2592*1944", "1920*1080", "640*480"}));
    // Entry 2 is 640*480, which is capability 3 in the input, not position 2 in the list.
    EXPECT_EQ(dlg.Resolutions()[2].index, 3) << "the first capability with that size";
    EXPECT_EQ(Combo(dlg, "resolution")->currentText(), "1920*1080") << "the current size";
    EXPECT_TRUE(Edit(dlg, "cutLeft")->isEnabled());

    // the large-sensor model lists its full size, one past the last capability
    params.profile.docVendorId = "3c4d";
    // With this vendor and product pair the list gains the full size, with index 5, one past the
    // last capability index of 4.
    params.profile.docProductId = "a3e8";
    params.docWidth = 3742;
    params.docHeight = 2806;
    CSystemInfoDialog large(params, sizes, false);
    EXPECT_EQ(Texts(large).back(), "3742*2806");
    EXPECT_EQ(large.Resolutions().back().index, 5);
    EXPECT_EQ(Combo(large, "resolution")->currentText(), "3742*2806");
    // accept is invoked through the meta-object system, i.e. as a slot, and the accepted copy
    // keeps the extra entry's index.
    ASSERT_TRUE(QMetaObject::invokeMethod(&large, "accept"));
    EXPECT_EQ(large.Settings().docResolutionIndex, 5);

    // a size not offered selects the first entry; the portrait camera keeps its margins
    params.portraitWidth = 800;
    params.portraitHeight = 600;
    // 800*600 is not among the portrait sizes, so the combo falls back to index 0; the third
    // argument marks this as the portrait camera, which disables the crop margins.
    CSystemInfoDialog portrait(params, Sizes({{640, 480}, {320, 240}}), true);
    EXPECT_EQ(Combo(portrait, "resolution")->currentIndex(), 0);
    EXPECT_FALSE(Edit(portrait, "cutTop")->isEnabled());

    // a camera that cannot tell its sizes
    CSystemInfoDialog none(params, tsl::CameraSizes{}, false);
    // Empty sizes leave the combo empty and disabled rather than offering a guess.
    EXPECT_FALSE(Combo(none, "resolution")->isEnabled());
    EXPECT_EQ(Combo(none, "resolution")->count(), 0);
}

TEST_F(SettingsDialog, ResolutionListFromTheVirtualCamera) {
    const std::string picture = dir / "desk.png";
    // A 640x480 image feeds the virtual camera, so it reports at least 640*480 and 320*240, with
    // the native size listed first.
    cv::imwrite(picture, cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150)));
    ASSERT_TRUE(tsl::PlugVirtualCamera({picture, "0000", "0000"}));
    tsl::CCameraDevice camera;
    // The vendor and product ids match the plugged virtual camera; a result of 0 means the graph
    // was built.
    ASSERT_EQ(camera.BuildGraph("0000", "0000", false, 0), 0);
    const tsl::CameraSizes sizes = tsl::ReadCameraSizes(&camera);
    params.docWidth = 320;
    params.docHeight = 240;
    CSystemInfoDialog dlg(params, sizes, false);
    ASSERT_GE(dlg.Resolutions().size(), 2u);
    EXPECT_EQ(dlg.Resolutions()[0].text, "640*480");
    EXPECT_EQ(Combo(dlg, "resolution")->currentText(), "320*240");
    // The graph is torn down before unplugging, so the virtual device is not removed while still
    // in use.
    camera.TeardownGraph();
    tsl::UnplugVirtualCamera();
}

TEST_F(SettingsDialog, ControlsShowTheSettingsBroughtIntoRange) {
    // Every value here is out of range or invalid, and each control must show it clamped: quality
    // 500 becomes 100, noise -4 becomes 0, cutRight 4000 becomes 512, and the unknown position,
    // colour and format fall back to the first entry.
    params.jpegQuality = 500;
    params.markPosition = static_cast<tsl::MarkPosition>(9);
    params.markColor = 12345;
    params.noiseSize = -4;
    params.cutRight = 4000;
    params.imageFormat = static_cast<tsl::ImageFormat>(7);
    params.customMark = 0;
    params.markText = "Muster";
    CSystemInfoDialog dlg(params, Sizes({{1920, 1080}}), false);
    EXPECT_EQ(static_cast<QSlider*>(dlg.Control("quality"))->value(), 100);
    EXPECT_EQ(static_cast<QLabel*>(dlg.Control("qualityNumber"))->text(), "100");
    EXPECT_EQ(Combo(dlg, "markPosition")->currentIndex(), 0);
    EXPECT_EQ(Combo(dlg, "markColor")->currentText(), QString::fromUtf8("红"));
    EXPECT_EQ(Edit(dlg, "noiseSize")->text(), "0");
    EXPECT_EQ(Edit(dlg, "cutRight")->text(), "512");
    EXPECT_TRUE(static_cast<QRadioButton*>(dlg.Control("format0"))->isChecked());
    EXPECT_EQ(Edit(dlg, "markText")->text(), "Muster");
    // The mark text is kept but stays disabled until customMark is checked, which enables it at
    // once.
    EXPECT_FALSE(Edit(dlg, "markText")->isEnabled());
    Box(dlg, "customMark")->setChecked(true);
    EXPECT_TRUE(Edit(dlg, "markText")->isEnabled());
    EXPECT_TRUE(dlg.Control("orientationCheck")->isHidden());

    // colours both ways
    const std::pair<int, const char*> colours[] = {
        {255, "红"}, {65280, "绿"}, {16711680, "蓝"}, {16777215, "白"}, {0, "黑"}};
    // Each value must select its colour text in the combo, and accepting must turn that text back
    // into the same value.
    for (const auto& [value, text] : colours) {
        params.markColor = value;
        CSystemInfoDialog d(params, Sizes({{1920, 1080}}), false);
        EXPECT_EQ(Combo(d, "markColor")->currentText(), QString::fromUtf8(text));
        d.SetNotifier(&notes);
        d.accept();
        EXPECT_EQ(d.Settings().markColor, value);
    }
}

TEST_F(SettingsDialog, DefaultsBySensorClass) {
    const auto sizes = Sizes({{640, 480}, {2592, 1944}, {3264, 2448}, {3840, 2748}});
    // One row per sensor class: the expected dpi in both edits and the size the resolution combo
    // should land on after OnDefaults.
    struct Case {
        int sensorClass;
        bool portrait;
        const char* dpi; // "" = unchanged
        const char* size;
    } cases[] = {
        {500, false, "215", "2592*1944"},
        {800, false, "270", "3264*2448"},
        {1000, false, "310", "3840*2748"},
        {0, false, "300", "640*480"}, // another class: dpi kept, first entry
        {800, true, "270", "640*480"},
    };
    // Every flag is set to the opposite of its default before each run, so the expectations prove
    // that OnDefaults really resets them.
    for (const Case& c : cases) {
        params.sensorClass = c.sensorClass;
        params.removeShadow = params.correctDeformation = params.orientationCheck = 1;
        params.dateFolder = params.keepMergeSources = 1;
        params.printMode = tsl::PrintMode::FitToPage;
        params.dateMark = params.customMark = 1;
        params.markText = "x";
        params.imageFormat = tsl::ImageFormat::Png;
        params.multiDocCrop = true;
        params.barcodeToText = 1;
        params.shutterSound = false;
        // The last case shows the portrait camera still takes the class dpi, but the combo goes to
        // the first entry instead of the class size.
        CSystemInfoDialog dlg(params, sizes, c.portrait);
        dlg.SetNotifier(&notes);
        dlg.OnDefaults();
        EXPECT_EQ(Edit(dlg, "xDpi")->text(), c.dpi) << c.sensorClass;
        EXPECT_EQ(Edit(dlg, "yDpi")->text(), c.dpi) << c.sensorClass;
        EXPECT_EQ(Combo(dlg, "resolution")->currentText(), c.size) << c.sensorClass;
        EXPECT_EQ(static_cast<QLabel*>(dlg.Control("qualityNumber"))->text(), "50");
        EXPECT_EQ(static_cast<QLineEdit*>(dlg.Control("markTransparencyNumber"))->text(), "50");
        dlg.accept();
        ASSERT_EQ(dlg.result(), QDialog::Accepted) << c.sensorClass;
        const tsl::CSystemParams& s = dlg.Settings();
        EXPECT_EQ(s.jpegQuality, 50);
        EXPECT_EQ(s.noiseSize, 5);
        // Sums check that all four margins, and the mark flags below, were zeroed without one
        // assertion per field.
        EXPECT_EQ(s.cutLeft + s.cutTop + s.cutRight + s.cutBottom, 0);
        EXPECT_EQ(s.dateMark + s.customMark, 0);
        EXPECT_EQ(s.markText, "");
        EXPECT_EQ(s.removeShadow + s.correctDeformation + s.orientationCheck, 0);
        EXPECT_EQ(s.keepMergeSources + s.dateFolder, 0);
        EXPECT_EQ(s.printMode, tsl::PrintMode::TrueScale);
        EXPECT_EQ(s.markSize, 256);
        EXPECT_EQ(s.markTransparency, 50);
        EXPECT_EQ(s.markPosition, tsl::MarkPosition::Centre);
        EXPECT_EQ(s.markColor, 255);
        // left as they were
        EXPECT_EQ(s.imageFormat, tsl::ImageFormat::Png);
        EXPECT_TRUE(s.multiDocCrop);
        EXPECT_EQ(s.barcodeToText, 1);
        EXPECT_FALSE(s.shutterSound);
        EXPECT_EQ(s.rootFolder, params.rootFolder);
    }
}

TEST_F(SettingsDialog, ConfirmChecksKeepTheDialogOpen) {
    struct Case {
        const char* control;
        const char* value;
        std::string message;
    } cases[] = {
        {"xDpi", "0", "请输入一个介于 1 和 800 之间的整数。"},
        {"xDpi", "801", "请输入一个介于 1 和 800 之间的整数。"},
        {"yDpi", "0", "请输入一个介于 1 和 800 之间的整数。"},
        {"cutBottom", "513", "请输入一个介于 0 和 512 之间的整数。"},
        {"markSize", "7", "请输入一个介于 8 和 1024 之间的整数。"},
        {"markSize", "1025", "请输入一个介于 8 和 1024 之间的整数。"},
        {"noiseSize", "21", "请输入一个介于 0 和 20 之间的整数。"},
        {"noiseSize", "", "请输入一个整数。"},
        {"markText", "", "请命名水印"},
    };
    // Each run starts from a fresh dialog with customMark checked and valid mark text, so only the
    // one control under test can fail; the dialog must stay open and report exactly one message.
    for (const Case& c : cases) {
        Recorder recorder;
        CSystemInfoDialog dlg(params, Sizes({{1920, 1080}}), false);
        dlg.SetNotifier(&recorder);
        Box(dlg, "customMark")->setChecked(true);
        Edit(dlg, "markText")->setText("Kopie");
        Edit(dlg, c.control)->setText(c.value);
        dlg.accept();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << c.control << "=" << c.value;
        ASSERT_EQ(recorder.messages.size(), 1u) << c.control;
        EXPECT_EQ(recorder.messages[0], c.message);
    }

    // every control reaches the copy
    CSystemInfoDialog dlg(params, Sizes({{1920, 1080}, {1280, 720}}), false);
    dlg.SetNotifier(&notes);
    Edit(dlg, "xDpi")->setText("600");
    Edit(dlg, "yDpi")->setText("400");
    // Every control moves away from its baseline, using boundary values that are still valid
    // (cutBottom 512, markSize 1024, noiseSize 20), so a field missing from the copy would show.
    static_cast<QSlider*>(dlg.Control("quality"))->setValue(77);
    Combo(dlg, "resolution")->setCurrentIndex(1);
    Edit(dlg, "cutLeft")->setText("1");
    Edit(dlg, "cutTop")->setText("2");
    Edit(dlg, "cutRight")->setText("3");
    Edit(dlg, "cutBottom")->setText("512");
    // format5 maps to Gif and printFit to FitToPage, as the matching expectations below require.
    static_cast<QRadioButton*>(dlg.Control("format5"))->setChecked(true);
    for (const char* b : {"removeShadow", "correctDeformation", "multiDocCrop", "barcodeToText",
                          "dateFolder", "dateMark", "customMark", "keepMergeSources"}) {
        Box(dlg, b)->setChecked(true);
    }
    Box(dlg, "shutterSound")->setChecked(false);
    static_cast<QRadioButton*>(dlg.Control("printFit"))->setChecked(true);
    Edit(dlg, "markText")->setText("内部");
    // Index 2 of the position combo gives BottomLeft, and index 2 of the colour combo gives
    // 16711680.
    Combo(dlg, "markPosition")->setCurrentIndex(2);
    Edit(dlg, "markSize")->setText("1024");
    Combo(dlg, "markColor")->setCurrentIndex(2);
    static_cast<QSlider*>(dlg.Control("markTransparency"))->setValue(0);
    Edit(dlg, "noiseSize")->setText("20");
    dlg.accept();
    // On failure the first recorded message is printed, which names the check that refused.
    ASSERT_EQ(dlg.result(), QDialog::Accepted) << (notes.messages.empty() ? "" : notes.messages[0]);
    const tsl::CSystemParams& s = dlg.Settings();
    EXPECT_EQ(s.xDpi, 600);
    EXPECT_EQ(s.yDpi, 400);
    EXPECT_EQ(s.jpegQuality, 77);
    EXPECT_EQ(s.docResolutionIndex, 1);
    EXPECT_EQ(s.docWidth, 1280);
    EXPECT_EQ(s.docHeight, 720);
    EXPECT_EQ(s.cutLeft + s.cutTop + s.cutRight, 6);
    EXPECT_EQ(s.cutBottom, 512);
    EXPECT_EQ(s.imageFormat, tsl::ImageFormat::Gif);
    EXPECT_EQ(s.removeShadow + s.correctDeformation + s.barcodeToText + s.dateFolder, 4);
    EXPECT_TRUE(s.multiDocCrop);
    EXPECT_EQ(s.dateMark + s.customMark + s.keepMergeSources, 3);
    EXPECT_FALSE(s.shutterSound);
    EXPECT_EQ(s.printMode, tsl::PrintMode::FitToPage);
    EXPECT_EQ(s.markText, "内部");
    EXPECT_EQ(s.markPosition, tsl::MarkPosition::BottomLeft);
    EXPECT_EQ(s.markSize, 1024);
    EXPECT_EQ(s.markColor, 16711680);
    EXPECT_EQ(s.markTransparency, 0);
    EXPECT_EQ(s.noiseSize, 20);
    // Accepting also leaves an existing save folder on disk.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(s.saveFolder)).isDir());
}

TEST_F(SettingsDialog, FolderChoice) {
    CSystemInfoDialog dlg(params, Sizes({{1920, 1080}}), false);
    dlg.SetNotifier(&notes);
    QString title;
    QString answer = QString::fromStdString(dir / "new/deeper/");
    // The injected chooser stands in for a folder dialog: it records the title it was given and
    // returns whatever answer currently holds.
    dlg.SetFolderChooser([&](QWidget*, const QString& t, const QString&) {
        title = t;
        return answer;
    });
    dlg.OnChooseFolder();
    EXPECT_EQ(title, QString::fromUtf8("选择图像存储文件夹"));
    // The trailing slash of the answer is dropped, and the missing folders are accepted.
    EXPECT_EQ(Edit(dlg, "rootFolder")->text().toStdString(), dir / "new/deeper");

    // a folder that cannot be made is reported and not taken; cancelling changes nothing
    std::ofstream(dir / "file") << "x";
    // A path below a regular file cannot be created, so the dialog reports it once and keeps the
    // previous folder.
    answer = QString::fromStdString(dir / "file/sub");
    dlg.OnChooseFolder();
    ASSERT_EQ(notes.messages.size(), 1u);
    EXPECT_NE(notes.messages[0].find("请选择其他文件夹"), std::string::npos);
    // An empty answer acts as a cancel and leaves the field unchanged.
    answer.clear();
    dlg.OnChooseFolder();
    EXPECT_EQ(Edit(dlg, "rootFolder")->text().toStdString(), dir / "new/deeper");
    dlg.accept();
    EXPECT_EQ(dlg.Settings().rootFolder, dir / "new/deeper");
}

// The main window's part of applying, with a real (virtual) camera.
struct Target : tsl::ISettingsTarget {
    // Counters and a message list record what ApplyConfirmedSettings asks of the main window;
    // camera restarts go to the real device through RestartCameraAtSize.
    tsl::CSystemParams master;
    tsl::CCameraDevice* doc = nullptr;
    bool orientation = false;
    int cropResets = 0;
    int outlines = 0;
    std::vector<QString> messages;
    tsl::CSystemParams& MasterSettings() override { return master; }
    tsl::CCameraDevice* DocumentCamera() override { return doc; }
    tsl::CCameraDevice* PortraitCamera() override { return nullptr; }
    void ResetCropMode(bool) override { ++cropResets; }
    bool RestartCamera(bool, int w, int h) override { return tsl::RestartCameraAtSize(*doc, w, h); }
    void ReapplyRotation(bool) override {}
    bool OrientationRunning() const override { return orientation; }
    void StartOrientation() override { orientation = true; }
    void StopOrientation() override { orientation = false; }
    void ShowOutline(bool) override { ++outlines; }
    void Message(const QString& text) override { messages.push_back(text); }
};

TEST_F(SettingsDialog, ApplyingRestartsTheCameraOrDropsTheCopy) {
    const std::string picture = dir / "desk.png";
    cv::imwrite(picture, cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150)));
    ASSERT_TRUE(tsl::PlugVirtualCamera({picture, "0000", "0000"}));
    tsl::CCameraDevice camera;
    ASSERT_EQ(camera.BuildGraph("0000", "0000", false, 0), 0);
    ASSERT_TRUE(camera.Run());

    Target target;
    target.doc = &camera;
    // The master copy starts at the camera's native size with automatic crop and orientation
    // checking running, and is saved first so rereading the ini shows only what the apply wrote.
    target.master = params;
    target.master.docWidth = 640;
    target.master.docHeight = 480;
    target.master.cropMode = tsl::CropMode::Automatic;
    target.master.orientationCheck = 1;
    target.orientation = true;
    target.master.SaveSettings();

    CSystemInfoDialog dlg(target.master, tsl::ReadCameraSizes(&camera), false);
    dlg.SetNotifier(&notes);
    Combo(dlg, "resolution")->setCurrentText("320*240");
    dlg.OnDefaults(); // turns the orientation check off; picks the first size for class 0
    // OnDefaults has just moved the combo back to the first size, so 320*240 must be chosen again
    // for the camera restart to happen.
    Combo(dlg, "resolution")->setCurrentText("320*240");
    Edit(dlg, "cutLeft")->setText("8");
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_TRUE(tsl::ApplyConfirmedSettings(target, dlg.Settings()));
    int w = 0;
    int h = 0;
    camera.GetCurrentSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_TRUE(camera.IsRunning());
    // Applying resets crop mode once and sets it to None, stops the orientation check that
    // defaults turned off, and saves a quality of 50 from the defaults.
    EXPECT_EQ(target.cropResets, 1);
    EXPECT_EQ(target.master.cropMode, tsl::CropMode::None);
    EXPECT_FALSE(target.orientation) << "stopped before saving";
    EXPECT_EQ(target.master.cutLeft, 8);
    tsl::CSystemParams reread;
    reread.SetIniPath(dir / "Sys.ini");
    reread.LoadSettings();
    EXPECT_EQ(reread.docWidth, 320);
    EXPECT_EQ(reread.cutLeft, 8);
    EXPECT_EQ(reread.jpegQuality, 50);

    // the camera goes away: the size cannot be taken, nothing changes, nothing is saved
    tsl::CSystemInfoDialog again(target.master, tsl::ReadCameraSizes(&camera), false);
    again.SetNotifier(&notes);
    Combo(again, "resolution")->setCurrentText("640*480");
    Edit(again, "noiseSize")->setText("9");
    again.accept();
    ASSERT_EQ(again.result(), QDialog::Accepted);
    // The camera is unplugged after accept and before applying, so the restart at 640*480 fails.
    tsl::UnplugVirtualCamera();
    const tsl::CSystemParams before = target.master;
    // A failed restart raises one message and returns false; the master keeps its previous noise
    // size and width, and the ini still holds what the first apply saved.
    EXPECT_FALSE(tsl::ApplyConfirmedSettings(target, again.Settings()));
    ASSERT_EQ(target.messages.size(), 1u);
    EXPECT_EQ(target.messages[0], QString::fromUtf8("文档镜头可能被占用，所选分辨率无法启用"));
    EXPECT_EQ(target.master.noiseSize, before.noiseSize);
    EXPECT_EQ(target.master.docWidth, 320);
    reread.LoadSettings();
    EXPECT_EQ(reread.noiseSize, 5);
    EXPECT_EQ(reread.docWidth, 320);
    camera.TeardownGraph();
}

} // namespace

namespace {

TEST_F(SettingsDialog, WatermarkPreviewFollowsTheControls) {
    CSystemInfoDialog dlg(params, Sizes({{1280, 960}}), false);
    // The preview stays hidden until a frame is given to draw on.
    EXPECT_TRUE(dlg.Control("markPreview")->isHidden()) << "no frame, no preview";
    dlg.SetPreviewFrame(cv::Mat(960, 1280, CV_8UC3, cv::Scalar(128, 128, 128)));
    // Counts pixels where red exceeds both green and blue by more than 60; the plain grey frame
    // contributes none.
    auto redPixels = [&dlg] {
        const QImage img = dlg.PreviewImage().convertToFormat(QImage::Format_RGB888);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.red() > c.green() + 60 && c.red() > c.blue() + 60;
            }
        return n;
    };
    ASSERT_FALSE(dlg.PreviewImage().isNull());
    // The 1280-wide frame is shown at 320 wide.
    EXPECT_EQ(dlg.PreviewImage().width(), 320);
    EXPECT_EQ(redPixels(), 0);
    Combo(dlg, "markColor")->setCurrentIndex(0); // red
    Box(dlg, "customMark")->setChecked(true);
    Edit(dlg, "markText")->setText("VERTRAULICH");
    Edit(dlg, "markSize")->setText("300");
    static_cast<QSlider*>(dlg.Control("markTransparency"))->setValue(0);
    // Fully opaque, large red text must yield a clear amount of red, and switching to blue must
    // remove all of it.
    const int red = redPixels();
    EXPECT_GT(red, 100);
    Combo(dlg, "markColor")->setCurrentIndex(2); // blue
    EXPECT_EQ(redPixels(), 0);
    Combo(dlg, "markColor")->setCurrentIndex(0);
    // A size of 5 is below the minimum of 8 that accept enforces, so the preview draws no mark at
    // all.
    Edit(dlg, "markSize")->setText("5"); // out of range: no mark shown
    EXPECT_EQ(redPixels(), 0);
}

} // namespace
