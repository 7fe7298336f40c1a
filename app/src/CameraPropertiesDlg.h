#pragma once
// The camera's own controls (brightness, contrast, white balance, …) in one small window
// ("视频参数"): every control the device reports, named in Chinese for the common ones and
// changed at once on the device. The exposure has a "自动" box; while it is ticked the
// exposure slider and its number follow the camera once a second.

#include <QDialog>
#include <QTimer>

#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QSlider;

namespace tsl {

class CCameraDevice;

// The name shown for a V4L2 control: Chinese for the common controls, else the device's own.
QString ControlLabel(uint32_t id, const std::string& deviceName);
// The name shown for a menu entry of a control.
QString MenuEntryLabel(uint32_t id, int64_t value, const std::string& deviceName);

class CCameraPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    CCameraPropertiesDlg(CCameraDevice* camera, QWidget* parent = nullptr);
    int ControlCount() const { return count_; }

    // The exposure row (nullptr when the camera has no exposure control).
    QSlider* ExposureSlider() const { return exposureSlider_; }
    QLabel* ExposureNumber() const { return exposureNumber_; }
    QCheckBox* ExposureAuto() const { return exposureAuto_; }
    // Reads the exposure back from the camera while "自动" is ticked (the one-second timer).
    void FollowExposure();

private:
    void OnExposureAuto(bool on);

    CCameraDevice* camera_;
    int count_ = 0;
    uint32_t exposureId_ = 0;
    int64_t autoValue_ = 0; // the menu value that selects automatic exposure
    int64_t manualValue_ = 1;
    QSlider* exposureSlider_ = nullptr;
    QLabel* exposureNumber_ = nullptr;
    QCheckBox* exposureAuto_ = nullptr;
    QTimer follow_;
};

} // namespace tsl
