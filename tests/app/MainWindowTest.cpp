/*
 * Runs the main window end to end against a virtual camera that plays a generated picture, with a
 * temporary folder holding the ini file and the output folder. Each test writes an ini, starts the
 * window through Start(), which by default waits for a first frame, and drives commands through
 * panel controls, keys or the window's slots. It then waits with WaitForCaptures() and inspects
 * the output folder, the thumbnail strip, the settings and the messages caught by the Recorder.
 * Static hooks such as the printer chooser and the thumbnail opener stand in for the user and are
 * emptied in TearDown; pdfinfo and tiffinfo check the documents that were written.
 */
#include "MainWindow.h"
#include "CameraPropertiesDlg.h"
#include "FileNameDialogs.h"
#include "HostServer.h"
#include "SettingsDialog.h"
#include "batch/ContinuousShootDlg.h"
#include "batch/PdfTifDlg.h"
#include "batch/ShowImageDlg.h"
#include "camera/CameraDevice.h"
#include "camera/VirtualCamera.h"
#include "core/HostChannel.h"
#include "print/PrintJob.h"
#include "settings/Paths.h"
#include "widgets/ObjectContainer.h"
#include "widgets/SkinnedControls.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using tsl::CMainWindow;
using tsl::CollectionBox;
using tsl::ColorMode;
using tsl::CropMode;
using tsl::NamingMode;
using tsl::PageFileMode;

namespace {

// Catches every message the window would show, in order, so tests can assert exact texts and how
// many there were.
struct Recorder : tsl::INotifier {
    std::vector<std::string> messages;
    void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
};

// A white page with text-like bars on a dark desk.
cv::Mat Scene() {
    // A 960×720 three-channel frame in one dark colour; the page rectangle that follows leaves a
    // dark border on every side.
    cv::Mat m(720, 960, CV_8UC3, cv::Scalar(40, 60, 90));
    cv::rectangle(m, cv::Rect(240, 80, 480, 560), cv::Scalar(245, 245, 245), cv::FILLED);
    // Bars start every 28 rows from 140 up to 588. Each is 360 minus y mod 90 pixels wide, so
    // y=140 gives 310 and y=168 gives 282, and the line lengths vary like text.
    for (int y = 140; y < 600; y += 28)
        cv::rectangle(m, cv::Rect(280, y, 360 - (y % 90), 10), cv::Scalar(20, 20, 20), cv::FILLED);
    return m;
}

// Each test gets its own temporary folder, so the ini, the scene picture and the output never mix
// between tests.
struct MainWindow : ::testing::Test {
    void SetUp() override {
        // The output folder must exist before the window starts, since FOLDPATH in the ini points
        // at it.
        QDir().mkpath(dir.filePath("out"));
        scene = dir.filePath("scene.png").toStdString();
        cv::imwrite(scene, Scene());
        ini = dir.filePath("Sys.ini").toStdString();
    }
    void TearDown() override {
        // The window goes first, then the static hooks some tests set are emptied, so the next
        // test starts with neither a chooser nor an opener.
        dlg.reset();
        tsl::CPrintJob::SetPrinterChooser({});
        tsl::CThumbnailCell::SetOpener({});
    }
    // image lines are appended at the end of the [IMAGE] section and file lines inside [FILE].
    // VirtualSource points the virtual camera at the scene picture, and DATEFOLDER=0 is written
    // every time, with the tests expecting captures directly in the out folder.
    void WriteIni(const std::string& image = {}, const std::string& file = {}) {
        std::ofstream f(ini);
        f << "[Device]\nVirtualSource=" << scene << "\nDocVendorId=0000\nDocProductId=0000\n"
          << "[FILE]\nFOLDPATH=" << dir.filePath("out").toStdString() << "\n"
          << file << "[IMAGE]\nDATEFOLDER=0\n"
          << image;
    }
    // Builds a new window on every call, so a test can reset dlg and call Start() again to restart
    // from the same ini. It returns false when Initialize fails, as with a missing camera;
    // waitFrame=false returns right after showing.
    bool Start(bool waitFrame = true) {
        dlg = std::make_unique<CMainWindow>();
        dlg->SetNotifier(&notes);
        tsl::StartOptions o;
        o.iniPath = ini;
        o.showSplash = false;
        o.playSounds = false;
        if (!dlg->Initialize(o))
            return false;
        dlg->show(); // the controls take their places from the layouts
        return !waitFrame || WaitFrame();
    }
    // Turns the event loop in slices of at most 20 ms for up to 15 seconds until the document
    // camera exists, has a frame, and the view's canvas holds an image. It returns false on
    // timeout, including when no camera appears.
    bool WaitFrame() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (dlg->DocumentCamera() && !dlg->DocumentCamera()->GetCurrentFrame().empty() &&
                !dlg->DocumentView()->Canvas().image.empty())
                return true;
        }
        return false;
    }
    // Lists only plain files, sorted by name, so comparisons with expected lists do not depend on
    // directory order and subfolders do not count.
    QStringList OutFiles() const {
        return QDir(dir.filePath("out")).entryList(QDir::Files, QDir::Name);
    }
    tsl::CommandPanel& Panel() { return dlg->Panel(); }
    QCheckBox* Box(CollectionBox box) { return Panel().CollectionButton(box); }
    // A real mouse press and release at (4,4), so the widget's own mouse handling runs rather than
    // a direct call to click().
    void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4)); }
    void Click(CollectionBox box) { Click(Box(box)); }

    QTemporaryDir dir;
    std::string scene;
    std::string ini;
    Recorder notes;
    std::unique_ptr<CMainWindow> dlg;
};

} // namespace

TEST_F(MainWindow, StartsCapturesAFileAndShowsItsThumbnail) {
    // INDEX=7 with TypeofImageName=0 and PREFIX=DOC must give a name starting "DOC00007", the
    // prefix followed by the index in five digits; after the capture the index is 8.
    WriteIni("INDEX=7\n", "TypeofImageName=0\nPREFIX=DOC\n");
    const QString folder = QDir::currentPath();
    ASSERT_TRUE(Start());
    // the working files are named by their full path: the current folder stays where it was
    EXPECT_EQ(QDir::currentPath(), folder);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(tsl::WorkingFolder()) + "/paizhao.wav"));
    EXPECT_EQ(dlg->windowTitle(), "Tessalune V1.1");
    EXPECT_EQ(Panel().CopyButton()->text(), "复       印");
    EXPECT_EQ(dlg->Settings().sensorClass, 500);
    dlg->OnCapture();
    dlg->WaitForCaptures();
    const QStringList files = OutFiles();
    ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
    EXPECT_TRUE(files[0].startsWith("DOC00007")) << files[0].toStdString();
    EXPECT_TRUE(notes.messages.empty()) << notes.messages[0];
    // The newest capture fills slot 0 with the file's full path and a picture.
    EXPECT_EQ(dlg->Strip().Slot(0).GetPath(), dir.filePath("out/" + files[0]));
    EXPECT_TRUE(dlg->Strip().Slot(0).HasPicture());
    // One written capture advances the stored index by one, and the panel's index edit shows the
    // new value.
    EXPECT_EQ(dlg->Settings().index, 8);
    EXPECT_EQ(Panel().IndexEdit()->text(), "8");
    EXPECT_TRUE(notes.messages.empty());
}

TEST_F(MainWindow, CaptureToPdfLeavesOnlyThePdf) {
    // Only IMG_FORMAT=2 is set here; the capture started by the O key must still end as one PDF
    // with no other file beside it.
    WriteIni("IMG_FORMAT=2\n");
    ASSERT_TRUE(Start());
    QTest::keyClick(dlg.get(), Qt::Key_O);
    dlg->WaitForCaptures();
    const QStringList files = OutFiles();
    ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
    EXPECT_TRUE(files[0].endsWith(".pdf"));
    EXPECT_EQ(dlg->Strip().Slot(0).GetPath(), dir.filePath("out/" + files[0]));
    QProcess info;
    // pdfinfo must be on the path; the test waits at most 20 seconds and expects a page count of
    // exactly one.
    info.start("pdfinfo", {dir.filePath("out/" + files[0])});
    ASSERT_TRUE(info.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                    .contains(QRegularExpression("Pages:\\s+1")));
}

TEST_F(MainWindow, CopyPrintsWithoutLeavingAFile) {
    WriteIni();
    ASSERT_TRUE(Start());
    const QString pdf = dir.filePath("printed.pdf");
    // The chooser turns the printer into a PDF writer aimed at the temporary folder, so the copy
    // command can be checked without a printer. Returning true means the user confirmed.
    tsl::CPrintJob::SetPrinterChooser([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    const int index = dlg->Settings().index;
    QTest::keyClick(dlg.get(), Qt::Key_P);
    dlg->WaitForCaptures();
    EXPECT_TRUE(QFileInfo(pdf).size() > 1000);
    EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(",").toStdString();
    // Copying uses no index number and adds nothing to the strip.
    EXPECT_EQ(dlg->Settings().index, index);
    EXPECT_EQ(dlg->Strip().Count(), 0);
    // a cancelled printer dialog says so
    tsl::CPrintJob::SetPrinterChooser([](QPrinter&, QWidget*) { return false; });
    // With the chooser returning false, the copy must end with exactly one message and still write
    // nothing.
    dlg->OnCopy();
    dlg->WaitForCaptures();
    ASSERT_EQ(notes.messages.size(), 1u);
    EXPECT_EQ(notes.messages[0], "打印失败");
    EXPECT_TRUE(OutFiles().isEmpty());
}

TEST_F(MainWindow, CollectionCheckboxesExcludeEachOtherAndRespectOpenWindows) {
    WriteIni();
    ASSERT_TRUE(Start());
    // Ticking SamePdf sets the page file mode to Pdf. Ticking Merge then unticks SamePdf, puts the
    // mode back to SingleFiles and sets mergeMode to 1, so the boxes exclude each other.
    Click(CollectionBox::SamePdf);
    EXPECT_TRUE(Box(CollectionBox::SamePdf)->isChecked());
    EXPECT_EQ(dlg->Settings().pageFileMode, PageFileMode::Pdf);
    Click(CollectionBox::Merge);
    EXPECT_FALSE(Box(CollectionBox::SamePdf)->isChecked());
    EXPECT_EQ(dlg->Settings().pageFileMode, PageFileMode::SingleFiles);
    EXPECT_EQ(dlg->Settings().mergeMode, 1);

    // while the merge dialog collects, the others are refused with a message
    QWidget merge;
    // Any widget attached as merge dialog makes the window treat a merge as in progress. Each
    // click on another box is then refused, leaves that box unticked and adds one message.
    dlg->AttachMergeDialog(&merge);
    Click(CollectionBox::SamePdf);
    EXPECT_FALSE(Box(CollectionBox::SamePdf)->isChecked());
    Click(CollectionBox::MultiPageTif);
    EXPECT_FALSE(Box(CollectionBox::MultiPageTif)->isChecked());
    EXPECT_EQ(notes.messages, (std::vector<std::string>{"正在进行图像合并", "正在进行图像合并"}));
    // Attaching nullptr ends that state, so SamePdf can be ticked again.
    dlg->AttachMergeDialog(nullptr);

    // PDF organizer open: 1037 and 1035 refused; unticking 1036 closes the organizer
    notes.messages.clear();
    Click(CollectionBox::SamePdf);
    ASSERT_TRUE(Box(CollectionBox::SamePdf)->isChecked());
    EXPECT_FALSE(Box(CollectionBox::Merge)->isChecked());
    // Made with new because the window takes the organizer over and deletes it itself. false marks
    // it as a PDF organizer, unlike the TIF one in a later test.
    auto* organizer = new QWidget;
    dlg->AttachPageOrganizer(organizer, false);
    Click(CollectionBox::MultiPageTif);
    Click(CollectionBox::Merge);
    EXPECT_EQ(notes.messages, (std::vector<std::string>{"正在把图像合并为同一PDF文件",
                                                        "正在把图像合并为同一PDF文件"}));
    // Unticking SamePdf while its organizer is open resets the mode and drops the organizer in one
    // step.
    Click(CollectionBox::SamePdf);
    EXPECT_EQ(dlg->Settings().pageFileMode, PageFileMode::SingleFiles);
    EXPECT_EQ(dlg->PageOrganizer(), nullptr);

    // collected pages wait as temporary files; the first one opens a TIF organizer
    Click(CollectionBox::MultiPageTif);
    QString target;
    QStringList pages;
    // organizerRequested carries the target file and whether it is a TIF; the lambda keeps the
    // target only for TIF requests, so a PDF request leaves it empty.
    QObject::connect(dlg.get(), &CMainWindow::organizerRequested,
                     [&](const QString& t, bool tif) { target = tif ? t : QString(); });
    QObject::connect(dlg.get(), &CMainWindow::pagesForOrganizer,
                     [&](const QStringList& f) { pages += f; });
    dlg->OnCapture();
    dlg->WaitForCaptures();
    const QStringList files = OutFiles();
    ASSERT_EQ(files.size(), 1);
    // A collected page is written as a temporary file starting with "Tmp", not under a final name.
    EXPECT_TRUE(files[0].startsWith("Tmp")) << files[0].toStdString();
    EXPECT_TRUE(target.endsWith(".tif")) << target.toStdString();
    EXPECT_EQ(pages, QStringList{dir.filePath("out/" + files[0])});
    auto* tifOrganizer = qobject_cast<tsl::CPdfTifDlg*>(dlg->PageOrganizer());
    ASSERT_NE(tifOrganizer, nullptr);
    EXPECT_EQ(tifOrganizer->Pages().size(), 1u);
    // The strip gets no thumbnail for the page, since the TIF itself has not been written yet.
    EXPECT_TRUE(dlg->Strip().Slot(0).GetPath().isEmpty()) << "no thumbnail of an unwritten file";
}

// Pages of three captures collected into one PDF; the strip shows it once it is written.
TEST_F(MainWindow, SamePdfCollectsCapturesAndWritesOneDocument) {
    // With prefix naming and PREFIX=BOOK, the document is expected to take the first capture's
    // name.
    WriteIni("[OTHER]\nSRC=FALSE\n", "TypeofImageName=0\nPREFIX=BOOK\n");
    ASSERT_TRUE(Start());
    Click(CollectionBox::SamePdf);
    // All three commands are issued before any is waited for, so the organizer must collect pages
    // from captures that overlap.
    for (int i = 0; i < 3; ++i)
        dlg->OnCapture();
    dlg->WaitForCaptures();
    auto* organizer = qobject_cast<tsl::CPdfTifDlg*>(dlg->PageOrganizer());
    ASSERT_NE(organizer, nullptr);
    EXPECT_EQ(organizer->Pages().size(), 3u);
    EXPECT_TRUE(organizer->isVisible());
    // OnWrite returns the path it wrote. The organizer then leaves the window, which after one
    // turn of the event loop no longer knows it.
    const std::string written = organizer->OnWrite();
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->PageOrganizer(), nullptr);
    tsl::WaitForPageFileRemovals(); // the sources go on a thread of their own
    // Only the one PDF, BOOK00000.pdf, may remain: index 0 from the first capture, and the
    // temporary page files removed.
    EXPECT_EQ(OutFiles(), QStringList{"BOOK00000.pdf"}) << "named by the first capture";
    QProcess info;
    info.start("pdfinfo", {QString::fromStdString(written)});
    ASSERT_TRUE(info.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                    .contains(QRegularExpression("Pages:\\s+3")));
    EXPECT_EQ(dlg->Strip().Slot(0).GetPath().toStdString(), written);
    EXPECT_TRUE(notes.messages.empty());
}

// Every page of a multi-page TIF keeps the colour mode of the command that shot it, also when
// the mode changes in the window before that capture is done.
TEST_F(MainWindow, TifPagesKeepTheModeTheyWereShotWith) {
    WriteIni("[OTHER]\nSRC=FALSE\n", "TypeofImageName=0\nPREFIX=MODES\n");
    ASSERT_TRUE(Start());
    Click(CollectionBox::MultiPageTif);
    // click() changes the colour mode at once, so each OnCapture call sees the mode set just
    // before it.
    Panel().ColourModeButton(ColorMode::Grey)->click();
    dlg->OnCapture();
    // click() runs no event loop: both changes come before the captures are done
    Panel().ColourModeButton(ColorMode::BlackWhite)->click();
    dlg->OnCapture();
    Panel().ColourModeButton(ColorMode::Colour)->click();
    dlg->WaitForCaptures();
    auto* organizer = qobject_cast<tsl::CPdfTifDlg*>(dlg->PageOrganizer());
    ASSERT_NE(organizer, nullptr);
    // Modes are recorded per page when the command is issued: Grey, then BlackWhite, never the
    // Colour chosen last.
    EXPECT_EQ(organizer->PageModes(),
              (std::vector<ColorMode>{ColorMode::Grey, ColorMode::BlackWhite}));
    const std::string written = organizer->OnWrite();
    ASSERT_FALSE(written.empty());
    QProcess info;
    info.start("tiffinfo", {QString::fromStdString(written)});
    ASSERT_TRUE(info.waitForFinished(20000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    // tiffinfo starts each directory with "TIFF Directory at offset". Splitting on that and
    // keeping only parts with "Compression Scheme" drops the text before the first directory,
    // leaving one entry per page.
    const QStringList pages = out.split("TIFF Directory at offset").filter("Compression Scheme");
    ASSERT_EQ(pages.size(), 2) << out.toStdString();
    // The grey page must be one sample per pixel, min-is-black and JPEG-compressed; the
    // black-and-white page must be one bit per sample with CCITT Group 4.
    EXPECT_TRUE(pages[0].contains("Photometric Interpretation: min-is-black") &&
                pages[0].contains("Samples/Pixel: 1") && pages[0].contains("JPEG"))
        << "grey page\n"
        << pages[0].toStdString();
    EXPECT_TRUE(pages[1].contains("Bits/Sample: 1") && pages[1].contains("CCITT Group 4"))
        << "black-and-white page\n"
        << pages[1].toStdString();
}

// The collection mode changes while a capture is still being processed: the capture goes where
// the command that shot it meant it to go. Pages whose collecting window is gone by then (box
// unticked, another collection chosen) become ordinary captures under their own name; files
// written with their final name never become pages of a window ticked later.
TEST_F(MainWindow, CollectionChangedDuringACaptureLeavesNoTemporaryFiles) {
    struct Case {
        const char* what;
        std::optional<CollectionBox> from; // ticked when the command starts
        int before;                        // captures done before, in `from`
        CollectionBox clicked;             // clicked while the capture runs
        int clicks;                        // 2: unticked and ticked again
        bool toPdf;                        // "拍摄为PDF" instead of "拍摄"
        QStringList files;                 // the output folder afterwards
        bool told;                         // the user is told where the pages went
        bool organizerOpen;
    };
    // Short names keep each table row on one line.
    const auto M = CollectionBox::Merge, P = CollectionBox::SamePdf,
               T = CollectionBox::MultiPageTif;
    // Named booleans let the rows read as words, with ! for the opposite.
    const bool told = true, toPdf = true, open = true;
    // Example "TIF organizer closed": TIF is ticked and one earlier capture is collected as a
    // page. The running capture's box is then unticked once, so the folder must hold SW00000.tif
    // for the earlier page and SW00001.jpg for the running capture, and the message must name
    // SW00001.jpg. The last row unticks and reticks TIF, so the page waits in a new organizer.
    const Case cases[] = {
        {"merge unticked", M, 0, M, 1, !toPdf, {"SW00000.jpg"}, told, !open},
        {"same PDF, then merge", P, 0, M, 1, !toPdf, {"SW00000.jpg"}, told, !open},
        {"TIF, then same PDF", T, 0, P, 1, !toPdf, {"SW00000.jpg"}, told, !open},
        {"nothing, then same PDF", {}, 0, P, 1, !toPdf, {"SW00000.jpg"}, !told, !open},
        {"to PDF, same PDF unticked", P, 0, P, 1, toPdf, {"SW00000.pdf"}, told, !open},
        {"to PDF, then same PDF", {}, 0, P, 1, toPdf, {"SW00000.pdf"}, !told, !open},
        {"to PDF, merge unticked", M, 0, M, 1, toPdf, {"SW00000.pdf"}, !told, !open},
        {"TIF organizer closed", T, 1, T, 1, !toPdf, {"SW00000.tif", "SW00001.jpg"}, told, !open},
        {"merge dialog closed", M, 2, M, 1, !toPdf, {"SW00000.jpg", "SW00002.jpg"}, told, !open},
        {"TIF box ticked again", T, 0, T, 2, !toPdf, {}, !told, open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a destroyed window, no messages and a recreated empty out folder,
        // so files from an earlier case cannot be counted.
        dlg.reset();
        notes.messages.clear();
        QDir(dir.filePath("out")).removeRecursively();
        QDir().mkpath(dir.filePath("out"));
        // IMG_FORMAT=2 is in every case; the expected names show plain captures still end as .jpg
        // and PDF captures as .pdf.
        WriteIni("IMG_FORMAT=2\n[OTHER]\nSRC=FALSE\n", "TypeofImageName=0\nPREFIX=SW\n");
        ASSERT_TRUE(Start());
        if (c.from)
            Click(*c.from);
        for (int i = 0; i < c.before; ++i)
            dlg->OnCapture();
        dlg->WaitForCaptures();
        // The command is only issued here; the clicks that follow run before the capture
        // completes.
        c.toPdf ? dlg->OnCaptureToPdf() : dlg->OnCapture();
        // click() runs no event loop: the capture is done only after the change
        for (int i = 0; i < c.clicks; ++i)
            Box(c.clicked)->click();
        dlg->WaitForCaptures();
        // One more turn of the loop lets windows that were closed during the capture go before the
        // checks.
        QCoreApplication::processEvents();

        const QStringList files = OutFiles();
        // No case may leave a merge dialog open, whatever box was clicked.
        EXPECT_EQ(dlg->MergeDialog(), nullptr);
        EXPECT_EQ(dlg->PageOrganizer() != nullptr, c.organizerOpen);
        if (c.organizerOpen) {
            // the page waits in a new organizer for the collection it was shot for
            auto* organizer = qobject_cast<tsl::CPdfTifDlg*>(dlg->PageOrganizer());
            ASSERT_NE(organizer, nullptr);
            ASSERT_EQ(organizer->Pages().size(), 1u);
            EXPECT_EQ(
                files,
                QStringList{QFileInfo(QString::fromStdString(organizer->Pages()[0])).fileName()});
            EXPECT_TRUE(notes.messages.empty()) << notes.messages[0];
            continue;
        }
        // Files are compared by name only, in sorted order, against the row's expected list.
        EXPECT_EQ(files, c.files) << files.join(",").toStdString();
        // every file is in the strip, once
        QStringList shown;
        // At most kSlots slots are read even if Count is larger, and their file names are sorted
        // so they compare with the folder listing.
        for (int i = 0; i < dlg->Strip().Count() && i < tsl::ThumbnailStrip::kSlots; ++i)
            shown << QFileInfo(dlg->Strip().Slot(i).GetPath()).fileName();
        shown.sort();
        EXPECT_EQ(shown, c.files) << shown.join(",").toStdString();
        if (c.told) {
            ASSERT_EQ(notes.messages.size(), 1u);
            EXPECT_NE(notes.messages[0].find("拍摄期间合并方式已改变"), std::string::npos)
                << notes.messages[0];
            // The message must name the last expected file, the one the running capture became.
            EXPECT_NE(notes.messages[0].find(c.files.back().toStdString()), std::string::npos)
                << notes.messages[0];
        } else {
            EXPECT_TRUE(notes.messages.empty()) << notes.messages[0];
        }
        // Every resulting file must be readable: PDFs by a zero exit code from pdfinfo, the others
        // by a non-empty cv::imread.
        for (const QString& f : files)
            if (f.endsWith(".pdf")) {
                QProcess info;
                info.start("pdfinfo", {dir.filePath("out/" + f)});
                ASSERT_TRUE(info.waitForFinished(20000));
                EXPECT_EQ(info.exitCode(), 0) << f.toStdString();
            } else {
                EXPECT_FALSE(cv::imread(dir.filePath("out/" + f).toStdString()).empty())
                    << f.toStdString();
            }
    }
}

// The last two captures merged; closing the program with pages waiting writes them.
TEST_F(MainWindow, MergeAndPendingPagesAtShutdown) {
    WriteIni("[OTHER]\nSRC=FALSE\n", "TypeofImageName=0\nPREFIX=ID\n");
    ASSERT_TRUE(Start());
    Click(CollectionBox::Merge);
    for (int i = 0; i < 3; ++i)
        dlg->OnCapture();
    dlg->WaitForCaptures();
    // Three captures in merge mode gather in one merge dialog; OnConfirm writes the merged image
    // and returns its path.
    auto* merge = qobject_cast<tsl::CShowImageDlg*>(dlg->MergeDialog());
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->ImageCount(), 3);
    const std::string merged = merge->OnConfirm();
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->MergeDialog(), nullptr);
    ASSERT_FALSE(merged.empty());
    // The merged file takes slot 0 of the strip.
    EXPECT_EQ(dlg->Strip().Slot(0).GetPath().toStdString(), merged);
    // sources are not kept: the replaced first capture went with the pair
    tsl::WaitForPageFileRemovals(); // on a thread of their own
    QStringList files = OutFiles();
    // Once the removals finish, the folder must hold only the merged file.
    EXPECT_EQ(files, QStringList{QFileInfo(QString::fromStdString(merged)).fileName()});

    // a PDF collection still open when the program closes is written, not dropped
    Click(CollectionBox::SamePdf);
    dlg->OnCapture();
    dlg->WaitForCaptures();
    ASSERT_NE(dlg->PageOrganizer(), nullptr);
    // Shutdown must write the still-open PDF collection: exactly one PDF and no "Tmp" file
    // afterwards.
    dlg->Shutdown();
    files = OutFiles();
    EXPECT_EQ(files.filter(".pdf").size(), 1) << files.join(",").toStdString();
    EXPECT_EQ(files.filter(QRegularExpression("^Tmp")).size(), 0) << files.join(",").toStdString();
}

// A merge given up with one capture in it (its box unticked, or the program closing) leaves no
// temporary file: the capture is an ordinary one under the name its command would have given it
// without merge mode, shown in the strip; the user is told where it went unless the program is
// closing.
TEST_F(MainWindow, MergeGivenUpWithOneCaptureKeepsItUnderItsOwnName) {
    // Each pass ends the merge a different way, either by unticking its box or by Shutdown, and
    // expects the same files.
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "program closing" : "box unticked");
        dlg.reset();
        notes.messages.clear();
        QDir(dir.filePath("out")).removeRecursively();
        QDir().mkpath(dir.filePath("out"));
        WriteIni("IMG_FORMAT=2\n[OTHER]\nSRC=FALSE\n", "TypeofImageName=0\nPREFIX=SW\n");
        ASSERT_TRUE(Start());
        dlg->OnCapture(); // an ordinary capture first: the merged one has the next number
        dlg->WaitForCaptures();
        Click(CollectionBox::Merge);
        dlg->OnCapture();
        dlg->WaitForCaptures();
        ASSERT_NE(dlg->MergeDialog(), nullptr);
        // The merge capture waits as exactly one temporary "Tmp" file.
        EXPECT_EQ(OutFiles().filter(QRegularExpression("^Tmp")).size(), 1);
        if (closing)
            dlg->Shutdown();
        else
            Click(CollectionBox::Merge);
        QCoreApplication::processEvents();

        EXPECT_EQ(dlg->MergeDialog(), nullptr);
        const QStringList files = OutFiles();
        // The temporary file becomes SW00001.jpg: index 1, because the ordinary capture before it
        // took index 0.
        EXPECT_EQ(files, (QStringList{"SW00000.jpg", "SW00001.jpg"}))
            << files.join(",").toStdString();
        const QString kept = dir.filePath("out/SW00001.jpg");
        EXPECT_FALSE(cv::imread(kept.toStdString()).empty());
        QStringList shown;
        for (int i = 0; i < dlg->Strip().Count() && i < tsl::ThumbnailStrip::kSlots; ++i)
            shown << QFileInfo(dlg->Strip().Slot(i).GetPath()).fileName();
        shown.sort();
        EXPECT_EQ(shown, files) << shown.join(",").toStdString();
        if (closing) {
            EXPECT_TRUE(notes.messages.empty()) << notes.messages[0];
        } else {
            ASSERT_EQ(notes.messages.size(), 1u);
            // The message ends with the full path of the kept file, not just its name.
            EXPECT_EQ(notes.messages[0],
                      "拍摄期间合并方式已改变，图像已保存为：" + kept.toStdString());
        }
    }
}

// Continuous shooting in timed mode takes its shots through the capture command.
TEST_F(MainWindow, ContinuousShootingShootsThroughTheCaptureCommand) {
    WriteIni();
    ASSERT_TRUE(Start());
    // Ticking the box opens the continuous dialog, which starts in smart mode.
    Panel().ContinuousButton()->setChecked(true);
    tsl::CContinuousShootDlg* shooting = dlg->ContinuousDialog();
    ASSERT_NE(shooting, nullptr);
    EXPECT_EQ(shooting->CurrentMode(), tsl::CContinuousShootDlg::kSmart);
    // Timed mode with a zero interval and 50 ms ticks makes shots come quickly enough for the
    // 10-second wait.
    shooting->SetMode(tsl::CContinuousShootDlg::kTimed);
    shooting->SetInterval(0);
    shooting->SetTickPeriod(std::chrono::milliseconds(50));
    shooting->OnStart();
    QElapsedTimer t;
    t.start();
    while (shooting->ShotCount() < 3 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Stopping must close the dialog and untick the box through the window.
    shooting->OnStop(); // the main window closes it and unticks the box
    dlg->WaitForCaptures();
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->ContinuousDialog(), nullptr);
    EXPECT_FALSE(Panel().ContinuousButton()->isChecked());
    // At least three, since shots may still land between the last count and OnStop.
    EXPECT_GE(OutFiles().size(), 3);
}

TEST_F(MainWindow, RotationAndCropModeCommands) {
    WriteIni();
    ASSERT_TRUE(Start());
    // Rotations add up: right gives 90, left adds 270, half adds 180. The stored rotation keeps
    // the sum 90+270+180=540, while DocRotation reports 540 mod 360 = 180.
    Click(Panel().RotateRightButton());
    EXPECT_EQ(dlg->DocRotation(), 90);
    Click(Panel().RotateLeftButton());
    Click(Panel().RotateHalfButton());
    EXPECT_EQ(dlg->DocRotation(), 180);
    EXPECT_EQ(dlg->Settings().rotation, 540);
    // An orientation report of 90 for camera 1 sets DocRotation directly to 90, whatever the
    // clicks made it.
    dlg->Cameras().OnOrientationReport(1, 90); // the orientation thread reads 90
    EXPECT_EQ(dlg->DocRotation(), 90);

    // The user rectangle crop switches the view's canvas to mode 1; automatic crop switches it
    // back to 0.
    Click(Panel().CropModeButton(CropMode::UserRect));
    EXPECT_EQ(dlg->Settings().cropMode, CropMode::UserRect);
    EXPECT_EQ(dlg->DocumentView()->Canvas().mode, 1);
    // The rectangle is read as left, top, right, bottom: the file must be 300-100=200 by
    // 250-100=150 pixels, within 2.
    ASSERT_TRUE(dlg->DocumentView()->SetTrackerRect(100, 100, 300, 250));
    dlg->OnCapture();
    dlg->WaitForCaptures();
    const QStringList files = OutFiles();
    ASSERT_EQ(files.size(), 1);
    cv::Mat written = cv::imread(dir.filePath("out/" + files[0]).toStdString());
    EXPECT_NEAR(written.cols, 200, 2);
    EXPECT_NEAR(written.rows, 150, 2);

    Click(Panel().CropModeButton(CropMode::Automatic));
    EXPECT_EQ(dlg->Settings().cropMode, CropMode::Automatic);
    EXPECT_EQ(dlg->DocumentView()->Canvas().mode, 0);
    // Automatic crop turns the camera overlay on, and no crop turns it off.
    EXPECT_TRUE(dlg->DocumentCamera()->OverlayOn());
    Click(Panel().CropModeButton(CropMode::None));
    EXPECT_FALSE(dlg->DocumentCamera()->OverlayOn());
    Click(Panel().ColourModeButton(ColorMode::Grey));
    EXPECT_EQ(dlg->Settings().colorMode, ColorMode::Grey);
}

TEST_F(MainWindow, FifthThumbnailTakesTheBottomSlot) {
    WriteIni();
    ASSERT_TRUE(Start());
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        const QString p = dir.filePath(QString("t%1.png").arg(i));
        cv::imwrite(p.toStdString(), cv::Mat(60, 80, CV_8UC3, cv::Scalar(i * 40, 0, 0)));
        paths << p;
    }
    // The rectangles are read before any thumbnail is added: slot 3 marks the bottom place and
    // slot 0 the top.
    const tsl::Rect bottom = dlg->Strip().Slot(3).GetRect();
    const tsl::Rect top = dlg->Strip().Slot(0).GetRect();
    for (const QString& p : paths)
        dlg->AddThumbnail(p, 0);
    // After five additions the newest file is slot 0 and sits in the bottom place, slot 1 moves to
    // the top place, and the first file has left all four slots.
    EXPECT_EQ(dlg->Strip().Slot(0).GetPath(), paths[4]);
    EXPECT_EQ(dlg->Strip().Slot(0).GetRect(), bottom);
    EXPECT_EQ(dlg->Strip().Slot(1).GetRect(), top);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(dlg->Strip().Slot(i).GetPath(), paths[0]);

    // menu 147 "删除文件" on the newest slot deletes its file and shows the placeholder
    QList<QString> opened;
    // The opener records the path and reports success, so a click opens no outside program.
    tsl::CThumbnailCell::SetOpener([&](const QString& p) {
        opened << p;
        return true;
    });
    const tsl::Rect r = dlg->Strip().Slot(0).GetRect();
    int clicked = -1;
    QObject::connect(&dlg->Strip(), &tsl::ThumbnailStrip::slotClicked, [&](int s) { clicked = s; });
    // A left click 20 pixels inside slot 0 must open its file once and report slot 0.
    QTest::mouseClick(&dlg->Strip(), Qt::LeftButton, {}, QPoint(r.left + 20, r.top + 20));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, QList<QString>{paths[4]});
    EXPECT_EQ(clicked, 0);
    EXPECT_EQ(dlg->Strip().ClickedSlot(), -1); // a left click opens no menu
}

TEST_F(MainWindow, DeleteFileFromTheStrip) {
    WriteIni();
    ASSERT_TRUE(Start());
    const QString p = dir.filePath("x.png");
    cv::imwrite(p.toStdString(), cv::Mat(60, 80, CV_8UC3, cv::Scalar(9, 9, 9)));
    dlg->AddThumbnail(p, 0);
    // a right press on the slot pops up menu 147; the test answers it with "删除文件"
    QTimer::singleShot(200, [] {
        // The timer fires while qWait turns the loop. If a popup is active it gets Down and
        // Return; if not, nothing is pressed and the file check below fails.
        if (QWidget* menu = QApplication::activePopupWidget()) {
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    const tsl::Rect r = dlg->Strip().Slot(0).GetRect();
    QTest::mousePress(&dlg->Strip(), Qt::RightButton, {}, QPoint(r.left + 20, r.top + 20));
    // 600 ms covers the 200 ms timer plus the menu's handling of the keys.
    QTest::qWait(600);
    // The choice must remove the file from disk, not just its thumbnail.
    EXPECT_FALSE(QFileInfo::exists(p));
    EXPECT_TRUE(dlg->Strip().Slot(0).GetPath().isEmpty());
    EXPECT_TRUE(dlg->Strip().Slot(0).HasPicture()); // the placeholder
    EXPECT_EQ(dlg->Strip().ClickedSlot(), -1);
}

TEST_F(MainWindow, SettingsSurviveARestart) {
    WriteIni();
    ASSERT_TRUE(Start());
    // Every change here goes through the panel controls, as a user would make it, before the
    // restart.
    Click(Panel().RotateRightButton());
    Click(Panel().CropModeButton(CropMode::UserRect));
    ASSERT_TRUE(dlg->DocumentView()->SetTrackerRect(30, 40, 330, 240));
    Click(Panel().ColourModeButton(ColorMode::BlackWhite));
    Click(Panel().NamingModeButton(NamingMode::PrefixIndex));
    QLineEdit* index = Panel().IndexEdit();
    index->clear();
    // The index is typed key by key into the emptied edit, so it is stored as 42.
    QTest::keyClicks(index, "42");
    // The window is closed and destroyed; the next Start() reads the same ini, so every value
    // checked below must have been stored in it.
    dlg->close();
    dlg.reset();

    ASSERT_TRUE(Start());
    EXPECT_EQ(dlg->Settings().cropMode, CropMode::UserRect);
    EXPECT_EQ(dlg->Settings().colorMode, ColorMode::BlackWhite);
    EXPECT_EQ(dlg->Settings().namingMode, NamingMode::PrefixIndex);
    EXPECT_EQ(dlg->Settings().index, 42);
    EXPECT_EQ(dlg->Settings().rotation, 90);
    EXPECT_EQ(dlg->DocRotation(), 90);
    tsl::Rect r;
    ASSERT_TRUE(dlg->DocumentView()->GetTrackerRect(r));
    // The rectangle comes back with the exact numbers it was drawn with.
    EXPECT_EQ(r, (tsl::Rect{30, 40, 330, 240}));
    EXPECT_TRUE(Panel().ColourModeButton(ColorMode::BlackWhite)->isChecked());
}

TEST_F(MainWindow, WithoutCameraTheProgramEndsWithAMessage) {
    // The virtual source points at a picture that does not exist, so no camera can be found.
    scene = dir.filePath("missing.png").toStdString();
    WriteIni();
    // Start(false) skips waiting for a frame, since Initialize itself must fail and leave exactly
    // one message.
    EXPECT_FALSE(Start(false));
    ASSERT_EQ(notes.messages.size(), 1u);
    EXPECT_EQ(notes.messages[0], "没有找到USB摄像头，请检查USB摄像头是否连接正确");
}

TEST_F(MainWindow, UnpluggedCameraIsReportedAndCommandsDoNothing) {
    WriteIni();
    ASSERT_TRUE(Start());
    tsl::UnplugVirtualCamera();
    QElapsedTimer t;
    t.start();
    // The camera object goes away some time after the unplug; the loop turns the event loop for up
    // to 10 seconds until it does.
    while (dlg->DocumentCamera() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(dlg->DocumentCamera(), nullptr);
    EXPECT_EQ(notes.messages, std::vector<std::string>{"视频设备被拔出，请安装好！"});
    // With no camera, capture, PDF capture, copy and rotation must all leave the output folder
    // empty.
    dlg->OnCapture();
    dlg->OnCaptureToPdf();
    dlg->OnCopy();
    Click(Panel().RotateRightButton());
    dlg->WaitForCaptures();
    EXPECT_TRUE(OutFiles().isEmpty());
}

TEST_F(MainWindow, PortraitCameraWithIdsOfItsOwnOpensStopped) {
    {
        std::ofstream f(ini);
        // VirtualPortraitSource adds a second camera from the same picture, while the ini gives
        // ids only for the document camera.
        f << "[Device]\nVirtualSource=" << scene << "\nVirtualPortraitSource=" << scene
          << "\nDocVendorId=0000\nDocProductId=0000\n"
          << "[FILE]\nFOLDPATH=" << dir.filePath("out").toStdString()
          << "\n[IMAGE]\nDATEFOLDER=0\n";
    }
    ASSERT_TRUE(Start());
    ASSERT_NE(dlg->PortraitCamera(), nullptr);
    // The portrait camera must have its own product id, differ from the document camera's 0000,
    // and be built but not running.
    EXPECT_EQ(dlg->PortraitCamera()->ProductId(), "0001");
    EXPECT_TRUE(dlg->PortraitCamera()->IsBuilt());
    EXPECT_FALSE(dlg->PortraitCamera()->IsRunning());
    EXPECT_TRUE(dlg->DocumentCamera()->IsRunning());
    EXPECT_TRUE(notes.messages.empty());
}

TEST_F(MainWindow, UnwritableOutputFolderIsReportedAndLeavesNothing) {
    // the output folder lies below a plain file: it can never be made
    const QString blocker = dir.filePath("blocker");
    // A plain file named blocker, so a folder path below it can never be made.
    std::ofstream(blocker.toStdString()) << "x";
    {
        std::ofstream f(ini);
        f << "[Device]\nVirtualSource=" << scene << "\nDocVendorId=0000\nDocProductId=0000\n"
          << "[FILE]\nFOLDPATH=" << blocker.toStdString() << "/out\n[IMAGE]\nDATEFOLDER=0\n";
    }
    ASSERT_TRUE(Start());
    dlg->OnCapture();
    dlg->WaitForCaptures();
    ASSERT_EQ(notes.messages.size(), 1u);
    // One failure message for the capture, and nothing added to the strip.
    EXPECT_NE(notes.messages[0].find("没有写成"), std::string::npos);
    EXPECT_EQ(dlg->Strip().Count(), 0);
}

TEST_F(MainWindow, CorruptSettingsAndBrandingFilesDoNotStopTheProgram) {
    WriteIni();
    {
        std::ofstream f(ini, std::ios::app);
        // Appended after the valid lines: control bytes, a broken section header, a word where a
        // colour number belongs, an index with 20 digits, beyond the range of a 64-bit integer,
        // and then a 5000-character line.
        f << "\x01\x02[IMAGE\nCOLOR=banana\n[[[\n=====\nINDEX=99999999999999999999\n";
        f << std::string(5000, 'z') << "\n";
    }
    const QString brand = dir.filePath("data.dat");
    {
        std::ofstream f(brand.toStdString(), std::ios::binary);
        const char junk[] = "\x02\x00\x00\x00\xff\xff\xff\x7f\x01\x02\x03";
        // sizeof writes the terminating zero as well, and the embedded zeros do not shorten the
        // write because the length is given.
        f.write(junk, sizeof junk);
    }
    dlg = std::make_unique<CMainWindow>();
    dlg->SetNotifier(&notes);
    tsl::StartOptions o;
    o.iniPath = ini;
    o.brandingPath = brand.toStdString();
    o.showSplash = false;
    o.playSounds = false;
    // Both bad files must be survived: Initialize succeeds, the title is the usual one and one
    // capture is written.
    ASSERT_TRUE(dlg->Initialize(o));
    ASSERT_TRUE(WaitFrame());
    EXPECT_EQ(dlg->windowTitle(), "Tessalune V1.1");
    dlg->OnCapture();
    dlg->WaitForCaptures();
    EXPECT_EQ(OutFiles().size(), 1);
}

TEST_F(MainWindow, StillButtonCapturesAndQuickCapturesKeepApartNames) {
    // Only CHANNELS=true is added to a default ini.
    WriteIni("CHANNELS=true\n");
    ASSERT_TRUE(Start());
    const int index = dlg->Settings().index;
    // The virtual camera's still button must start a capture by itself, with no command from the
    // test.
    tsl::PressVirtualStillButton();
    QElapsedTimer t;
    t.start();
    // The loop turns the event loop until the button's capture appears, for up to 10 seconds.
    while (OutFiles().isEmpty() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    dlg->WaitForCaptures();
    ASSERT_EQ(OutFiles().size(), 1);
    EXPECT_EQ(dlg->Settings().index, index + 1);
    // three captures within the same second (time naming) give three files, in order
    dlg->OnCapture();
    dlg->OnCapture();
    dlg->OnCapture();
    dlg->WaitForCaptures();
    EXPECT_EQ(OutFiles().size(), 4) << OutFiles().join(",").toStdString();
    // Four captures, four distinct files and four index steps, even though three of them were
    // named within the same second.
    EXPECT_EQ(dlg->Settings().index, index + 4);
    EXPECT_EQ(dlg->Strip().Count(), 4);
    EXPECT_TRUE(notes.messages.empty());
}

TEST_F(MainWindow, CancelledFreeNameWritesNothing) {
    // TypeofImageName=2 asks the free-name provider for each capture's name.
    WriteIni({}, "TypeofImageName=2\n");
    ASSERT_TRUE(Start());
    // A provider returning false cancels the capture: no file, and the index stays where it was.
    dlg->SetFreeNameProvider([](std::string&) { return false; });
    const int index = dlg->Settings().index;
    dlg->OnCapture();
    dlg->WaitForCaptures();
    EXPECT_TRUE(OutFiles().isEmpty());
    EXPECT_EQ(dlg->Settings().index, index);
    dlg->SetFreeNameProvider([](std::string& name) {
        name = "合同-第一页";
        return true;
    });
    dlg->OnCapture();
    dlg->WaitForCaptures();
    ASSERT_EQ(OutFiles().size(), 1);
    // The provided name, non-ASCII characters included, must begin the file name.
    EXPECT_TRUE(OutFiles()[0].startsWith("合同-第一页"));
}

TEST_F(MainWindow, VideoParametersWindowListsTheCameraControls) {
    WriteIni();
    ASSERT_TRUE(Start());
    tsl::CCameraPropertiesDlg props(dlg->DocumentCamera(), dlg.get());
    // The window lists at most as many controls as the camera reports.
    EXPECT_LE(props.ControlCount(), static_cast<int>(dlg->DocumentCamera()->ListControls().size()));
    // A null camera must give an empty window rather than fail.
    tsl::CCameraPropertiesDlg none(nullptr);
    EXPECT_EQ(none.ControlCount(), 0);
}

TEST_F(MainWindow, BlackAndWhiteCaptureIsABilevelTiffWithAThumbnail) {
    // COLOR=2 must make the capture a TIFF with one bit per sample, still shown as a thumbnail.
    WriteIni("COLOR=2\n");
    ASSERT_TRUE(Start());
    dlg->OnCapture();
    dlg->WaitForCaptures();
    const QStringList files = OutFiles();
    ASSERT_EQ(files.size(), 1);
    ASSERT_TRUE(files[0].endsWith(".tif")) << files[0].toStdString();
    EXPECT_TRUE(dlg->Strip().Slot(0).HasPicture());
    QProcess info;
    info.start("tiffinfo", {dir.filePath("out/" + files[0])});
    ASSERT_TRUE(info.waitForFinished(20000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(out.contains("Bits/Sample: 1")) << out.toStdString();
}

TEST_F(MainWindow, OrientationCheckRunsBesideTheLiveViewAndStopsAtShutdown) {
    WriteIni("DOCCHECK=TRUE\n");
    ASSERT_TRUE(Start());
    // DOCCHECK=TRUE in the ini turns into orientationCheck 1.
    EXPECT_EQ(dlg->Settings().orientationCheck, 1);
    QTest::qWait(500); // a few periods; without a template the thread ends on its own
    dlg->OnCapture();
    dlg->WaitForCaptures();
    EXPECT_EQ(OutFiles().size(), 1);
    // After Shutdown the check must no longer run, whether it ended by itself or was stopped.
    dlg->Shutdown();
    EXPECT_FALSE(dlg->OrientationCheckRunning());
}

TEST_F(MainWindow, SecondaryWindowsReachTheWindowThroughItsSlots) {
    WriteIni();
    ASSERT_TRUE(Start());
    // continuous shooting: one shot per request; its end unticks "连续拍摄"
    dlg->OnContinuousShot();
    dlg->WaitForCaptures();
    EXPECT_EQ(OutFiles().size(), 1);
    // The continuous box is found by object name, not through the panel's accessors.
    auto* continuous = dlg->Panel().findChild<QCheckBox*>("continuousBox");
    ASSERT_NE(continuous, nullptr);
    continuous->setChecked(true);
    // The end report must untick the box even when it was ticked by setChecked alone.
    dlg->OnContinuousShootingEnded();
    EXPECT_FALSE(continuous->isChecked());

    // the merged file becomes a thumbnail only while a merge dialog is known
    const QString merged = dir.filePath("merged.png");
    cv::imwrite(merged.toStdString(), cv::Mat(40, 60, CV_8UC3, cv::Scalar(1, 2, 3)));
    const int count = dlg->Strip().Count();
    // With no merge dialog attached the report is ignored and the strip keeps its count; once one
    // is attached, the file is added and the dialog forgotten.
    dlg->OnMergeDialogClosed(merged);
    EXPECT_EQ(dlg->Strip().Count(), count);
    QWidget merge;
    dlg->AttachMergeDialog(&merge);
    dlg->OnMergeDialogClosed(merged);
    EXPECT_EQ(dlg->Strip().Count(), count + 1);
    EXPECT_EQ(dlg->MergeDialog(), nullptr);

    // unticking "存储为多页TIF文件" closes the TIF organizer
    Click(CollectionBox::MultiPageTif);
    ASSERT_EQ(dlg->Settings().pageFileMode, PageFileMode::MultiPageTif);
    QPointer<QWidget> organizer = new QWidget;
    // true marks the organizer as a TIF one, matching the ticked mode.
    dlg->AttachPageOrganizer(organizer, true);
    Click(CollectionBox::MultiPageTif);
    EXPECT_EQ(dlg->Settings().pageFileMode, PageFileMode::SingleFiles);
    EXPECT_EQ(dlg->PageOrganizer(), nullptr);
    // The window deletes the organizer with a deferred delete; sending those events lets the
    // QPointer become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(organizer.isNull());
}

TEST_F(MainWindow, CameraPluggedInAgainShowsTheDocumentViewUnturnedWithoutCrop) {
    WriteIni();
    ASSERT_TRUE(Start());
    // Rotation 90 and automatic crop are set before the unplug, so the reset after replugging can
    // be seen.
    Click(Panel().RotateRightButton());
    Click(Panel().CropModeButton(CropMode::Automatic));
    ASSERT_EQ(dlg->DocRotation(), 90);
    // The camera's config is saved before the unplug so the same device can be plugged back.
    const tsl::VirtualCameraConfig camera =
        tsl::FindVirtualCamera(tsl::kVirtualDocumentVendorId, tsl::kVirtualDocumentProductId)
            .Config();
    tsl::UnplugVirtualCamera();
    QElapsedTimer t;
    t.start();
    while (dlg->DocumentCamera() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(dlg->DocumentCamera(), nullptr);

    // Replugging must bring a running document camera back with rotation 0, no crop and the
    // overlay off, and add no message beyond the unplug report.
    ASSERT_TRUE(tsl::PlugVirtualCamera(camera));
    t.restart();
    while (!dlg->DocumentCamera() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_NE(dlg->DocumentCamera(), nullptr);
    EXPECT_TRUE(dlg->DocumentCamera()->IsRunning());
    EXPECT_EQ(dlg->DocRotation(), 0);
    EXPECT_EQ(dlg->Settings().rotation, 0);
    EXPECT_EQ(dlg->Settings().cropMode, CropMode::None);
    EXPECT_TRUE(Panel().CropModeButton(CropMode::None)->isChecked());
    EXPECT_FALSE(dlg->DocumentCamera()->OverlayOn());
    EXPECT_EQ(notes.messages, std::vector<std::string>{"视频设备被拔出，请安装好！"});

    // it captures again, the live view unturned (a landscape frame gives a landscape file)
    ASSERT_TRUE(WaitFrame());
    dlg->OnCapture();
    dlg->WaitForCaptures();
    const QStringList files = OutFiles();
    ASSERT_EQ(files.size(), 1);
    const cv::Mat written = cv::imread(dir.filePath("out/" + files[0]).toStdString());
    // The written image must be wider than tall, as the unturned landscape frame is.
    EXPECT_GT(written.cols, written.rows);
}

namespace {

// Fills a dialog the window opens and confirms or cancels it, in place of the user.
template <typename Dialog>
tsl::CMainWindow::DialogRunner Answer(std::function<void(Dialog&)> fill, bool confirm = true,
                                      int* opened = nullptr) {
    // The window calls this runner in place of running the dialog. A dialog of another type fails
    // the test and counts as rejected.
    return [fill, confirm, opened](QDialog& d) {
        auto* dialog = dynamic_cast<Dialog*>(&d);
        if (!dialog) {
            ADD_FAILURE() << "another dialog opened";
            return int(QDialog::Rejected);
        }
        if (opened) {
            ++*opened;
        }
        // The fill step runs before the decision, so it can set fields or even try accept()
        // itself.
        fill(*dialog);
        // A cancel returns Rejected without calling accept(), so the dialog's checks never run and
        // nothing is taken from it.
        if (!confirm) {
            return int(QDialog::Rejected);
        }
        // accept() runs the dialog's own checks, so a refused input returns the result accept()
        // left, which is not Accepted.
        dialog->accept();
        return dialog->result();
    };
}

} // namespace

TEST_F(MainWindow, SettingsDialogChangesSurviveARestart) {
    WriteIni();
    ASSERT_TRUE(Start());
    dlg->SetDialogRunner(Answer<tsl::CSystemInfoDialog>([](tsl::CSystemInfoDialog& d) {
        // The resolution box must start at the camera's current 960*720; choosing index 1 must
        // restart the camera at a smaller width.
        EXPECT_EQ(static_cast<QComboBox*>(d.Control("resolution"))->currentText(), "960*720");
        static_cast<QLineEdit*>(d.Control("noiseSize"))->setText("12");
        static_cast<QCheckBox*>(d.Control("removeShadow"))->setChecked(true);
        // Choosing format3 must make the next capture a PNG, as checked below.
        static_cast<QRadioButton*>(d.Control("format3"))->setChecked(true);
        static_cast<QCheckBox*>(d.Control("customMark"))->setChecked(true);
        static_cast<QLineEdit*>(d.Control("markText"))->setText("Entwurf");
        static_cast<QComboBox*>(d.Control("resolution"))->setCurrentIndex(1);
    }));
    Click(Panel().findChild<QWidget*>("settingsButton"));
    int w = 0, h = 0;
    dlg->DocumentCamera()->GetCurrentSize(w, h);
    EXPECT_LT(w, 960) << "restarted at the smaller size";
    EXPECT_TRUE(dlg->DocumentCamera()->IsRunning());
    ASSERT_TRUE(WaitFrame());
    dlg->OnCapture();
    dlg->WaitForCaptures();
    ASSERT_EQ(OutFiles().size(), 1);
    // The PNG ending is compared without case.
    EXPECT_TRUE(OutFiles()[0].endsWith(".png", Qt::CaseInsensitive)) << OutFiles()[0].toStdString();
    dlg->close();
    dlg.reset();

    ASSERT_TRUE(Start());
    EXPECT_EQ(dlg->Settings().noiseSize, 12);
    EXPECT_EQ(dlg->Settings().removeShadow, 1);
    EXPECT_EQ(dlg->Settings().imageFormat, tsl::ImageFormat::Png);
    EXPECT_EQ(dlg->Settings().markText, "Entwurf");
    // The stored width is the one measured after the change, and the restarted camera runs at it
    // again.
    EXPECT_EQ(dlg->Settings().docWidth, w);
    dlg->DocumentCamera()->GetCurrentSize(w, h);
    EXPECT_EQ(w, dlg->Settings().docWidth);

    // cancelled: nothing changes
    dlg->SetDialogRunner(Answer<tsl::CSystemInfoDialog>(
        [](tsl::CSystemInfoDialog& d) {
            static_cast<QLineEdit*>(d.Control("noiseSize"))->setText("3");
        },
        false));
    Click(Panel().findChild<QWidget*>("settingsButton"));
    EXPECT_EQ(dlg->Settings().noiseSize, 12);
}

TEST_F(MainWindow, APrefixRestartsTheNumberAndTheListIsEdited) {
    // PRECHOOSE gives the prefix list IMG|DOC; the box shows it plus an edit entry, three items in
    // all.
    WriteIni("INDEX=5\n", "TypeofImageName=0\nPREFIX=IMG\nPRECHOOSE=IMG|DOC\n");
    ASSERT_TRUE(Start());
    auto* box = Panel().findChild<QComboBox*>("prefixBox");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentText(), "IMG");
    // Emitting the signal directly acts as the user picking "DOC"; choosing another prefix
    // restarts the number at 0, so the file starts "DOC00000".
    box->activated(1); // "DOC"
    EXPECT_EQ(dlg->Settings().index, 0);
    dlg->OnCapture();
    dlg->WaitForCaptures();
    ASSERT_EQ(OutFiles().size(), 1);
    EXPECT_TRUE(OutFiles()[0].startsWith("DOC00000")) << OutFiles()[0].toStdString();

    // "编辑..." opens the list; a refused list keeps the dialog open, a good one refills the box
    int opened = 0;
    dlg->SetDialogRunner(Answer<tsl::CDialogFileName>(
        [this](tsl::CDialogFileName& d) {
            EXPECT_EQ(d.Edit()->toPlainText(), "IMG|DOC");
            // The fill step tries a refused list first: the dialog must stay open and add the
            // format message before the good list is typed.
            d.Edit()->setPlainText("A||B");
            d.accept();
            EXPECT_NE(d.result(), QDialog::Accepted);
            EXPECT_EQ(notes.messages.back(), "文件名前缀格式不正确！");
            d.Edit()->setPlainText("SCAN|DOC|RECHNUNG");
        },
        true, &opened));
    // The last item is the edit entry, which opens the list dialog exactly once.
    box->activated(box->count() - 1);
    EXPECT_EQ(opened, 1);
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    EXPECT_EQ(items, (QStringList{"SCAN", "DOC", "RECHNUNG", "编辑..."}));
    // The box is refilled from the new list, and DOC stays chosen because it is still in it.
    EXPECT_EQ(box->currentText(), "DOC") << "the prefix in use stays chosen";
    tsl::CSystemParams stored;
    // A fresh settings object reads the ini, so the list must have been written to the file, not
    // just kept in memory.
    stored.SetIniPath(ini);
    stored.LoadSettings();
    EXPECT_EQ(stored.prefixList, "SCAN|DOC|RECHNUNG");
}

TEST_F(MainWindow, FreeNameDialogRefusesNamesThatLeaveTheFolder) {
    WriteIni({}, "TypeofImageName=2\n");
    ASSERT_TRUE(Start());
    dlg->SetDialogRunner(Answer<tsl::CCustomFileNameDlg>([this](tsl::CCustomFileNameDlg& d) {
        // Three names the dialog must refuse, each with its own message: a path leaving the
        // folder, the parent name and an empty name.
        for (const char* bad : {"../../etc/x", "..", ""}) {
            d.Edit()->setText(bad);
            d.accept();
            EXPECT_NE(d.result(), QDialog::Accepted) << bad;
        }
        EXPECT_EQ(notes.messages.size(), 3u);
        // After the refusals a good name is left, which the runner then accepts.
        d.Edit()->setText("Lieferschein 7");
    }));
    dlg->OnCapture();
    dlg->WaitForCaptures();
    ASSERT_EQ(OutFiles().size(), 1);
    EXPECT_TRUE(OutFiles()[0].startsWith("Lieferschein 7")) << OutFiles()[0].toStdString();
}

TEST_F(MainWindow, EscapeDoesNotCloseAndCustomCropAsksForARectangle) {
    WriteIni();
    ASSERT_TRUE(Start());
    dlg->show();
    // Escape is sent to the window, the capture button and the index edit; the window must stay
    // visible with result 0.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    QTest::keyClick(Panel().CaptureButton(), Qt::Key_Escape);
    QTest::keyClick(Panel().IndexEdit(), Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), 0);

    Click(Panel().CropModeButton(CropMode::UserRect));
    // With the user rectangle crop and no rectangle drawn, Space must write nothing and ask for a
    // rectangle with one message.
    QTest::keyClick(dlg.get(), Qt::Key_Space);
    dlg->WaitForCaptures();
    EXPECT_TRUE(OutFiles().isEmpty());
    ASSERT_EQ(notes.messages.size(), 1u);
    EXPECT_EQ(notes.messages[0], "请先在预览画面上画出要保存的区域");
    ASSERT_TRUE(dlg->DocumentView()->SetTrackerRect(30, 40, 330, 240));
    // Once a rectangle exists, the same key writes one file.
    QTest::keyClick(dlg.get(), Qt::Key_Space);
    dlg->WaitForCaptures();
    EXPECT_EQ(OutFiles().size(), 1);
    dlg->hide();
}

TEST_F(MainWindow, HostAsksThroughTheCommandLineForTheLastCapture) {
    WriteIni();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(dlg->HostChannel() && dlg->HostChannel()->Listening());
    // The shared-memory name carries the process id, so test processes running side by side do not
    // use the same name.
    const QString memory = QString("/tsl-test-app-%1").arg(QCoreApplication::applicationPid());
    dlg->HostChannel()->SetMemoryName(memory.toStdString());
    // the host runs beside the window, whose loop must keep turning
    auto ask = [&](QStringList extra, int& status) {
        QProcess host;
        // The command-line helper built beside the tests plays the host. The window answers
        // through its own event loop, so the loop is turned while the helper runs, for up to 20
        // seconds.
        host.start(QString(TSL_BIN_DIR) + "/tessalune-cli",
                   QStringList{"host-request", "--memory", memory} + extra);
        QElapsedTimer t;
        t.start();
        while (host.state() != QProcess::NotRunning && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        status = host.exitCode();
        return QString::fromUtf8(host.readAllStandardOutput() + host.readAllStandardError());
    };
    // Before any capture the reply is an empty line with exit code 0; afterwards it is the full
    // path of the last file.
    int status = -1;
    EXPECT_EQ(ask({}, status), "\n") << "nothing written yet: an empty reply";
    EXPECT_EQ(status, 0);
    dlg->OnCapture();
    dlg->WaitForCaptures();
    ASSERT_EQ(OutFiles().size(), 1);
    const QString written = dir.filePath("out/" + OutFiles()[0]);
    EXPECT_EQ(ask({}, status), written + "\n");
    EXPECT_EQ(status, 0);
    // Without shared memory the helper exits with 1 and reports "result 2"; with size 0 it exits
    // with 1 and reports "no ready notice".
    EXPECT_TRUE(ask({"--no-memory"}, status).contains("result 2"));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(ask({"--size", "0"}, status).contains("no ready notice"));
    EXPECT_EQ(status, 1);
    // At least the four requests above must be counted as answered.
    EXPECT_GE(dlg->HostChannel()->Answered(), 4);

    // hosts that stall or die half-way, beside a flood of 10,000 requests: every request is
    // answered and the window keeps turning
    const std::string socket = tsl::HostChannelSocketPath(false);
    // Opens a stream connection to the channel's socket path; the address is zeroed first and
    // strncpy leaves the last byte, so the path always ends with a zero.
    auto connectTo = [&socket] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    };
    std::vector<int> stalled;
    // Twenty connections that never send and stay open for the whole flood, until they are closed
    // after it.
    for (int i = 0; i < 20; ++i)
        stalled.push_back(connectTo()); // never send anything
    // One connection sends a partial request and closes; MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    const int halfway = connectTo();
    ::send(halfway, "REQ", 3, MSG_NOSIGNAL);
    ::close(halfway);
    std::atomic<int> good{0};
    std::atomic<bool> done{false};
    // A second thread makes 10,000 requests with 10-second timeouts and counts only replies that
    // are ready and name the last capture. The main thread meanwhile turns the event loop for up
    // to 120 seconds.
    std::thread flood([&] {
        for (int i = 0; i < 10000; ++i) {
            const tsl::HostExchange r =
                tsl::AskHost(512, true, socket, std::chrono::seconds(10), memory.toStdString());
            if (r.ready && r.reply == written.toStdString())
                ++good;
        }
        done = true;
    });
    QElapsedTimer t;
    t.start();
    int turns = 0;
    while (!done && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ++turns;
    }
    flood.join();
    for (int fd : stalled)
        ::close(fd);
    // Every one of the 10,000 requests must get the right reply; the elapsed time is only printed.
    EXPECT_EQ(good.load(), 10000);
    std::printf("10000 host requests in %lld ms\n", static_cast<long long>(t.elapsed()));
    // After the flood the window must still capture normally.
    dlg->OnCapture();
    dlg->WaitForCaptures();
    EXPECT_EQ(OutFiles().size(), 2);
}

TEST_F(MainWindow, WithoutBrandingTheLogoBoxShowsOurOwnLogo) {
    WriteIni();
    ASSERT_TRUE(Start());
    // With no branding file given, the strip's logo must still hold a picture.
    const QImage logo = dlg->Strip().Logo().Picture().convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(logo.isNull());
    // not an empty black box: several colours, and the name ends before the right edge
    std::set<QRgb> colours;
    // Every second pixel in both directions is sampled; more than 8 colours rule out a plain box.
    for (int y = 0; y < logo.height(); y += 2)
        for (int x = 0; x < logo.width(); x += 2)
            colours.insert(logo.pixel(x, y));
    EXPECT_GT(colours.size(), 8u);
    // The right-hand column must be one colour, not black, from top to bottom, so the drawn name
    // ends before the edge.
    const QRgb background = logo.pixel(logo.width() - 1, 0);
    EXPECT_NE(qGray(background), 0);
    for (int y = 0; y < logo.height(); ++y)
        EXPECT_EQ(logo.pixel(logo.width() - 1, y), background) << "row " << y;
}
