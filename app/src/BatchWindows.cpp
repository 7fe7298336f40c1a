/*
 * Opens, feeds and closes the main window's batch windows: one continuous-shooting window held in
 * continuous_, and two collecting windows (merge dialog, page organizer) recorded in the shared
 * CollectingWindows record. The Add calls act only while the record holds a dialog of the right
 * type. The Finish calls clear the record before flushing and deleting, so a second call finds
 * nothing. Each dialog's close handler emits only if the record still points at that dialog, so a
 * replaced or finished dialog is deleted without reporting. FinishAll runs every Finish step in a
 * fixed order.
 */
#include "BatchWindows.h"

#include "CameraController.h"
#include "batch/BatchCommon.h"
#include "batch/PdfTifDlg.h"
#include "batch/ShowImageDlg.h"

namespace tsl {

BatchWindows::BatchWindows(CSystemParams& settings, CameraController& cameras,
                           CollectingWindows& collecting, QWidget* window, QWidget* liveView)
    : QObject(window), settings_(settings), cameras_(cameras), collecting_(collecting),
      window_(window), liveView_(liveView) {}

// Turning off clears continuous_ before stopping the dialog, so the relay at 38 drops any shot the
// dialog signals during teardown. Turning on while a window is open does nothing.
void BatchWindows::ToggleContinuous(bool on, double interval) {
    if (!on) {
        if (continuous_) {
            CContinuousShootDlg* dlg = continuous_;
            continuous_ = nullptr;
            dlg->StopSmartThread();
            dlg->hide();
            dlg->deleteLater();
        }
        return;
    }
    if (continuous_)
        return;
    // the camera shown when the window opens; smart shooting only for the document camera
    const bool portrait = cameras_.PortraitShown();
    CContinuousShootDlg::FrameSource frames;
    // When the shown camera is absent, frames stays an empty function. Otherwise it captures the
    // side chosen now, so frames keep coming from that camera after a later switch.
    if (portrait ? cameras_.Portrait() != nullptr : cameras_.Document() != nullptr) {
        CameraController* cameras = &cameras_;
        frames = [cameras, portrait] { return cameras->CurrentFrame(portrait); };
    }
    auto* dlg = new CContinuousShootDlg(interval, portrait, std::move(frames), window_);
    continuous_ = dlg;
    connect(dlg, &CContinuousShootDlg::shotRequested, this, [this] {
        if (continuous_)
            emit shotRequested();
    });
    // A stop from the dialog takes the same path as the checkbox being cleared, then tells
    // listeners.
    connect(dlg, &CContinuousShootDlg::stopRequested, this, [this] {
        ToggleContinuous(false, 0);
        emit continuousEnded();
    });
    dlg->adjustSize();
    // centred over the live view, its bottom edge on the view's bottom edge
    if (liveView_) {
        // For example, a view 800x600 at global (100,50) gives bottom (500,650); a 300x120 frame
        // is moved to (350,530).
        const QPoint bottom =
            liveView_->mapToGlobal(QPoint(liveView_->width() / 2, liveView_->height()));
        const QSize frame = dlg->frameGeometry().size();
        dlg->move(bottom.x() - frame.width() / 2, bottom.y() - frame.height());
    }
    dlg->show();
}

void BatchWindows::OpenMergeDialog(const QStringList& files, const QString& target,
                                   const CaptureNaming& naming) {
    auto* dlg = new CShowImageDlg(true, window_);
    dlg->setWindowFlag(Qt::Window);
    dlg->SetSettings(settings_);
    dlg->SetNotifier(notifier_);
    dlg->SetOutputBase(target.toStdString());
    // The dialog is deleted whether or not it still counts; mergeClosed is emitted only for the
    // recorded dialog.
    connect(dlg, &CShowImageDlg::mergeFinished, this, [this, dlg](const QString& merged) {
        if (collecting_.mergeDialog == dlg)
            emit mergeClosed(merged);
        dlg->deleteLater();
    });
    // The dialog is recorded before the first images are added.
    collecting_.mergeDialog = dlg;
    for (const QString& f : files)
        dlg->AddImage(f.toStdString(), naming);
    dlg->show();
    window_->activateWindow(); // the keyboard stays with the main window
}

void BatchWindows::AddToMerge(const QStringList& files, const CaptureNaming& naming) {
    // The record is read as a plain widget pointer; it is null once the dialog is gone, so nothing
    // is added.
    if (auto* merge = qobject_cast<CShowImageDlg*>(collecting_.mergeDialog.data())) {
        for (const QString& f : files)
            merge->AddImage(f.toStdString(), naming);
        merge->update();
    }
}

void BatchWindows::OpenPageOrganizer(const QString& target, bool tif) {
    auto* dlg = new CPdfTifDlg(window_);
    dlg->setWindowFlag(Qt::Window);
    dlg->SetTarget(tif ? CPdfTifDlg::Target::Tif : CPdfTifDlg::Target::Pdf, target.toStdString(),
                   settings_);
    dlg->SetNotifier(notifier_);
    // the strip shows the document once it is written
    connect(dlg, &CPdfTifDlg::documentWritten, this,
            [this](const QString& path, const QString& firstPage, const QImage& picture) {
                if (picture.isNull())
                    emit thumbnailReady(path, 0, firstPage);
                else
                    emit documentPictured(path, picture);
            });
    connect(dlg, &CPdfTifDlg::organizerClosed, this, [this, dlg] {
        if (collecting_.pageOrganizer == dlg)
            emit organizerClosed();
        dlg->deleteLater();
    });
    collecting_.pageOrganizer = dlg;
    collecting_.organizerTif = tif;
    // QRect::right() is left+width-1, so +1 places the organizer on the pixel just past the main
    // window's right edge, tops aligned.
    const QRect main = window_->frameGeometry();
    dlg->move(main.right() + 1, main.top());
    dlg->show();
    window_->activateWindow();
}

void BatchWindows::AddPages(const QStringList& files, ColorMode mode) {
    if (auto* organizer = qobject_cast<CPdfTifDlg*>(collecting_.pageOrganizer.data()))
        for (const QString& f : files)
            organizer->AddDocumentPage(f.toStdString(), mode);
}

// The record is cleared first, so the organizerClosed handler at 98 sees a different dialog and
// stays silent.
void BatchWindows::FinishOrganizer() {
    QWidget* organizer = collecting_.pageOrganizer;
    collecting_.pageOrganizer = nullptr;
    if (!organizer)
        return;
    if (auto* o = qobject_cast<CPdfTifDlg*>(organizer))
        o->FinishPending(); // what cannot be written stays in the output folder
    organizer->hide();
    organizer->deleteLater();
}

void BatchWindows::FinishMerge(bool closing) {
    QWidget* merge = collecting_.mergeDialog;
    collecting_.mergeDialog = nullptr;
    if (!merge)
        return;
    if (auto* m = qobject_cast<CShowImageDlg*>(merge)) {
        // no dialog asks for a name while the program closes: the date and time name it then
        m->FinishPending(closing ? FreeNameProvider() : freeName_);
        // Thumbnails follow in a fixed order: the merged result, if any, then each kept file, all
        // with kind 0 and no picture source.
        if (!m->ResultPath().empty())
            emit thumbnailReady(QUtf8(m->ResultPath()), 0, {});
        QStringList kept;
        for (const std::string& f : m->KeptFiles()) {
            emit thumbnailReady(QUtf8(f), 0, {});
            kept << QUtf8(f);
        }
        // The user is told only while the program runs on, a notifier is set and something was
        // kept.
        if (!kept.isEmpty() && !closing && notifier_)
            notifier_->Message(KeptAsCapturesMessage(kept).toStdString());
    }
    merge->hide();
    merge->deleteLater();
}

void BatchWindows::FinishAll() {
    ToggleContinuous(false, 0);
    FinishOrganizer();
    FinishMerge(true);
    WaitForPageFileRemovals(); // the program is closing: the sources go before it does
}

} // namespace tsl
