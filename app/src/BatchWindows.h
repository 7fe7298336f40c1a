#pragma once
// BatchWindows: the main window's batch capture windows. The continuous shooting window
// (checkbox "连续拍摄") and the windows that collect captured pages: the merge dialog and the
// page organizer (PDF or multi-page TIFF), opened and fed from the capture commands' signals.
// What a collecting window holds when it is closed by its checkbox or by the program's end is
// written, never dropped; a capture the merge dialog cannot merge becomes an ordinary capture.

#include "CaptureCommands.h"
#include "batch/ContinuousShootDlg.h"
#include "settings/SystemParams.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <string>

class QWidget;

namespace tsl {

class CameraController;

class BatchWindows : public QObject {
    Q_OBJECT
public:
    // `window` owns the windows; `collecting` is the record the capture commands read.
    BatchWindows(CSystemParams& settings, CameraController& cameras, CollectingWindows& collecting,
                 QWidget* window, QWidget* liveView);

    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
    // Asks for a free name when a capture left alone in the merge dialog is kept.
    void SetFreeNameProvider(FreeNameProvider provider) { freeName_ = std::move(provider); }

    // Checkbox "连续拍摄": opens the continuous shooting window over the live view with
    // `interval`, or closes it.
    void ToggleContinuous(bool on, double interval);
    CContinuousShootDlg* Continuous() const { return continuous_; }

    // From the capture commands.
    // `naming`: how the capture of `files` is named should it not be merged
    void OpenMergeDialog(const QStringList& files, const QString& target,
                         const CaptureNaming& naming);
    void AddToMerge(const QStringList& files, const CaptureNaming& naming);
    void OpenPageOrganizer(const QString& target, bool tif);
    // `mode`: the colour mode the pages were shot with (a TIFF page is stored in it)
    void AddPages(const QStringList& files, ColorMode mode);

    // A collecting window closed by its checkbox (or all of them, program end): what it holds
    // is written; the window goes. Captures the merge dialog cannot merge are renamed as
    // ordinary captures and shown; while the program runs on (`closing` false) the user is told
    // their names and asked for a free name when that is the naming.
    void FinishOrganizer();
    void FinishMerge(bool closing);
    void FinishAll();

signals:
    void shotRequested();                        // one continuous shot
    void continuousEnded();                      // the user stopped continuous shooting
    void organizerClosed();                      // the page organizer is done
    void mergeClosed(const QString& mergedPath); // the merge dialog is done
    void thumbnailReady(const QString& path, int kind, const QString& pictureSource);
    // A written document and the thumbnail of its first page the organizer had made already.
    void documentPictured(const QString& path, const QImage& picture);

private:
    CSystemParams& settings_;
    CameraController& cameras_;
    CollectingWindows& collecting_;
    QWidget* window_;
    QWidget* liveView_;
    INotifier* notifier_ = nullptr;
    FreeNameProvider freeName_;
    QPointer<CContinuousShootDlg> continuous_;
};

} // namespace tsl
