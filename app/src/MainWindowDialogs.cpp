// The main window's settings dialog, prefix list, free file name and host channel.

#include "FileNameDialogs.h"
#include "HostServer.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "camera/CameraDevice.h"

#include <cstdio>

namespace tsl {

namespace {

// The window's side of applying a confirmed settings copy.
class WindowSettingsTarget : public ISettingsTarget {
public:
    // Adapts the main window to ISettingsTarget, so that ApplyConfirmedSettings reaches the master
    // settings, both cameras, the crop controls and the orientation check only through the
    // window's public accessors; every message it raises goes through the callback passed here.
    WindowSettingsTarget(CMainWindow& window, std::function<void(QString)> message)
        : window_(window), message_(std::move(message)) {}
    CSystemParams& MasterSettings() override { return window_.Settings(); }
    CCameraDevice* DocumentCamera() override { return window_.DocumentCamera(); }
    CCameraDevice* PortraitCamera() override { return window_.PortraitCamera(); }
    // The bool argument is ignored: the crop radios and the cameras both go back to no crop, so
    // the panel and the live camera stay in agreement.
    void ResetCropMode(bool) override {
        window_.Panel().ShowCropMode(CropMode::None);
        window_.Cameras().ApplyCropMode(CropMode::None);
    }
    // Only the size is used; the camera controller restarts the live camera at width x height and
    // its result becomes the answer.
    bool RestartCamera(bool, int width, int height) override {
        return window_.Cameras().RestartLiveAtSize(width, height);
    }
    void ReapplyRotation(bool) override {} // RestartLiveAtSize turns the camera again
    bool OrientationRunning() const override { return window_.OrientationCheckRunning(); }
    void StartOrientation() override { window_.StartOrientationCheck(); }
    void StopOrientation() override { window_.StopOrientationCheck(); }
    void ShowOutline(bool multi) override {
        if (CCameraDevice* doc = window_.DocumentCamera())
            doc->SetOverlay(multi, true);
    }
    void Message(const QString& text) override { message_(text); }

private:
    CMainWindow& window_;
    std::function<void(QString)> message_;
};

} // namespace

// A runner set by tests can fill and confirm the dialog without a modal loop; without one, exec()
// blocks until the dialog closes.
int CMainWindow::RunDialog(QDialog& dialog) {
    return runDialog_ ? runDialog_(dialog) : dialog.exec();
}

void CMainWindow::OnSettings() {
    CCameraDevice* live = cameras_->LiveCamera();
    if (!cameras_->Document() || !live)
        return;
    // The edits and the naming radios are copied into settings_ first, so the dialog opens on a
    // copy that matches what the window shows.
    TakeControlValues();
    SyncNamingState();
    CSystemInfoDialog dialog(settings_, ReadCameraSizes(live), cameras_->PortraitShown(), this);
    dialog.SetNotifier(&windowNotifier_);
    dialog.SetPreviewFrame(live->GetCurrentFrame());
    // Any result other than Accepted leaves settings_ untouched; the edited copy from
    // dialog.Settings() is applied only on confirm.
    if (RunDialog(dialog) != QDialog::Accepted)
        return;
    WindowSettingsTarget target(*this, [this](const QString& text) { Message(text); });
    ApplyConfirmedSettings(target, dialog.Settings());
}

void CMainWindow::OnPrefixChosen(const QString& prefix) {
    const std::string chosen = prefix.toStdString();
    // An empty prefix, or the one already chosen, does nothing, so choosing the same prefix again
    // keeps its running number.
    if (prefix.isEmpty() || chosen == namingPrefix_)
        return;
    namingPrefix_ = chosen;
    settings_.prefix = chosen;
    OnPrefixListChanged(); // every prefix counts from 00000
}

bool CMainWindow::EditPrefixList(QStringList& prefixes) {
    CDialogFileName dialog(QString::fromStdString(settings_.prefixList), this);
    dialog.SetNotifier(&windowNotifier_);
    if (RunDialog(dialog) != QDialog::Accepted)
        return false;
    // The edited list is saved at once rather than at shutdown, and the caller receives the parsed
    // prefixes only on confirm.
    settings_.prefixList = dialog.ListText().toStdString();
    settings_.SaveSettings();
    prefixes = dialog.Prefixes();
    return true;
}

bool CMainWindow::AskFreeName(std::string& name) {
    CCustomFileNameDlg dialog(this);
    dialog.SetNotifier(&windowNotifier_);
    if (RunDialog(dialog) != QDialog::Accepted)
        return false;
    name = dialog.Name().toStdString();
    return true;
}

void CMainWindow::AddThumbnail(const QString& path, int kind, const QString& pictureSource) {
    // Only written files (kind 0) become the host's reply; the strip receives every kind.
    if (kind == 0 && host_)
        host_->SetReply(path.toStdString());
    strip_->AddThumbnail(path, kind, pictureSource);
}

void CMainWindow::AddPicturedThumbnail(const QString& path, const QImage& picture) {
    if (host_)
        host_->SetReply(path.toStdString());
    strip_->AddThumbnail(path, 0, {}, picture);
}

// The server is created once, as a child of the window, and the same object is reused by later
// starts.
void CMainWindow::StartHostChannel() {
    if (!host_)
        host_ = new CHostServer(this);
    std::string error;
    if (!host_->Start({}, error)) {
        // the channel is passive and optional: the program runs on without it
        std::fprintf(stderr, "tessalune: host channel not available: %s\n", error.c_str());
    }
}

void CMainWindow::StopHostChannel() {
    if (host_)
        host_->Stop();
}

} // namespace tsl
