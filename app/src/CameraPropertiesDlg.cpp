#include "CameraPropertiesDlg.h"

#include "camera/CameraDevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <linux/videodev2.h>

namespace tsl {

CCameraPropertiesDlg::CCameraPropertiesDlg(CCameraDevice* camera, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("视频参数"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const std::vector<V4l2ControlInfo> controls =
        camera ? camera->ListControls() : std::vector<V4l2ControlInfo>{};
    for (const V4l2ControlInfo& c : controls) {
        if (c.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY))
            continue;
        const QString name = QString::fromStdString(c.name);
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
                menu->addItem(QString::fromStdString(label), QVariant::fromValue<qlonglong>(value));
                if (value == c.value)
                    menu->setCurrentIndex(menu->count() - 1);
            }
            connect(menu, &QComboBox::activated, this, [camera, id, menu](int i) {
                camera->SetControlValue(id, menu->itemData(i).toLongLong());
            });
            form->addRow(name, menu);
        } else if (c.type == V4L2_CTRL_TYPE_INTEGER && c.maximum > c.minimum &&
                   c.maximum - c.minimum <= 1000000) {
            auto* slider = new QSlider(Qt::Horizontal, this);
            const int step = static_cast<int>(std::max<int64_t>(1, c.step));
            slider->setRange(static_cast<int>(c.minimum), static_cast<int>(c.maximum));
            slider->setSingleStep(step);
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
            form->addRow(name, row);
        } else {
            continue;
        }
        ++count_;
    }
    if (count_ == 0)
        layout->addWidget(new QLabel(QString::fromUtf8("这个镜头没有可调节的参数"), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
    setMinimumWidth(380);
}

} // namespace tsl
