/*
 * Tests print placement arithmetic on its own, then runs whole print jobs. A fixture points
 * XDG_DATA_HOME at a temporary folder holding the log and a 640 × 480 test image. Each job test
 * installs a printer chooser in place of the dialog to accept, cancel or aim output at a PDF file.
 * It then checks the result, the log contents and the messages sent to a recording notifier.
 * TearDown clears the chooser and restores the environment, so the tests do not affect one
 * another.
 */
#include "print/PrintJob.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using tsl::ComputePrintPlacement;
using tsl::PrintPlacement;

TEST(PrintPlacement, TrueScaleAndFitToPage) {
    struct Case {
        bool fit;
        PrintPlacement expected;
    };
    const Case cases[] = {
        {false, {-1216, 587, 7233, 5425}}, // true size at 215 dpi on 600 dpi, cut at the sides
        {true, {0, 1500, 4799, 3599}},     // scaled to the page
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputePrintPlacement(2592, 1944, 4800, 6600, c.fit, 600, 600, 215, 215),
                  c.expected);
    // A zero-width image yields a default-constructed placement.
    EXPECT_EQ(ComputePrintPlacement(0, 10, 100, 100, false, 600, 600, 215, 215), PrintPlacement{});
}

namespace {
struct RecordingNotifier : tsl::INotifier {
    std::vector<std::string> messages;
    // Keeps only the message text, so tests can compare it exactly.
    void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
};

struct PrintFixture : ::testing::Test {
    void SetUp() override {
        // the working folder, where the log is kept, follows XDG_DATA_HOME
        const char* data = std::getenv("XDG_DATA_HOME");
        // The old value and whether it existed are both saved, so TearDown can tell an unset
        // variable from an empty one.
        oldData = data ? data : "";
        hadData = data != nullptr;
        setenv("XDG_DATA_HOME", dir.path().toUtf8().constData(), 1);
        QImage img(640, 480, QImage::Format_RGB888);
        img.fill(Qt::blue);
        ASSERT_TRUE(img.save(dir.filePath("page.bmp")));
    }
    void TearDown() override {
        // The chooser is static, so a lambda left here would reach later tests and capture a
        // fixture that no longer exists.
        tsl::CPrintJob::SetPrinterChooser({});
        if (hadData)
            setenv("XDG_DATA_HOME", oldData.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    QString LogPath() const { return dir.filePath("Varnhold Software/log.log"); }
    QString ReadLog() const {
        QFile f(LogPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir;
    std::string oldData;
    bool hadData = false;
    RecordingNotifier notifier;
};
} // namespace

TEST_F(PrintFixture, PrintsToAPdfAndLogsTheJob) {
    const QString pdf = dir.filePath("out.pdf");
    // Sends the job to a PDF file instead of showing a dialog.
    tsl::CPrintJob::SetPrinterChooser([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    {
        tsl::CPrintJob first(&notifier);
        ASSERT_TRUE(first.PrintImageFile(dir.filePath("page.bmp")));
    }
    tsl::CPrintJob job(&notifier);
    EXPECT_FALSE(QFile::exists(LogPath())); // a new job starts a new log
    job.xDpi = job.yDpi = 200;
    ASSERT_TRUE(job.PrintImageFile(dir.filePath("page.bmp")));
    const QString log = ReadLog();
    // The start marker appears exactly once, so none of the first job's lines remain.
    EXPECT_EQ(log.count("开始打印任务状态：1"), 1);
    EXPECT_TRUE(log.contains("Print模块pPpPicture:H=480,W=640"));
    EXPECT_TRUE(log.contains("打印任务结束"));
    // Each log line begins with a date and time prefix in the form dd/dd/dddd dd:dd:dd.
    EXPECT_TRUE(QRegularExpression(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : )").match(log).hasMatch());
    QProcess info;
    // The external pdfinfo tool checks that the PDF holds exactly one page, with up to 20 s
    // allowed.
    info.start("pdfinfo", {pdf});
    ASSERT_TRUE(info.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                    .contains(QRegularExpression("Pages:\\s+1")));
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(PrintFixture, CancelledDialogSaysPrintFailed) {
    // Returning false acts like a cancelled print dialog.
    tsl::CPrintJob::SetPrinterChooser([](QPrinter&, QWidget*) { return false; });
    tsl::CPrintJob job(&notifier);
    EXPECT_FALSE(job.PrintImageFile(dir.filePath("page.bmp")));
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0], "打印失败");
}

TEST_F(PrintFixture, PrinterThatCannotStartSaysPrintFailed) {
    tsl::CPrintJob::SetPrinterChooser([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        // The folder does not exist, so the PDF cannot be opened once printing starts.
        printer.setOutputFileName(dir.filePath("missing/folder/out.pdf"));
        return true;
    });
    tsl::CPrintJob job(&notifier);
    EXPECT_FALSE(job.PrintImageFile(dir.filePath("page.bmp")));
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0], "打印失败");
    // A job that fails after starting records an interruption line in the log.
    EXPECT_TRUE(ReadLog().contains("打印任务中断"));
}
