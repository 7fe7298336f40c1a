#pragma once
// CaptureCommands: "拍摄", "拍摄为PDF" and "复       印" of the main window. Each command takes
// the newest frame(s) of the live camera on the window's thread and queues the processing and
// writing on the capture queue; the results come back in order on the window's thread, where
// the written files become thumbnails, pages for a collecting window, PDFs or print jobs.

#include "capture/CaptureQueue.h"
#include "core/Notifier.h"
#include "settings/SystemParams.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

namespace tsl {

class CameraController;

// The secondary windows that collect pages: the merge dialog and the page organizer (PDF or
// multi-page TIF). They come with their own windows; here only their presence counts.
struct CollectingWindows {
    QPointer<QWidget> mergeDialog;
    QPointer<QWidget> pageOrganizer;
    bool organizerTif = false;
};

// The user is told where captures went whose collection was given up: "拍摄期间合并方式已改变，
// 图像已保存为：" and their paths.
QString KeptAsCapturesMessage(const QStringList& paths);

class CaptureCommands : public QObject {
    Q_OBJECT
public:
    // `window` parents the dialogs (free name, printer); `settings` is its master record.
    CaptureCommands(CSystemParams& settings, CameraController& cameras,
                    const CollectingWindows& collecting, QWidget* window);
    ~CaptureCommands() override;

    // Messages for the user; must outlive the commands.
    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
    void SetFreeNameProvider(FreeNameProvider provider) { freeName_ = std::move(provider); }
    // Called where a command takes the values typed into the window (index, interval).
    void SetControlReader(std::function<void()> reader) { readControls_ = std::move(reader); }
    // The shutter sound file (absolute); "" = none.
    void SetShutterSound(const std::string& path) { shutterSound_ = path; }

    void Capture();
    void CaptureToPdf();
    void Copy();

    // Waits until every queued capture has been written and handled (tests, shutdown).
    void WaitForCaptures();
    int Pending() const { return pending_; }

signals:
    void captureFinished(int writtenFiles);
    void thumbnailReady(const QString& path, int kind, const QString& pictureSource);
    void indexChanged(int index);
    // Collected pages: for the open merge dialog, or a merge dialog to open with its target.
    // `naming`: how the capture is named should the merge not take it after all.
    void pagesForMerge(const QStringList& files, const tsl::CaptureNaming& naming);
    void mergeRequested(const QStringList& files, const QString& target,
                        const tsl::CaptureNaming& naming);
    // A page organizer to open (PDF or multi-page TIF) and the pages for it.
    void organizerRequested(const QString& target, bool tif);
    // `mode`: the colour mode of the request the pages were shot with
    void pagesForOrganizer(const QStringList& files, tsl::ColorMode mode);

private:
    void ReadControls();
    // The provider set, or the free file-name dialog.
    FreeNameProvider FreeNames();
    // "自定义" is chosen but no rectangle is drawn on the live view.
    bool RectangleMissing() const;
    void Message(const QString& text);
    void PlayShutter();
    bool PrepareRequest(CaptureRequest& request);
    void Run(CaptureKind kind);
    void Finish(CaptureKind kind, int indexAfter, const CaptureResult& result);
    // Whether a capture shot with `shot` waits as pages for a collecting window.
    static bool Collects(const CSystemParams& shot, CaptureKind kind);
    // Thumbnails for the one-page PDFs of "拍摄为PDF" ("" = not written: the image is shown).
    void ShowAsPdfs(const std::vector<std::string>& images, const std::vector<std::string>& pdfs);
    void CollectPages(const CaptureResult& result, bool pdfCommand, int captureIndex);
    // Pages whose collection was given up while they were being shot: renamed to ordinary
    // capture files (one-page PDFs for "拍摄为PDF"), shown, and the user told their names.
    void KeepAsCaptures(const CaptureResult& result, bool asPdf, int captureIndex);
    static CaptureNaming NamingOf(const CaptureResult& result, int captureIndex);
    std::string CollectionTarget(const CaptureResult& result, const char* extension,
                                 int captureIndex);

    CSystemParams& settings_;
    CameraController& cameras_;
    const CollectingWindows& collecting_;
    QWidget* window_;
    INotifier* notifier_ = nullptr;
    FreeNameProvider freeName_;
    std::function<void()> readControls_;
    std::string shutterSound_;
    int pending_ = 0; // queued or running, or waiting for the window thread
    CCaptureQueue queue_;
};

} // namespace tsl
