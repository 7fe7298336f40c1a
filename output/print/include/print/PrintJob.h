#pragma once
// Printing an image file at once (copy command, merge dialog): the user picks a printer, the
// image is drawn centred on one page at true size (XDPI/YDPI against the printer's resolution)
// or fitted to the printable area. Every print job writes a few lines to "log.log".

#include "core/Notifier.h"
#include "settings/SystemParams.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>

class QPainter;
class QPrinter;
class QWidget;

namespace tsl {

struct PrintPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PrintPlacement&) const = default;
};

// Where a bw x bh bitmap lands on a printable area of areaW x areaH device pixels.
// fitToPage: scaled to the page (single-precision factor, truncated sizes); otherwise true
// size from the image resolution (xDpi, yDpi) and the printer's (printerDpiX, printerDpiY).
// The picture is centred; a true-size picture larger than the page is cut at the edges.
PrintPlacement ComputePrintPlacement(int bw, int bh, int areaW, int areaH, bool fitToPage,
                                     int printerDpiX, int printerDpiY, int xDpi, int yDpi);

// One line per message: "%m/%d/%Y %H:%M:%S : message".
class CPrintLog {
public:
    CPrintLog() = default;
    void SetFileName(const std::string& name) { fileName_ = name; }
    const std::string& FileName() const { return fileName_; }
    void SetEnabled(bool on) { enabled_ = on; }
    void SetTimeStamps(bool on) { timeStamps_ = on; }
    // printf rules, at most 2999 bytes kept. False when the log has no file name or the line
    // could not be written.
    bool Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::string fileName_;
    bool enabled_ = false;
    bool timeStamps_ = false;
    std::mutex lock_;
};

class CPrintJob {
public:
    // Asks the user for a printer. Returns false when cancelled. The default shows the
    // platform print dialog owned by `parent`.
    using PrinterChooser = std::function<bool(QPrinter& printer, QWidget* parent)>;

    // Deletes an existing "log.log" in the working folder (settings/Paths.h) and starts a new
    // one.
    explicit CPrintJob(INotifier* notifier = nullptr, QWidget* parent = nullptr);

    // Fields read from the settings copy.
    void SetSettings(const CSystemParams& settings) {
        printMode = settings.printMode;
        currentCamera = settings.currentCamera;
        xDpi = settings.xDpi;
        yDpi = settings.yDpi;
    }

    // Prints the image file; false when the printer dialog is cancelled or fails.
    bool PrintImageFile(const QString& path);

    PrintMode printMode = PrintMode::TrueScale;
    CameraSide currentCamera = CameraSide::Document; // the portrait camera always prints fitted
    int xDpi = 96;
    int yDpi = 96;

    CPrintLog log;

    // Replaces the printer dialog for every job (tests, unattended runs); {} restores it.
    static void SetPrinterChooser(PrinterChooser chooser);

private:
    void DrawImage(QPrinter& printer, QPainter* painter, const QString& path);

    INotifier* notifier_;
    QWidget* parent_;
};

} // namespace tsl
