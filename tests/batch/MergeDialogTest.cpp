// The merge dialog: which captures it holds, what it writes and what it leaves behind.

#include "batch/ShowImageDlg.h"

#include "BatchTestUtil.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>

namespace tsl {
namespace {

using test::ScratchDir;

struct MergeDialog : ::testing::Test {
    void SetUp() override {
        dlg.SetNotifier(&messages);
        settings.keepMergeSources = 0;
        dlg.SetSettings(settings);
        dlg.SetOutputBase(dir / "merged");
    }
    std::string Capture(int n, cv::Size size = {320, 240}) {
        return test::WritePage(dir, "Tmp_" + std::to_string(n) + ".jpg", n, size);
    }
    ScratchDir dir;
    test::Recorder messages;
    CSystemParams settings;
    CShowImageDlg dlg{true};
};

TEST_F(MergeDialog, ThreeCapturesKeepTheLastTwo) {
    const std::string a = Capture(1), b = Capture(2), c = Capture(3);
    ASSERT_TRUE(dlg.AddImage(a));
    EXPECT_EQ(dlg.CellSize(), QSize(420, 315)) << "landscape first image";
    ASSERT_TRUE(dlg.AddImage(b));
    ASSERT_TRUE(dlg.AddImage(c));
    EXPECT_EQ(dlg.CellPath(0).toStdString(), c) << "the third replaces the first";
    EXPECT_EQ(dlg.CellPath(1).toStdString(), b);
    EXPECT_EQ(dlg.ImageCount(), 3);
    // cancelled: nothing merged, nothing deleted, no temporary name left
    const std::vector<uint8_t> third = dir.Read("Tmp_3.jpg");
    dlg.OnCancel();
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"merged_01.jpg", "merged_02.jpg", "merged_03.jpg"}));
    EXPECT_EQ(dir.Read("merged_01.jpg"), third) << "the pair first, as shown";
}

TEST_F(MergeDialog, PortraitFirstImageAndTheOrientationCaption) {
    ASSERT_FALSE(dlg.AddImage(dir / "none.jpg")) << "an unreadable first image is not added";
    ASSERT_TRUE(dlg.AddImage(Capture(1, {240, 320})));
    EXPECT_EQ(dlg.CellSize(), QSize(315, 420));
    EXPECT_EQ(dlg.OrientationCaption(), QString::fromUtf8("左右合并")); // stacked now
    const QRect r0(dlg.Cell(0).GetRect().left, dlg.Cell(0).GetRect().top, 1, 1);
    dlg.OnToggleOrientation();
    EXPECT_EQ(dlg.OrientationCaption(), QString::fromUtf8("上下合并"));
    EXPECT_GT(dlg.width(), 2 * 315 + 3 * 7 - 1);
    EXPECT_EQ(dlg.Cell(0).GetRect().left, r0.left()) << "cell 0 comes first until swapped";
    dlg.OnSwap();
    EXPECT_GT(dlg.Cell(0).GetRect().left, dlg.Cell(1).GetRect().left);
}

TEST_F(MergeDialog, RemovedCellWarnsAndTheNextCaptureFillsIt) {
    const std::string a = Capture(1), b = Capture(2);
    dlg.AddImage(a);
    dlg.AddImage(b);
    dlg.OnDeleteCell(0);
    EXPECT_TRUE(std::filesystem::exists(a)) << "the file on disk stays";
    EXPECT_EQ(dlg.OnConfirm(), "");
    ASSERT_EQ(messages.messages, (std::vector<std::string>{"需要两张图像才能合并"}));
    const std::string c = Capture(3);
    dlg.AddImage(c);
    EXPECT_EQ(dlg.CellPath(0).toStdString(), c);
    QString reported = "none";
    QObject::connect(&dlg, &CShowImageDlg::mergeFinished, [&](const QString& p) { reported = p; });
    const std::string merged = dlg.OnConfirm();
    EXPECT_EQ(merged, dir / "merged.jpg");
    EXPECT_EQ(reported.toStdString(), merged);
    const cv::Mat m = cv::imread(merged);
    EXPECT_EQ(m.size(), cv::Size(320, 480)) << "stacked";
    // sources are not kept: the pair and the capture taken out of the dialog go
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"merged.jpg"}));
}

TEST_F(MergeDialog, BlackAndWhiteWritesTifEvenAfterPrinting) {
    settings.colorMode = ColorMode::BlackWhite;
    dlg.SetSettings(settings);
    dlg.AddImage(Capture(1));
    dlg.AddImage(Capture(2));
    std::string printed;
    ColorMode printedMode = ColorMode::Grey;
    dlg.SetPrinter([&](const QString& path, const CSystemParams& s) {
        printed = path.toStdString();
        printedMode = s.colorMode;
        return std::filesystem::exists(printed);
    });
    // the printed copy is made in the temporary folder: one of the test's own
    ScratchDir temp;
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(temp.Path()));
    EXPECT_TRUE(dlg.OnPrint());
    EXPECT_EQ(printedMode, ColorMode::Colour) << "prints a colour copy";
    EXPECT_EQ(printed.rfind(temp.Path(), 0), 0u) << printed;
    EXPECT_FALSE(std::filesystem::exists(printed)) << "the printed copy does not stay";
    if (hadTemp)
        qputenv("TMPDIR", oldTemp);
    else
        qunsetenv("TMPDIR");
    EXPECT_TRUE(temp.List().empty()) << "nothing left in the temporary folder";
    EXPECT_EQ(dir.List().size(), 2u);
    const std::string merged = dlg.OnConfirm();
    EXPECT_EQ(merged, dir / "merged.tif");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"merged.tif"}));
}

TEST_F(MergeDialog, AnExistingNameIsNeverOverwrittenAndKeptSourcesTakeTheMergedName) {
    settings.keepMergeSources = 1;
    dlg.SetSettings(settings);
    test::WritePage(dir, "merged.jpg", 9);
    dlg.AddImage(Capture(1));
    dlg.AddImage(Capture(2));
    const std::vector<uint8_t> second = dir.Read("Tmp_2.jpg");
    dlg.OnSwap(); // the second capture comes first
    EXPECT_EQ(dlg.OnConfirm(), dir / "merged-1.jpg");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"merged-1.jpg", "merged-1_01.jpg",
                                                    "merged-1_02.jpg", "merged.jpg"}));
    EXPECT_EQ(dir.Read("merged-1_01.jpg"), second) << "in the order of the merge";
}

TEST_F(MergeDialog, ClosingTheProgramKeepsWhatCannotBeMerged) {
    const std::string a = Capture(1);
    {
        CShowImageDlg one(true);
        one.SetSettings(settings);
        one.SetOutputBase(dir / "merged");
        one.AddImage(a);
        EXPECT_FALSE(one.FinishPending());
    }
    EXPECT_TRUE(std::filesystem::exists(a));
    dlg.AddImage(a);
    dlg.AddImage(Capture(2));
    EXPECT_TRUE(dlg.FinishPending());
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"merged.jpg"}));
}

} // namespace
} // namespace tsl
