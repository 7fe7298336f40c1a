/*
 * Owns the document and portrait camera devices and routes their frames to two views. Camera
 * threads hand frames to callbacks that keep only the newest per camera under rasterLock_ and post
 * one queued call to show it on this object's thread. cameraLock_ guards the device pointers
 * wherever another thread reads them or a device is dropped. SwitchCamera cycles the views,
 * restarting or reopening the portrait camera at a size fitting that view. Device monitor and
 * device-lost callbacks also post to this thread before emitting lost or plugged-in signals. Open
 * must succeed before the camera calls do anything.
 */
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
    // While running, the timer reads exposure once a second through PollExposure.
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &CameraController::PollExposure);
}

CameraController::~CameraController() {
    Close();
}

// On any failure the half-built device is dropped and document_ stays null. On success the model
// table's sensor class is written into settings.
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
    // For example, shared ids with one device attached, or empty ids, leave no portrait camera.
    const bool sharedIds = pv == dv && pp == dp;
    if (pv.empty() || pp.empty() || (sharedIds && CountDevices(pv, pp) < 2) ||
        CountDevices(pv, pp) < 1)
        return;
    portrait_ = std::make_unique<CCameraDevice>();
    portrait_->SetNotifier(notifier_);
    portrait_->SetRequestedSize(settings_.portraitWidth, settings_.portraitHeight);
    // With shared ids the portrait camera is device index 1, the second of that type.
    if (portrait_->BuildGraph(pv, pp, false, sharedIds ? 1 : 0) != 0) {
        portrait_.reset();
        return;
    }
    portrait_->Stop();
    Connect(portrait_.get(), false);
}

// Order: build the document camera, try the portrait, then run the document. If running fails,
// Close drops both devices. Crop margins are set only when any margin is non-zero.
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

// Returns false with no message when a document camera exists already or cannot be built.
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

// The lock keeps Close, CloseDocument or RestoreAfterRecording from dropping the device mid-read.
// A missing side yields an empty Mat.
cv::Mat CameraController::CurrentFrame(bool portrait) const {
    std::lock_guard<std::mutex> guard(cameraLock_);
    CCameraDevice* camera = portrait ? portrait_.get() : document_.get();
    return camera ? camera->GetCurrentFrame() : cv::Mat();
}

void CameraController::Close() {
    if (monitor_)
        monitor_->Stop(); // no notification arrives after this
    // The orientation thread reads document_ through its source, so it stops before the devices
    // go.
    StopOrientationCheck();
    poll_.stop();
    std::lock_guard<std::mutex> guard(cameraLock_);
    document_.reset();
    portrait_.reset();
}

// Unlike Close this leaves the device monitor running, so WatchDevices can still report the
// document camera being plugged in again.
void CameraController::CloseDocument() {
    StopOrientationCheck();
    poll_.stop();
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        document_.reset();
        portrait_.reset();
    }
    settings_.currentCamera = CameraSide::Document;
    docRotation_ = portraitRotation_ = 0;
    dualView_ = false;
    portraitView_->hide();
    documentView_->show();
    emit viewChanged(CameraView::Document);
}

void CameraController::ClosePortrait() {
    if (!portrait_)
        return;
    // This is read before the reset because PortraitShown needs portrait_. The document restarts
    // only if the portrait was on screen and the document is not running.
    const bool shown = PortraitShown() || dualView_;
    portrait_.reset();
    portraitRotation_ = 0;
    dualView_ = false;
    settings_.currentCamera = CameraSide::Document;
    portraitView_->hide();
    documentView_->show();
    if (shown && document_ && !document_->IsRunning())
        document_->Run();
    emit viewChanged(CameraView::Document);
}

int CameraController::PortraitDeviceIndex() const {
    // Two cameras of one type are told apart by their order; a portrait camera with ids of its
    // own is the first device with those ids.
    const CameraProfile& p = settings_.profile;
    return p.portraitVendorId == p.docVendorId && p.portraitProductId == p.docProductId ? 1 : 0;
}

// The old device is dropped before the new one is opened. Callbacks are connected before the
// build. On failure portrait_ stays null. Rotation is reapplied only after a successful run.
bool CameraController::ReopenPortrait(bool small) {
    portrait_.reset();
    auto camera = std::make_unique<CCameraDevice>();
    camera->SetNotifier(notifier_);
    if (small)
        camera->SetRequestedSize(kDualViewPortraitWidth, kDualViewPortraitHeight);
    else
        camera->SetResolutionIndex(settings_.portraitResolutionIndex);
    Connect(camera.get(), false);
    if (camera->BuildGraph(settings_.profile.portraitVendorId, settings_.profile.portraitProductId,
                           false, PortraitDeviceIndex()) != 0 ||
        !camera->Run())
        return false;
    camera->SetRotation(portraitRotation_);
    portrait_ = std::move(camera);
    return true;
}

// Dual view wins over the portrait setting.
CameraView CameraController::View() const {
    return dualView_         ? CameraView::Both
           : PortraitShown() ? CameraView::Portrait
                             : CameraView::Document;
}

bool CameraController::SwitchCamera(QString& message) {
    if (!document_ || !portrait_)
        return false;
    const CameraView next = NextCameraView(View());
    if (next == CameraView::Document) {
        dualView_ = false;
        settings_.currentCamera = CameraSide::Document;
        portrait_->Stop();
        portraitView_->LeaveRectangleMode();
        if (!document_->IsRunning())
            document_->Run();
        emit viewChanged(CameraView::Document);
        return true;
    }
    if (next == CameraView::Portrait) {
        document_->Stop();
        int width = 0, height = 0, currentWidth = 0, currentHeight = 0;
        portrait_->GetResolution(settings_.portraitResolutionIndex, width, height);
        portrait_->GetCurrentSize(currentWidth, currentHeight);
        Rect crop;
        const bool hadRect = portraitView_->GetTrackerRect(crop);
        bool ok;
        // The running portrait stream is reused only when its size already equals the chosen
        // resolution. Otherwise the camera is reopened at that resolution.
        if (width > 0 && width == currentWidth && height == currentHeight) {
            ok = portrait_->Run();
        } else {
            ok = ReopenPortrait(false);
            // the rectangle drawn on the old size lies on the same part of the new picture
            if (ok && hadRect)
                crop = ScaleCropRectToSize(crop, currentWidth, currentHeight, width, height);
        }
        // On failure the portrait setting is dropped and the document camera restarts.
        if (!ok) {
            if (portrait_ && !portrait_->IsBuilt())
                portrait_.reset();
            message = QString::fromUtf8("USB人像摄像头被占用，切换摄像头失败！");
            settings_.currentCamera = CameraSide::Document;
            document_->Run();
            emit viewChanged(CameraView::Document);
            return false;
        }
        // A rectangle is restored only when it has both width and height.
        if (hadRect && crop.left != crop.right && crop.top != crop.bottom)
            portraitView_->SetTrackerRect(crop.left, crop.top, crop.right, crop.bottom);
        settings_.currentCamera = CameraSide::Portrait;
        emit viewChanged(CameraView::Portrait);
        return true;
    }
    // portrait -> both
    settings_.currentCamera = CameraSide::Document;
    portraitView_->LeaveRectangleMode();
    portrait_->SetOverlay(false, false);
    int width = 0, height = 0;
    portrait_->GetResolution(settings_.portraitResolutionIndex, width, height);
    int currentWidth = 0, currentHeight = 0;
    portrait_->GetCurrentSize(currentWidth, currentHeight);
    bool ok = true;
    // If either the current size or the chosen resolution is too large, the portrait reopens
    // small. If that fails, the portrait device is dropped altogether.
    if (PortraitTooLargeForDualView(currentWidth, currentHeight) ||
        PortraitTooLargeForDualView(width, height)) {
        // two cameras on one port: the portrait camera streams small beside the document one
        ok = ReopenPortrait(true);
        if (!ok) {
            portrait_.reset();
            message = QString::fromUtf8(
                "USB数据传输率低或人像摄像头被占用，切换同时打开两个摄像头失败！");
        }
    }
    // The document camera runs whether or not the portrait side succeeded.
    document_->Run();
    if (!ok) {
        dualView_ = false;
        emit viewChanged(CameraView::Document);
        return false;
    }
    dualView_ = true;
    emit viewChanged(CameraView::Both);
    return true;
}

// Restores rotation, document-only crop margins and the automatic overlay on a rebuilt device.
void CameraController::ApplyCameraState(CCameraDevice* camera, bool document) {
    camera->SetRotation(document ? docRotation_ : portraitRotation_);
    if (document &&
        (settings_.cutLeft || settings_.cutTop || settings_.cutRight || settings_.cutBottom))
        camera->SetCropMargins(settings_.cutLeft, settings_.cutTop, settings_.cutRight,
                               settings_.cutBottom);
    if (settings_.cropMode == CropMode::Automatic)
        camera->SetOverlay(false, true);
}

bool CameraController::RestoreAfterRecording(bool portrait, QString& message) {
    std::unique_ptr<CCameraDevice>& camera = portrait ? portrait_ : document_;
    if (!camera)
        return false;
    // The same device is rebuilt from ids read before the rebuild. For example, index 1 needs at
    // least two matching devices, so a count of 1 gives up.
    const std::string vendor = camera->VendorId(), product = camera->ProductId();
    const int index = camera->DeviceIndex();
    const bool still = !portrait && settings_.stillChannel;
    if (CountDevices(vendor, product) <= index ||
        camera->BuildGraph(vendor, product, still, index) != 0) {
        // gone with its device: the device monitor reports it
        std::lock_guard<std::mutex> guard(cameraLock_);
        // The reset happens under the lock because other threads read through it.
        camera.reset();
        return false;
    }
    // A device that builds but will not run is kept, and the message is set.
    if (!camera->Run()) {
        message = QString::fromUtf8(portrait ? "人像镜头可能被占用，无法打开"
                                             : "文档镜头可能被占用，无法打开");
        return false;
    }
    ApplyCameraState(camera.get(), !portrait);
    return true;
}

void CameraController::WatchDevices() {
    if (monitor_)
        return;
    monitor_ = std::make_unique<CDeviceMonitor>();
    // The monitor calls this for both arrival and removal, from its own thread; the work is queued
    // to this object's thread. A lost document camera is checked first, then a newly plugged one,
    // then the portrait.
    auto changed = [this](const CameraDeviceInfo&) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A stopped camera streams nothing, so only the device list tells that it went.
                const CameraProfile& p = settings_.profile;
                const int documents = CountDevices(p.docVendorId, p.docProductId);
                if (document_ && documents < 1) {
                    emit documentCameraLost();
                    return;
                }
                if (!document_ && documents >= 1) {
                    emit documentCameraPluggedIn();
                    return;
                }
                const bool shared =
                    p.portraitVendorId == p.docVendorId && p.portraitProductId == p.docProductId;
                // With shared ids the portrait camera needs a second device to count as present.
                if (portrait_ &&
                    CountDevices(p.portraitVendorId, p.portraitProductId) < (shared ? 2 : 1))
                    emit portraitCameraLost();
            },
            Qt::QueuedConnection);
    };
    monitor_->Start(changed, changed);
}

void CameraController::Connect(CCameraDevice* camera, bool document) {
    // Slot 0 holds the document camera's raster, slot 1 the portrait's.
    const int which = document ? 0 : 1;
    camera->SetRasterReadyCallback([this, which, document](const cv::Mat& raster) {
        std::lock_guard<std::mutex> guard(rasterLock_);
        // The newest frame wins. At most one queued call per slot is pending, and frames arriving
        // before it runs overwrite the slot.
        pendingRaster_[which] = raster;
        if (rasterPosted_[which])
            return; // the window thread has not taken the previous one yet: replace it
        rasterPosted_[which] = true;
        QMetaObject::invokeMethod(
            this, [this, document] { ShowNewestRaster(document); }, Qt::QueuedConnection);
    });
    camera->SetStillCallback([this] {
        QMetaObject::invokeMethod(
            this, [this] { emit stillButtonPressed(); }, Qt::QueuedConnection);
    });
    // The raw pointer is only compared, never dereferenced, on this thread.
    camera->SetDeviceLostCallback([this, camera, document] {
        QMetaObject::invokeMethod(
            this,
            [this, camera, document] {
                // the camera may have been replaced meanwhile: only the one that failed counts
                if (document && document_.get() == camera)
                    emit documentCameraLost();
                else if (!document && portrait_.get() == camera)
                    emit portraitCameraLost();
            },
            Qt::QueuedConnection);
    });
}

void CameraController::ShowNewestRaster(bool document) {
    const int which = document ? 0 : 1;
    cv::Mat raster;
    {
        std::lock_guard<std::mutex> guard(rasterLock_);
        // The slot is taken and cleared under the lock, and the flag is reset so the next frame
        // posts again. Display happens outside the lock.
        raster = pendingRaster_[which];
        pendingRaster_[which].release();
        rasterPosted_[which] = false;
    }
    if (raster.empty())
        return;
    // a fresh buffer of the preview worker
    if (document && document_)
        documentView_->SetImage(raster, true);
    else if (!document && portrait_)
        portraitView_->SetImage(raster, true);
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
    // For example, 270+180 gives 450%360 = 90. A step of 90 turns the view clockwise, 180 turns it
    // half, and any other step counterclockwise.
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

// The restart runs under the lock so cross-thread readers never see a half-restarted device.
// Rotation is reapplied afterwards whatever the result.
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

// Each view that has a rectangle stores it. The portrait view's rectangle, when present, decides
// the result, which is false if neither view has one.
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
    // Automatic means the kControlAuto bit is set in the control's flags.
    automatic = (flags & kControlAuto) != 0;
    return true;
}

void CameraController::TriggerFocus() {
    CameraControlRange range;
    if (!document_ || document_->GetCameraControlRange(CameraProperty::Focus, range) != 0)
        return;
    // The default value is written before the value 10 past the maximum.
    document_->SetCameraControl(CameraProperty::Focus, range.defaultValue);
    document_->SetCameraControl(CameraProperty::Focus, range.maximum + 10);
}

void CameraController::PollExposure() {
    // Only while automatic exposure is on is the reading copied into settings and emitted.
    if (!settings_.autoExposure || !document_)
        return;
    int value = 0;
    bool automatic = false;
    if (!ReadExposure(value, automatic))
        return;
    settings_.exposure = value;
    emit exposureRead(value);
}

// Refuses while a check runs or without a document camera. Otherwise a fresh thread object
// replaces any finished one.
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
        // The lambda captures the engine, so the classifier pointer held by the detector stays
        // valid for as long as the detector function lives.
        return COrientationThread::Detector([engine, detector](const cv::Mat& page, int& angle) {
            return detector->DetectOrientation(page, angle);
        });
#else
        // Without OCR the factory yields an empty detector.
        return COrientationThread::Detector();
#endif
    };
    // The frame is read under cameraLock_. False means no document camera.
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
    // Turn 0 ends a check, dropping the thread object once it has stopped. Turn 1 applies an
    // angle. Any other turn is ignored.
    if (turn == 0) {
        if (orientation_ && !orientation_->Running())
            orientation_.reset();
        return;
    }
    if (turn != 1 || !document_)
        return;
    // For example, docRotation_ 90 with angle 180 gives (90-180+360)%360 = 270.
    docRotation_ = (docRotation_ - angle + 360) % 360;
    document_->SetRotation(docRotation_);
}

} // namespace tsl
