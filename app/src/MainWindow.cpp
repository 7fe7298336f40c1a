/*
 * Builds and runs the main capture window: a thumbnail strip, two stacked camera views and the
 * command panel. The panel's signals are wired to CameraController, CaptureCommands and
 * BatchWindows, which share settings_ and collecting_ with the window. Initialize must follow
 * construction; it loads settings and the device profile, opens the cameras, and starts polling,
 * device watching and the host channel. Shutdown runs at most once, from done or the destructor.
 * It stops those services, finishes pending pages and saves settings before closing the cameras.
 * An application-wide event filter maps Space, O and P to commands.
 */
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

// The starting window size. The height is also handed to the thumbnail strip when it is built.
constexpr int kDefaultWidth = 1048;
constexpr int kDefaultHeight = 770;
const char* kCaption = "Tessalune V1.1";
// The line shown under the camera views. Initialize hides it or replaces its text according to the
// branding file.
const char* kOwnerLine = "Tessalune 文档拍摄系统 · 本机使用";

// fromStdString reads the bytes as UTF-8, which the Chinese settings and messages rely on.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

void CMainWindow::WindowNotifier::Message(const std::string& text, const std::string& caption) {
    // Camera and print messages may come from their own threads: they are shown on the
    // window's thread.
    if (QThread::currentThread() == window_->thread()) {
        window_->Message(Q(text), Q(caption));
        return;
    }
    // The QPointer makes the queued call do nothing if the window was destroyed before the event
    // loop ran it. Text and caption are converted first so the lambda holds its own copies.
    QPointer<CMainWindow> window(window_);
    const QString t = Q(text), c = Q(caption);
    QMetaObject::invokeMethod(
        window_,
        [window, t, c] {
            if (window)
                window->Message(t, c);
        },
        Qt::QueuedConnection);
}

// Construction order matters. BuildLayout creates the views that CameraController receives.
// cameras_ must exist before CaptureCommands and BatchWindows take it. Both of those must exist
// before SetFreeNameProvider hands the provider to them, and ConnectParts, which connects to all
// three, comes last.
CMainWindow::CMainWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("mainWindow");
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(QIcon(QPixmap::fromImage(SkinPicture(kPictureAppIcon))));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    BuildLayout();
    cameras_ = std::make_unique<CameraController>(settings_, docView_, portraitView_);
    cameras_->SetNotifier(&windowNotifier_);
    commands_ = std::make_unique<CaptureCommands>(settings_, *cameras_, collecting_, this);
    commands_->SetNotifier(&windowNotifier_);
    // Lets capture commands pull the typed interval, index and naming state from the panel into
    // settings_ right before they use them.
    commands_->SetControlReader([this] {
        TakeControlValues();
        SyncNamingState();
    });
    batch_ = new BatchWindows(settings_, *cameras_, collecting_, this, docView_);
    batch_->SetNotifier(&windowNotifier_);
    // An empty provider installs the default one, which asks through AskFreeName.
    SetFreeNameProvider({});
    ConnectParts();
    // Installed on the whole application so key presses aimed at child widgets reach eventFilter
    // first. The destructor removes it before Shutdown.
    qApp->installEventFilter(this);
    // Files opened from the strip, the recognised document and the output folder: when no
    // application of the desktop can open one, the user hears about it.
    CThumbnailCell::SetOpenFailedHandler([this](const QString& path) {
        Message(QString::fromUtf8("没有可以打开此文件的程序：") + path);
    });
}

// The static open-failure handler captures this, so it is cleared first. commands_ is released
// before cameras_, which it holds by reference.
CMainWindow::~CMainWindow() {
    CThumbnailCell::SetOpenFailedHandler({});
    qApp->removeEventFilter(this);
    Shutdown();
    commands_.reset();
    cameras_.reset();
}

void CMainWindow::BuildLayout() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(243, 243, 243));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 14, 0);
    row->setSpacing(0);
    strip_ = new ThumbnailStrip(kDefaultHeight, this);
    row->addWidget(strip_);
    row->addSpacing(7);

    // the portrait camera's view lies over the document camera's
    auto* live = new QVBoxLayout;
    live->setContentsMargins(0, 15, 0, 10);
    live->setSpacing(8);
    auto* views = new QGridLayout;
    views->setContentsMargins(0, 0, 0, 0);
    views->setSpacing(0);
    viewGrid_ = views;
    docView_ = new CObjectContainer(this);
    docView_->setObjectName("documentView");
    portraitView_ = new CObjectContainer(this);
    portraitView_->setObjectName("portraitView");
    portraitView_->hide();
    // Both views share one grid cell, so only the shown one is visible. Initialize starts with the
    // document view, and viewChanged is connected to ArrangeViews.
    views->addWidget(docView_, 0, 0, 2, 1);
    views->addWidget(portraitView_, 0, 0, 2, 1);
    live->addLayout(views, 1);
    ownerLine_ = new CLabel(QString::fromUtf8(kOwnerLine), this);
    ownerLine_->setObjectName("ownerLine");
    ownerLine_->setAlignment(Qt::AlignCenter);
    ownerLine_->SetTextColour(QColor(90, 90, 100));
    live->addWidget(ownerLine_);
    row->addLayout(live, 1);
    row->addSpacing(16);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 15, 0, 8);
    panel_ = new CommandPanel(this);
    right->addWidget(panel_);
    right->addStretch(1);
    row->addLayout(right);
    resize(kDefaultWidth, kDefaultHeight);
}

void CMainWindow::ConnectParts() {
    CommandPanel* p = panel_;
    connect(p, &CommandPanel::videoParamsRequested, this, &CMainWindow::OnVideoParams);
    connect(p, &CommandPanel::exitRequested, this, &QWidget::close);
    connect(p, &CommandPanel::exposureChanged, this, &CMainWindow::OnExposureSlider);
    connect(p, &CommandPanel::autoExposureToggled, this, &CMainWindow::OnAutoExposure);
    connect(p, &CommandPanel::rotateRequested, this, [this](int d) { cameras_->Rotate(d); });
    connect(p, &CommandPanel::focusRequested, this, [this] { cameras_->TriggerFocus(); });
    // The new mode is stored and echoed back to the panel so the two agree.
    connect(p, &CommandPanel::namingModeChanged, this, [this](NamingMode mode) {
        settings_.namingMode = mode;
        panel_->ShowNamingMode(mode);
    });
    connect(p, &CommandPanel::settingsRequested, this, &CMainWindow::OnSettings);
    connect(p, &CommandPanel::prefixChosen, this, &CMainWindow::OnPrefixChosen);
    // The panel calls EditPrefixList to edit its list. After an edit, prefixesEdited reapplies the
    // panel's current prefix through OnPrefixChosen.
    p->SetPrefixEditor([this](QStringList& prefixes) { return EditPrefixList(prefixes); });
    connect(p, &CommandPanel::prefixesEdited, this,
            [this] { OnPrefixChosen(panel_->CurrentPrefix()); });
    connect(p, &CommandPanel::indexEdited, this, &CMainWindow::TakeControlValues);
    connect(p, &CommandPanel::browseRequested, this, &CMainWindow::OnBrowseFolder);
    connect(p, &CommandPanel::cropModeChanged, this, &CMainWindow::OnCropMode);
    connect(p, &CommandPanel::colourModeChanged, this,
            [this](ColorMode mode) { settings_.colorMode = mode; });
    connect(p, &CommandPanel::collectionToggled, this, &CMainWindow::OnCollection);
    connect(p, &CommandPanel::barcodeToggled, this,
            [this](bool on) { settings_.barcodeEnabled = on ? 1 : 0; });
    connect(p, &CommandPanel::captureRequested, this, &CMainWindow::OnCapture);
    connect(p, &CommandPanel::captureToPdfRequested, this, &CMainWindow::OnCaptureToPdf);
    connect(p, &CommandPanel::copyRequested, this, &CMainWindow::OnCopy);
    connect(p, &CommandPanel::switchCameraRequested, this, &CMainWindow::OnSwitchCamera);
    connect(p, &CommandPanel::recordingRequested, this, &CMainWindow::OnRecord);
    connect(p, &CommandPanel::recognitionRequested, this, &CMainWindow::OnRecognize);

    CameraController* c = cameras_.get();
    // The camera's still-button signal takes the same path as the capture button.
    connect(c, &CameraController::stillButtonPressed, this, &CMainWindow::OnCapture);
    connect(c, &CameraController::documentCameraLost, this, &CMainWindow::OnDeviceLost);
    connect(c, &CameraController::documentCameraPluggedIn, this, &CMainWindow::OnDevicePluggedIn);
    connect(c, &CameraController::portraitCameraLost, this, &CMainWindow::OnPortraitLost);
    connect(c, &CameraController::viewChanged, this, &CMainWindow::ArrangeViews);
    connect(c, &CameraController::exposureRead, p, &CommandPanel::ShowExposure);

    CaptureCommands* k = commands_.get();
    connect(k, &CaptureCommands::thumbnailReady, this, &CMainWindow::AddThumbnail);
    connect(k, &CaptureCommands::indexChanged, this, &CMainWindow::ShowState);
    // These CaptureCommands signals are re-emitted as the window's own signals. Merge and
    // organizer signals are also connected to BatchWindows below, so both receive them.
    connect(k, &CaptureCommands::captureFinished, this, &CMainWindow::captureFinished);
    connect(k, &CaptureCommands::pagesForMerge, this, &CMainWindow::pagesForMerge);
    connect(k, &CaptureCommands::mergeRequested, this, &CMainWindow::mergeRequested);
    connect(k, &CaptureCommands::organizerRequested, this, &CMainWindow::organizerRequested);
    connect(k, &CaptureCommands::pagesForOrganizer, this, &CMainWindow::pagesForOrganizer);

    // batch capture: continuous shooting and the windows that collect pages
    BatchWindows* b = batch_;
    // The interval is read from the panel just before continuous shooting toggles, so the last
    // typed value is used.
    connect(p, &CommandPanel::continuousToggled, this, [this](bool on) {
        TakeControlValues();
        batch_->ToggleContinuous(on, interval_);
    });
    connect(b, &BatchWindows::shotRequested, this, &CMainWindow::OnContinuousShot);
    connect(b, &BatchWindows::continuousEnded, this, &CMainWindow::OnContinuousShootingEnded);
    connect(k, &CaptureCommands::mergeRequested, b, &BatchWindows::OpenMergeDialog);
    connect(k, &CaptureCommands::pagesForMerge, b, &BatchWindows::AddToMerge);
    connect(k, &CaptureCommands::organizerRequested, b, &BatchWindows::OpenPageOrganizer);
    connect(k, &CaptureCommands::pagesForOrganizer, b, &BatchWindows::AddPages);
    connect(b, &BatchWindows::thumbnailReady, this, &CMainWindow::AddThumbnail);
    connect(b, &BatchWindows::documentPictured, this, &CMainWindow::AddPicturedThumbnail);
    connect(b, &BatchWindows::organizerClosed, this, &CMainWindow::OnPageOrganizerClosed);
    connect(b, &BatchWindows::mergeClosed, this, &CMainWindow::OnMergeDialogClosed);
}

// One provider serves the window, BatchWindows and CaptureCommands. It is copied into the first
// two before being moved into commands_, because the move leaves provider empty.
void CMainWindow::SetFreeNameProvider(FreeNameProvider provider) {
    if (!provider)
        provider = [this](std::string& name) { return AskFreeName(name); };
    freeName_ = provider;
    batch_->SetFreeNameProvider(provider);
    commands_->SetFreeNameProvider(std::move(provider));
}

void CMainWindow::Message(const QString& text, const QString& caption) {
    if (notifier_) {
        notifier_->Message(text.toStdString(), caption.toStdString());
        return;
    }
    // An empty caption is replaced with a single space for the box title.
    QMessageBox::information(this, caption.isEmpty() ? QStringLiteral(" ") : caption, text);
}

// ---------------------------------------------------------------------------------------------
// start-up and shutdown

bool CMainWindow::Initialize(const StartOptions& options) {
    options_ = options;
    SetSoundEnabled(options.playSounds);

    // The branding title is used only when the file reads with result 0 and names a caption.
    // Otherwise the built-in caption stays.
    if (!options.brandingPath.empty() && ReadBrandingFile(options.brandingPath, branding_) == 0 &&
        !branding_.caption.empty())
        setWindowTitle(Q(branding_.caption));

    // settings and output folders
    settings_.SetIniPath(options.iniPath);
    settings_.LoadSettings();
    settings_.CreateSettingsFile(); // a first start writes every key at its default
    // The save folder is recomputed before both folders are created, so the folder made is the
    // current one.
    settings_.UpdateSaveFolder();
    EnsureFolder(settings_.rootFolder);
    EnsureFolder(settings_.saveFolder);

    // device profile: the "Device" section of Sys.ini, ids filled from the devices present
    DeviceConfig device;
    LoadDeviceConfig(options.iniPath, device);
    ApplyDeviceConfig(device, std::filesystem::path(options.iniPath).parent_path().string());
    settings_.profile = ResolveCameraProfile(device.profile);
    ApplyModelTable(settings_);

    // The splash appears only when it is requested and the branding supplies a picture.
    if (options.showSplash && !branding_.splash.isNull())
        splash_ = ShowSplash(branding_.splash);
    if (!branding_.ownerLineShown)
        ownerLine_->hide();
    else if (!branding_.ownerText.empty())
        ownerLine_->setText(Q(branding_.ownerText));

    // naming state
    panel_->ShowNamingMode(settings_.namingMode);
    QStringList prefixes;
    for (const std::string& p : SplitPrefixList(settings_.prefixList))
        prefixes << Q(p);
    panel_->ShowPrefixes(prefixes, Q(settings_.prefix));
    // The chosen prefix is kept in namingPrefix_. SyncNamingState copies it back into
    // settings_.prefix.
    namingPrefix_ = settings_.prefix;

    PrepareWorkingFolder();
    // No companion camera server exists on this platform: the camera is never "in use" by it.

    QString failure, caption;
    // On failure the reason is shown, the splash closes and false is returned. initialized_ then
    // stays false, so Shutdown later does nothing.
    if (!cameras_->Open(failure, caption)) {
        Message(failure, caption);
        if (splash_)
            splash_->close();
        return false;
    }
    docView_->show();
    portraitView_->hide();
    // Using the splash as the timer's context means the delayed close is dropped if the splash is
    // already gone.
    if (splash_)
        QTimer::singleShot(1000, splash_.data(), &QWidget::close);
    strip_->SetLogo(branding_.logo);
    strip_->SetLink(branding_.link);

    ShowExposure();
    ShowState();
    cameras_->StartExposurePolling();
    ShowStartState();
    // The three system-wide hot keys of other platforms are not registered.
    if (settings_.orientationCheck)
        StartOrientationCheck();
    if (IsCompactModel(settings_.profile.docVendorId, settings_.profile.docProductId))
        panel_->UseCompactLayout();
    cameras_->WatchDevices();
    StartHostChannel();
    // Set last, so Shutdown acts only on a window whose start-up got this far.
    initialized_ = true;
    return true;
}

void CMainWindow::PrepareWorkingFolder() {
    // Working files live in one folder, always named by their full path.
    const std::string work = WorkingFolder();
    if (work.empty()) {
        Message(QString::fromUtf8("创建临时文件夹失败"));
        return;
    }
    // The shutter sound is written once and reused while the file exists. Its full path goes to
    // the capture commands and is kept in shutterSound_.
    const std::string shutter = work + "/paizhao.wav";
    if (!std::filesystem::exists(shutter))
        WriteShutterSound(shutter);
    commands_->SetShutterSound(shutter);
    shutterSound_ = shutter;
}

void CMainWindow::ShowStartState() {
    panel_->ShowCollection(CollectionBox::MultiPageTif,
                           settings_.pageFileMode == PageFileMode::MultiPageTif);
    panel_->ShowCollection(CollectionBox::SamePdf, settings_.pageFileMode == PageFileMode::Pdf);

    // rotation: replayed once so that view and stored value agree
    const int rotation = ((settings_.rotation % 360) + 360) % 360;
    settings_.rotation = 0;
    if (rotation == 90 || rotation == 180 || rotation == 270)
        cameras_->Rotate(rotation);

    // Only Automatic and UserRect survive a restart; any other stored mode becomes None.
    const CropMode crop =
        settings_.cropMode == CropMode::Automatic || settings_.cropMode == CropMode::UserRect
            ? settings_.cropMode
            : CropMode::None;
    panel_->ShowCropMode(crop);
    OnCropMode(crop);
    // In UserRect mode the saved document rectangle is restored into the view's tracker.
    if (crop == CropMode::UserRect) {
        const Rect& r = settings_.docCropRect;
        docView_->SetTrackerRect(r.left, r.top, r.right, r.bottom);
    }

    panel_->ShowBarcode(settings_.barcodeEnabled != 0);
    panel_->ShowCollection(CollectionBox::Merge, settings_.mergeMode != 0);
    // The Merge box is shown first. OnCollection then applies it, but only when merge mode was
    // saved on.
    if (settings_.mergeMode)
        OnCollection(CollectionBox::Merge);
    panel_->ShowColourMode(settings_.colorMode);
}

// Both flags are checked, so a second call (done followed by the destructor) or a failed
// Initialize does nothing.
void CMainWindow::Shutdown() {
    if (!initialized_ || shutDown_)
        return;
    shutDown_ = true;
    StopHostChannel();
    StopOrientationCheck();
    // Captures in flight finish before the batch windows write their pages and before settings are
    // saved.
    WaitForCaptures();
    batch_->FinishAll(); // pending pages are written, never dropped
    const bool haveRect = cameras_->StoreCropRects();
    // When custom crop is ticked but no rectangle could be stored, None is saved instead, so the
    // next start does not restore UserRect without a rectangle.
    if (panel_->CustomCropTicked() && !haveRect)
        settings_.cropMode = CropMode::None;
    TakeControlValues();
    SyncNamingState();
    // The angle is normalised to 0..359 for the file; for example, -90 is saved as 270.
    settings_.rotation = ((settings_.rotation % 360) + 360) % 360;
    settings_.SaveSettings();
    cameras_->Close();
}

// Shutdown runs before the dialog closes. Its flags keep the destructor's later call from
// repeating it.
void CMainWindow::done(int result) {
    Shutdown();
    QDialog::done(result);
}

void CMainWindow::OnCropMode(CropMode mode) {
    settings_.cropMode = mode;
    cameras_->ApplyCropMode(mode);
}

// ---------------------------------------------------------------------------------------------
// window state

void CMainWindow::TakeControlValues() {
    // Pulls the panel's typed interval and index into interval_ and settings_.index. This runs on
    // index edits, before continuous shooting and through the control reader.
    panel_->TypedInterval(interval_);
    panel_->TypedIndex(settings_.index);
}

void CMainWindow::SyncNamingState() {
    settings_.namingMode = panel_->CheckedNamingMode();
    settings_.prefix = namingPrefix_;
}

void CMainWindow::ShowState() {
    panel_->ShowIndex(settings_.index);
    update();
}

void CMainWindow::OnPrefixListChanged() {
    // A changed prefix list restarts numbering at 0.
    settings_.index = 0;
    ShowState();
}

void CMainWindow::OnCollection(CollectionBox box) {
    // Without a document camera the click is undone and the settings stay as they were.
    if (!cameras_->Document()) {
        panel_->ShowCollection(box, false);
        return;
    }
    // The panel is told whether the merge dialog and page organizer are open. A non-empty return
    // is a refusal message, and then the settings are left unchanged.
    const QString busy = panel_->ApplyCollectionClick(box, collecting_.mergeDialog != nullptr,
                                                      collecting_.pageOrganizer != nullptr);
    if (!busy.isEmpty()) {
        Message(busy);
        return;
    }
    const bool tif = panel_->CollectionTicked(CollectionBox::MultiPageTif);
    const bool pdf = panel_->CollectionTicked(CollectionBox::SamePdf);
    // When both boxes are ticked, MultiPageTif wins over Pdf.
    settings_.pageFileMode = tif   ? PageFileMode::MultiPageTif
                             : pdf ? PageFileMode::Pdf
                                   : PageFileMode::SingleFiles;
    settings_.mergeMode = panel_->CollectionTicked(CollectionBox::Merge) ? 1 : 0;
    // a collecting window closed by unticking its box writes what it holds
    if (!tif && !pdf)
        batch_->FinishOrganizer();
    if (!settings_.mergeMode)
        batch_->FinishMerge(false);
}

void CMainWindow::OnBrowseFolder() {
    settings_.UpdateSaveFolder();
    CThumbnailCell::Open(Q(settings_.saveFolder));
}

bool CMainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Accelerators: Space, o and p reach the commands before the focused control sees them,
    // except while text is typed into an edit.
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    // Only key presses for widgets inside this window are handled. Presses with Ctrl, Alt or Meta
    // pass through untouched.
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QDialog::eventFilter(watched, event);
    if (key->key() == Qt::Key_Escape)
        return true; // the window closes by its close button and "退出程序" only
    // A writable line edit keeps its keys, so typing a space or "o" in a field does not capture.
    if (qobject_cast<QLineEdit*>(w) && !static_cast<QLineEdit*>(w)->isReadOnly())
        return QDialog::eventFilter(watched, event);
    void (CMainWindow::*command)() = nullptr;
    switch (key->key()) {
    case Qt::Key_Space:
        command = &CMainWindow::OnCapture;
        break;
    case Qt::Key_O:
        command = &CMainWindow::OnCaptureToPdf;
        break;
    case Qt::Key_P:
        command = &CMainWindow::OnCopy;
        break;
    default:
        return QDialog::eventFilter(watched, event);
    }
    // Auto-repeats are swallowed but not executed, so holding Space takes a single picture.
    if (!key->isAutoRepeat())
        (this->*command)();
    return true;
}

// ---------------------------------------------------------------------------------------------
// capture commands and the collecting windows

void CMainWindow::OnContinuousShot() {
    // Typed values are read before each timed shot, so an index edited during continuous shooting
    // takes effect.
    TakeControlValues();
    OnCapture();
}

void CMainWindow::OnContinuousShootingEnded() {
    panel_->ShowContinuous(false);
}

void CMainWindow::OnPageOrganizerClosed() {
    collecting_.pageOrganizer = nullptr;
}

void CMainWindow::OnMergeDialogClosed(const QString& mergedPath) {
    // A close report with no merge dialog recorded is ignored. Otherwise a non-empty merged file
    // is added to the strip with 0 as its second argument, and the dialog is forgotten.
    if (!collecting_.mergeDialog)
        return;
    if (!mergedPath.isEmpty())
        AddThumbnail(mergedPath, 0);
    collecting_.mergeDialog = nullptr;
}

} // namespace tsl
