/*
 * Prints one image file on one page. A chooser picks the printer: either a replacement set through
 * SetPrinterChooser or the platform print dialog. PrintImageFile then opens a painter on the
 * printer. DrawImage reads the file, converts it to RGB32, and draws it at the rectangle from
 * ComputePrintPlacement. CPrintLog appends each status line to the job's log file, opening and
 * closing the file per line under a mutex.
 */
#include "print/PrintJob.h"

#include "settings/Paths.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace tsl {

namespace {
// A function-local static shared by every job; while it is empty, DialogChooser is used.
CPrintJob::PrinterChooser& Chooser() {
    static CPrintJob::PrinterChooser chooser;
    return chooser;
}

// The dialog offers page ranges from 1 to 65535, preset to 1–1, and no selection printing.
bool DialogChooser(QPrinter& printer, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setMinMax(1, 65535);
    dialog.setFromTo(1, 1);
    printer.setCopyCount(1);
    return dialog.exec() == QDialog::Accepted;
}
} // namespace

// Fit example: a 1000x2000 bitmap on a 4000x5000 area gives g = min(4, 2.5) = 2.5, so 2500x5000 at
// x=750, y=0. True size example: 2480 pixels at 300 dpi on a 600 dpi printer gives 4960. A picture
// wider than the area gets a negative x. An image with no resolution is always fitted.
PrintPlacement ComputePrintPlacement(int bw, int bh, int areaW, int areaH, bool fitToPage,
                                     int printerDpiX, int printerDpiY, int xDpi, int yDpi) {
    PrintPlacement p;
    if (bw <= 0 || bh <= 0)
        return p;
    if (fitToPage || xDpi <= 0 || yDpi <= 0) {
        const float g = std::min(static_cast<float>(areaW) / static_cast<float>(bw),
                                 static_cast<float>(areaH) / static_cast<float>(bh));
        p.width = static_cast<int>(static_cast<double>(g) * bw);
        p.height = static_cast<int>(static_cast<double>(g) * bh);
    } else {
        // The product is taken in long long so large bitmaps at high printer resolutions do not
        // overflow int. A printer dpi of 0 yields a zero size, which DrawImage skips.
        p.width = static_cast<int>(static_cast<long long>(bw) * printerDpiX / xDpi);
        p.height = static_cast<int>(static_cast<long long>(bh) * printerDpiY / yDpi);
    }
    p.x = (areaW - p.width) / 2;
    p.y = (areaH - p.height) / 2;
    return p;
}

// A disabled log counts as success and writes nothing. vsnprintf truncates the message to 2999
// bytes.
bool CPrintLog::Write(const char* format, ...) {
    if (fileName_.empty())
        return false;
    if (!enabled_)
        return true;
    std::lock_guard<std::mutex> guard(lock_);
    char message[3000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    FILE* f = std::fopen(fileName_.c_str(), "a");
    if (!f)
        return false;
    if (timeStamps_) {
        char stamp[64];
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S", &local);
        std::fprintf(f, "%s : %s\n", stamp, message);
    } else {
        std::fprintf(f, "%s\n", message);
    }
    // Buffered write errors surface at fclose, so its result decides success.
    const bool ok = std::fclose(f) == 0;
    return ok;
}

// Logging is switched on even without a file name; every Write then returns false.
CPrintJob::CPrintJob(INotifier* notifier, QWidget* parent) : notifier_(notifier), parent_(parent) {
    // "log.log" lives in the working folder; without one the job keeps no log
    const std::string work = WorkingFolder();
    if (!work.empty()) {
        log.SetFileName(work + "/log.log");
        std::remove(log.FileName().c_str());
    }
    log.SetEnabled(true);
    log.SetTimeStamps(true);
}

void CPrintJob::SetPrinterChooser(PrinterChooser chooser) {
    Chooser() = std::move(chooser);
}

bool CPrintJob::PrintImageFile(const QString& path) {
    QPrinter printer(QPrinter::HighResolution);
    // Without full-page mode, printer.width() and height() in DrawImage are the printable area.
    printer.setFullPage(false);
    printer.setCopyCount(1);
    const bool chosen = Chooser() ? Chooser()(printer, parent_) : DialogChooser(printer, parent_);
    if (!chosen) {
        if (notifier_)
            notifier_->Message("打印失败");
        return false;
    }
    // The driver handles copies and collation: one document.
    printer.setDocName(path);
    QPainter painter;
    const bool started = painter.begin(&printer);
    log.Write("开始打印任务状态：%d", started ? 1 : 0);
    if (started) {
        DrawImage(printer, &painter, path);
        painter.end();
        log.Write("打印任务结束");
    } else {
        printer.abort();
        log.Write("打印任务中断");
        // the printer could not be started: nothing was printed, and the user is told so
        if (notifier_)
            notifier_->Message("打印失败");
    }
    // True once the painter started, even when DrawImage drew nothing because the file could not
    // be read.
    return started;
}

void CPrintJob::DrawImage(QPrinter& printer, QPainter* painter, const QString& path) {
    QImageReader reader(path);
    // Orientation metadata in the file is ignored, so the image prints as stored.
    reader.setAutoTransform(false);
    QImage picture = reader.read();
    if (picture.isNull())
        return;
    log.Write("Print模块pPpPicture:H=%d,W=%d", picture.height(), picture.width());
    const QImage bitmap = picture.convertToFormat(QImage::Format_RGB32);
    log.Write("Print模块hBitmap:%X", static_cast<unsigned>(bitmap.cacheKey() & 0xffffffffu));
    const int bw = bitmap.width(), bh = bitmap.height();
    log.Write("Print模块bitmap:H=%d,W=%d", bh, bw);
    const int areaW = printer.width(), areaH = printer.height();
    // This width-only scale is only logged; the placement is computed separately below.
    const double d = static_cast<double>(areaW) / bw;
    log.Write("Print模块pPpPicture:dScale=%f,nScaledHeight=%d", d, static_cast<int>(bh * d));
    // Only a TrueScale job from the document camera prints at true size.
    const bool fit = printMode != PrintMode::TrueScale || currentCamera != CameraSide::Document;
    const PrintPlacement place = ComputePrintPlacement(
        bw, bh, areaW, areaH, fit, printer.logicalDpiX(), printer.logicalDpiY(), xDpi, yDpi);
    if (place.width <= 0 || place.height <= 0)
        return;
    painter->drawImage(QRect(place.x, place.y, place.width, place.height), bitmap);
}

} // namespace tsl
