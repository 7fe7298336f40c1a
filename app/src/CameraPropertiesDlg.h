#pragma once
// The camera's own controls (brightness, contrast, white balance, …) in one small window:
// every control the device reports, changed at once on the device.

#include <QDialog>

namespace tsl {

class CCameraDevice;

class CCameraPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    CCameraPropertiesDlg(CCameraDevice* camera, QWidget* parent = nullptr);
    int ControlCount() const { return count_; }

private:
    int count_ = 0;
};

} // namespace tsl
