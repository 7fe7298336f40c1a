// The main window: what the camera controller reports and the camera controls ask for.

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

void CMainWindow::OnDeviceLost() {
    if (!cameras_->Document())
        return;
    // A recording in progress keeps what it has written; the window closes first, as it uses
    // the camera.
    if (recording_)
        recording_->OnDeviceLost();
    // Captures in flight hold their own copies of the frames: they finish without the camera.
    if (continuous_) {
        continuous_->close();
        continuous_ = nullptr;
        panel_->ShowContinuous(false);
    }
    cameras_->CloseDocument();
    Message(QString::fromUtf8("视频设备被拔出，请安装好！"));
}

void CMainWindow::OnPortraitLost() {
    if (!cameras_->Portrait())
        return;
    if (recording_ && cameras_->PortraitShown())
        recording_->OnDeviceLost();
    cameras_->ClosePortrait();
    Message(QString::fromUtf8("人像摄像头被拔出，请安装好！"));
}

void CMainWindow::OnDevicePluggedIn() {
    QString failure;
    if (!cameras_->Reopen(failure)) {
        if (!failure.isEmpty())
            Message(failure);
        return;
    }
    // back as after a fresh start: document view, no crop, unturned
    ArrangeViews(CameraView::Document);
    panel_->ShowCropMode(CropMode::None);
    OnCropMode(CropMode::None);
    panel_->ShowExposureAvailable(true);
    ShowDeviceExposure();
    cameras_->StartExposurePolling();
    if (settings_.orientationCheck)
        StartOrientationCheck();
}

// ---------------------------------------------------------------------------------------------
// exposure and camera

void CMainWindow::ShowExposure() {
    int minimum = 0, maximum = 0;
    if (cameras_->ExposureRange(minimum, maximum))
        panel_->ShowExposureRange(minimum, maximum);
    panel_->ShowExposure(settings_.exposure);
    panel_->ShowAutoExposure(settings_.autoExposure);
    if (settings_.autoExposure)
        cameras_->SetAutoExposure(true, settings_.exposure);
    else
        cameras_->SetManualExposure(settings_.exposure);
}

void CMainWindow::OnAutoExposure(bool on) {
    settings_.autoExposure = on;
    int minimum = 0, maximum = 0;
    if (cameras_->ExposureRange(minimum, maximum))
        cameras_->SetAutoExposure(on, settings_.exposure);
}

void CMainWindow::OnVideoParams() {
    CCameraDevice* camera = cameras_->LiveCamera();
    if (!camera)
        return;
    CCameraPropertiesDlg dialog(camera, this);
    dialog.exec();
    if (cameras_->PortraitShown())
        return; // the portrait camera's own controls: nothing to show here
    // the exposure may have been changed there: read it back
    int value = 0;
    bool automatic = false;
    if (cameras_->ReadExposure(value, automatic)) {
        settings_.exposure = value;
        settings_.autoExposure = automatic;
        ShowExposure();
    }
}

// ---------------------------------------------------------------------------------------------
// camera switch, exposure slider, recording, recognition

void CMainWindow::OnSwitchCamera() {
    QString failure;
    const bool switched = cameras_->SwitchCamera(failure);
    if (!failure.isEmpty())
        Message(failure);
    if (switched || !failure.isEmpty())
        ShowLiveCameraState();
}

void CMainWindow::ArrangeViews(CameraView view) {
    // The two views share one cell; side by side the portrait view is an inset at the top right
    // and the document view lies below the inset's band.
    viewGrid_->removeWidget(docView_);
    viewGrid_->removeWidget(portraitView_);
    portraitView_->setMinimumSize(0, 0);
    portraitView_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (view == CameraView::Both) {
        QRect inset, document;
        const QRect live =
            viewGrid_->geometry().isEmpty() ? docView_->geometry() : viewGrid_->geometry();
        DualViewRects(live, inset, document);
        portraitView_->setFixedSize(inset.size());
        viewGrid_->setRowMinimumHeight(0, document.top() - live.top());
        viewGrid_->setRowStretch(0, 0);
        viewGrid_->setRowStretch(1, 1);
        viewGrid_->addWidget(portraitView_, 0, 0, Qt::AlignTop | Qt::AlignRight);
        viewGrid_->addWidget(docView_, 1, 0);
    } else {
        viewGrid_->setRowMinimumHeight(0, 0);
        viewGrid_->addWidget(docView_, 0, 0, 2, 1);
        viewGrid_->addWidget(portraitView_, 0, 0, 2, 1);
    }
    docView_->setVisible(view != CameraView::Portrait);
    portraitView_->setVisible(view != CameraView::Document);
    if (view == CameraView::Both)
        portraitView_->raise();
}

void CMainWindow::ShowLiveCameraState() {
    CCameraDevice* camera = cameras_->LiveCamera();
    if (!camera)
        return;
    const bool portrait = cameras_->PortraitShown();
    Rect r;
    const bool rect =
        cameras_->LiveView()->GetTrackerRect(r) && r.left != r.right && r.top != r.bottom;
    const CropMode crop = camera->OverlayOn() ? CropMode::Automatic
                          : rect              ? CropMode::UserRect
                                              : CropMode::None;
    settings_.cropMode = crop;
    panel_->ShowCropMode(crop);
    panel_->CropModeButton(CropMode::Automatic)->setEnabled(!portrait);
    panel_->ShowExposureAvailable(!portrait);
    if (!portrait)
        ShowDeviceExposure();
}

void CMainWindow::ShowDeviceExposure() {
    int minimum = 0, maximum = 0, value = 0;
    bool automatic = false;
    if (cameras_->ExposureRange(minimum, maximum))
        panel_->ShowExposureRange(minimum, maximum);
    if (!cameras_->ReadExposure(value, automatic))
        return;
    settings_.exposure = value;
    settings_.autoExposure = automatic;
    panel_->ShowAutoExposure(automatic);
    panel_->ShowExposure(value);
}

void CMainWindow::OnExposureSlider(int position) {
    // Every notification moves the exposure by one unit toward the thumb, however far it was
    // dragged; the thumb shows the exposure applied.
    if (!cameras_->Document() || cameras_->PortraitShown() || position == settings_.exposure)
        return;
    settings_.exposure += position > settings_.exposure ? 1 : -1;
    panel_->ShowExposure(settings_.exposure);
    if (!settings_.autoExposure)
        cameras_->SetManualExposure(settings_.exposure);
}

} // namespace tsl
