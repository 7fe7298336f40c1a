/*
 * Builds the control column at the right of the main window and relays each user action as a
 * signal. The constructor lays the groups out top to bottom, with helpers for buttons, check boxes
 * and three-choice radio groups whose button ids are 0..2. The Show* methods set what a control
 * displays, mostly without re-emitting the user signal: either a QSignalBlocker silences it, or
 * the signal is tied to `clicked`/`idClicked`, which setChecked never fires. The Typed* and
 * *Ticked methods read values back, and ApplyCollectionClick keeps the three collection boxes
 * exclusive.
 */
#include "CommandPanel.h"

#include "widgets/Skin.h"
#include "widgets/SkinnedControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace tsl {

namespace {

constexpr int kTopButtonHeight = 41;   // settings, video parameters, exit
constexpr int kSmallButtonHeight = 39; // rotation row and the command buttons
constexpr int kPanelWidth = 250;

// Every visible text here is a UTF-8 literal, so it goes through fromUtf8 rather than the Latin-1
// conversion used for object names.
QString T(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Expanding horizontally with a fixed height makes the buttons of one row share its width equally
// and keep `height`; a tooltip is set only when `tip` is given.
CFxButton* Button(const char* text, const char* name, int height, QWidget* parent,
                  const char* tip = nullptr) {
    auto* b = new CFxButton(T(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumHeight(height);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (tip)
        b->SetTooltipText(T(tip));
    return b;
}

QCheckBox* Check(const char* text, const char* name, QWidget* parent) {
    auto* c = new QCheckBox(T(text), parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

} // namespace

// The order of addWidget/addLayout calls below is the top-to-bottom order on screen; the width is
// fixed, so only the height follows the contents.
CommandPanel::CommandPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("commandPanel");
    setFixedWidth(kPanelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(5);
    auto* settings = Button("系统参数", "settingsButton", kTopButtonHeight, this);
    auto* video = Button("视频参数", "videoParamsButton", kTopButtonHeight, this);
    auto* exit = Button("退出程序", "exitButton", kTopButtonHeight, this);
    for (CFxButton* b : {settings, video, exit})
        top->addWidget(b);
    column->addLayout(top);
    connect(settings, &QAbstractButton::clicked, this, &CommandPanel::settingsRequested);
    connect(video, &QAbstractButton::clicked, this, &CommandPanel::videoParamsRequested);
    connect(exit, &QAbstractButton::clicked, this, &CommandPanel::exitRequested);

    column->addWidget(BuildVideoGroup());
    column->addWidget(BuildStorageGroup());
    // BuildRadioGroup gives each radio its text's position as id, the lambda casts that id
    // straight to CropMode, and ShowCropMode looks buttons up by ModeNumber, so this order decides
    // which mode each button stands for; the same holds for the colour and naming groups.
    static const char* const cropTexts[3] = {"不切边", "校正去边", "自定义"};
    column->addWidget(BuildRadioGroup("图像切边", "cropMode", cropTexts, crop_));
    connect(crop_, &QButtonGroup::idClicked, this,
            [this](int id) { emit cropModeChanged(static_cast<CropMode>(id)); });
    static const char* const colourTexts[3] = {"彩色", "灰度", "黑白"};
    column->addWidget(BuildRadioGroup("图像类型", "colourMode", colourTexts, colour_));
    connect(colour_, &QButtonGroup::idClicked, this,
            [this](int id) { emit colourModeChanged(static_cast<ColorMode>(id)); });

    auto* boxes = new QGridLayout;
    boxes->setContentsMargins(2, 4, 0, 4);
    boxes->setVerticalSpacing(8);
    merge_ = Check("合并图像", "mergeBox", this);
    multiPageTif_ = Check("存储为多页TIF文件", "multiPageTifBox", this);
    barcode_ = Check("条形码识别", "barcodeBox", this);
    samePdf_ = Check("存储为同一PDF文件", "samePdfBox", this);
    boxes->addWidget(merge_, 0, 0);
    boxes->addWidget(multiPageTif_, 0, 1);
    boxes->addWidget(barcode_, 1, 0);
    boxes->addWidget(samePdf_, 1, 1);
    column->addLayout(boxes);
    // These three boxes report `clicked`, which only a user click fires, so the setChecked calls
    // of ShowCollection and ApplyCollectionClick emit nothing.
    for (auto [box, which] : {std::pair{merge_, CollectionBox::Merge},
                              {multiPageTif_, CollectionBox::MultiPageTif},
                              {samePdf_, CollectionBox::SamePdf}}) {
        // The value is copied into a plain local because a C++17 lambda cannot capture a
        // structured binding.
        const CollectionBox b = which;
        connect(box, &QCheckBox::clicked, this, [this, b] { emit collectionToggled(b); });
    }
    // The barcode box uses `toggled`, so a state change made by ShowBarcode is emitted as well,
    // unlike the collection boxes above.
    connect(barcode_, &QCheckBox::toggled, this, &CommandPanel::barcodeToggled);

    capture_ = Button("拍摄", "captureButton", kSmallButtonHeight, this);
    captureToPdf_ = Button("拍摄为PDF", "captureToPdfButton", kSmallButtonHeight, this);
    copy_ = Button("复       印", "copyButton", kSmallButtonHeight, this);
    auto* recognise = Button("文字识别", "recognitionButton", kSmallButtonHeight, this);
    record_ = Button("录像", "recordButton", kSmallButtonHeight, this);
    for (CFxButton* b : {capture_, captureToPdf_, copy_, recognise, record_})
        column->addWidget(b);
    connect(capture_, &QAbstractButton::clicked, this, &CommandPanel::captureRequested);
    connect(captureToPdf_, &QAbstractButton::clicked, this, &CommandPanel::captureToPdfRequested);
    connect(copy_, &QAbstractButton::clicked, this, &CommandPanel::copyRequested);
    connect(recognise, &QAbstractButton::clicked, this, &CommandPanel::recognitionRequested);
    connect(record_, &QAbstractButton::clicked, this, &CommandPanel::recordingRequested);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 0, 0, 0);
    continuous_ = Check("连续拍摄", "continuousBox", this);
    auto* clock = new QLabel(this);
    clock->setObjectName("decoration");
    clock->setPixmap(QPixmap::fromImage(SkinPicture(kPictureDecoration)));
    // The interval starts at 5 seconds; the validator allows 0.5 to 3600 with up to three
    // decimals, but it still lets intermediate text through, so TypedInterval checks the range
    // again.
    interval_ = new QLineEdit(QStringLiteral("5"), this);
    interval_->setObjectName("intervalEdit");
    interval_->setFixedWidth(40);
    auto* iv = new QDoubleValidator(0.5, 3600, 3, interval_);
    iv->setNotation(QDoubleValidator::StandardNotation);
    interval_->setValidator(iv);
    bottom->addWidget(continuous_);
    bottom->addWidget(clock);
    bottom->addWidget(interval_);
    bottom->addWidget(new CLabel(T("秒"), this));
    bottom->addStretch(1);
    column->addLayout(bottom);
    // ShowContinuous blocks this box's signals, so only a user change reaches continuousToggled.
    connect(continuous_, &QCheckBox::toggled, this, &CommandPanel::continuousToggled);
}

QWidget* CommandPanel::BuildVideoGroup() {
    auto* group = new CXPGroupBox(T("视频控制"), this);
    group->setObjectName("videoGroup");
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(8, 14, 6, 8);
    grid->setVerticalSpacing(10);

    auto* exposureRow = new QHBoxLayout;
    exposureLabel_ = new CLabel(T("曝光度"), group);
    exposureSlider_ = new QSlider(Qt::Horizontal, group);
    exposureSlider_->setObjectName("exposureSlider");
    exposureValue_ = new QLineEdit(group);
    exposureValue_->setObjectName("exposureValue");
    exposureValue_->setReadOnly(true);
    exposureValue_->setFixedWidth(28);
    autoExposure_ = Check("自动", "autoExposureBox", group);
    exposureRow->addWidget(exposureLabel_);
    exposureRow->addWidget(exposureSlider_, 1);
    exposureRow->addWidget(exposureValue_);
    exposureRow->addWidget(autoExposure_);
    grid->addLayout(exposureRow, 0, 0);
    // The value box is refreshed only through this handler; when the slider is moved under a
    // blocker, ShowExposure sets the box itself.
    connect(exposureSlider_, &QSlider::valueChanged, this, [this](int v) {
        exposureValue_->setText(QString::number(v));
        emit exposureChanged(v);
    });
    // With "自动" ticked the slider is disabled, so a manual value cannot be chosen while the camera
    // sets it.
    connect(autoExposure_, &QCheckBox::toggled, this, [this](bool on) {
        exposureSlider_->setEnabled(!on);
        emit autoExposureToggled(on);
    });

    auto* turns = new QHBoxLayout;
    turns->setSpacing(5);
    rotateLeft_ = Button("L90", "rotateLeftButton", kSmallButtonHeight, group, "左转90°");
    rotateHalf_ = Button("180", "rotateHalfButton", kSmallButtonHeight, group, "上下翻转");
    rotateRight_ = Button("R90", "rotateRightButton", kSmallButtonHeight, group, "右转90°");
    auto* switchCamera =
        Button("切换", "switchCameraButton", kSmallButtonHeight, group, "切换镜头");
    auto* focus = Button("曝光", "focusButton", kSmallButtonHeight, group, "自动对焦控制");
    for (CFxButton* b : {rotateLeft_, rotateHalf_, rotateRight_, switchCamera, focus})
        turns->addWidget(b);
    grid->addLayout(turns, 1, 0);
    // Degrees are turned clockwise: L90 asks for 270, R90 for 90.
    connect(rotateLeft_, &QAbstractButton::clicked, this, [this] { emit rotateRequested(270); });
    connect(rotateHalf_, &QAbstractButton::clicked, this, [this] { emit rotateRequested(180); });
    connect(rotateRight_, &QAbstractButton::clicked, this, [this] { emit rotateRequested(90); });
    connect(switchCamera, &QAbstractButton::clicked, this, &CommandPanel::switchCameraRequested);
    connect(focus, &QAbstractButton::clicked, this, &CommandPanel::focusRequested);
    return group;
}

QWidget* CommandPanel::BuildStorageGroup() {
    static const char* const texts[3] = {"固定前缀", "时间命名", "自由命名"};
    auto* group =
        static_cast<QGroupBox*>(BuildRadioGroup("存储设置", "namingMode", texts, naming_));
    connect(naming_, &QButtonGroup::idClicked, this,
            [this](int id) { emit namingModeChanged(static_cast<NamingMode>(id)); });
    // This is the grid BuildRadioGroup made; its radios fill row 0, columns 0..2, so the prefix
    // row goes on row 1 spanning all three columns.
    auto* grid = static_cast<QGridLayout*>(group->layout());

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    prefix_ = new CMyComboBox(group);
    prefix_->setObjectName("prefixBox");
    prefix_->setMinimumWidth(70);
    index_ = new QLineEdit(group);
    index_->setObjectName("indexEdit");
    // A QIntValidator with no range accepts any int text, including a sign; TypedIndex reports
    // whether the text converts.
    index_->setValidator(new QIntValidator(index_));
    index_->setFixedWidth(30);
    auto* browse = Button("浏览图像", "browseButton", 26, group);
    browse->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(new CLabel(T("前缀:"), group));
    row->addWidget(prefix_, 1);
    row->addWidget(new CLabel(T(" +"), group));
    row->addWidget(index_);
    row->addWidget(browse);
    grid->addLayout(row, 1, 0, 1, 3);
    connect(prefix_, &CMyComboBox::textChosen, this, &CommandPanel::prefixChosen);
    connect(prefix_, &CMyComboBox::textsEdited, this, &CommandPanel::prefixesEdited);
    // `textEdited` fires only on typing, so ShowIndex's setText does not come back as indexEdited.
    connect(index_, &QLineEdit::textEdited, this, &CommandPanel::indexEdited);
    connect(browse, &QAbstractButton::clicked, this, &CommandPanel::browseRequested);
    return group;
}

// The radios are owned by the group box, while the QButtonGroup, not being a widget, is parented
// to the panel; it is handed back through `buttons` so the caller can connect to it and look
// buttons up by id.
QWidget* CommandPanel::BuildRadioGroup(const char* title, const char* name,
                                       const char* const texts[3], QButtonGroup*& buttons) {
    auto* group = new CXPGroupBox(T(title), this);
    group->setObjectName(QString::fromLatin1(name) + "Group");
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(8, 14, 6, 8);
    grid->setVerticalSpacing(10);
    buttons = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(T(texts[i]), group);
        r->setObjectName(QString::fromLatin1(name) + QString::number(i));
        buttons->addButton(r, i);
        grid->addWidget(r, 0, i);
    }
    return group;
}

void CommandPanel::ShowExposureRange(int minimum, int maximum) {
    // setRange can clamp the current value and fire valueChanged; the blocker keeps that from
    // being emitted as an exposure the user chose.
    QSignalBlocker block(exposureSlider_);
    exposureSlider_->setRange(minimum, maximum);
}

// The blocker's scope ends before the value box is set, because the blocked handler would
// otherwise have updated it.
void CommandPanel::ShowExposure(int value) {
    {
        QSignalBlocker block(exposureSlider_);
        exposureSlider_->setValue(value);
    }
    exposureValue_->setText(QString::number(value));
}

// With the box blocked, its toggled handler does not run, so the slider's enabled state is set
// here by hand.
void CommandPanel::ShowAutoExposure(bool on) {
    QSignalBlocker block(autoExposure_);
    autoExposure_->setChecked(on);
    exposureSlider_->setEnabled(!on);
}

// When unavailable, "自动" is ticked silently and the slider disabled; when available again only the
// box is re-enabled, and the slider keeps whatever state it was left in.
void CommandPanel::ShowExposureAvailable(bool available) {
    autoExposure_->setEnabled(available);
    if (!available) {
        QSignalBlocker block(autoExposure_);
        autoExposure_->setChecked(true);
        exposureSlider_->setEnabled(false);
    }
}

// A radio's setChecked does not fire idClicked, so no namingModeChanged follows; the prefix box
// and the index box are enabled only for PrefixIndex, even when no button matches `mode`.
void CommandPanel::ShowNamingMode(NamingMode mode) {
    if (QAbstractButton* b = naming_->button(ModeNumber(mode)))
        b->setChecked(true);
    prefix_->setEnabled(mode == NamingMode::PrefixIndex);
    index_->setEnabled(mode == NamingMode::PrefixIndex);
}

void CommandPanel::SetPrefixEditor(std::function<bool(QStringList& prefixes)> editor) {
    prefix_->SetEditor(std::move(editor));
}

// An empty string is returned while the combo shows its "编辑..." entry rather than a real prefix.
QString CommandPanel::CurrentPrefix() const {
    return prefix_->IsEditorItem(prefix_->currentIndex()) ? QString() : prefix_->currentText();
}

// If `selected` is not among the prefixes, the current index stays where SetTexts left it.
void CommandPanel::ShowPrefixes(const QStringList& prefixes, const QString& selected) {
    prefix_->SetTexts(prefixes, T("编辑..."));
    const int sel = prefixes.indexOf(selected);
    if (sel >= 0)
        prefix_->setCurrentIndex(sel);
}

// Replacing identical text would reset the edit's cursor, so the box is left alone: showing "12",
// ShowIndex(12) does nothing, while "012" becomes "12".
void CommandPanel::ShowIndex(int index) {
    const QString text = QString::number(index);
    if (index_->text() != text)
        index_->setText(text);
}

void CommandPanel::ShowCropMode(CropMode mode) {
    if (QAbstractButton* b = crop_->button(ModeNumber(mode)))
        b->setChecked(true);
}

void CommandPanel::ShowColourMode(ColorMode mode) {
    if (QAbstractButton* b = colour_->button(ModeNumber(mode)))
        b->setChecked(true);
}

void CommandPanel::ShowBarcode(bool on) {
    barcode_->setChecked(on);
}

void CommandPanel::ShowCollection(CollectionBox box, bool ticked) {
    CollectionButton(box)->setChecked(ticked);
}

void CommandPanel::ShowContinuous(bool on) {
    QSignalBlocker block(continuous_);
    continuous_->setChecked(on);
}

void CommandPanel::UseCompactLayout() {
    // The rotation row moves up into the place of the exposure row; the command buttons
    // spread over the place of the recording button.
    record_->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{exposureLabel_, exposureSlider_,
                                                      exposureValue_, autoExposure_})
        w->hide();
}

// toInt fails on an empty box or on non-numeric text; `index` is then left unchanged.
bool CommandPanel::TypedIndex(int& index) const {
    bool ok = false;
    const int v = index_->text().toInt(&ok);
    if (ok)
        index = v;
    return ok;
}

// For example "0.2" or "4000" returns false and leaves `seconds` unchanged, as does an empty box.
bool CommandPanel::TypedInterval(double& seconds) const {
    bool ok = false;
    const double v = interval_->text().toDouble(&ok);
    if (!ok || v < 0.5 || v > 3600)
        return false;
    seconds = v;
    return true;
}

// checkedId is -1 when no radio is checked; that case, and any other id, gives DateTime.
NamingMode CommandPanel::CheckedNamingMode() const {
    const int id = naming_->checkedId();
    return id == ModeNumber(NamingMode::PrefixIndex) || id == ModeNumber(NamingMode::FreeName)
               ? static_cast<NamingMode>(id)
               : NamingMode::DateTime;
}

bool CommandPanel::CollectionTicked(CollectionBox box) const {
    return CollectionButton(box)->isChecked();
}

bool CommandPanel::CustomCropTicked() const {
    return crop_->checkedId() == ModeNumber(CropMode::UserRect);
}

QRadioButton* CommandPanel::CropModeButton(CropMode mode) const {
    return static_cast<QRadioButton*>(crop_->button(ModeNumber(mode)));
}

QRadioButton* CommandPanel::ColourModeButton(ColorMode mode) const {
    return static_cast<QRadioButton*>(colour_->button(ModeNumber(mode)));
}

QRadioButton* CommandPanel::NamingModeButton(NamingMode mode) const {
    return static_cast<QRadioButton*>(naming_->button(ModeNumber(mode)));
}

// SamePdf breaks out to the final return, so every path returns a box.
QCheckBox* CommandPanel::CollectionButton(CollectionBox box) const {
    switch (box) {
    case CollectionBox::Merge:
        return merge_;
    case CollectionBox::MultiPageTif:
        return multiPageTif_;
    case CollectionBox::SamePdf:
        break;
    }
    return samePdf_;
}

// Called after a click has already toggled `clicked`, so its checked state is the new one.
// Example: SamePdf ticked while the TIF box is ticked and the organizer is open, so tifOpen holds;
// SamePdf is unticked and the TIF message returned. A merge dialog blocks only the TIF and PDF
// boxes, never the Merge box itself; unticking a box never yields a message.
QString CommandPanel::ApplyCollectionClick(CollectionBox clicked, bool mergeDialogOpen,
                                           bool organizerOpen) {
    QCheckBox* box = CollectionButton(clicked);
    const bool merging = merge_->isChecked() && mergeDialogOpen;
    const bool pdfOpen = samePdf_->isChecked() && organizerOpen;
    const bool tifOpen = multiPageTif_->isChecked() && organizerOpen;
    const char* busy = "";
    if (box->isChecked()) {
        if (clicked == CollectionBox::MultiPageTif)
            busy = pdfOpen ? "正在把图像合并为同一PDF文件" : merging ? "正在进行图像合并" : "";
        else if (clicked == CollectionBox::SamePdf)
            busy = tifOpen ? "正在把图像合并为多页TIF文件" : merging ? "正在进行图像合并" : "";
        else
            busy = pdfOpen   ? "正在把图像合并为同一PDF文件"
                   : tifOpen ? "正在把图像合并为同一TIF文件"
                             : "";
    }
    // Any non-empty message means another collection is in progress, so the click is undone.
    if (*busy) {
        box->setChecked(false);
        return T(busy);
    }
    // The tick stands, so the two other boxes are cleared to keep at most one ticked; their
    // `clicked` is not fired.
    if (box->isChecked())
        for (QCheckBox* other : {merge_, multiPageTif_, samePdf_})
            if (other != box)
                other->setChecked(false);
    return {};
}

} // namespace tsl
