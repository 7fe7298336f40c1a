/*
 * Drives the command panel as a user would, with mouse clicks on its named child widgets, and
 * checks the signals it emits and the state it keeps. Each test gets a fresh, shown panel from the
 * Panel fixture; Find looks controls up by object name, so a renamed control fails the lookup
 * rather than the click. The tests cover button texts and their signals, the rotation amounts, the
 * three radio groups, the checks on typed interval and index, the rule that a running collection
 * beats a newly ticked box, and the compact layout.
 */
#include "CommandPanel.h"
#include "widgets/SkinnedControls.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using tsl::CollectionBox;
using tsl::CommandPanel;

namespace {

struct Panel : ::testing::Test {
    void SetUp() override {
        panel.show(); // the controls take their places from the layouts
    }
    // Clicks 4 pixels in from the top-left corner, inside even a small button.
    void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4)); }
    // Fails the current test when no child of type T has that name and returns null, so callers
    // can stop with ASSERT.
    template <typename T> T* Find(const char* name) {
        T* w = panel.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    CommandPanel panel;
};

} // namespace

TEST_F(Panel, EveryButtonSaysWhatItAsksFor) {
    struct Case {
        const char* name;
        const char* text;
        void (CommandPanel::*signal)();
    };
    const Case cases[] = {
        {"settingsButton", "系统参数", &CommandPanel::settingsRequested},
        {"videoParamsButton", "视频参数", &CommandPanel::videoParamsRequested},
        {"exitButton", "退出程序", &CommandPanel::exitRequested},
        {"switchCameraButton", "切换", &CommandPanel::switchCameraRequested},
        {"focusButton", "曝光", &CommandPanel::focusRequested},
        {"browseButton", "浏览图像", &CommandPanel::browseRequested},
        {"captureButton", "拍摄", &CommandPanel::captureRequested},
        {"captureToPdfButton", "拍摄为PDF", &CommandPanel::captureToPdfRequested},
        {"copyButton", "复       印", &CommandPanel::copyRequested},
        {"recognitionButton", "文字识别", &CommandPanel::recognitionRequested},
        {"recordButton", "录像", &CommandPanel::recordingRequested},
    };
    // Each button must carry its label and emit exactly its own request signal once per click.
    for (const Case& c : cases) {
        auto* b = Find<tsl::CFxButton>(c.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), QString::fromUtf8(c.text)) << c.name;
        QSignalSpy spy(&panel, c.signal);
        Click(b);
        EXPECT_EQ(spy.count(), 1) << c.name;
    }
    // the rotation buttons say by how much, with their tooltips
    QSignalSpy turns(&panel, &CommandPanel::rotateRequested);
    Click(panel.RotateLeftButton());
    Click(panel.RotateHalfButton());
    Click(panel.RotateRightButton());
    ASSERT_EQ(turns.count(), 3);
    // Left, half and right turns arrive as 270, 180 and 90 degrees, so a left turn is sent as 270
    // rather than -90.
    EXPECT_EQ(turns[0][0].toInt(), 270);
    EXPECT_EQ(turns[1][0].toInt(), 180);
    EXPECT_EQ(turns[2][0].toInt(), 90);
    EXPECT_EQ(panel.RotateLeftButton()->toolTip(), "左转90°");
    EXPECT_EQ(panel.RotateHalfButton()->toolTip(), "上下翻转");
    EXPECT_EQ(panel.RotateRightButton()->toolTip(), "右转90°");
}

TEST_F(Panel, RadioGroupsReportTheirModes) {
    using tsl::ColorMode;
    using tsl::CropMode;
    using tsl::NamingMode;
    QSignalSpy crop(&panel, &CommandPanel::cropModeChanged);
    QSignalSpy colour(&panel, &CommandPanel::colourModeChanged);
    QSignalSpy naming(&panel, &CommandPanel::namingModeChanged);
    // Clicking 2, 0, 1 instead of 0, 1, 2 ties each recorded value to a distinct click, so a group
    // reporting a fixed or shifted mode fails.
    const int order[] = {2, 0, 1};
    for (int n : order) {
        Click(panel.CropModeButton(static_cast<CropMode>(n)));
        Click(panel.ColourModeButton(static_cast<ColorMode>(n)));
        Click(panel.NamingModeButton(static_cast<NamingMode>(n)));
    }
    ASSERT_EQ(crop.count(), 3);
    ASSERT_EQ(colour.count(), 3);
    ASSERT_EQ(naming.count(), 3);
    // ModeNumber turns the enum carried by each signal back into the number clicked, in click
    // order.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tsl::ModeNumber(crop[i][0].value<CropMode>()), order[i]);
        EXPECT_EQ(tsl::ModeNumber(colour[i][0].value<ColorMode>()), order[i]);
        EXPECT_EQ(tsl::ModeNumber(naming[i][0].value<NamingMode>()), order[i]);
    }
    EXPECT_EQ(panel.CropModeButton(CropMode::Automatic)->text(), "校正去边");
    EXPECT_EQ(panel.ColourModeButton(ColorMode::BlackWhite)->text(), "黑白");
    // showing a mode sends nothing back; prefix and index are for the prefix naming only
    panel.ShowNamingMode(NamingMode::PrefixIndex);
    EXPECT_EQ(naming.count(), 3);
    EXPECT_TRUE(panel.IndexEdit()->isEnabled());
    panel.ShowNamingMode(NamingMode::FreeName);
    EXPECT_FALSE(panel.IndexEdit()->isEnabled());
    // CheckedNamingMode reads the button state that ShowNamingMode set.
    EXPECT_EQ(panel.CheckedNamingMode(), NamingMode::FreeName);
}

TEST_F(Panel, TypedValuesAreCheckedBeforeUse) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The interval is accepted from 0.5 to 3600 seconds inclusive; values just outside, empty text
    // and non-numbers are refused.
    for (const Case& c : {Case{"0.5", true},
                          {"3600", true},
                          {"0.4", false},
                          {"3600.5", false},
                          {"", false},
                          {"abc", false}}) {
        panel.IntervalEdit()->setText(QString::fromLatin1(c.text));
        double seconds = -1;
        // On refusal TypedInterval leaves seconds unwritten, so -1 survives.
        EXPECT_EQ(panel.TypedInterval(seconds), c.ok) << c.text;
        if (!c.ok)
            EXPECT_EQ(seconds, -1) << c.text; // the value held before stays
    }
    panel.IndexEdit()->setText("42");
    int index = 0;
    EXPECT_TRUE(panel.TypedIndex(index));
    EXPECT_EQ(index, 42);
    panel.IndexEdit()->clear();
    // An empty index field is refused and index keeps 42.
    EXPECT_FALSE(panel.TypedIndex(index));
    EXPECT_EQ(index, 42);
}

TEST_F(Panel, ACollectionInProgressWinsOverTheClickedBox) {
    struct Case {
        CollectionBox ticked; // the collection in progress
        bool mergeOpen;
        bool organizerOpen;
        CollectionBox clicked;
        const char* message; // "" = the click stands
    };
    // Each case ticks only c.ticked, then c.clicked as the click would. ApplyCollectionClick
    // returns a busy message when the ticked box's collection is running: Merge counts as running
    // when mergeOpen is set, SamePdf and MultiPageTif when organizerOpen is set. With a message
    // the clicked box is unticked and the ticked one stays; with an empty one the click stands and
    // the other box is unticked.
    const Case cases[] = {
        {CollectionBox::SamePdf, false, true, CollectionBox::MultiPageTif,
         "正在把图像合并为同一PDF文件"},
        {CollectionBox::Merge, true, false, CollectionBox::MultiPageTif, "正在进行图像合并"},
        {CollectionBox::MultiPageTif, false, true, CollectionBox::SamePdf,
         "正在把图像合并为多页TIF文件"},
        {CollectionBox::Merge, true, false, CollectionBox::SamePdf, "正在进行图像合并"},
        {CollectionBox::SamePdf, false, true, CollectionBox::Merge, "正在把图像合并为同一PDF文件"},
        {CollectionBox::MultiPageTif, false, true, CollectionBox::Merge,
         "正在把图像合并为同一TIF文件"},
        // ticked but nothing collecting yet: the click stands and unticks the other box
        {CollectionBox::SamePdf, false, false, CollectionBox::Merge, ""},
        {CollectionBox::Merge, false, true, CollectionBox::SamePdf, ""},
    };
    for (const Case& c : cases) {
        // Resets all three boxes, so an earlier case leaves nothing ticked but c.ticked.
        for (CollectionBox b :
             {CollectionBox::Merge, CollectionBox::MultiPageTif, CollectionBox::SamePdf})
            panel.ShowCollection(b, b == c.ticked);
        panel.ShowCollection(c.clicked, true); // the click has ticked it
        const QString busy = panel.ApplyCollectionClick(c.clicked, c.mergeOpen, c.organizerOpen);
        EXPECT_EQ(busy, QString::fromUtf8(c.message));
        // stands is true for the cases whose expected message is empty.
        const bool stands = !*c.message;
        EXPECT_EQ(panel.CollectionTicked(c.clicked), stands);
        EXPECT_EQ(panel.CollectionTicked(c.ticked), !stands);
    }
}

TEST_F(Panel, CompactModelHasNoRecordingAndNoExposureControls) {
    auto* record = Find<tsl::CFxButton>("recordButton");
    auto* slider = Find<QSlider>("exposureSlider");
    auto* automatic = Find<QCheckBox>("autoExposureBox");
    ASSERT_TRUE(record && slider && automatic);
    EXPECT_TRUE(record->isVisible());
    // Records the rotation row's height in panel coordinates before the switch.
    const int rotateTop = panel.RotateLeftButton()->mapTo(&panel, QPoint()).y();
    panel.UseCompactLayout();
    // Lets the layout apply the hidden widgets before positions are compared.
    QApplication::processEvents();
    EXPECT_FALSE(record->isVisible());
    EXPECT_FALSE(slider->isVisible());
    EXPECT_FALSE(automatic->isVisible());
    // the rotation row takes the place of the exposure row
    EXPECT_LT(panel.RotateLeftButton()->mapTo(&panel, QPoint()).y(), rotateTop);
    // Capture stays visible in the compact layout.
    EXPECT_TRUE(panel.CaptureButton()->isVisible());
}
