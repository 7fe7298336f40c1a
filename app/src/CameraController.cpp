#include "CameraController.h"

#include "SettingsDialog.h"

#include "ModelTable.h"
#include "camera/CameraDevice.h"
#include "camera/DeviceList.h"
#include "camera/OrientationThread.h"
#ifdef TSL_HAVE_OCR
#include "ocr/OCREngine.h"
#include "ocr/Orientation.h"
#endif
#include "widgets/ObjectContainer.h"

namespace tsl {

CameraController::CameraController(CSystemParams& settings, CObjectContainer* documentView,
                                   CObjectContainer* portraitView, QObject* parent)
    : QObject(parent), settings_(settings), documentView_(documentView),
      portraitView_(portraitView) {
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &CameraController::PollExposure);
}

CameraController::~CameraController() {
    Close();
}

bool CameraController::BuildDocument() {
    document_ = std::make_unique<CCameraDevice>();
    document_->SetNotifier(notifier_);
    const std::string& dv = settings_.profile.docVendorId;
    const std::string& dp = settings_.profile.docProductId;
    if (CountDevices(dv, dp) >= 1) {
        document_->SetRequestedSize(settings_.docWidth, settings_.docHeight);
        if (document_->BuildGraph(dv, dp, settings_.stillChannel, 0) == 0) {
            ModelDefaults m;
            LookupCameraModel(dv, dp, m);
            settings_.sensorClass = m.sensorClass;
            Connect(document_.get(), true);
            return true;
        }
    }
    document_.reset();
    return false;
}

void CameraController::OpenPortrait() {
    // The portrait camera is opened stopped; the camera switch shows it. With the document
    // camera's ids it is the second device of that type.
    const std::string& dv = settings_.profile.docVendorId;
    const std::string& dp = settings_.profile.docProductId;
    const std::string& pv = settings_.profile.portraitVendorId;
    const std::string& pp = settings_.profile.portraitProductId;
    const bool sharedIds = pv == dv && pp == dp;
    if (pv.empty() || pp.empty() || (sharedIds && CountDevices(pv, pp) < 2) ||
        CountDevices(pv, pp) < 1)
        return;
    portrait_ = std::make_unique<CCameraDevice>();
    portrait_->SetRequestedSize(settings_.portraitWidth, settings_.portraitHeight);
    if (portrait_->BuildGraph(pv, pp, false, sharedIds ? 1 : 0) != 0) {
        portrait_.reset();
        return;
    }
    portrait_->Stop();
    Connect(portrait_.get(), false);
}

bool CameraController::Open(QString& message, QString& caption) {
    if (!BuildDocument()) {
        message = QString::fromUtf8("没有找到USB摄像头，请检查USB摄像头是否连接正确");
        return false;
    }
    OpenPortrait();
    if (!document_->Run()) {
        Close();
        message = QString::fromUtf8("主镜头可能被占用了,无法启动");
        caption = QString::fromUtf8("提示");
        return false;
    }
    if (settings_.cutLeft || settings_.cutTop || settings_.cutRight || settings_.cutBottom)
        document_->SetCropMargins(settings_.cutLeft, settings_.cutTop, settings_.cutRight,
                                  settings_.cutBottom);
    return true;
}

bool CameraController::Reopen(QString& message) {
    if (document_ || !BuildDocument())
        return false;
    OpenPortrait();
    if (!document_->Run()) {
        // dropped again, so that the next plug-in can try once more
        CloseDocument();
        message = QString::fromUtf8("文档镜头可能被占用，无法打开");
        return false;
    }
    if (settings_.cutLeft || settings_.cutTop || settings_.cutRight || settings_.cutBottom)
        document_->SetCropMargins(settings_.cutLeft, settings_.cutTop, settings_.cutRight,
                                  settings_.cutBottom);
    // the new camera streams unturned: the view and the stored rotation say so as well
    settings_.currentCamera = CameraSide::Document;
    docRotation_ = portraitRotation_ = 0;
    settings_.rotation = 0;
    for (CObjectContainer* view : {documentView_, portraitView_})
        while (view->Canvas().rotation != 0)
            view->RotateClockwise();
    return true;
}

cv::Mat CameraController::CurrentFrame(bool portrait) const {
    std::lock_guard<std::mutex> guard(cameraLock_);
    CCameraDevice* camera = portrait ? portrait_.get() : document_.get();
    return camera ? camera->GetCurrentFrame() : cv::Mat();
}

void CameraController::Close() {
    if (monitor_)
        monitor_->Stop(); // no notification arrives after this
    StopOrientationCheck();
    poll_.stop();
    std::lock_guard<std::mutex> guard(cameraLock_);
    document_.reset();
    portrait_.reset();
}

void CameraController::CloseDocument() {
    StopOrientationCheck();
    poll_.stop();
    std::lock_guard<std::mutex> guard(cameraLock_);
    document_.reset();
    portrait_.reset();
    settings_.currentCamera = CameraSide::Document;
    docRotation_ = portraitRotation_ = 0;
}

void CameraController::WatchDevices() {
    if (monitor_)
        return;
    monitor_ = std::make_unique<CDeviceMonitor>();
    auto changed = [this](const CameraDeviceInfo&) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                const CameraProfile& p = settings_.profile;
                if (!document_ && CountDevices(p.docVendorId, p.docProductId) >= 1)
                    emit documentCameraPluggedIn();
            },
            Qt::QueuedConnection);
    };
    monitor_->Start(changed, changed);
}

void CameraController::Connect(CCameraDevice* camera, bool document) {
    camera->SetRasterReadyCallback([this, document](const cv::Mat& raster) {
        if (!document)
            return; // the portrait camera is shown by the camera switch
        std::lock_guard<std::mutex> guard(rasterLock_);
        pendingRaster_ = raster;
        if (rasterPosted_)
            return; // the window thread has not taken the previous one yet: replace it
        rasterPosted_ = true;
        QMetaObject::invokeMethod(
            this, [this] { ShowNewestRaster(); }, Qt::QueuedConnection);
    });
    camera->SetStillCallback([this] {
        QMetaObject::invokeMethod(
            this, [this] { emit stillButtonPressed(); }, Qt::QueuedConnection);
    });
    camera->SetDeviceLostCallback([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (document_)
                    emit documentCameraLost();
            },
            Qt::QueuedConnection);
    });
}

void CameraController::ShowNewestRaster() {
    cv::Mat raster;
    {
        std::lock_guard<std::mutex> guard(rasterLock_);
        raster = pendingRaster_;
        pendingRaster_.release();
        rasterPosted_ = false;
    }
    if (!raster.empty() && document_)
        documentView_->SetImage(raster, true); // a fresh buffer of the preview worker
}

bool CameraController::PortraitShown() const {
    return settings_.currentCamera == CameraSide::Portrait && portrait_;
}

CCameraDevice* CameraController::LiveCamera() const {
    return PortraitShown() ? portrait_.get() : document_.get();
}

CObjectContainer* CameraController::LiveView() const {
    return PortraitShown() ? portraitView_ : documentView_;
}

void CameraController::Rotate(int degrees) {
    if (!document_)
        return;
    const bool portraitShown = PortraitShown();
    int& rotation = portraitShown ? portraitRotation_ : docRotation_;
    rotation = (rotation + degrees) % 360;
    LiveCamera()->SetRotation(rotation);
    CObjectContainer* view = LiveView();
    if (degrees == 90)
        view->RotateClockwise();
    else if (degrees == 180)
        view->RotateHalf();
    else
        view->RotateCounterClockwise();
    settings_.rotation += degrees;
}

bool CameraController::RestartLiveAtSize(int width, int height) {
    CCameraDevice* camera = LiveCamera();
    if (!camera)
        return false;
    bool ok = false;
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        ok = RestartCameraAtSize(*camera, width, height);
    }
    camera->SetRotation(PortraitShown() ? portraitRotation_ : docRotation_);
    return ok;
}

void CameraController::ApplyCropMode(CropMode mode) {
    CCameraDevice* camera = LiveCamera();
    CObjectContainer* view = LiveView();
    if (!camera)
        return;
    if (mode == CropMode::None) {
        view->LeaveRectangleMode();
        camera->SetOverlay(false, false);
    } else if (mode == CropMode::Automatic) {
        view->LeaveRectangleMode();
        camera->SetOverlay(settings_.multiDocCrop, true);
    } else if (document_) {
        camera->SetOverlay(false, false);
        view->EnterRectangleMode();
    }
}

bool CameraController::StoreCropRects() {
    Rect r;
    bool emptyRect = true;
    if (documentView_->GetTrackerRect(r)) {
        settings_.docCropRect = {r.left, r.top, r.right, r.bottom};
        emptyRect = r.left >= r.right;
    }
    if (portraitView_->GetTrackerRect(r)) {
        settings_.portraitCropRect = {r.left, r.top, r.right, r.bottom};
        emptyRect = r.left >= r.right;
    }
    return !emptyRect;
}

bool CameraController::ExposureRange(int& minimum, int& maximum) const {
    CameraControlRange range;
    if (!document_ || document_->GetCameraControlRange(CameraProperty::Exposure, range) != 0)
        return false;
    minimum = static_cast<int>(range.minimum);
    maximum = static_cast<int>(range.maximum);
    return true;
}

void CameraController::SetManualExposure(int value) {
    if (document_)
        document_->SetCameraControl(CameraProperty::Exposure, value);
}

void CameraController::SetAutoExposure(bool on, int manualValue) {
    if (!document_)
        return;
    // a value beyond the range switches the camera to automatic exposure
    CameraControlRange range;
    document_->GetCameraControlRange(CameraProperty::Exposure, range);
    document_->SetCameraControl(CameraProperty::Exposure, on ? range.maximum + 1 : manualValue);
}

bool CameraController::ReadExposure(int& value, bool& automatic) const {
    long v = 0, flags = 0;
    if (!document_ || document_->GetCameraControl(CameraProperty::Exposure, v, flags) != 0)
        return false;
    value = static_cast<int>(v);
    automatic = (flags & kControlAuto) != 0;
    return true;
}

void CameraController::TriggerFocus() {
    CameraControlRange range;
    if (document_ && document_->GetCameraControlRange(CameraProperty::Focus, range) == 0)
        document_->SetCameraControl(CameraProperty::Focus, range.maximum + 1);
}

void CameraController::PollExposure() {
    if (!settings_.autoExposure || !document_)
        return;
    int value = 0;
    bool automatic = false;
    if (!ReadExposure(value, automatic))
        return;
    settings_.exposure = value;
    emit exposureRead(value);
}

bool CameraController::StartOrientationCheck() {
    if (orientation_ && orientation_->Running())
        return false;
    if (!document_)
        return false;
    orientation_ = std::make_unique<COrientationThread>();
    COrientationThread::DetectorFactory factory = [] {
#ifdef TSL_HAVE_OCR
        std::shared_ptr<COCRInterface> engine = CreateRecognitionEngine(DefaultTemplatePath());
        if (!engine)
            return COrientationThread::Detector();
        auto detector = std::make_shared<OrientationDetector>();
        detector->classifier = engine.get();
        return COrientationThread::Detector([engine, detector](const cv::Mat& page, int& angle) {
            return detector->DetectOrientation(page, angle);
        });
#else
        return COrientationThread::Detector();
#endif
    };
    auto source = [this](cv::Mat& frame) {
        std::lock_guard<std::mutex> guard(cameraLock_);
        if (!document_)
            return false;
        frame = document_->GetCurrentFrame();
        return true;
    };
    auto notify = [this](int turn, int angle) {
        QMetaObject::invokeMethod(
            this, [this, turn, angle] { OnOrientationReport(turn, angle); }, Qt::QueuedConnection);
    };
    return orientation_->Start(factory, source, notify);
}

void CameraController::StopOrientationCheck() {
    if (orientation_)
        orientation_->Stop();
    orientation_.reset();
}

bool CameraController::OrientationCheckRunning() const {
    return orientation_ && orientation_->Running();
}

void CameraController::OnOrientationReport(int turn, int angle) {
    if (turn == 0) {
        if (orientation_ && !orientation_->Running())
            orientation_.reset();
        return;
    }
    if (turn != 1 || !document_)
        return;
    docRotation_ = (docRotation_ - angle + 360) % 360;
    document_->SetRotation(docRotation_);
}

} // namespace tsl
