#pragma once
// CameraController: the document camera and the optional portrait camera of the main window.
// It opens them, shows the document camera's frames in the live view, turns the view, sets
// exposure and focus, reports the still button and the loss of the document camera, and runs
// the live orientation check. Everything here runs on the window's thread; camera threads
// reach it only through queued calls.

#include "CameraSwitch.h"
#include "core/Notifier.h"
#include "settings/SystemParams.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>

namespace tsl {

class CCameraDevice;
class CDeviceMonitor;
class CObjectContainer;
class COrientationThread;

class CameraController : public QObject {
    Q_OBJECT
public:
    // `settings` is the window's master record: rotation, exposure and sensor class are kept
    // in it. The views belong to the window.
    CameraController(CSystemParams& settings, CObjectContainer* documentView,
                     CObjectContainer* portraitView, QObject* parent = nullptr);
    ~CameraController() override;

    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }

    // Opens and runs the document camera (with the profile's ids and the requested size) and
    // opens the portrait camera stopped. On failure everything is closed again and `message`
    // (and `caption`) say why; the program cannot go on then.
    bool Open(QString& message, QString& caption);
    // Stops the orientation check and closes both cameras.
    void Close();
    // The document camera was unplugged: stop everything that uses it and drop both cameras;
    // the document camera is shown, both turned back to 0 degrees.
    void CloseDocument();
    // Listens for cameras plugged in and out; documentCameraPluggedIn() follows when the
    // document camera comes back after it was lost.
    void WatchDevices();
    // Opens the returned document camera (and the portrait camera) as at start-up, unturned.
    // False when it cannot be built (`message` stays empty) or run (`message` says so).
    bool Reopen(QString& message);

    // "切换": the next view of the cycle document -> portrait -> both -> document, only with
    // both cameras. A portrait camera that cannot be opened is deleted, `message` says so, and
    // the document camera is shown again. False when nothing changed.
    bool SwitchCamera(QString& message);
    CameraView View() const;
    // The portrait camera vanished: it is closed and the document camera is shown alone.
    void ClosePortrait();
    // After a recording of `camera` (document or portrait) its live pipeline is built again
    // with the same device, size and still button and run; rotation, margins and the page
    // outline are applied again. A camera whose device is gone or cannot be built is deleted
    // (false, `message` empty); one that cannot be run gives `message`.
    bool RestoreAfterRecording(bool portrait, QString& message);

    CCameraDevice* Document() const { return document_.get(); }
    CCameraDevice* Portrait() const { return portrait_.get(); }
    CObjectContainer* DocumentView() const { return documentView_; }
    CObjectContainer* PortraitView() const { return portraitView_; }
    // The camera shown live: the portrait camera while it is switched in, else the document one.
    bool PortraitShown() const;
    CCameraDevice* LiveCamera() const;
    CObjectContainer* LiveView() const;
    bool DualView() const { return dualView_; }
    // The current frame of the document or portrait camera, from any thread; empty when that
    // camera is closed or has no frame yet.
    cv::Mat CurrentFrame(bool portrait) const;
    int DocRotation() const { return docRotation_; }

    // Turns the live camera by 90, 180 or 270 degrees (only with a document camera); the stored
    // rotation grows by the same amount.
    void Rotate(int degrees);
    // The live camera at a new size, run again at its rotation; under the lock the orientation
    // thread reads the document camera with. When it does not run at that size the old size is
    // brought back (false).
    bool RestartLiveAtSize(int width, int height);
    // Crop mode on the live camera: plain, automatic page outline, or user rectangle.
    void ApplyCropMode(CropMode mode);
    // The crop rectangles of the views into the settings (shutdown); false when the rectangle
    // read last is empty.
    bool StoreCropRects();

    // Exposure of the document camera. The slider range; false without a camera or control.
    bool ExposureRange(int& minimum, int& maximum) const;
    void SetManualExposure(int value);
    // Automatic exposure on, or off with the manual value.
    void SetAutoExposure(bool on, int manualValue);
    // The camera's exposure now; false when it cannot be read.
    bool ReadExposure(int& value, bool& automatic) const;
    // "曝光": the lens goes to its default focus, then back to automatic focus.
    void TriggerFocus();
    // Every second while automatic exposure is on: the value is read and reported.
    void StartExposurePolling() { poll_.start(); }

    // The live orientation check (DOCCHECK): started at start-up or when switched on.
    bool StartOrientationCheck();
    void StopOrientationCheck();
    bool OrientationCheckRunning() const;
    // From the orientation thread: (1, angle) turns the document camera back by angle;
    // (0, 0) the thread ended on its own and is forgotten.
    void OnOrientationReport(int turn, int angle);

signals:
    void stillButtonPressed();
    void documentCameraLost();
    void portraitCameraLost();
    void viewChanged(tsl::CameraView view);
    void documentCameraPluggedIn();
    void exposureRead(int value);

private:
    bool BuildDocument();
    void OpenPortrait();
    int PortraitDeviceIndex() const;
    // Opens the portrait camera anew and runs it: at 320 x 240 (small) or at the configured
    // capture resolution. False (no portrait camera then) when it cannot be built or run.
    bool ReopenPortrait(bool small);
    void Connect(CCameraDevice* camera, bool document);
    void ShowNewestRaster(bool document);
    void ApplyCameraState(CCameraDevice* camera, bool document);
    void PollExposure();

    CSystemParams& settings_;
    INotifier* notifier_ = nullptr;
    CObjectContainer* documentView_;
    CObjectContainer* portraitView_;
    int docRotation_ = 0;
    int portraitRotation_ = 0;
    bool dualView_ = false;
    QTimer poll_;

    // the newest raster of each camera (0 document, 1 portrait) waits here until the window
    // thread takes it
    std::mutex rasterLock_;
    cv::Mat pendingRaster_[2];
    bool rasterPosted_[2] = {false, false};

    mutable std::mutex cameraLock_; // the orientation thread reads document_ under it
    std::unique_ptr<COrientationThread> orientation_;
    std::unique_ptr<CDeviceMonitor> monitor_;
    std::unique_ptr<CCameraDevice> document_;
    std::unique_ptr<CCameraDevice> portrait_;
};

} // namespace tsl
