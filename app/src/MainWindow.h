#pragma once
// CMainWindow: the program's one top-level window. The thumbnail strip at the left, the live
// view in the middle, the command panel at the right. It owns the master settings and wires
// the panel's signals to the cameras, the capture commands and the strip.

#include "BatchWindows.h"
#include "Branding.h"
#include "CameraController.h"
#include "CaptureCommands.h"
#include "CommandPanel.h"
#include "ThumbnailStrip.h"
#include "core/Notifier.h"
#include "settings/SystemParams.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QGridLayout;

namespace tsl {

class CCameraDevice;
class CHostServer;
class CLabel;
class CObjectContainer;

class CRecordingDialog;

struct StartOptions {
    std::string iniPath;             // Sys.ini
    std::string brandingPath;        // data.dat ("" = none)
    std::string recognitionTemplate; // "" = the template beside the program
    bool showSplash = true;
    bool playSounds = true;
};

class CMainWindow : public QDialog {
    Q_OBJECT
public:
    explicit CMainWindow(QWidget* parent = nullptr);
    ~CMainWindow() override;

    // Messages the user must see; nullptr = message boxes.
    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
    // Asks for a free file name (free naming); {} = the free file-name dialog.
    void SetFreeNameProvider(FreeNameProvider provider);
    // Runs the window's modal dialogs (settings, prefix list, free name, recognition);
    // {} = exec(). Tests fill and confirm the dialog in place.
    using DialogRunner = std::function<int(QDialog& dialog)>;
    void SetDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }

    // Start-up; false when the program has to end (the reason was shown).
    bool Initialize(const StartOptions& options);
    // Shutdown: crop rectangles, naming state and rotation into the settings, which are saved.
    void Shutdown();

    // A file shown in the strip; a written file (kind 0) is also what a host asks for.
    void AddThumbnail(const QString& path, int kind, const QString& pictureSource = {});
    // A written document pictured by a thumbnail made already.
    void AddPicturedThumbnail(const QString& path, const QImage& picture);
    void SyncNamingState();
    void TakeControlValues();
    // Waits until every queued capture has been written and handled (tests, shutdown).
    void WaitForCaptures() { commands_->WaitForCaptures(); }

    // --- parts and state, for the program's windows and for tests --------------------------
    CSystemParams& Settings() { return settings_; }
    CommandPanel& Panel() { return *panel_; }
    ThumbnailStrip& Strip() { return *strip_; }
    CameraController& Cameras() { return *cameras_; }
    CObjectContainer* DocumentView() const { return docView_; }
    CCameraDevice* DocumentCamera() const { return cameras_->Document(); }
    CCameraDevice* PortraitCamera() const { return cameras_->Portrait(); }
    int DocRotation() const { return cameras_->DocRotation(); }
    const BrandingInfo& Branding() const { return branding_; }
    // The secondary windows that collect pages (merge dialog, page organizer).
    void AttachMergeDialog(QWidget* dialog) { collecting_.mergeDialog = dialog; }
    void AttachPageOrganizer(QWidget* organizer, bool tifMode) {
        collecting_.pageOrganizer = organizer;
        collecting_.organizerTif = tifMode;
    }
    // The continuous shooting window while it is open: it closes when the camera is unplugged.
    void AttachContinuousShooting(QWidget* window) { continuous_ = window; }
    QWidget* MergeDialog() const { return collecting_.mergeDialog; }
    QWidget* PageOrganizer() const { return collecting_.pageOrganizer; }
    CContinuousShootDlg* ContinuousDialog() const { return batch_->Continuous(); }
    // The live orientation check (DOCCHECK): started at start-up or when switched on.
    bool StartOrientationCheck() { return cameras_->StartOrientationCheck(); }
    void StopOrientationCheck() { cameras_->StopOrientationCheck(); }
    bool OrientationCheckRunning() const { return cameras_->OrientationCheckRunning(); }
    // The host channel (nullptr before start-up).
    CHostServer* HostChannel() const { return host_; }

public slots:
    void OnSettings(); // "系统参数"
    // A prefix chosen in the prefix box: a different one restarts the running number.
    void OnPrefixChosen(const QString& prefix);
    void OnCapture() { commands_->Capture(); }
    void OnCaptureToPdf() { commands_->CaptureToPdf(); }
    void OnCopy() { commands_->Copy(); }
    // "切换": the next view of document, portrait, both.
    void OnSwitchCamera();
    // "录像": records the camera shown into the next output name with ".avi".
    void OnRecord();
    // "文字识别": recognises the page under the camera into a Word document and opens it.
    void OnRecognize();
    // The prefix list was edited: the running index starts again at 0.
    void OnPrefixListChanged();
    // The continuous shooting window asks for one shot, or has ended.
    void OnContinuousShot();
    void OnContinuousShootingEnded();
    // The page organizer closed; the merge dialog closed with its merged file ("" = none).
    void OnPageOrganizerClosed();
    void OnMergeDialogClosed(const QString& mergedPath);

signals:
    void captureFinished(int writtenFiles);
    // Collected pages: for the open merge dialog, or a merge dialog to open with its target.
    void pagesForMerge(const QStringList& files);
    void mergeRequested(const QStringList& files, const QString& target);
    // A page organizer to open (PDF or multi-page TIF) and the pages for it.
    void organizerRequested(const QString& target, bool tif);
    void pagesForOrganizer(const QStringList& files, tsl::ColorMode mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    class WindowNotifier : public INotifier {
    public:
        explicit WindowNotifier(CMainWindow* window) : window_(window) {}
        void Message(const std::string& text, const std::string& caption) override;

    private:
        CMainWindow* window_;
    };

    void BuildLayout();
    void ConnectParts();
    void ShowStartState();
    void Message(const QString& text, const QString& caption = {});
    void ShowState();
    void OnCollection(CollectionBox box);
    void OnCropMode(CropMode mode);
    void OnAutoExposure(bool on);
    void ShowExposure();
    void OnVideoParams();
    void OnBrowseFolder();
    void OnDeviceLost();
    void OnDevicePluggedIn();
    void OnPortraitLost();
    void OnExposureSlider(int position);
    void ArrangeViews(CameraView view);
    // The crop radios and the exposure controls for the camera now shown.
    void ShowLiveCameraState();
    // Range, value and mode of the document camera's exposure into the controls.
    void ShowDeviceExposure();
    std::string NextOutputBase();
    void PrepareWorkingFolder();
    int RunDialog(QDialog& dialog);
    bool EditPrefixList(QStringList& prefixes);
    bool AskFreeName(std::string& name);
    void StartHostChannel();
    void StopHostChannel();

    CSystemParams settings_;
    INotifier* notifier_ = nullptr;
    WindowNotifier windowNotifier_{this};
    StartOptions options_;
    BrandingInfo branding_;
    bool initialized_ = false;
    bool shutDown_ = false;
    std::string namingPrefix_;
    double interval_ = 5; // seconds between continuous shots
    CollectingWindows collecting_;
    QPointer<QWidget> splash_;
    DialogRunner runDialog_;
    CHostServer* host_ = nullptr;
    QPointer<QWidget> continuous_;
    CRecordingDialog* recording_ = nullptr; // while the recording window is open
    FreeNameProvider freeName_;
    std::string shutterSound_;

    ThumbnailStrip* strip_ = nullptr;
    CObjectContainer* docView_ = nullptr;
    CObjectContainer* portraitView_ = nullptr;
    QGridLayout* viewGrid_ = nullptr;
    CLabel* ownerLine_ = nullptr;
    CommandPanel* panel_ = nullptr;
    BatchWindows* batch_ = nullptr;
    // not children of the window: they go before the settings they use
    std::unique_ptr<CameraController> cameras_;
    std::unique_ptr<CaptureCommands> commands_;
};

} // namespace tsl
