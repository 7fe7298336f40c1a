// The main window: recording and text recognition.

#include "MainWindow.h"

#include "CameraController.h"
#include "CameraPropertiesDlg.h"
#include "ModelTable.h"
#include "RecognitionDialog.h"
#include "RecordingDialog.h"
#include "ShutterSound.h"
#include "ThumbnailStrip.h"
#include "camera/CameraDevice.h"
#include "camera/DeviceList.h"
#include "capture/CaptureJob.h"
#include "ocr/OcrJob.h"
#include "settings/Naming.h"
#include "settings/Paths.h"
#include "widgets/ObjectContainer.h"
#include "widgets/Skin.h"
#include "widgets/SkinnedControls.h"
#include "widgets/ThumbnailCell.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace tsl {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// An empty result means no name was given or the name was refused; every caller then stops without
// writing or advancing the index.
std::string CMainWindow::NextOutputBase() {
    // the free file-name dialog unless a provider was given
    return settings_.MakeOutputPath(freeName_);
}

// A second recording cannot start while one runs, and the dual view is refused because only one
// camera can be recorded.
void CMainWindow::OnRecord() {
    if (!cameras_->Document() || recording_)
        return;
    if (cameras_->DualView()) {
        Message(QString::fromUtf8("只能录制其中的一个摄像头的视频，请切换到主摄像头或副摄像头！"));
        return;
    }
    TakeControlValues();
    SyncNamingState();
    const std::string base = NextOutputBase();
    if (base.empty())
        return;
    const bool portrait = cameras_->PortraitShown();
    CCameraDevice* camera = cameras_->LiveCamera();
    // The live size stays: the recording shows what the view shows.
    camera->PrepareRecording(camera->DeviceIndex(), camera->VendorId(), camera->ProductId(),
                             base + ".avi", camera->ResolutionIndex());
    // The recording window gets the live view's rectangle in screen coordinates, so it can be
    // placed over what the view shows.
    QWidget* view = cameras_->LiveView();
    const QRect live(view->mapToGlobal(QPoint(0, 0)), view->size());
    {
        CRecordingDialog dialog(camera, live, &windowNotifier_, this);
        // recording_ points at the dialog on the stack only while exec() runs, so OnDeviceLost can
        // reach it; it is cleared before the dialog is destroyed at the end of the block.
        recording_ = &dialog;
        dialog.exec();
        recording_ = nullptr;
    }
    // The camera may have gone meanwhile (unplugged): then it is not there to rebuild.
    if (portrait ? cameras_->Portrait() != nullptr : cameras_->Document() != nullptr) {
        QString failure;
        if (!cameras_->RestoreAfterRecording(portrait, failure) && !failure.isEmpty())
            Message(failure);
    }
    // The index advances after every recording that got a name, whatever the restore step
    // reported.
    ++settings_.index;
    ShowState();
}

void CMainWindow::OnRecognize() {
    // Recognition is refused while any capture job is still pending.
    if (!cameras_->Document() || commands_->Pending() > 0)
        return;
    TakeControlValues();
    SyncNamingState();
    if (settings_.shutterSound && !shutterSound_.empty())
        PlaySoundAsync(shutterSound_);
    const std::string base = NextOutputBase();
    if (base.empty())
        return;
    const cv::Mat frame = cameras_->LiveCamera()->GetCurrentFrame();
    TakeControlValues();
    Rect rect;
    const bool rectangle = cameras_->LiveView()->GetTrackerRect(rect);
    // The tracker rectangle is passed only when the live view has one; otherwise the recognition
    // settings receive nullptr.
    const cv::Mat page = ProcessForRecognition(
        MakeRecognitionSettings(settings_, rectangle ? &rect : nullptr), frame);
    if (page.empty()) {
        Message(QString::fromUtf8("未采集到图像，无法识别"));
        return;
    }
    // The job works on its own page: the camera may go away while it runs.
    CRecognitionDialog dialog(page, base + ".doc", options_.recognitionTemplate, this);
    RunDialog(dialog);
    // Only a finished job adds a thumbnail, as kind 1 (the document placeholder); the index
    // advances even when recognition did not finish.
    if (dialog.JobState() == kOcrFinished)
        AddThumbnail(Q(dialog.OutputPath()), 1);
    ++settings_.index;
    ShowState();
}

} // namespace tsl
