// The merge dialog: which captures it holds, what it writes and what it leaves behind.

#include "batch/ShowImageDlg.h"

#include "BatchTestUtil.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace tsl {
namespace {

using test::ScratchDir;

// Each test gets a fresh scratch folder and a dialog that writes under "merged" there;
// keepMergeSources 0 means captures are deleted once merged. Members are built in declaration
// order before SetUp runs.
struct MergeDialog : ::testing::Test {
    void SetUp() override {
        dlg.SetNotifier(&messages);
        settings.keepMergeSources = 0;
        dlg.SetSettings(settings);
        dlg.SetOutputBase(dir / "merged");
    }
    std::string Capture(int n, cv::Size size = {320, 240}) {
        // Captures get a temporary-style "Tmp_" name, which the dialog must never leave behind.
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
    // A 320 by 240 first image fixes a landscape cell of 420 by 315.
    EXPECT_EQ(dlg.CellSize(), QSize(420, 315)) << "landscape first image";
    ASSERT_TRUE(dlg.AddImage(b));
    ASSERT_TRUE(dlg.AddImage(c));
    // With both cells full, a third capture takes cell 0; the image count still includes all
    // three.
    EXPECT_EQ(dlg.CellPath(0).toStdString(), c) << "the third replaces the first";
    EXPECT_EQ(dlg.CellPath(1).toStdString(), b);
    EXPECT_EQ(dlg.ImageCount(), 3);
    // cancelled: nothing merged, nothing deleted, no temporary name left
    const std::vector<uint8_t> third = dir.Read("Tmp_3.jpg");
    dlg.OnCancel();
    // Cancelling keeps every capture under the output base with a two-digit suffix and removes the
    // Tmp_ names.
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"merged_01.jpg", "merged_02.jpg", "merged_03.jpg"}));
    EXPECT_EQ(dir.Read("merged_01.jpg"), third) << "the pair first, as shown";
}

TEST_F(MergeDialog, PortraitFirstImageAndTheOrientationCaption) {
    // A missing file is refused as a first image and does not set the cell size.
    ASSERT_FALSE(dlg.AddImage(dir / "none.jpg")) << "an unreadable first image is not added";
    ASSERT_TRUE(dlg.AddImage(Capture(1, {240, 320})));
    EXPECT_EQ(dlg.CellSize(), QSize(315, 420));
    EXPECT_EQ(dlg.OrientationCaption(), QString::fromUtf8("左右合并")); // stacked now
    const QRect r0(dlg.Cell(0).GetRect().left, dlg.Cell(0).GetRect().top, 1, 1);
    dlg.OnToggleOrientation();
    EXPECT_EQ(dlg.OrientationCaption(), QString::fromUtf8("上下合并"));
    // Side by side the dialog needs two 315-pixel cells plus 21 more, so more than 650.
    EXPECT_GT(dlg.width(), 2 * 315 + 3 * 7 - 1);
    EXPECT_EQ(dlg.Cell(0).GetRect().left, r0.left()) << "cell 0 comes first until swapped";
    dlg.OnSwap();
    // After a swap cell 0 lies to the right of cell 1.
    EXPECT_GT(dlg.Cell(0).GetRect().left, dlg.Cell(1).GetRect().left);
}

TEST_F(MergeDialog, RemovedCellWarnsAndTheNextCaptureFillsIt) {
    const std::string a = Capture(1), b = Capture(2);
    dlg.AddImage(a);
    dlg.AddImage(b);
    // Emptying a cell takes the capture out of the dialog but not off the disk.
    dlg.OnDeleteCell(0);
    EXPECT_TRUE(std::filesystem::exists(a)) << "the file on disk stays";
    // Confirming with one image writes nothing, returns an empty path and sends one message.
    EXPECT_EQ(dlg.OnConfirm(), "");
    ASSERT_EQ(messages.messages, (std::vector<std::string>{"需要两张图像才能合并"}));
    const std::string c = Capture(3);
    dlg.AddImage(c);
    // The next capture fills the emptied cell 0.
    EXPECT_EQ(dlg.CellPath(0).toStdString(), c);
    QString reported = "none";
    QObject::connect(&dlg, &CShowImageDlg::mergeFinished, [&](const QString& p) { reported = p; });
    const std::string merged = dlg.OnConfirm();
    EXPECT_EQ(merged, dir / "merged.jpg");
    EXPECT_EQ(reported.toStdString(), merged);
    const cv::Mat m = cv::imread(merged);
    // Two 320 by 240 images stacked make 320 by 480.
    EXPECT_EQ(m.size(), cv::Size(320, 480)) << "stacked";
    // sources are not kept: the pair and the capture taken out of the dialog go
    WaitForPageFileRemovals(); // on a thread of their own
    // The capture taken out earlier is deleted too.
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
        // The printer reports whether the file it was handed exists at print time.
        return std::filesystem::exists(printed);
    });
    // the printed copy is made in the temporary folder: one of the test's own
    ScratchDir temp;
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // TMPDIR is pointed at a scratch folder so the printed copy can be checked and found gone,
    // then restored.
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
    // Printing merges nothing: both captures are still the only files.
    EXPECT_EQ(dir.List().size(), 2u);
    const std::string merged = dlg.OnConfirm();
    // Black-and-white output is written as TIFF.
    EXPECT_EQ(merged, dir / "merged.tif");
    WaitForPageFileRemovals();
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"merged.tif"}));
}

TEST_F(MergeDialog, AnExistingNameIsNeverOverwrittenAndKeptSourcesTakeTheMergedName) {
    settings.keepMergeSources = 1;
    dlg.SetSettings(settings);
    // A file already named merged.jpg forces the merge to the next free name, merged-1.jpg.
    test::WritePage(dir, "merged.jpg", 9);
    dlg.AddImage(Capture(1));
    dlg.AddImage(Capture(2));
    const std::vector<uint8_t> second = dir.Read("Tmp_2.jpg");
    dlg.OnSwap(); // the second capture comes first
    EXPECT_EQ(dlg.OnConfirm(), dir / "merged-1.jpg");
    // Kept sources take the merged file's name with two-digit suffixes.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"merged-1.jpg", "merged-1_01.jpg",
                                                    "merged-1_02.jpg", "merged.jpg"}));
    EXPECT_EQ(dir.Read("merged-1_01.jpg"), second) << "in the order of the merge";
}

TEST_F(MergeDialog, FinishingMergesACompletePair) {
    dlg.AddImage(Capture(1));
    dlg.AddImage(Capture(2));
    // Finishing with a full pair merges it, reports its path and keeps no captures.
    EXPECT_TRUE(dlg.FinishPending());
    EXPECT_EQ(dlg.ResultPath(), dir / "merged.jpg");
    EXPECT_TRUE(dlg.KeptFiles().empty());
    WaitForPageFileRemovals();
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"merged.jpg"}));
}

// Merge mode left, or the program closing, with no pair to merge: every capture the dialog holds
// or had taken out becomes an ordinary capture file under the name it had had without merge
// mode. Nothing keeps a temporary name, nothing is overwritten, no file is lost.
TEST_F(MergeDialog, FinishingWithoutAPairKeepsTheCapturesUnderTheirOwnNames) {
    struct Shot {
        std::vector<std::string> files; // written under base "Tmp<index>"
        int index;
        bool withNaming = true;
    };
    struct Case {
        const char* what;
        std::vector<Shot> captures;
        int takenOut; // cell emptied with "删除文件" before finishing, -1: none
        NamingMode mode;
        const char* barcode;  // "" = barcodes not read
        const char* freeName; // typed into the free-name dialog, nullptr: refused
        const char* existing; // a file in the folder beforehand, "" = none
        const char* expected; // the folder afterwards (names joined by ","), a pattern
    };
    // Short names for the two naming modes the cases use.
    const auto P = NamingMode::PrefixIndex, F = NamingMode::FreeName;
    const Case cases[] = {
        {"alone", {{{"Tmp3.jpg"}, 3}}, -1, P, "", nullptr, "", "SW00003\\.jpg"},
        {"its name is taken",
         {{{"Tmp3.jpg"}, 3}},
         -1,
         P,
         "",
         nullptr,
         "SW00003.jpg",
         "SW00003-1\\.jpg,SW00003\\.jpg"},
        {"barcode name", {{{"Tmp3.jpg"}, 3}}, -1, P, "INV-7", nullptr, "", "INV-7\\.jpg"},
        {"free name typed", {{{"Tmp3.jpg"}, 3}}, -1, F, "", "letter", "", "letter\\.jpg"},
        {"free name refused", {{{"Tmp3.jpg"}, 3}}, -1, F, "", nullptr, "", "[0-9]{14}\\.jpg"},
        {"two images of one capture, one taken out",
         {{{"Tmp3_1.jpg", "Tmp3_2.jpg"}, 3}},
         1,
         P,
         "",
         nullptr,
         "",
         "SW00003_1\\.jpg,SW00003_2\\.jpg"},
        {"two captures, one taken out",
         {{{"Tmp3.jpg"}, 3}, {{"Tmp4.jpg"}, 4}},
         1,
         P,
         "",
         nullptr,
         "",
         "SW00003\\.jpg,SW00004\\.jpg"},
        {"both taken out",
         {{{"Tmp3.jpg"}, 3}, {{"Tmp4.jpg"}, 4}},
         0,
         P,
         "",
         nullptr,
         "",
         "SW00003\\.jpg,SW00004\\.jpg"},
        {"added without its naming",
         {{{"Tmp3.jpg"}, 3, false}},
         -1,
         P,
         "",
         nullptr,
         "",
         "merged_01\\.jpg"},
    };
    // Each case gets its own folder, recorder and dialog, so no case sees another's files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir out;
        test::Recorder told;
        CShowImageDlg one(true);
        one.SetNotifier(&told);
        one.SetSettings(settings);
        one.SetOutputBase(out / "merged");
        if (*c.existing)
            out.Write(c.existing, {'x'});
        std::vector<std::vector<uint8_t>> contents;
        int n = 0;
        for (const Shot& capture : c.captures) {
            CaptureNaming naming;
            naming.settings.saveFolder = out.Path();
            naming.settings.namingMode = c.mode;
            naming.settings.prefix = "SW";
            naming.settings.index = capture.index;
            naming.settings.barcodeEnabled = *c.barcode ? 1 : 0;
            if (*c.barcode)
                naming.barcodeNames = {c.barcode};
            naming.base = out / ("Tmp" + std::to_string(capture.index));
            for (const std::string& f : capture.files) {
                // Page numbers run across all cases' files, so every file has distinct content to
                // match later.
                test::WritePage(out, f, ++n);
                contents.push_back(out.Read(f));
                // Without naming the capture is added with an empty CaptureNaming, and its kept
                // name falls back to the output base.
                ASSERT_TRUE(one.AddImage(out / f, capture.withNaming ? naming : CaptureNaming{}));
            }
        }
        if (c.takenOut >= 0)
            one.OnDeleteCell(c.takenOut);
        // takenOut 0 empties both cells: cell 0 here, then cell 1.
        if (c.takenOut == 0)
            one.OnDeleteCell(1);
        const char* typed = c.freeName;
        // Stands for the free-name dialog: it fills in the typed name and accepts, or refuses when
        // the case has none.
        EXPECT_TRUE(one.FinishPending([typed](std::string& name) {
            if (typed)
                name = typed;
            return typed != nullptr;
        }));
        EXPECT_TRUE(one.ResultPath().empty());
        std::string listed;
        for (const std::string& name : out.List())
            listed += (listed.empty() ? "" : ",") + name;
        // regex_match must match the whole comma-joined listing, so an extra or missing file
        // fails.
        EXPECT_TRUE(std::regex_match(listed, std::regex(c.expected))) << listed;
        // every capture is there with its own content, under the paths reported
        std::vector<std::vector<uint8_t>> kept;
        for (const std::string& f : one.KeptFiles()) {
            EXPECT_EQ(f.rfind(out.Path(), 0), 0u) << f;
            // Drops the folder and its separator to get the name the scratch folder reads by.
            kept.push_back(out.Read(f.substr(out.Path().size() + 1)));
        }
        // Both lists are sorted because the order of KeptFiles is not what is checked, only that
        // every capture's content survives.
        std::sort(kept.begin(), kept.end());
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(kept, contents);
        if (*c.existing)
            EXPECT_EQ(out.Read(c.existing), std::vector<uint8_t>{'x'});
        // Finishing without a pair sends no notifier messages.
        EXPECT_TRUE(told.messages.empty()) << "the window tells the user, not the dialog";
    }
}

} // namespace
} // namespace tsl
