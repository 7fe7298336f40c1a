/*
 * Builds the "视频参数" window from the control list the camera reports. Each enabled, writable
 * boolean control becomes a check box, each menu a combo box and each integer control with a
 * bounded range a slider, and every change is written to the device at once. The exposure control
 * (absolute, else plain) gets the exposure-mode menu folded into an "自动" box when that menu offers
 * both manual and an automatic entry. While that box exists, a one-second timer reads the control
 * list back and moves the slider without sending the value to the device again.
 */
#include "CameraPropertiesDlg.h"

#include "camera/CameraDevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <linux/videodev2.h>

#include <algorithm>

namespace tsl {

// Linear search of a fixed table; any id not in it keeps the name the device gave. Both exposure
// ids share one label, and only one of them becomes the exposure row.
QString ControlLabel(uint32_t id, const std::string& deviceName) {
    static const struct {
        uint32_t id;
        const char* label;
    } kLabels[] = {
        {V4L2_CID_BRIGHTNESS, "亮度"},
        {V4L2_CID_CONTRAST, "对比度"},
        {V4L2_CID_SATURATION, "饱和度"},
        {V4L2_CID_HUE, "色调"},
        {V4L2_CID_AUTO_WHITE_BALANCE, "自动白平衡"},
        {V4L2_CID_GAMMA, "伽玛"},
        {V4L2_CID_GAIN, "增益"},
        {V4L2_CID_AUTOGAIN, "自动增益"},
        {V4L2_CID_EXPOSURE, "曝光"},
        {V4L2_CID_HFLIP, "水平翻转"},
        {V4L2_CID_VFLIP, "垂直翻转"},
        {V4L2_CID_POWER_LINE_FREQUENCY, "电源频率"},
        {V4L2_CID_HUE_AUTO, "自动色调"},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "白平衡"},
        {V4L2_CID_SHARPNESS, "清晰度"},
        {V4L2_CID_BACKLIGHT_COMPENSATION, "逆光对比"},
        {V4L2_CID_CHROMA_GAIN, "色度增益"},
        {V4L2_CID_COLORFX, "色彩效果"},
        {V4L2_CID_EXPOSURE_AUTO, "曝光模式"},
        {V4L2_CID_EXPOSURE_ABSOLUTE, "曝光"},
        {V4L2_CID_EXPOSURE_AUTO_PRIORITY, "低光补偿"},
        {V4L2_CID_PAN_ABSOLUTE, "全景"},
        {V4L2_CID_TILT_ABSOLUTE, "倾斜"},
        {V4L2_CID_FOCUS_ABSOLUTE, "焦点"},
        {V4L2_CID_FOCUS_AUTO, "自动对焦"},
        {V4L2_CID_ZOOM_ABSOLUTE, "缩放"},
        {V4L2_CID_IRIS_ABSOLUTE, "光圈"},
        {V4L2_CID_PRIVACY, "隐私"},
        {V4L2_CID_AUTO_EXPOSURE_BIAS, "曝光补偿"},
        {V4L2_CID_ROTATE, "旋转"},
    };
    for (const auto& l : kLabels) {
        if (l.id == id)
            return QString::fromUtf8(l.label);
    }
    return QString::fromStdString(deviceName);
}

// Only the exposure-mode and power-line menus get their own entry names; any other control, or a
// value outside these cases, keeps the device's entry label.
QString MenuEntryLabel(uint32_t id, int64_t value, const std::string& deviceName) {
    if (id == V4L2_CID_EXPOSURE_AUTO) {
        switch (value) {
        case V4L2_EXPOSURE_AUTO:
            return QString::fromUtf8("自动");
        case V4L2_EXPOSURE_MANUAL:
            return QString::fromUtf8("手动");
        case V4L2_EXPOSURE_SHUTTER_PRIORITY:
            return QString::fromUtf8("快门优先");
        case V4L2_EXPOSURE_APERTURE_PRIORITY:
            return QString::fromUtf8("光圈优先");
        default:
            break;
        }
    } else if (id == V4L2_CID_POWER_LINE_FREQUENCY) {
        switch (value) {
        case V4L2_CID_POWER_LINE_FREQUENCY_DISABLED:
            return QString::fromUtf8("关闭");
        case V4L2_CID_POWER_LINE_FREQUENCY_50HZ:
            return QStringLiteral("50 Hz");
        case V4L2_CID_POWER_LINE_FREQUENCY_60HZ:
            return QStringLiteral("60 Hz");
        case V4L2_CID_POWER_LINE_FREQUENCY_AUTO:
            return QString::fromUtf8("自动");
        default:
            break;
        }
    }
    return QString::fromStdString(deviceName);
}

namespace {

const V4l2ControlInfo* FindControl(const std::vector<V4l2ControlInfo>& list, uint32_t id) {
    for (const V4l2ControlInfo& c : list) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

// A missing control and a disabled or read-only one are treated alike, so callers need no separate
// null check.
bool Usable(const V4l2ControlInfo* c) {
    return c && !(c->flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY));
}

} // namespace

CCameraPropertiesDlg::CCameraPropertiesDlg(CCameraDevice* camera, QWidget* parent)
    : QDialog(parent), camera_(camera) {
    setWindowTitle(QString::fromUtf8("视频参数"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const std::vector<V4l2ControlInfo> controls =
        camera ? camera->ListControls() : std::vector<V4l2ControlInfo>{};

    // Exposure: one slider with its "自动" box in place of the separate mode menu.
    const V4l2ControlInfo* exposureMode = FindControl(controls, V4L2_CID_EXPOSURE_AUTO);
    const V4l2ControlInfo* exposure = FindControl(controls, V4L2_CID_EXPOSURE_ABSOLUTE);
    // The absolute exposure is preferred; the plain one is taken when the absolute one is absent
    // or locked. That one may be unusable too, which the row test below checks.
    if (!Usable(exposure))
        exposure = FindControl(controls, V4L2_CID_EXPOSURE);
    bool modeHasManual = false, modeHasAuto = false;
    if (Usable(exposureMode)) {
        for (const auto& [value, label] : exposureMode->menu) {
            if (value == V4L2_EXPOSURE_MANUAL)
                modeHasManual = true;
            else if (!modeHasAuto || value == V4L2_EXPOSURE_AUTO) {
                autoValue_ = value; // full automatic when offered, else a priority mode
                modeHasAuto = true;
            }
        }
        manualValue_ = V4L2_EXPOSURE_MANUAL;
    }
    // The row needs an integer control with a real range. The box also needs both modes; otherwise
    // the mode menu stays an ordinary combo box below.
    const bool exposureRow = Usable(exposure) && exposure->type == V4L2_CTRL_TYPE_INTEGER &&
                             exposure->maximum > exposure->minimum;
    const bool autoBox = exposureRow && modeHasManual && modeHasAuto;

    for (const V4l2ControlInfo& c : controls) {
        // The same test as Usable, applied to every control in turn.
        if (c.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY))
            continue;
        if (autoBox && c.id == V4L2_CID_EXPOSURE_AUTO)
            continue; // the "自动" box of the exposure row
        const QString name = ControlLabel(c.id, c.name);
        const uint32_t id = c.id;
        if (c.type == V4L2_CTRL_TYPE_BOOLEAN) {
            auto* box = new QCheckBox(this);
            box->setChecked(c.value != 0);
            connect(box, &QCheckBox::toggled, this,
                    [camera, id](bool on) { camera->SetControlValue(id, on ? 1 : 0); });
            form->addRow(name, box);
        } else if (c.type == V4L2_CTRL_TYPE_MENU || c.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
            auto* menu = new QComboBox(this);
            for (const auto& [value, label] : c.menu) {
                menu->addItem(MenuEntryLabel(id, value, label),
                              QVariant::fromValue<qlonglong>(value));
                // The device's current value is selected; if it is not among the entries, the
                // first entry stays current.
                if (value == c.value)
                    menu->setCurrentIndex(menu->count() - 1);
            }
            // activated fires only on a user's choice, not on setCurrentIndex, so building the
            // menu writes nothing to the device.
            connect(menu, &QComboBox::activated, this, [camera, id, menu](int i) {
                camera->SetControlValue(id, menu->itemData(i).toLongLong());
            });
            form->addRow(name, menu);
        } else if (c.type == V4L2_CTRL_TYPE_INTEGER && c.maximum > c.minimum &&
                   c.maximum - c.minimum <= 1000000) {
            auto* slider = new QSlider(Qt::Horizontal, this);
            // A step of 0 or below from the device becomes 1.
            const int step = static_cast<int>(std::max<int64_t>(1, c.step));
            slider->setRange(static_cast<int>(c.minimum), static_cast<int>(c.maximum));
            slider->setSingleStep(step);
            // The value is set before the connection, so showing the device's value does not write
            // it back.
            slider->setValue(static_cast<int>(c.value));
            auto* value = new QLabel(QString::number(c.value), this);
            value->setMinimumWidth(48);
            connect(slider, &QSlider::valueChanged, this, [camera, id, value](int v) {
                value->setText(QString::number(v));
                camera->SetControlValue(id, v);
            });
            auto* row = new QHBoxLayout;
            row->addWidget(slider, 1);
            row->addWidget(value);
            // exposure is non-null here because exposureRow is true only for a usable control.
            if (exposureRow && id == exposure->id) {
                exposureId_ = id;
                exposureSlider_ = slider;
                exposureNumber_ = value;
                if (autoBox) {
                    exposureAuto_ = new QCheckBox(QString::fromUtf8("自动"), this);
                    // Every mode other than manual, priority modes included, counts as ticked.
                    const bool automatic = exposureMode->value != V4L2_EXPOSURE_MANUAL;
                    exposureAuto_->setChecked(automatic);
                    slider->setEnabled(!automatic);
                    row->addWidget(exposureAuto_);
                    connect(exposureAuto_, &QCheckBox::toggled, this,
                            [this](bool on) { OnExposureAuto(on); });
                }
            }
            form->addRow(name, row);
        } else {
            // Other control types (buttons, strings and the like) get no row and do not count.
            continue;
        }
        ++count_;
    }
    if (count_ == 0)
        layout->addWidget(new QLabel(QString::fromUtf8("这个镜头没有可调节的参数"), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QString::fromUtf8("关闭"));
    // The Close button has the rejected role; it is wired to accept, so closing reports Accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
    setMinimumWidth(380);

    // One read of the exposure per second while following.
    follow_.setInterval(1000);
    connect(&follow_, &QTimer::timeout, this, [this] { FollowExposure(); });
    if (exposureAuto_)
        follow_.start();
}

void CCameraPropertiesDlg::OnExposureAuto(bool on) {
    if (!camera_ || !exposureSlider_)
        return;
    // The mode menu value chosen in the constructor is written, then the slider is locked while
    // automatic.
    camera_->SetControlValue(V4L2_CID_EXPOSURE_AUTO, on ? autoValue_ : manualValue_);
    exposureSlider_->setEnabled(!on);
    if (on) {
        follow_.start();
        return;
    }
    follow_.stop();
    // Manual at the value the automatic mode had reached.
    FollowExposure();
}

void CCameraPropertiesDlg::FollowExposure() {
    if (!camera_ || !exposureSlider_)
        return;
    // The whole list is read again because it carries the current value; a control that has
    // vanished leaves the row unchanged.
    const std::vector<V4l2ControlInfo> list = camera_->ListControls();
    const V4l2ControlInfo* c = FindControl(list, exposureId_);
    if (!c)
        return;
    // The blocker keeps valueChanged quiet, so the slider's lambda neither writes the value back
    // nor updates the number, which is set directly instead.
    const QSignalBlocker block(exposureSlider_);
    exposureSlider_->setValue(static_cast<int>(c->value));
    exposureNumber_->setText(QString::number(c->value));
}

} // namespace tsl
