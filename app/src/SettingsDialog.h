#pragma once
// The settings dialog ("设置系统参数"): capture size, margins, format, optional processing,
// storage folder, watermark, print mode, shutter sound and noise size. It works on its own copy
// of the settings; the main window applies a confirmed copy with ApplyConfirmedSettings.

#include "core/Notifier.h"
#include "settings/SystemParams.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace tsl {

class CCameraDevice;

// The sizes a camera offers, as the dialog lists them. count < 0: the camera could not tell.
struct CameraSizes {
    int count = -1;
    std::vector<std::pair<int, int>> sizes; // width, height per capability index
};
CameraSizes ReadCameraSizes(CCameraDevice* camera);

// One entry of the resolution box: "%d*%d" and the capability index it stands for.
struct ResolutionEntry {
    QString text;
    int index = 0;
};
// The box's entries: each size once (the first capability with it), then "3742*2806" with index
// count for the document camera of the model that can deliver it without reporting it.
std::vector<ResolutionEntry> BuildResolutionList(const CameraSizes& sizes,
                                                 bool offerLargeSensorSize);

// Watermark colours of the colour box, in its order (red, green, blue, white, black).
int MarkColorForEntry(int entry);
int EntryForMarkColor(int color);

class CSystemInfoDialog : public QDialog {
    Q_OBJECT
public:
    // `camera`: the live camera's sizes; `portraitLive`: the portrait camera is the live one.
    CSystemInfoDialog(const CSystemParams& settings, const CameraSizes& camera, bool portraitLive,
                      QWidget* parent = nullptr);

    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
    // Asks for a folder (title, start folder) -> chosen folder or "" when cancelled.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    void SetFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    // A picture of the live camera to preview the watermark on (shown scaled down, the mark at
    // the size it will have on a capture). Without one there is no preview.
    void SetPreviewFrame(const cv::Mat& frame);
    QImage PreviewImage() const { return preview_; }

    // The confirmed copy (valid after "确定").
    const CSystemParams& Settings() const { return params_; }
    const std::vector<ResolutionEntry>& Resolutions() const { return resolutions_; }

    // Controls by name, for the window and for tests ("xDpi", "resolution", "format3", ...).
    QWidget* Control(const char* name) const;

    void OnDefaults();
    void OnChooseFolder();
    void accept() override;

private:
    void BuildControls();
    void UpdatePreview();
    void LoadControls();
    void Show(const QString& text);
    // Reads an edit's whole number within [low, high]; shows the range message and focuses the
    // edit otherwise.
    bool TakeNumber(const char* name, int low, int high, int& value);
    QLineEdit* Edit(const char* name) const;
    QCheckBox* Box(const char* name) const;

    CSystemParams params_;
    CameraSizes camera_;
    bool portraitLive_ = false;
    std::vector<ResolutionEntry> resolutions_;
    INotifier* notifier_ = nullptr;
    FolderChooser chooseFolder_;
    std::map<std::string, QWidget*> controls_;
    QComboBox* resolutionBox_ = nullptr;
    QComboBox* positionBox_ = nullptr;
    QComboBox* colorBox_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QLabel* qualityNumber_ = nullptr;
    QSlider* transparencySlider_ = nullptr;
    QLineEdit* transparencyNumber_ = nullptr;
    QLineEdit* folderEdit_ = nullptr;
    std::vector<QRadioButton*> formats_;
    QRadioButton* printTrueScale_ = nullptr;
    QRadioButton* printFit_ = nullptr;
    QLabel* previewLabel_ = nullptr;
    cv::Mat previewFrame_;
    QImage preview_;
};

// What applying a confirmed copy needs from the main window.
class ISettingsTarget {
public:
    virtual ~ISettingsTarget() = default;
    virtual CSystemParams& MasterSettings() = 0;
    virtual CCameraDevice* DocumentCamera() = 0;
    virtual CCameraDevice* PortraitCamera() = 0;
    // Crop mode back to "不切边": the radios, the camera's rectangle and outline.
    virtual void ResetCropMode(bool portrait) = 0;
    // Gives the live camera a new size and runs it (RestartCameraAtSize under whatever lock
    // guards the camera); false when it does not run at that size.
    virtual bool RestartCamera(bool portrait, int width, int height) = 0;
    // Runs the camera again at its rotation after a restart.
    virtual void ReapplyRotation(bool portrait) = 0;
    virtual bool OrientationRunning() const = 0;
    virtual void StartOrientation() = 0;
    virtual void StopOrientation() = 0;
    // The automatic outline of the document camera (crop mode 1).
    virtual void ShowOutline(bool multi) = 0;
    virtual void Message(const QString& text) = 0;
};

// Gives the camera a new size and runs it again. When it does not run at the new size, the old
// size is brought back and the camera run again; returns false.
bool RestartCameraAtSize(CCameraDevice& camera, int width, int height);

// Applies the confirmed copy: margins, crop mode, camera size (a camera that does not restart
// drops the copy with its message: false, nothing saved), the copy taken over, the orientation
// thread, the outline, and the settings saved.
bool ApplyConfirmedSettings(ISettingsTarget& target, const CSystemParams& copy);

} // namespace tsl
