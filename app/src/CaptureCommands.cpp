#include "CaptureCommands.h"

#include "CameraController.h"
#include "FileNameDialogs.h"
#include "ShutterSound.h"
#include "camera/CameraDevice.h"
#include "capture/CaptureJob.h"
#include "capture/CaptureWriter.h"
#include "output/PdfWriter.h"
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

QString KeptAsCapturesMessage(const QStringList& paths) {
    return QString::fromUtf8("拍摄期间合并方式已改变，图像已保存为：") +
           paths.join(QString::fromUtf8("、"));
}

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
        // pages for a collecting window wait under a temporary name; "拍摄为PDF" collects only
        // into the same PDF, its one-page PDFs are named as captures
        base = Collects(settings_, kind) ? settings_.MakeTempPath()
                                         : settings_.MakeOutputPath(FreeNames());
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
    // Routed by the settings the capture was shot and named with, not by the window's now.
    const CSystemParams& shot = r.settings;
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
    } else if (kind == CaptureKind::Pdf && shot.pageFileMode != PageFileMode::Pdf) {
        std::vector<std::string> pdfs = r.pdfs;
        pdfs.resize(r.written.size());
        ShowAsPdfs(r.written, pdfs);
    } else if (!Collects(shot, kind)) {
        for (const std::string& f : r.written)
            emit thumbnailReady(Q(f), 0, {});
    } else {
        CollectPages(r, kind == CaptureKind::Pdf, indexAfter - 1);
    }
    --pending_;
    emit captureFinished(static_cast<int>(r.written.size() + r.printFiles.size()));
}

bool CaptureCommands::Collects(const CSystemParams& s, CaptureKind kind) {
    if (kind == CaptureKind::Pdf)
        return s.pageFileMode == PageFileMode::Pdf;
    return s.mergeMode != 0 || s.pageFileMode != PageFileMode::SingleFiles;
}

void CaptureCommands::ShowAsPdfs(const std::vector<std::string>& images,
                                 const std::vector<std::string>& pdfs) {
    bool failed = false;
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string& f = images[i];
        if (pdfs[i].empty()) {
            failed = true; // the image stays where it is, nothing is lost
            emit thumbnailReady(Q(f), 0, {});
            continue;
        }
        emit thumbnailReady(Q(pdfs[i]), 0, Q(f));
        RemoveFile(f);
    }
    if (failed)
        Message(QString::fromUtf8("PDF文件没有写成，图像已保存为图像文件"));
}

std::string CaptureCommands::CollectionTarget(const CaptureResult& r, const char* extension,
                                              int captureIndex) {
    // named by the capture that opens the collection, even when later ones are queued already
    CSystemParams naming = r.settings;
    naming.index = captureIndex;
    const std::string target = naming.MakeOutputPath(FreeNames());
    if (target.empty())
        return {};
    QueuedNotifier notifier(this, [this](QString t) { Message(t); });
    const std::string named = CollectionName(naming, target, r.barcodeNames, notifier);
    return named.empty() ? std::string() : named + extension;
}

void CaptureCommands::CollectPages(const CaptureResult& r, bool pdfCommand, int captureIndex) {
    // The pages wait as temporary files until the collecting window writes or drops them.
    const CSystemParams& shot = r.settings;
    QStringList files;
    for (const std::string& f : r.written)
        files << Q(f);
    if (!pdfCommand && shot.mergeMode) {
        if (!settings_.mergeMode) {
            KeepAsCaptures(r, false, captureIndex);
            return;
        }
        if (collecting_.mergeDialog) {
            emit pagesForMerge(files, NamingOf(r, captureIndex));
            return;
        }
        const std::string target = CollectionTarget(r, "", captureIndex);
        if (!target.empty())
            emit mergeRequested(files, Q(target), NamingOf(r, captureIndex));
        return;
    }
    if (shot.pageFileMode == PageFileMode::SingleFiles)
        return;
    const bool tif = shot.pageFileMode == PageFileMode::MultiPageTif;
    // the box was unticked or another collection chosen meanwhile: the window that was meant
    // for these pages is gone, and the one open now collects something else
    if (settings_.pageFileMode != shot.pageFileMode ||
        (collecting_.pageOrganizer && collecting_.organizerTif != tif)) {
        KeepAsCaptures(r, pdfCommand, captureIndex);
        return;
    }
    if (!collecting_.pageOrganizer) {
        const std::string target = CollectionTarget(r, tif ? ".tif" : ".pdf", captureIndex);
        if (target.empty())
            return;
        // the strip shows the document when it has been written
        emit organizerRequested(Q(target), tif);
    }
    emit pagesForOrganizer(files, shot.colorMode);
}

CaptureNaming CaptureCommands::NamingOf(const CaptureResult& r, int captureIndex) {
    CaptureNaming naming{r.settings, r.barcodeNames, r.base};
    naming.settings.index = captureIndex;
    return naming;
}

void CaptureCommands::KeepAsCaptures(const CaptureResult& r, bool asPdf, int captureIndex) {
    // The pages wait under temporary names for a window that no longer takes them: they become
    // ordinary captures under the name the capture would have had without a collection.
    const std::vector<std::string> kept =
        KeepAsCaptureFiles(r.written, NamingOf(r, captureIndex), FreeNames());
    QStringList names;
    if (asPdf) {
        std::vector<std::string> pdfs;
        for (const std::string& f : kept) {
            pdfs.push_back(ImageFileToPdf(f) ? PdfPathFor(f) : std::string());
            names << Q(pdfs.back().empty() ? f : pdfs.back());
        }
        ShowAsPdfs(kept, pdfs);
    } else {
        for (const std::string& f : kept) {
            emit thumbnailReady(Q(f), 0, {});
            names << Q(f);
        }
    }
    Message(KeptAsCapturesMessage(names));
}

void CaptureCommands::WaitForCaptures() {
    while (pending_ > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tsl
