#pragma once
// CPelorinDlg: the main window. Live view on the left, command panel on the right, the strip
// of recent outputs and the logo in the left margin. It owns the master settings, the two
// cameras and the capture worker, and routes every command.

#include "Branding.h"
#include "capture/CaptureQueue.h"
#include "core/Notifier.h"
#include "settings/SystemParams.h"
#include "widgets/ThumbnailCell.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace tsl {

class CCameraDevice;
class COrientationThread;
class CObjectContainer;
class CMyComboBox;
class CLabel;

// Control numbers of the main window.
enum ControlId {
    IDC_LIVE_VIEW = 1007,
    IDC_PORTRAIT_VIEW = 1078,
    IDC_SETTINGS = 1041,
    IDC_VIDEO_PARAMS = 1003,
    IDC_EXIT = 1005,
    IDC_VIDEO_GROUP = 1051,
    IDC_EXPOSURE_SLIDER = 1042,
    IDC_EXPOSURE_LABEL = 1106,
    IDC_EXPOSURE_VALUE = 1043,
    IDC_AUTO_EXPOSURE = 1055,
    IDC_L90 = 1011,
    IDC_180 = 1008,
    IDC_R90 = 1010,
    IDC_SWITCH = 1032,
    IDC_FOCUS = 1081,
    IDC_STORE_GROUP = 1052,
    IDC_NAME_PREFIX = 1058,
    IDC_NAME_TIME = 1057,
    IDC_NAME_FREE = 1089,
    IDC_PREFIX_LABEL = 1108,
    IDC_PREFIX = 1099,
    IDC_PLUS_LABEL = 1109,
    IDC_INDEX = 1060,
    IDC_BROWSE = 1033,
    IDC_CROP_GROUP = 1053,
    IDC_CROP_NONE = 1045,
    IDC_CROP_AUTO = 1046,
    IDC_CROP_CUSTOM = 1047,
    IDC_COLOR_GROUP = 1012,
    IDC_COLOR = 1013,
    IDC_GREY = 1014,
    IDC_BW = 1015,
    IDC_MERGE = 1035,
    IDC_MULTI_TIF = 1037,
    IDC_BARCODE = 1048,
    IDC_SAME_PDF = 1036,
    IDC_CAPTURE = 1018,
    IDC_CAPTURE_PDF = 1024,
    IDC_COPY = 1023,
    IDC_OCR = 1034,
    IDC_RECORD = 1083,
    IDC_CONTINUOUS = 1025,
    IDC_INTERVAL = 1026,
    IDC_SECONDS_LABEL = 1110,
    IDC_DECORATION = 1054,
    IDC_OWNER_LINE = 1094,
};

// Menu 147 and accelerator commands.
enum CommandId {
    ID_DELETE_FILE = 32771,
    ID_BROWSE_FILE = 32773,
    ID_ACCEL_CAPTURE = 32774,
    ID_ACCEL_COPY = 32775,
    ID_ACCEL_PDF = 32778,
};

struct StartOptions {
    std::string iniPath;      // Sys.ini
    std::string brandingPath; // data.dat ("" = none)
    bool showSplash = true;
    bool playSounds = true;
};

class CPelorinDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPelorinDlg(QWidget* parent = nullptr);
    ~CPelorinDlg() override;

    // Messages the user must see; nullptr = message boxes.
    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
    // Asks for a free file name (free naming); {} = a text input dialog.
    void SetFreeNameProvider(FreeNameProvider provider) { freeName_ = std::move(provider); }

    // Start-up; false when the program has to end (the reason was shown).
    bool Initialize(const StartOptions& options);
    // Shutdown: crop rectangles, naming state and rotation into the settings, which are saved.
    void Shutdown();

    // --- commands ----------------------------------------------------------------------------
    void OnCapture();
    void OnCaptureToPdf();
    void OnCopy();
    void OnRotate(int degrees); // 90 (R90), 180, 270 (L90)
    void OnCropMode(int id);
    void OnColorMode(int id);
    void OnNamingMode(int id);
    void OnCollection(int id);
    void OnBrowseFolder();
    void OnVideoParams();
    void OnMenuCommand(int command);
    void OnThumbnailMessage(int slot, int kind);
    void OnOrientation(int wParam, int angle); // message 0x434
    // The live orientation check (DOCCHECK): started at start-up or when switched on.
    bool StartOrientationThread();
    void StopOrientationThread();
    bool OrientationThreadRunning() const;
    void OnPrefixListChanged(); // message 0x433

    void AddThumbnail(const QString& path, int kind, const QString& pictureSource = {});
    void SyncNamingState();
    void TakeControlValues();

    // Waits until every queued capture has been written and handled (tests, shutdown).
    void WaitForCaptures();

    // --- state for tests and the program ------------------------------------------------
    QWidget* Control(int id) const;
    CSystemParams& Settings() { return settings_; }
    CThumbnailCell& ThumbSlot(int i) { return slots_[i]; }
    CThumbnailCell& Logo() { return logo_; }
    CObjectContainer* DocumentView() const { return docView_; }
    CCameraDevice* DocumentCamera() const { return docCamera_.get(); }
    CCameraDevice* PortraitCamera() const { return portraitCamera_.get(); }
    int DocRotation() const { return docRotation_; }
    int ThumbnailCount() const { return thumbCount_; }
    const BrandingInfo& Branding() const { return branding_; }
    int ClickedSlot() const { return clickedSlot_; }
    // The secondary windows that collect pages (merge dialog, page organizer); they come with
    // their own windows, here only their presence counts.
    void AttachMergeDialog(QWidget* dialog) { mergeDialog_ = dialog; }
    void AttachPageOrganizer(QWidget* organizer, bool tifMode) {
        pageOrganizer_ = organizer;
        organizerTif_ = tifMode;
    }
    QWidget* MergeDialog() const { return mergeDialog_; }
    QWidget* PageOrganizer() const { return pageOrganizer_; }
    // Device lost while the window is open (posted from the camera thread).
    void OnDeviceLost();

    // Messages of the collecting windows: 0x430 (continuous shooting), 0x431 (page organizer
    // closed), 0x435 (merge dialog closed, with the merged file or "").
    void OnContinuousMessage(int wParam);
    void OnPageOrganizerClosed();
    void OnMergeDialogClosed(const QString& mergedPath);

signals:
    void captureFinished(int writtenFiles);
    // Collected pages: for the open merge dialog, or a merge dialog to open with its target.
    void pagesForMerge(const QStringList& files);
    void mergeRequested(const QStringList& files, const QString& target);
    // A page organizer to open (PDF or multi-page TIF) and the pages for it.
    void organizerRequested(const QString& target, bool tif);
    void pagesForOrganizer(const QStringList& files);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    void BuildControls();
    void Place(QWidget* w, int id, int x, int y, int width, int height);
    void LayoutControls();
    void Message(const QString& text, const QString& caption = {});
    void ShowState();
    void PlayShutter();
    bool PrepareRequest(CaptureRequest& request);
    void RunCommand(CaptureKind kind);
    void FinishJob(CaptureKind kind, int indexAfter, const CaptureResult& result);
    void CollectPages(const CaptureResult& result, bool pdfCommand);
    std::string CollectionTarget(const CaptureResult& result, const char* extension);
    void OnRaster();
    void ConnectCamera(CCameraDevice* camera, CObjectContainer* view, bool document);
    void StartExposure();
    void OnTimer();
    void ApplyCompactLayout();
    bool CollectionTicked() const;

    CSystemParams settings_;
    INotifier* notifier_ = nullptr;
    FreeNameProvider freeName_;
    StartOptions options_;
    BrandingInfo branding_;
    bool initialized_ = false;
    bool shutDown_ = false;

    std::unique_ptr<CCameraDevice> docCamera_;
    std::unique_ptr<CCameraDevice> portraitCamera_;
    std::unique_ptr<COrientationThread> orientation_;
    mutable std::mutex cameraLock_; // the orientation thread reads docCamera_ under it
    CObjectContainer* docView_ = nullptr;
    CObjectContainer* portraitView_ = nullptr;
    int docRotation_ = 0;
    int portraitRotation_ = 0;
    bool dualView_ = false;
    QPointer<QWidget> mergeDialog_;
    QPointer<QWidget> pageOrganizer_;
    bool organizerTif_ = false;
    double interval_ = 5;

    std::map<int, QWidget*> controls_;
    std::map<int, QRect> homes_; // default places in pixels
    QSize defaultSize_;
    CMyComboBox* prefixBox_ = nullptr;
    QLineEdit* indexEdit_ = nullptr;
    QLineEdit* intervalEdit_ = nullptr;
    QSlider* exposureSlider_ = nullptr;
    QLineEdit* exposureEdit_ = nullptr;
    CLabel* ownerLine_ = nullptr;
    std::array<CThumbnailCell, 4> slots_;
    CThumbnailCell logo_;
    int thumbCount_ = 0;
    int clickedSlot_ = -1;
    QPoint lastRightClick_;
    QTimer timer_;
    QPointer<QWidget> splash_;
    std::string namingPrefix_;

    // live frames: the newest raster waits here until the window thread takes it
    std::mutex rasterLock_;
    cv::Mat pendingRaster_;
    bool rasterPosted_ = false;

    // captures run one after the other on the queue's worker, results come back in order
    int pendingJobs_ = 0; // queued or running, or waiting for the window thread
    CCaptureQueue captures_;
};

} // namespace tsl
