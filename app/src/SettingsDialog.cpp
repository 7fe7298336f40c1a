/*
 * Builds and runs the settings dialog over a private copy of CSystemParams, then carries a
 * confirmed copy into the running program. The constructor derives the resolution list from the
 * camera's reported sizes. BuildControls then creates every widget and registers it by name in
 * controls_, so later code finds it with Control, Edit or Box. LoadControls fills the widgets from
 * the copy, and must run after BuildControls because it looks them up by name. accept validates
 * the edits, gathers all controls into a new copy and only then replaces params_;
 * ApplyConfirmedSettings restarts the live camera when its size changed, sets margins and crop
 * mode, and saves.
 */
#include "SettingsDialog.h"

#include "camera/CameraDevice.h"
#include "imaging/Watermark.h"
#include "settings/Naming.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>

namespace tsl {

namespace {

// Turns a UTF-8 literal into a QString; every visible text in this file passes through it.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

// Formats a size the way the resolution box shows it, e.g. 2592 and 1944 give "2592*1944";
// ParseSizeText and the findText lookups in LoadControls and OnDefaults depend on this exact form.
QString SizeText(int width, int height) {
    return QStringLiteral("%1*%2").arg(width).arg(height);
}

// Reverses SizeText: true only when the text splits on '*' into exactly two integers. "640*480"
// gives 640 and 480 and true; "640x480" or "1*2*3" gives false and leaves width and height
// untouched.
bool ParseSizeText(const QString& text, int& width, int& height) {
    const QStringList parts = text.split(QLatin1Char('*'));
    bool okW = false;
    bool okH = false;
    if (parts.size() == 2) {
        width = parts[0].toInt(&okW);
        height = parts[1].toInt(&okH);
    }
    return okW && okH;
}

// Colour values in the order of the colour box entries; entry 0 also serves as the fallback for
// any out-of-range entry or any stored colour that is not found.
const int kMarkColors[] = {255, 65280, 16711680, 16777215, 0};

// A folder the program can write into (made when missing).
bool WritableFolder(const std::string& folder) {
    // EnsureFolder runs only for a non-empty path, and access then requires both write and search
    // permission so files can be created inside; the short-circuit order rejects an empty path
    // without touching the file system.
    return !folder.empty() && EnsureFolder(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

} // namespace

// A null camera leaves count at -1, which later disables the resolution box, and a negative
// reported count yields no sizes. A size the camera fails to report (non-zero return) is stored as
// 0*0, so vector positions still equal capability indices and BuildResolutionList skips that slot.
CameraSizes ReadCameraSizes(CCameraDevice* camera) {
    CameraSizes out;
    if (!camera) {
        return out;
    }
    out.count = camera->GetResolutionCount();
    for (int i = 0; i < out.count; ++i) {
        int w = 0;
        int h = 0;
        if (camera->GetResolution(i, w, h) != 0) {
            w = h = 0;
        }
        out.sizes.emplace_back(w, h);
    }
    return out;
}

std::vector<ResolutionEntry> BuildResolutionList(const CameraSizes& sizes,
                                                 bool offerLargeSensorSize) {
    std::vector<ResolutionEntry> list;
    // An unknown size list gives an empty box, even when the large size would otherwise be
    // offered.
    if (sizes.count < 0) {
        return list;
    }
    // Only indices present both in count and in the vector are read, in case the two disagree.
    const int n = std::min<int>(sizes.count, int(sizes.sizes.size()));
    // Keeps the first capability index for a repeated size text; e.g. sizes 0: 640*480, 1:
    // 1280*720, 2: 640*480 give two entries, with indices 0 and 1.
    auto add = [&list](const QString& text, int index) {
        for (const ResolutionEntry& e : list) {
            if (e.text == text) {
                return;
            }
        }
        list.push_back({text, index});
    };
    for (int i = 0; i < n; ++i) {
        const auto [w, h] = sizes.sizes[size_t(i)];
        if (w > 0 && h > 0) {
            add(SizeText(w, h), i);
        }
    }
    // The extra entry carries index count, one past the last reported capability, and is dropped
    // when the camera already reported that same size.
    if (offerLargeSensorSize) {
        add(QStringLiteral("3742*2806"), sizes.count);
    }
    return list;
}

// Maps a colour box index to its colour; index 0 and anything outside 1..4, such as -1 for an
// empty selection, give the first colour.
int MarkColorForEntry(int entry) {
    return entry >= 1 && entry <= 4 ? kMarkColors[entry] : kMarkColors[0];
}

// Inverse of MarkColorForEntry: a stored colour that matches none of entries 1..4 selects entry 0.
int EntryForMarkColor(int color) {
    for (int i = 1; i < 5; ++i) {
        if (kMarkColors[i] == color) {
            return i;
        }
    }
    return 0;
}

CSystemInfoDialog::CSystemInfoDialog(const CSystemParams& settings, const CameraSizes& camera,
                                     bool portraitLive, QWidget* parent)
    : QDialog(parent), params_(settings), camera_(camera), portraitLive_(portraitLive) {
    setWindowTitle(U("设置系统参数"));
    // The extra large size is offered only while the document camera is live and the profile's
    // vendor and product ids both match fixed values, compared case-insensitively.
    const bool largeSensor =
        !portraitLive &&
        QString::fromStdString(settings.profile.docVendorId).compare("3C4D", Qt::CaseInsensitive) ==
            0 &&
        QString::fromStdString(settings.profile.docProductId)
                .compare("A3E8", Qt::CaseInsensitive) == 0;
    // Built before BuildControls; LoadControls fills the box from resolutions_ in the same order,
    // so box indices equal vector indices, which accept relies on.
    resolutions_ = BuildResolutionList(camera_, largeSensor);
    // Default chooser, replaceable through SetFolderChooser; OnChooseFolder treats an empty result
    // as a cancel.
    chooseFolder_ = [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    };
    // BuildControls must run first, because LoadControls reaches widgets through controls_ and the
    // member pointers it sets.
    BuildControls();
    LoadControls();
}

// Looks up a widget registered by BuildControls; an unknown name gives nullptr.
QWidget* CSystemInfoDialog::Control(const char* name) const {
    auto it = controls_.find(name);
    return it == controls_.end() ? nullptr : it->second;
}

// Casts without checking the type, so the name has to belong to a widget registered as a
// QLineEdit.
QLineEdit* CSystemInfoDialog::Edit(const char* name) const {
    return static_cast<QLineEdit*>(Control(name));
}

// Same unchecked cast for check boxes registered through the check lambda.
QCheckBox* CSystemInfoDialog::Box(const char* name) const {
    return static_cast<QCheckBox*>(Control(name));
}

void CSystemInfoDialog::BuildControls() {
    // Registers each widget under its name, both as its Qt object name and in controls_; reusing a
    // name replaces the earlier map entry.
    auto named = [this](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        controls_[name] = w;
        return w;
    };
    // The validator only limits input to integers of up to five digits with either sign; the real
    // low..high range appears only as a tooltip and is enforced by TakeNumber in accept.
    auto edit = [&](const char* name, int low, int high) {
        auto* e = new QLineEdit(this);
        e->setValidator(new QIntValidator(-99999, 99999, e));
        e->setMaximumWidth(70);
        e->setToolTip(QStringLiteral("%1 … %2").arg(low).arg(high));
        named(e, name);
        return e;
    };
    auto check = [&](const char* name, const char* text) {
        return static_cast<QCheckBox*>(named(new QCheckBox(U(text), this), name));
    };

    // image
    auto* image = new QGroupBox(U("图像"), this);
    auto* ig = new QGridLayout(image);
    ig->addWidget(new QLabel(U("图像XDPI："), image), 0, 0);
    ig->addWidget(edit("xDpi", 1, 800), 0, 1);
    ig->addWidget(new QLabel(U("图像YDPI："), image), 0, 2);
    ig->addWidget(edit("yDpi", 1, 800), 0, 3);
    ig->addWidget(new QLabel(U("JPG图像质量：低"), image), 1, 0);
    // The 10..100 range also clamps whatever quality LoadControls passes to setValue.
    qualitySlider_ = static_cast<QSlider*>(named(new QSlider(Qt::Horizontal, image), "quality"));
    qualitySlider_->setRange(10, 100);
    ig->addWidget(qualitySlider_, 1, 1, 1, 2);
    auto* high = new QHBoxLayout;
    high->addWidget(new QLabel(U("高"), image));
    qualityNumber_ = static_cast<QLabel*>(named(new QLabel(image), "qualityNumber"));
    qualityNumber_->setMinimumWidth(30);
    high->addWidget(qualityNumber_);
    ig->addLayout(high, 1, 3);
    // Keeps the number beside the slider in step with every value change, dragging included.
    connect(qualitySlider_, &QSlider::valueChanged, this,
            [this](int v) { qualityNumber_->setText(QString::number(v)); });
    ig->addWidget(new QLabel(U("图像分辨率："), image), 2, 0);
    resolutionBox_ = static_cast<QComboBox*>(named(new QComboBox(image), "resolution"));
    ig->addWidget(resolutionBox_, 2, 1, 1, 3);
    // These names must match the ones LoadControls, OnDefaults and accept use for the margins.
    const char* marginNames[] = {"cutLeft", "cutTop", "cutRight", "cutBottom"};
    const char* marginTexts[] = {"切割范围：左", "上", "右", "下"};
    auto* margins = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        margins->addWidget(new QLabel(U(marginTexts[i]), image));
        margins->addWidget(edit(marginNames[i], 0, 512));
    }
    ig->addLayout(margins, 3, 0, 1, 4);

    // format
    auto* format = new QGroupBox(U("图像格式"), this);
    auto* fl = new QHBoxLayout(format);
    const char* formatTexts[] = {"默认", "*.BMP", "*.JPG", "*.PNG", "*.TIF", "*.GIF"};
    // Button i is registered as "format" plus i. accept casts i to ImageFormat, and LoadControls
    // compares i with ModeNumber of the stored format, so this order defines the mapping.
    for (int i = 0; i < 6; ++i) {
        auto* r = new QRadioButton(U(formatTexts[i]), format);
        named(r, ("format" + std::to_string(i)).c_str());
        fl->addWidget(r);
        formats_.push_back(r);
    }

    // processing, storage, print, other
    auto* process = new QGroupBox(U("图像处理"), this);
    auto* pl = new QGridLayout(process);
    pl->addWidget(check("removeShadow", "去阴影"), 0, 0);
    pl->addWidget(check("correctDeformation", "文档形变处理"), 0, 1);
    pl->addWidget(check("multiDocCrop", "多目标自动切边"), 1, 0);
    pl->addWidget(check("barcodeToText", "条码到文本"), 1, 1);
    // Registered but hidden and left out of every layout, so its value still loads, resets and
    // saves although the user cannot change it.
    QCheckBox* orientation = check("orientationCheck", "文档方向检测");
    orientation->hide();
    pl->addWidget(new QLabel(U("要去除的噪点大小："), process), 2, 0);
    pl->addWidget(edit("noiseSize", 0, 20), 2, 1);

    auto* storage = new QGroupBox(U("存储"), this);
    auto* sl = new QGridLayout(storage);
    auto* choose =
        static_cast<QPushButton*>(named(new QPushButton(U("存储设置"), storage), "chooseFolder"));
    connect(choose, &QPushButton::clicked, this, [this] { OnChooseFolder(); });
    sl->addWidget(choose, 0, 0);
    folderEdit_ = static_cast<QLineEdit*>(named(new QLineEdit(storage), "rootFolder"));
    // Read-only: the folder changes only through OnChooseFolder, which checks it first.
    folderEdit_->setReadOnly(true);
    folderEdit_->setMinimumWidth(260);
    sl->addWidget(folderEdit_, 0, 1);
    sl->addWidget(check("dateFolder", "保存至日期文件夹"), 1, 0, 1, 2);

    auto* print = new QGroupBox(U("打印"), this);
    auto* prl = new QHBoxLayout(print);
    printTrueScale_ = static_cast<QRadioButton*>(
        named(new QRadioButton(U("原比例打印"), print), "printTrueScale"));
    printFit_ =
        static_cast<QRadioButton*>(named(new QRadioButton(U("缩放打印"), print), "printFit"));
    prl->addWidget(printTrueScale_);
    prl->addWidget(printFit_);

    auto* other = new QGroupBox(U("其他"), this);
    auto* ol = new QHBoxLayout(other);
    ol->addWidget(check("shutterSound", "拍摄音"));
    ol->addWidget(check("keepMergeSources", "保留合并素材"));

    // watermark
    auto* mark = new QGroupBox(U("水印"), this);
    auto* ml = new QGridLayout(mark);
    ml->addWidget(check("dateMark", "时间水印"), 0, 0);
    QCheckBox* custom = check("customMark", "自定义水印");
    ml->addWidget(custom, 1, 0);
    QLineEdit* text = static_cast<QLineEdit*>(named(new QLineEdit(mark), "markText"));
    ml->addWidget(text, 1, 1, 1, 3);
    // The watermark text is editable only while the custom mark box is ticked; LoadControls sets
    // the initial state itself, because toggled fires only on a change.
    connect(custom, &QCheckBox::toggled, text, &QWidget::setEnabled);
    ml->addWidget(new QLabel(U("水印位置"), mark), 2, 0);
    positionBox_ = static_cast<QComboBox*>(named(new QComboBox(mark), "markPosition"));
    // The item index is stored as MarkPosition; accept and UpdatePreview clamp it to 0..4.
    for (const char* p : {"左上", "右上", "左下", "右下", "中央"}) {
        positionBox_->addItem(U(p));
    }
    ml->addWidget(positionBox_, 2, 1);
    ml->addWidget(new QLabel(U("水印大小"), mark), 2, 2);
    ml->addWidget(edit("markSize", 8, 1024), 2, 3);
    ml->addWidget(new QLabel(U("水印颜色"), mark), 3, 0);
    colorBox_ = static_cast<QComboBox*>(named(new QComboBox(mark), "markColor"));
    // The swatch order must match kMarkColors, because the box index goes through
    // MarkColorForEntry.
    const Qt::GlobalColor swatches[] = {Qt::red, Qt::green, Qt::blue, Qt::white, Qt::black};
    const char* colorTexts[] = {"红", "绿", "蓝", "白", "黑"};
    for (int i = 0; i < 5; ++i) {
        QPixmap swatch(12, 12);
        swatch.fill(swatches[i]);
        colorBox_->addItem(QIcon(swatch), U(colorTexts[i]));
    }
    ml->addWidget(colorBox_, 3, 1);
    ml->addWidget(new QLabel(U("水印透明度"), mark), 4, 0);
    transparencySlider_ =
        static_cast<QSlider*>(named(new QSlider(Qt::Horizontal, mark), "markTransparency"));
    transparencySlider_->setRange(0, 100);
    ml->addWidget(transparencySlider_, 4, 1, 1, 2);
    transparencyNumber_ =
        static_cast<QLineEdit*>(named(new QLineEdit(mark), "markTransparencyNumber"));
    transparencyNumber_->setReadOnly(true);
    transparencyNumber_->setMaximumWidth(50);
    ml->addWidget(transparencyNumber_, 4, 3);
    // Stays hidden until SetPreviewFrame supplies a usable frame.
    previewLabel_ = static_cast<QLabel*>(named(new QLabel(mark), "markPreview"));
    previewLabel_->setAlignment(Qt::AlignCenter);
    previewLabel_->hide();
    ml->addWidget(previewLabel_, 5, 0, 1, 4);
    // the preview follows every watermark control
    auto follow = [this] { UpdatePreview(); };
    for (const char* b : {"dateMark", "customMark"}) {
        connect(static_cast<QCheckBox*>(Control(b)), &QCheckBox::toggled, this, follow);
    }
    connect(text, &QLineEdit::textChanged, this, follow);
    connect(static_cast<QLineEdit*>(Control("markSize")), &QLineEdit::textChanged, this, follow);
    connect(positionBox_, &QComboBox::currentIndexChanged, this, follow);
    connect(colorBox_, &QComboBox::currentIndexChanged, this, follow);
    connect(transparencySlider_, &QSlider::valueChanged, this, follow);
    auto showTransparency = [this] {
        transparencyNumber_->setText(QString::number(transparencySlider_->value()));
    };
    // During a drag the number updates only on release; any other value change, including keys,
    // groove clicks and setValue, updates it at once through the second connection.
    connect(transparencySlider_, &QSlider::sliderReleased, this, showTransparency);
    connect(transparencySlider_, &QSlider::valueChanged, this, [this, showTransparency] {
        if (!transparencySlider_->isSliderDown()) {
            showTransparency(); // keys and clicks on the groove
        }
    });

    // buttons
    auto* buttons = new QHBoxLayout;
    auto* defaults =
        static_cast<QPushButton*>(named(new QPushButton(U("默认值"), this), "defaults"));
    connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
    auto* ok = static_cast<QPushButton*>(named(new QPushButton(U("确定"), this), "ok"));
    ok->setDefault(true);
    // OK goes through the overridden accept, which can refuse and keep the dialog open.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = static_cast<QPushButton*>(named(new QPushButton(U("取消"), this), "cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(defaults);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* left = new QVBoxLayout;
    left->addWidget(image);
    left->addWidget(format);
    left->addWidget(process);
    left->addWidget(print);
    auto* right = new QVBoxLayout;
    right->addWidget(storage);
    right->addWidget(mark);
    right->addWidget(other);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);
}

void CSystemInfoDialog::LoadControls() {
    const CSystemParams& p = params_;
    // resolution
    for (const ResolutionEntry& e : resolutions_) {
        resolutionBox_->addItem(e.text);
    }
    // An unknown size list disables the box, and accept then keeps the stored resolution.
    if (camera_.count < 0) {
        resolutionBox_->setEnabled(false);
    }
    // Selects the stored size of whichever camera is live; a size not in the list falls back to
    // the first entry, or to no selection when the list is empty.
    const QString current = portraitLive_ ? SizeText(p.portraitWidth, p.portraitHeight)
                                          : SizeText(p.docWidth, p.docHeight);
    const int at = resolutionBox_->findText(current);
    resolutionBox_->setCurrentIndex(at >= 0 ? at : (resolutionBox_->count() > 0 ? 0 : -1));
    // Margins apply only to the document camera; TakeNumber skips disabled edits, so the stored
    // margins are kept.
    for (const char* m : {"cutLeft", "cutTop", "cutRight", "cutBottom"}) {
        Edit(m)->setEnabled(!portraitLive_);
    }
    // values from a hand-edited settings file are shown brought into their ranges
    auto show = [this](const char* name, int value, int low, int high) {
        Edit(name)->setText(QString::number(std::clamp(value, low, high)));
    };
    show("cutLeft", p.cutLeft, 0, 512);
    show("cutTop", p.cutTop, 0, 512);
    show("cutRight", p.cutRight, 0, 512);
    show("cutBottom", p.cutBottom, 0, 512);
    show("xDpi", p.xDpi, 1, 800);
    show("yDpi", p.yDpi, 1, 800);
    // setValue clamps to 10..100, and the label is read back from the slider, so it shows the
    // clamped value.
    qualitySlider_->setValue(p.jpegQuality);
    qualityNumber_->setText(QString::number(qualitySlider_->value()));
    // a format outside the list shows as "默认"
    for (size_t i = 0; i < formats_.size(); ++i) {
        // e.g. a stored format number 7 checks button 0, as does any negative number.
        const int format = ModeNumber(p.imageFormat);
        formats_[i]->setChecked(int(i) == (format >= 0 && format <= 5 ? format : 0));
    }
    Box("removeShadow")->setChecked(p.removeShadow != 0);
    Box("correctDeformation")->setChecked(p.correctDeformation != 0);
    Box("multiDocCrop")->setChecked(p.multiDocCrop);
    Box("barcodeToText")->setChecked(p.barcodeToText != 0);
    Box("orientationCheck")->setChecked(p.orientationCheck != 0);
    Box("dateFolder")->setChecked(p.dateFolder != 0);
    folderEdit_->setText(QString::fromStdString(p.rootFolder));
    (p.printMode == PrintMode::FitToPage ? printFit_ : printTrueScale_)->setChecked(true);
    Box("shutterSound")->setChecked(p.shutterSound);
    Box("keepMergeSources")->setChecked(p.keepMergeSources != 0);
    show("noiseSize", p.noiseSize, 0, 20);
    Box("dateMark")->setChecked(p.dateMark != 0);
    Box("customMark")->setChecked(p.customMark != 0);
    Edit("markText")->setText(QString::fromStdString(p.markText));
    Edit("markText")->setEnabled(p.customMark != 0);
    const int position = ModeNumber(p.markPosition);
    positionBox_->setCurrentIndex(position >= 0 && position <= 4 ? position : 0);
    show("markSize", p.markSize, 8, 1024);
    // A colour not among entries 1..4 selects entry 0.
    colorBox_->setCurrentIndex(EntryForMarkColor(p.markColor));
    transparencySlider_->setValue(p.markTransparency);
    // Read back from the slider, so a stored transparency outside 0..100 shows clamped.
    transparencyNumber_->setText(QString::number(transparencySlider_->value()));
}

void CSystemInfoDialog::SetPreviewFrame(const cv::Mat& frame) {
    // Only 8-bit three-channel or grey frames are kept, and any other type clears the preview and
    // hides the label. cv::Mat assignment shares the pixel buffer, and UpdatePreview clones it
    // before drawing.
    previewFrame_ = frame.type() == CV_8UC3 || frame.type() == CV_8UC1 ? frame : cv::Mat();
    previewLabel_->setVisible(!previewFrame_.empty());
    UpdatePreview();
}

void CSystemInfoDialog::UpdatePreview() {
    if (!previewLabel_ || previewFrame_.empty()) {
        return;
    }
    // Starts from the dialog's copy, so BuildWatermarkText sees the other stored fields, with the
    // current date box, custom box and text overriding the mark fields.
    CSystemParams p = params_;
    p.dateMark = Box("dateMark")->isChecked() ? 1 : 0;
    p.customMark = Box("customMark")->isChecked() ? 1 : 0;
    p.markText = Edit("markText")->text().toStdString();
    bool ok = false;
    // An unparsable or out-of-range size, an empty mark text or a failed SetWatermark shows the
    // frame without a mark instead of failing.
    const int size = Edit("markSize")->text().toInt(&ok);
    // Draws on a clone so the stored frame stays unmarked for the next update.
    cv::Mat shown = previewFrame_.clone();
    CWatermark mark;
    const std::string text = p.BuildWatermarkText();
    if (ok && size >= 8 && size <= 1024 && !text.empty() &&
        mark.SetWatermark(text, 0, transparencySlider_->value(),
                          std::clamp(positionBox_->currentIndex(), 0, 4), size,
                          static_cast<uint32_t>(MarkColorForEntry(colorBox_->currentIndex())))) {
        mark.DrawWatermark(shown);
    }
    // The mark is drawn at full resolution and the result is then scaled to 320 wide, so it keeps
    // its true proportion; e.g. a 2592*1944 frame gives 320*1944/2592 = 240 rows. The max(1, ...)
    // guards keep both values at least 1.
    const int width = 320;
    const int height = std::max(1, shown.rows * width / std::max(1, shown.cols));
    cv::Mat small;
    cv::resize(shown, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    // Grey frames are expanded to three channels so that one QImage format fits both frame types.
    if (small.channels() == 1) {
        cv::cvtColor(small, small, cv::COLOR_GRAY2BGR);
    }
    // The QImage only wraps small's buffer, which is freed on return, hence the copy.
    preview_ =
        QImage(small.data, small.cols, small.rows, int(small.step), QImage::Format_BGR888).copy();
    previewLabel_->setPixmap(QPixmap::fromImage(preview_));
}

void CSystemInfoDialog::Show(const QString& text) {
    // Messages go to the notifier when one is set, otherwise to a modal message box.
    if (notifier_) {
        notifier_->Message(text.toStdString());
    } else {
        QMessageBox::information(this, QString(), text);
    }
}

void CSystemInfoDialog::OnDefaults() {
    CSystemParams& p = params_;
    // Default DPI by sensor class: 500 gives 215, 800 gives 270 and 1000 gives 310; any other
    // class leaves the DPI edits as they are.
    const int dpi = p.sensorClass == 500    ? 215
                    : p.sensorClass == 800  ? 270
                    : p.sensorClass == 1000 ? 310
                                            : 0;
    if (dpi > 0) {
        Edit("xDpi")->setText(QString::number(dpi));
        Edit("yDpi")->setText(QString::number(dpi));
    }
    // Only the controls change; params_ stays untouched until accept, so cancelling discards the
    // defaults.
    qualitySlider_->setValue(50);
    qualityNumber_->setText(QStringLiteral("50"));
    Edit("noiseSize")->setText(QStringLiteral("5"));
    for (const char* m : {"cutLeft", "cutTop", "cutRight", "cutBottom"}) {
        Edit(m)->setText(QStringLiteral("0"));
    }
    Box("dateMark")->setChecked(false);
    Box("customMark")->setChecked(false);
    Edit("markText")->clear();
    // Preferred sizes for the live camera; the earliest box entry matching any of them wins, and
    // if none matches the first entry is selected.
    QStringList wanted;
    if (portraitLive_) {
        wanted = {QStringLiteral("640*480")};
    } else if (p.sensorClass == 500) {
        wanted = {QStringLiteral("2592*1944")};
    } else if (p.sensorClass == 800) {
        wanted = {QStringLiteral("3264*2448")};
    } else if (p.sensorClass == 1000) {
        wanted = {QStringLiteral("3742*2806"), QStringLiteral("3840*2748")};
    }
    int pick = resolutionBox_->count() > 0 ? 0 : -1;
    for (int i = 0; i < resolutionBox_->count(); ++i) {
        if (wanted.contains(resolutionBox_->itemText(i))) {
            pick = i;
            break;
        }
    }
    resolutionBox_->setCurrentIndex(pick);
    // multiDocCrop, barcodeToText and shutterSound keep their current state.
    for (const char* b : {"keepMergeSources", "removeShadow", "orientationCheck",
                          "correctDeformation", "dateFolder"}) {
        Box(b)->setChecked(false);
    }
    printTrueScale_->setChecked(true);
    Edit("markSize")->setText(QStringLiteral("256"));
    transparencySlider_->setValue(50);
    transparencyNumber_->setText(QStringLiteral("50"));
    // Position 4 is the last position entry, and colour 0 is the first swatch.
    positionBox_->setCurrentIndex(4);
    colorBox_->setCurrentIndex(0);
}

void CSystemInfoDialog::OnChooseFolder() {
    // The chooser starts in the stored folder; without a chooser the call behaves like a cancel.
    const QString chosen = chooseFolder_ ? chooseFolder_(this, U("选择图像存储文件夹"),
                                                         QString::fromStdString(params_.rootFolder))
                                         : QString();
    if (!chosen.isEmpty()) {
        // Normalises to an absolute path and strips trailing slashes but keeps a lone "/", e.g.
        // "/a/b/" becomes "/a/b".
        QString folder = QFileInfo(chosen).absoluteFilePath();
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
            folder.chop(1);
        }
        // Only a non-empty folder that exists or can be made, and is writable, replaces
        // params_.rootFolder; this writes into params_ directly, before accept.
        if (WritableFolder(folder.toStdString())) {
            params_.rootFolder = folder.toStdString();
        } else {
            Show(U("无法在所选文件夹中保存图像，请选择其他文件夹：\n") + folder);
        }
    }
    // Refreshes the edit in every case, so a rejected or cancelled choice shows the previous
    // folder again.
    folderEdit_->setText(QString::fromStdString(params_.rootFolder));
}

bool CSystemInfoDialog::TakeNumber(const char* name, int low, int high, int& value) {
    QLineEdit* e = Edit(name);
    if (!e->isEnabled()) {
        return true; // a disabled edit keeps its value
    }
    bool ok = false;
    // Surrounding spaces are ignored. With range 1..800, " 300 " stores 300, while "900" shows the
    // range message, selects the text and returns false without touching value.
    const int v = e->text().trimmed().toInt(&ok);
    if (!ok) {
        Show(U("请输入一个整数。"));
    } else if (v < low || v > high) {
        Show(U("请输入一个介于 %1 和 %2 之间的整数。").arg(low).arg(high));
        ok = false;
    }
    if (!ok) {
        e->setFocus();
        e->selectAll();
        return false;
    }
    value = v;
    return true;
}

void CSystemInfoDialog::accept() {
    // Works on a copy, so a refused entry leaves params_ as it was.
    CSystemParams c = params_;
    // Checked in this order and stops at the first bad edit, so only one message appears and focus
    // lands on that edit.
    if (!TakeNumber("xDpi", 1, 800, c.xDpi) || !TakeNumber("yDpi", 1, 800, c.yDpi) ||
        !TakeNumber("cutLeft", 0, 512, c.cutLeft) || !TakeNumber("cutTop", 0, 512, c.cutTop) ||
        !TakeNumber("cutRight", 0, 512, c.cutRight) ||
        !TakeNumber("cutBottom", 0, 512, c.cutBottom) ||
        !TakeNumber("markSize", 8, 1024, c.markSize) ||
        !TakeNumber("noiseSize", 0, 20, c.noiseSize)) {
        return;
    }
    c.customMark = Box("customMark")->isChecked() ? 1 : 0;
    // A ticked custom mark needs text; an empty text keeps the dialog open.
    if (c.customMark) {
        c.markText = Edit("markText")->text().toStdString();
        if (c.markText.empty()) {
            Show(U("请命名水印"));
            Edit("markText")->setFocus();
            return;
        }
    } else {
        c.markText = Edit("markText")->text().toStdString();
    }
    c.jpegQuality = qualitySlider_->value();
    c.shutterSound = Box("shutterSound")->isChecked();
    c.dateMark = Box("dateMark")->isChecked() ? 1 : 0;
    c.removeShadow = Box("removeShadow")->isChecked() ? 1 : 0;
    c.correctDeformation = Box("correctDeformation")->isChecked() ? 1 : 0;
    c.orientationCheck = Box("orientationCheck")->isChecked() ? 1 : 0;
    c.multiDocCrop = Box("multiDocCrop")->isChecked();
    c.barcodeToText = Box("barcodeToText")->isChecked() ? 1 : 0;
    c.printMode = printFit_->isChecked() ? PrintMode::FitToPage : PrintMode::TrueScale;
    c.keepMergeSources = Box("keepMergeSources")->isChecked() ? 1 : 0;
    c.dateFolder = Box("dateFolder")->isChecked() ? 1 : 0;

    const int sel = resolutionBox_->currentIndex();
    // The box index maps straight into resolutions_, which filled the box; a disabled box or no
    // selection keeps the stored size and index.
    if (resolutionBox_->isEnabled() && sel >= 0 && size_t(sel) < resolutions_.size()) {
        int w = 0;
        int h = 0;
        // Only the live camera's fields receive the entry's capability index and parsed size; e.g.
        // choosing the extra large entry stores index count.
        if (ParseSizeText(resolutions_[size_t(sel)].text, w, h)) {
            (portraitLive_ ? c.portraitResolutionIndex : c.docResolutionIndex) =
                resolutions_[size_t(sel)].index;
            (portraitLive_ ? c.portraitWidth : c.docWidth) = w;
            (portraitLive_ ? c.portraitHeight : c.docHeight) = h;
        }
    }
    // The checked button's index becomes the ImageFormat value.
    for (size_t i = 0; i < formats_.size(); ++i) {
        if (formats_[i]->isChecked()) {
            c.imageFormat = static_cast<ImageFormat>(i);
        }
    }
    // UpdateSaveFolder works on the copy; on failure the dialog stays open and the message names
    // the saveFolder it produced.
    if (!c.UpdateSaveFolder()) {
        Show(U("无法在所选文件夹中保存图像，请选择其他文件夹：\n") +
             QString::fromStdString(c.saveFolder));
        return;
    }
    c.markPosition = static_cast<MarkPosition>(std::clamp(positionBox_->currentIndex(), 0, 4));
    c.markTransparency = transparencySlider_->value();
    c.markColor = MarkColorForEntry(colorBox_->currentIndex());
    // params_ changes only after every check has passed; callers read it through Settings().
    params_ = c;
    QDialog::accept();
}

bool RestartCameraAtSize(CCameraDevice& camera, int width, int height) {
    int oldWidth = 0;
    int oldHeight = 0;
    // The old size is read first so it can be restored; a camera that reports no positive size
    // gets no restore.
    camera.GetCurrentSize(oldWidth, oldHeight);
    // Success needs both a zero return from SetRequestedSize and a true result from Run.
    if (camera.SetRequestedSize(width, height) == 0 && camera.Run()) {
        return true;
    }
    if (oldWidth > 0 && oldHeight > 0) {
        camera.SetRequestedSize(oldWidth, oldHeight);
        if (!camera.IsRunning()) {
            camera.Run();
        }
    }
    return false;
}

bool ApplyConfirmedSettings(ISettingsTarget& target, const CSystemParams& copyIn) {
    CSystemParams copy = copyIn;
    CSystemParams& master = target.MasterSettings();
    CCameraDevice* doc = target.DocumentCamera();
    CCameraDevice* portrait = target.PortraitCamera();
    // The portrait camera counts as live only when the settings select it and it exists; otherwise
    // the document camera's fields are used.
    const bool portraitLive = master.currentCamera == CameraSide::Portrait && portrait;

    // The size first: a camera that does not run at the new size leaves everything as it was.
    CCameraDevice* live = portraitLive ? portrait : doc;
    bool restarted = false;
    if (live) {
        const int w = portraitLive ? copy.portraitWidth : copy.docWidth;
        const int h = portraitLive ? copy.portraitHeight : copy.docHeight;
        int cw = 0;
        int ch = 0;
        live->GetCurrentSize(cw, ch);
        // Restarts only for a valid new size that differs from the current one; e.g. current
        // 2592*1944 and chosen 2592*1944 skips the restart.
        if (w > 0 && h > 0 && (w != cw || h != ch)) {
            restarted = target.RestartCamera(portraitLive, w, h);
            // Rotation is reapplied whether or not the restart worked.
            target.ReapplyRotation(portraitLive);
            // On failure the document camera gets back the master margins and the automatic
            // outline is shown again; then the copy is dropped without saving.
            if (!restarted) {
                if (!portraitLive && doc) {
                    doc->SetCropMargins(master.cutLeft, master.cutTop, master.cutRight,
                                        master.cutBottom);
                }
                if (master.cropMode == CropMode::Automatic) {
                    target.ShowOutline(master.multiDocCrop);
                }
                target.Message(portraitLive ? U("人像镜头可能被占用，所选分辨率无法启用")
                                            : U("文档镜头可能被占用，所选分辨率无法启用"));
                return false;
            }
        }
    }
    // a rebuilt camera starts without margins
    if (doc && ((restarted && !portraitLive) || copy.cutLeft != master.cutLeft ||
                copy.cutTop != master.cutTop || copy.cutRight != master.cutRight ||
                copy.cutBottom != master.cutBottom)) {
        doc->SetCropMargins(copy.cutLeft, copy.cutTop, copy.cutRight, copy.cutBottom);
    }
    // A changed capability index for the live camera resets crop mode to none, both in the copy
    // and on screen.
    if ((!portraitLive && doc && copy.docResolutionIndex != master.docResolutionIndex) ||
        (portraitLive && copy.portraitResolutionIndex != master.portraitResolutionIndex)) {
        copy.cropMode = CropMode::None;
        target.ResetCropMode(portraitLive);
    }
    // The copy replaces the master only after the camera steps, so the comparisons above still see
    // the old values.
    master = copy;
    // The orientation thread follows the new flag and is started or stopped only when its state
    // differs.
    if (master.orientationCheck && !target.OrientationRunning()) {
        target.StartOrientation();
    } else if (!master.orientationCheck && target.OrientationRunning()) {
        target.StopOrientation();
    }
    if (master.cropMode == CropMode::Automatic) {
        target.ShowOutline(master.multiDocCrop);
    }
    // Saved last, once every earlier step has gone through.
    master.SaveSettings();
    return true;
}

} // namespace tsl
