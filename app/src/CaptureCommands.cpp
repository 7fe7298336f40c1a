#include "CaptureCommands.h"

#include "CameraController.h"
#include "FileNameDialogs.h"
#include "ShutterSound.h"
#include "camera/CameraDevice.h"
#include "capture/CaptureWriter.h"
#include "print/PrintJob.h"
#include "widgets/ObjectContainer.h"

#include <QCoreApplication>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace tsl {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

void RemoveFile(const std::string& path) {
    if (!path.empty())
        std::remove(path.c_str());
}

// Messages from the capture worker reach the window thread as queued calls.
class QueuedNotifier : public INotifier {
public:
    QueuedNotifier(QObject* context, std::function<void(QString)> show)
        : context_(context), show_(std::move(show)) {}
    void Message(const std::string& text, const std::string&) override {
        auto show = show_;
        QString t = Q(text);
        QMetaObject::invokeMethod(
            context_, [show, t] { show(t); }, Qt::QueuedConnection);
    }

private:
    QObject* context_;
    std::function<void(QString)> show_;
};

} // namespace

CaptureCommands::CaptureCommands(CSystemParams& settings, CameraController& cameras,
                                 const CollectingWindows& collecting, QWidget* window)
    : settings_(settings), cameras_(cameras), collecting_(collecting), window_(window) {}

CaptureCommands::~CaptureCommands() {
    queue_.Wait(); // completions post to this object: none may run after it is gone
}

void CaptureCommands::ReadControls() {
    if (readControls_)
        readControls_();
}

void CaptureCommands::Message(const QString& text) {
    if (notifier_)
        notifier_->Message(text.toStdString());
}

void CaptureCommands::PlayShutter() {
    if (settings_.shutterSound && !shutterSound_.empty())
        PlaySoundAsync(shutterSound_);
}

bool CaptureCommands::CollectionTicked() const {
    return settings_.mergeMode != 0 || settings_.pageFileMode != PageFileMode::SingleFiles;
}

void CaptureCommands::Capture() {
    ReadControls();
    if (!cameras_.Document())
        return;
    PlayShutter();
    Run(CaptureKind::Image);
}

void CaptureCommands::CaptureToPdf() {
    if (!cameras_.Document())
        return;
    ReadControls();
    Run(CaptureKind::Pdf);
}

void CaptureCommands::Copy() {
    if (!cameras_.Document())
        return;
    ReadControls();
    PlayShutter();
    Run(CaptureKind::Copy);
}

bool CaptureCommands::PrepareRequest(CaptureRequest& req) {
    req.settings = settings_;
    CCameraDevice* document = cameras_.Document();
    CCameraDevice* portrait = cameras_.Portrait();
    const bool dualView = cameras_.DualView();
    if (settings_.currentCamera == CameraSide::Document && document) {
        req.useDocument = true;
        // the preview worker makes a new buffer for every frame: sharing it is safe
        req.docFrame = document->GetCurrentFrame();
        Rect r;
        if (cameras_.DocumentView()->GetTrackerRect(r)) {
            req.docRectMode = true;
            req.docRect = {r.left, r.top, r.right, r.bottom};
        }
        if (req.docFrame.empty())
            return false;
    }
    if (portrait && (settings_.currentCamera == CameraSide::Portrait || dualView)) {
        req.usePortrait = true;
        req.dualView = dualView;
        req.portraitFrame = portrait->GetCurrentFrame();
        Rect r;
        if (cameras_.PortraitView()->GetTrackerRect(r)) {
            req.portraitRectMode = true;
            req.portraitRect = {r.left, r.top, r.right, r.bottom};
        }
        portrait->GetResolution(settings_.portraitResolutionIndex, req.portraitCapWidth,
                                req.portraitCapHeight);
        if (!dualView && req.portraitFrame.empty())
            return false;
    }
    return req.useDocument || req.usePortrait;
}

FreeNameProvider CaptureCommands::FreeNames() {
    if (freeName_)
        return freeName_;
    return [this](std::string& name) {
        CCustomFileNameDlg dialog(window_);
        dialog.SetNotifier(notifier_);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        name = dialog.Name().toStdString();
        return true;
    };
}

bool CaptureCommands::RectangleMissing() const {
    if (settings_.cropMode != CropMode::UserRect)
        return false;
    Rect r;
    const bool portrait = cameras_.PortraitShown();
    CObjectContainer* view = portrait ? cameras_.PortraitView() : cameras_.DocumentView();
    return !view->GetTrackerRect(r) || r.left >= r.right || r.top >= r.bottom;
}

void CaptureCommands::Run(CaptureKind kind) {
    if (RectangleMissing()) {
        Message(QString::fromUtf8("请先在预览画面上画出要保存的区域"));
        return;
    }
    std::string base;
    if (kind == CaptureKind::Copy) {
        base = settings_.MakeTempPath();
    } else {
        base =
            CollectionTicked() ? settings_.MakeTempPath() : settings_.MakeOutputPath(FreeNames());
        if (base.empty())
            return;
        if (kind == CaptureKind::Pdf)
            PlayShutter();
    }
    CaptureRequest request;
    if (!PrepareRequest(request))
        return; // no frame yet: nothing written, the index stays
    base = queue_.ReserveBase(base);

    // The index advances once per command that has a frame; it is taken back when the
    // processing yields no image and no later command used the next number.
    const int indexAfter = kind == CaptureKind::Copy ? settings_.index : settings_.index + 1;
    if (kind != CaptureKind::Copy) {
        settings_.index = indexAfter;
        emit indexChanged(settings_.index);
    }
    request.settings = settings_;
    request.settings.index = indexAfter - (kind == CaptureKind::Copy ? 0 : 1);

    auto notifier = std::make_shared<QueuedNotifier>(this, [this](QString t) { Message(t); });
    ++pending_;
    queue_.Submit(
        std::move(request), kind, base, notifier, [this, kind, indexAfter](CaptureResult&& done) {
            auto result = std::make_shared<CaptureResult>(std::move(done));
            QMetaObject::invokeMethod(
                this, [this, kind, indexAfter, result] { Finish(kind, indexAfter, *result); },
                Qt::QueuedConnection);
        });
}

void CaptureCommands::Finish(CaptureKind kind, int indexAfter, const CaptureResult& r) {
    if (r.images.empty()) {
        if (kind != CaptureKind::Copy && settings_.index == indexAfter) {
            settings_.index = indexAfter - 1;
            emit indexChanged(settings_.index);
        }
    } else if (kind == CaptureKind::Copy) {
        CPrintJob job(notifier_, window_);
        job.SetSettings(settings_);
        for (const std::string& f : r.printFiles) {
            job.PrintImageFile(Q(f));
            RemoveFile(f);
        }
        if (r.error)
            Message(Q(r.error.Message()));
    } else if (r.written.empty()) {
        Message(Q(r.error.Message()));
    } else if (kind == CaptureKind::Pdf && settings_.pageFileMode != PageFileMode::Pdf) {
        bool failed = false;
        for (size_t i = 0; i < r.written.size(); ++i) {
            const std::string& f = r.written[i];
            const std::string pdf = i < r.pdfs.size() ? r.pdfs[i] : std::string();
            if (pdf.empty()) {
                failed = true; // the image stays where it is, nothing is lost
                emit thumbnailReady(Q(f), 0, {});
                continue;
            }
            emit thumbnailReady(Q(pdf), 0, Q(f));
            RemoveFile(f);
        }
        if (failed)
            Message(QString::fromUtf8("PDF文件没有写成，图像已保存为图像文件"));
    } else if (settings_.mergeMode == 0 && settings_.pageFileMode == PageFileMode::SingleFiles) {
        for (const std::string& f : r.written)
            emit thumbnailReady(Q(f), 0, {});
    } else {
        CollectPages(r, kind == CaptureKind::Pdf, indexAfter - 1);
    }
    --pending_;
    emit captureFinished(static_cast<int>(r.written.size() + r.printFiles.size()));
}

std::string CaptureCommands::CollectionTarget(const CaptureResult& r, const char* extension,
                                              int captureIndex) {
    // named by the capture that opens the collection, even when later ones are queued already
    CSystemParams naming = settings_;
    naming.index = captureIndex;
    const std::string target = naming.MakeOutputPath(FreeNames());
    if (target.empty())
        return {};
    QueuedNotifier notifier(this, [this](QString t) { Message(t); });
    const std::string named = CollectionName(settings_, target, r.barcodeNames, notifier);
    return named.empty() ? std::string() : named + extension;
}

void CaptureCommands::CollectPages(const CaptureResult& r, bool pdfCommand, int captureIndex) {
    // The pages wait as temporary files until the collecting window writes or drops them.
    QStringList files;
    for (const std::string& f : r.written)
        files << Q(f);
    if (!pdfCommand && settings_.mergeMode) {
        if (collecting_.mergeDialog) {
            emit pagesForMerge(files);
            return;
        }
        const std::string target = CollectionTarget(r, "", captureIndex);
        if (!target.empty())
            emit mergeRequested(files, Q(target));
        return;
    }
    if (settings_.pageFileMode != PageFileMode::SingleFiles) {
        const bool tif = settings_.pageFileMode == PageFileMode::MultiPageTif;
        if (!collecting_.pageOrganizer) {
            const std::string target = CollectionTarget(r, tif ? ".tif" : ".pdf", captureIndex);
            if (target.empty())
                return;
            // the strip shows the document when it has been written
            emit organizerRequested(Q(target), tif);
        }
        emit pagesForOrganizer(files, r.colorMode);
    }
}

void CaptureCommands::WaitForCaptures() {
    while (pending_ > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tsl
