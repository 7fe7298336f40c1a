/*
 * The document-camera window: it builds its controls at fixed dialog-unit positions, opens the
 * document camera and an optional portrait camera in Initialize, and hands each capture command to
 * captures_, whose results return as queued calls to FinishJob. Camera callbacks, the orientation
 * thread and worker messages all reach the window thread through queued QMetaObject::invokeMethod
 * calls; rasterLock_ guards the pending preview frame and cameraLock_ guards docCamera_ against
 * the orientation thread's frame source. Initialize has to succeed before the commands do
 * anything; Shutdown runs once, from done() or the destructor, waits for pending jobs and saves
 * the settings. The thumbnail strip is a logo and four CThumbnailCell slots drawn in paintEvent
 * and fed by the mouse handlers.
 */
#include "PelorinDlg.h"

#include "CameraPropertiesDlg.h"
#include "ModelTable.h"
#include "ShutterSound.h"
#include "camera/CameraDevice.h"
#include "camera/DeviceList.h"
#include "camera/OrientationThread.h"
#include "capture/CaptureWriter.h"
#ifdef TSL_HAVE_OCR
#include "ocr/OCREngine.h"
#include "ocr/Orientation.h"
#endif
#include "output/ImageWriter.h"
#include "output/PdfWriter.h"
#include "print/PrintJob.h"
#include "settings/Naming.h"
#include "settings/Paths.h"
#include "widgets/ObjectContainer.h"
#include "widgets/Skin.h"
#include "widgets/SkinnedControls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QInputDialog>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QUrl>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace tsl {

namespace {

// Dialog units of the window layout to pixels (a 9-point dialog font).
int Dx(int dlu) {
    // Four dialog units across make 7 pixels with integer division, so the default width 599
    // becomes 599 * 7 / 4 = 1048.
    return dlu * 7 / 4;
}
int Dy(int dlu) {
    // Eight dialog units down make 15 pixels, so the default height 411 becomes 411 * 15 / 8 =
    // 770.
    return dlu * 15 / 8;
}

const char* kCaption = "Tessalune V1.1";
const char* kOwnerLine = "Tessalune 文档拍摄系统 · 本机使用";

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// An empty path returns false without calling remove; otherwise the result is true only when the
// file was actually removed.
bool RemoveFile(const std::string& path) {
    return !path.empty() && std::remove(path.c_str()) == 0;
}

// Messages from the capture worker reach the window thread as queued calls.
class QueuedNotifier : public INotifier {
public:
    // The worker may call Message on any thread: the text is converted there and show runs later
    // on the dialog's thread; the caption is dropped.
    explicit QueuedNotifier(CPelorinDlg* dlg, std::function<void(QString)> show)
        : dlg_(dlg), show_(std::move(show)) {}
    void Message(const std::string& text, const std::string&) override {
        // Copies of the callback and the text go into the queued lambda, since it runs after
        // Message has returned.
        auto show = show_;
        QString t = Q(text);
        QMetaObject::invokeMethod(
            dlg_, [show, t] { show(t); }, Qt::QueuedConnection);
    }

private:
    CPelorinDlg* dlg_;
    std::function<void(QString)> show_;
};

} // namespace

// The application-wide event filter lets eventFilter see key presses meant for any child control,
// before that control handles them.
CPelorinDlg::CPelorinDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(QIcon(QPixmap::fromImage(SkinPicture(kPictureAppIcon))));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setMouseTracking(true);
    BuildControls();
    qApp->installEventFilter(this);
}

// The filter is removed before Shutdown, so no key press reaches a window that is being torn down.
CPelorinDlg::~CPelorinDlg() {
    qApp->removeEventFilter(this);
    Shutdown();
}

// ---------------------------------------------------------------------------------------------
// controls

void CPelorinDlg::Place(QWidget* w, int id, int x, int y, int width, int height) {
    // The pixel rectangle is also stored as the control's home, from which LayoutControls
    // recomputes every position; a repeated id replaces the earlier entry in both maps.
    QRect r(Dx(x), Dy(y), Dx(width), Dy(height));
    // check boxes and radio buttons keep their whole text in any font
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
        r.setWidth(std::max(r.width(), w->sizeHint().width()));
    w->setGeometry(r);
    controls_[id] = w;
    homes_[id] = r;
}

QWidget* CPelorinDlg::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void CPelorinDlg::BuildControls() {
    // All homes are measured against this default size; LayoutControls only adds growth beyond it.
    defaultSize_ = QSize(Dx(599), Dy(411));
    resize(defaultSize_);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(243, 243, 243));
    setPalette(pal);

    // group frames first, so that the controls lie above them
    auto group = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* g = new CXPGroupBox(QString::fromUtf8(text), this);
        Place(g, id, x, y, w, h);
    };
    group(IDC_VIDEO_GROUP, "视频控制", 448, 35, 143, 66);
    group(IDC_STORE_GROUP, "存储设置", 448, 107, 143, 50);
    group(IDC_CROP_GROUP, "图像切边", 448, 163, 141, 33);
    group(IDC_COLOR_GROUP, "图像类型", 449, 200, 141, 33);

    docView_ = new CObjectContainer(this);
    Place(docView_, IDC_LIVE_VIEW, 84, 8, 355, 385);
    portraitView_ = new CObjectContainer(this);
    Place(portraitView_, IDC_PORTRAIT_VIEW, 55, 8, 20, 20);
    portraitView_->hide();
    // The double-click connection does nothing in this window.
    connect(docView_, &CObjectContainer::doubleClicked, this, [] {});

    auto button = [&](int id, const char* text, int x, int y, int w, int h, const char* tip,
                      std::function<void()> action) {
        auto* b = new CFxButton(QString::fromUtf8(text), this);
        Place(b, id, x, y, w, h);
        if (tip)
            b->SetTooltipText(QString::fromUtf8(tip));
        // An empty action makes the button inert here: the settings, switch, recognition and
        // record buttons are built without one.
        connect(b, &QAbstractButton::clicked, this, [action] {
            if (action)
                action();
        });
        return b;
    };
    button(IDC_SETTINGS, "系统参数", 450, 8, 44, 22, nullptr, {});
    button(IDC_VIDEO_PARAMS, "视频参数", 497, 8, 44, 22, nullptr, [this] { OnVideoParams(); });
    button(IDC_EXIT, "退出程序", 545, 8, 44, 22, nullptr, [this] { close(); });

    exposureSlider_ = new QSlider(Qt::Horizontal, this);
    Place(exposureSlider_, IDC_EXPOSURE_SLIDER, 474, 50, 67, 15);
    auto* expLabel = new CLabel(QString::fromUtf8("曝光度"), this);
    Place(expLabel, IDC_EXPOSURE_LABEL, 454, 53, 22, 8);
    exposureEdit_ = new QLineEdit(this);
    exposureEdit_->setReadOnly(true);
    Place(exposureEdit_, IDC_EXPOSURE_VALUE, 543, 50, 16, 14);
    auto* autoExp = new QCheckBox(QString::fromUtf8("自动"), this);
    Place(autoExp, IDC_AUTO_EXPOSURE, 562, 52, 23, 10);
    // Every value change is stored in settings_, but the camera is written only while the slider
    // is enabled, that is, in manual mode; StartExposure and OnTimer block this signal so their
    // updates do not write back.
    connect(exposureSlider_, &QSlider::valueChanged, this, [this](int v) {
        exposureEdit_->setText(QString::number(v));
        settings_.exposure = v;
        if (docCamera_ && exposureSlider_->isEnabled())
            docCamera_->SetCameraControl(CameraProperty::Exposure, v);
    });
    // Switching on sends one above the exposure range's maximum and switching off sends the slider
    // value; when the range cannot be read nothing is sent, although the setting and the slider
    // state have already changed.
    connect(autoExp, &QCheckBox::toggled, this, [this](bool on) {
        settings_.autoExposure = on;
        exposureSlider_->setEnabled(!on);
        if (!docCamera_)
            return;
        CameraControlRange range;
        if (docCamera_->GetCameraControlRange(CameraProperty::Exposure, range) != 0)
            return;
        docCamera_->SetCameraControl(CameraProperty::Exposure,
                                     on ? range.maximum + 1 : exposureSlider_->value());
    });

    button(IDC_L90, "L90", 454, 71, 23, 21, "左转90°", [this] { OnRotate(270); });
    button(IDC_180, "180", 481, 71, 23, 21, "上下翻转", [this] { OnRotate(180); });
    button(IDC_R90, "R90", 508, 71, 23, 21, "右转90°", [this] { OnRotate(90); });
    button(IDC_SWITCH, "切换", 535, 71, 23, 21, "切换镜头", {});
    // The button writes one above the focus range's maximum to the focus control, and does nothing
    // when the range cannot be read.
    button(IDC_FOCUS, "曝光", 562, 71, 23, 21, "自动对焦控制", [this] {
        if (docCamera_) {
            CameraControlRange range;
            if (docCamera_->GetCameraControlRange(CameraProperty::Focus, range) == 0)
                docCamera_->SetCameraControl(CameraProperty::Focus, range.maximum + 1);
        }
    });

    auto radio = [&](QButtonGroup* g, int id, const char* text, int x, int y, int w, int h) {
        auto* r = new QRadioButton(QString::fromUtf8(text), this);
        Place(r, id, x, y, w, h);
        g->addButton(r, id);
        return r;
    };
    auto* naming = new QButtonGroup(this);
    radio(naming, IDC_NAME_PREFIX, "固定前缀", 456, 121, 39, 9);
    radio(naming, IDC_NAME_TIME, "时间命名", 501, 121, 41, 9);
    radio(naming, IDC_NAME_FREE, "自由命名", 545, 121, 41, 9);
    // idClicked reports the button id given in radio(), which is the control id that OnNamingMode
    // compares against.
    connect(naming, &QButtonGroup::idClicked, this, [this](int id) { OnNamingMode(id); });

    Place(new CLabel(QString::fromUtf8("前缀:"), this), IDC_PREFIX_LABEL, 456, 140, 15, 9);
    prefixBox_ = new CMyComboBox(this);
    Place(prefixBox_, IDC_PREFIX, 473, 139, 41, 13);
    // A chosen prefix only updates namingPrefix_; settings_.prefix follows at the next
    // SyncNamingState.
    connect(prefixBox_, &CMyComboBox::textChosen, this,
            [this](const QString& t) { namingPrefix_ = t.toStdString(); });
    Place(new CLabel(QString::fromUtf8(" +"), this), IDC_PLUS_LABEL, 515, 139, 7, 13);
    indexEdit_ = new QLineEdit(this);
    indexEdit_->setValidator(new QIntValidator(indexEdit_));
    Place(indexEdit_, IDC_INDEX, 525, 138, 17, 14);
    // Every keystroke copies the interval and the index into the settings at once, so a command
    // started next uses the typed index.
    connect(indexEdit_, &QLineEdit::textEdited, this, [this] { TakeControlValues(); });
    button(IDC_BROWSE, "浏览图像", 544, 138, 40, 14, nullptr, [this] { OnBrowseFolder(); });

    auto* crop = new QButtonGroup(this);
    radio(crop, IDC_CROP_NONE, "不切边", 457, 177, 37, 10);
    radio(crop, IDC_CROP_AUTO, "校正去边", 499, 177, 45, 10);
    radio(crop, IDC_CROP_CUSTOM, "自定义", 547, 177, 34, 10);
    connect(crop, &QButtonGroup::idClicked, this, [this](int id) { OnCropMode(id); });

    auto* colour = new QButtonGroup(this);
    radio(colour, IDC_COLOR, "彩色", 459, 214, 30, 10);
    radio(colour, IDC_GREY, "灰度", 501, 214, 30, 10);
    radio(colour, IDC_BW, "黑白", 547, 214, 30, 10);
    connect(colour, &QButtonGroup::idClicked, this, [this](int id) { OnColorMode(id); });

    auto check = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* c = new QCheckBox(QString::fromUtf8(text), this);
        Place(c, id, x, y, w, h);
        return c;
    };
    for (auto [id, text, x, y, w] : {std::tuple{IDC_MERGE, "合并图像", 450, 239, 43},
                                     {IDC_MULTI_TIF, "存储为多页TIF文件", 518, 239, 71},
                                     {IDC_SAME_PDF, "存储为同一PDF文件", 518, 255, 73}}) {
        auto* c = check(id, text, x, y, w, 10);
        // The id is copied into its own constant so that the lambda captures a plain value for
        // this check box.
        const int cid = id;
        connect(c, &QCheckBox::clicked, this, [this, cid] { OnCollection(cid); });
    }
    auto* barcode = check(IDC_BARCODE, "条形码识别", 450, 254, 50, 10);
    connect(barcode, &QCheckBox::toggled, this,
            [this](bool on) { settings_.barcodeEnabled = on ? 1 : 0; });

    button(IDC_CAPTURE, "拍摄", 450, 271, 138, 21, nullptr, [this] { OnCapture(); });
    button(IDC_CAPTURE_PDF, "拍摄为PDF", 450, 295, 138, 21, nullptr, [this] { OnCaptureToPdf(); });
    button(IDC_COPY, "复       印", 450, 319, 138, 21, nullptr, [this] { OnCopy(); });
    button(IDC_OCR, "文字识别", 450, 343, 138, 21, nullptr, {});
    button(IDC_RECORD, "录像", 450, 367, 138, 21, nullptr, {});
    check(IDC_CONTINUOUS, "连续拍摄", 454, 393, 43, 10);
    intervalEdit_ = new QLineEdit(QStringLiteral("5"), this);
    // The validator allows 0.5 to 3600 seconds with three decimals; TakeControlValues applies the
    // same range when it reads the text.
    auto* iv = new QDoubleValidator(0.5, 3600, 3, intervalEdit_);
    iv->setNotation(QDoubleValidator::StandardNotation);
    intervalEdit_->setValidator(iv);
    Place(intervalEdit_, IDC_INTERVAL, 513, 391, 23, 14);
    Place(new CLabel(QString::fromUtf8("秒"), this), IDC_SECONDS_LABEL, 539, 394, 8, 8);
    auto* deco = new QLabel(this);
    deco->setPixmap(QPixmap::fromImage(SkinPicture(kPictureDecoration)));
    Place(deco, IDC_DECORATION, 497, 393, 11, 10);
    ownerLine_ = new CLabel(QString::fromUtf8(kOwnerLine), this);
    ownerLine_->setAlignment(Qt::AlignCenter);
    ownerLine_->SetTextColour(QColor(90, 90, 100));
    Place(ownerLine_, IDC_OWNER_LINE, 88, 397, 347, 8);

    // the strip: the logo and four slots measured once at start
    logo_.Init(0x450, -1, 5, 10, 135, 65, this, false);
    // Each slot gets a quarter of the height below the logo: with the default height 770, s = (770
    // - 75) / 4 = 173, and slot i spans 75 + 173 i to 75 + 173 (i + 1) - 5, leaving 5 pixels
    // between slots.
    const int s = (defaultSize_.height() - 75) / 4;
    for (int i = 0; i < 4; ++i) {
        slots_[i].Init(0x450, i, 5, 75 + i * s, 135, 75 + (i + 1) * s - 5, this, true);
        slots_[i].SetPlaceholder(kPictureEmptySlot);
        slots_[i].SetPostHandler(
            [this](int, int slot, int kind) { OnThumbnailMessage(slot, kind); });
    }
    // The logo starts as a black 129 x 55 picture, the same size to which a branding logo is
    // scaled in Initialize.
    QImage black(129, 55, QImage::Format_RGB888);
    black.fill(Qt::black);
    logo_.SetPicture(black);

    // The one-second timer starts only after the cameras open in Initialize; OnTimer follows
    // automatic exposure.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CPelorinDlg::LayoutControls() {
    // The live view takes the extra room; the command panel keeps its size at the right edge.
    const int dx = std::max(0, width() - defaultSize_.width());
    // Growth below the default size counts as zero, so a smaller window leaves every control at
    // its home.
    const int dy = std::max(0, height() - defaultSize_.height());
    for (auto& [id, w] : controls_) {
        QRect r = homes_[id];
        if (id == IDC_LIVE_VIEW) {
            r.setWidth(r.width() + dx);
            r.setHeight(r.height() + dy);
        } else if (id == IDC_OWNER_LINE) {
            r.translate(0, dy);
            r.setWidth(r.width() + dx);
        } else if (id == IDC_PORTRAIT_VIEW) {
            // Outside the dual view the portrait view covers the live view's grown rectangle; in
            // the dual view it keeps its own home.
            if (!dualView_)
                r = homes_[IDC_LIVE_VIEW].adjusted(0, 0, dx, dy);
        } else {
            // Every other control moves right by the growth and keeps its size, so the command
            // panel stays at the right edge.
            r.translate(dx, 0);
        }
        w->setGeometry(r);
    }
}

void CPelorinDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    LayoutControls();
}

void CPelorinDlg::ApplyCompactLayout() {
    // Homes are in pixels, so these shifts are pixels; each call shifts again, and only Initialize
    // calls this, once, for the compact model.
    auto move = [this](int id, int dy) { homes_[id].translate(0, dy); };
    if (QWidget* w = Control(IDC_RECORD))
        w->hide();
    move(IDC_CAPTURE, 6);
    move(IDC_CAPTURE_PDF, 12);
    move(IDC_COPY, 18);
    move(IDC_OCR, 24);
    for (int id : {IDC_EXPOSURE_LABEL, IDC_EXPOSURE_SLIDER, IDC_EXPOSURE_VALUE, IDC_AUTO_EXPOSURE})
        if (QWidget* w = Control(id))
            w->hide();
    for (int id : {IDC_L90, IDC_180, IDC_R90, IDC_SWITCH, IDC_FOCUS})
        move(id, -25);
    // Changing the homes and then relaying out keeps the compact positions across later resizes.
    LayoutControls();
}

void CPelorinDlg::Message(const QString& text, const QString& caption) {
    if (notifier_) {
        notifier_->Message(text.toStdString(), caption.toStdString());
        return;
    }
    // An empty caption becomes a single space for the message box title.
    QMessageBox::information(this, caption.isEmpty() ? QStringLiteral(" ") : caption, text);
}

// ---------------------------------------------------------------------------------------------
// start-up and shutdown

bool CPelorinDlg::Initialize(const StartOptions& options) {
    options_ = options;
    // The branding title replaces the caption only when the file reads with result 0 and carries a
    // non-empty caption.
    SetSoundEnabled(options.playSounds);

    // branding
    if (!options.brandingPath.empty() && ReadBrandingFile(options.brandingPath, branding_) == 0 &&
        !branding_.caption.empty())
        setWindowTitle(Q(branding_.caption));

    // settings and output folders
    settings_.SetIniPath(options.iniPath);
    // The settings are loaded before the save folder is derived from them, and both folders are
    // created before any capture can write.
    settings_.LoadSettings();
    settings_.UpdateSaveFolder();
    EnsureFolder(settings_.rootFolder);
    EnsureFolder(settings_.saveFolder);

    // device profile: the "Device" section of Sys.ini, ids filled from the devices present
    DeviceConfig device;
    LoadDeviceConfig(options.iniPath, device);
    // The device section comes from the same ini file, whose folder is passed on as the base for
    // its entries.
    ApplyDeviceConfig(device, std::filesystem::path(options.iniPath).parent_path().string());
    settings_.profile = ResolveCameraProfile(device.profile);

    // ApplyModelTable reads the profile's ids, so it runs after the profile has been resolved.
    ApplyModelTable(settings_);

    if (options.showSplash && !branding_.splash.isNull()) {
        // The splash is a top-level label that deletes itself on close; splash_ is a QPointer, so
        // it becomes null once that happens.
        auto* splash = new QLabel(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
        splash->setAttribute(Qt::WA_DeleteOnClose);
        splash->setPixmap(QPixmap::fromImage(branding_.splash));
        splash->resize(branding_.splash.size());
        if (QScreen* screen = QGuiApplication::primaryScreen())
            splash->move(screen->geometry().center() - splash->rect().center());
        splash->show();
        splash_ = splash;
    }

    if (!branding_.ownerLineShown)
        ownerLine_->hide();
    else if (!branding_.ownerText.empty())
        ownerLine_->setText(Q(branding_.ownerText));

    // naming state
    static_cast<QRadioButton*>(
        Control(settings_.namingMode == NamingMode::PrefixIndex ? IDC_NAME_PREFIX
                : settings_.namingMode == NamingMode::FreeName  ? IDC_NAME_FREE
                                                                : IDC_NAME_TIME))
        ->setChecked(true);
    prefixBox_->setEnabled(settings_.namingMode == NamingMode::PrefixIndex);
    indexEdit_->setEnabled(settings_.namingMode == NamingMode::PrefixIndex);
    QStringList prefixes;
    for (const std::string& p : SplitPrefixList(settings_.prefixList))
        prefixes << Q(p);
    prefixBox_->SetTexts(prefixes, QString::fromUtf8("编辑..."));
    // A saved prefix that is not in the list leaves the combo box's current entry as it is, while
    // namingPrefix_ still takes the saved one.
    const int sel = prefixes.indexOf(Q(settings_.prefix));
    if (sel >= 0)
        prefixBox_->setCurrentIndex(sel);
    namingPrefix_ = settings_.prefix;

    // working folder
    const std::string work = WorkingFolder();
    // Changing into the working folder makes the relative name paizhao.wav, which PlayShutter
    // uses, resolve there; a failure is reported but start-up goes on.
    if (work.empty() || ::chdir(work.c_str()) != 0)
        Message(QString::fromUtf8("创建临时文件夹失败"));
    if (!std::filesystem::exists("paizhao.wav"))
        WriteShutterSound("paizhao.wav");

    // No companion camera server exists on this platform: the camera is never "in use" by it.

    // document camera
    docCamera_ = std::make_unique<CCameraDevice>();
    docCamera_->SetNotifier(notifier_);
    const std::string& dv = settings_.profile.docVendorId;
    const std::string& dp = settings_.profile.docProductId;
    bool opened = false;
    // The device is counted before the graph is built; on success the sensor class comes from the
    // model table, 500 for an unknown model.
    if (CountDevices(dv, dp) >= 1) {
        docCamera_->SetRequestedSize(settings_.docWidth, settings_.docHeight);
        if (docCamera_->BuildGraph(dv, dp, settings_.stillChannel, 0) == 0) {
            opened = true;
            ModelDefaults m;
            LookupCameraModel(dv, dp, m);
            settings_.sensorClass = m.sensorClass;
        }
    }
    if (!opened) {
        // docCamera_ stays null after a failed start, which every command and handler checks
        // first.
        docCamera_.reset();
        Message(QString::fromUtf8("没有找到USB摄像头，请检查USB摄像头是否连接正确"));
        if (splash_)
            splash_->close();
        return false;
    }
    ConnectCamera(docCamera_.get(), docView_, true);

    // portrait camera, opened stopped; with the document camera's ids it is the second device
    const std::string& pv = settings_.profile.portraitVendorId;
    const std::string& pp = settings_.profile.portraitProductId;
    // When both cameras share their ids, the portrait camera is the second device, so it needs at
    // least two present and opens index 1; with one shared device it is skipped.
    const bool sharedIds = pv == dv && pp == dp;
    if (!pv.empty() && !pp.empty() && !(sharedIds && CountDevices(pv, pp) < 2) &&
        CountDevices(pv, pp) >= 1) {
        portraitCamera_ = std::make_unique<CCameraDevice>();
        portraitCamera_->SetRequestedSize(settings_.portraitWidth, settings_.portraitHeight);
        // A non-zero result is a failure; the portrait camera is optional and is dropped without a
        // message.
        if (portraitCamera_->BuildGraph(pv, pp, false, sharedIds ? 1 : 0) != 0) {
            portraitCamera_.reset();
        } else {
            // The portrait camera stays stopped after opening, and its raster callback ignores its
            // frames in any case.
            portraitCamera_->Stop();
            ConnectCamera(portraitCamera_.get(), portraitView_, false);
        }
    }

    // A failure to run drops the document camera, reports it, closes the splash and ends start-up
    // with false.
    if (!docCamera_->Run()) {
        docCamera_.reset();
        Message(QString::fromUtf8("主镜头可能被占用了,无法启动"), QString::fromUtf8("提示"));
        if (splash_)
            splash_->close();
        return false;
    }
    docView_->show();
    portraitView_->hide();
    if (splash_)
        QTimer::singleShot(1000, splash_.data(), &QWidget::close);
    // Crop margins are passed only when at least one margin is non-zero.
    if (settings_.cutLeft || settings_.cutTop || settings_.cutRight || settings_.cutBottom)
        docCamera_->SetCropMargins(settings_.cutLeft, settings_.cutTop, settings_.cutRight,
                                   settings_.cutBottom);

    // logo from the branding picture
    if (!branding_.logo.isNull())
        logo_.SetPicture(
            branding_.logo.scaled(129, 55, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    StartExposure();
    ShowState();
    timer_.start();

    // collection mode
    static_cast<QCheckBox*>(Control(IDC_MULTI_TIF))
        ->setChecked(settings_.pageFileMode == PageFileMode::MultiPageTif);
    static_cast<QCheckBox*>(Control(IDC_SAME_PDF))
        ->setChecked(settings_.pageFileMode == PageFileMode::Pdf);

    // rotation: replayed once so that view and stored value agree
    const int rotation = ((settings_.rotation % 360) + 360) % 360;
    settings_.rotation = 0;
    if (rotation == 90 || rotation == 180 || rotation == 270)
        OnRotate(rotation);

    // crop mode
    const int cropId = settings_.cropMode == CropMode::Automatic  ? IDC_CROP_AUTO
                       : settings_.cropMode == CropMode::UserRect ? IDC_CROP_CUSTOM
                                                                  : IDC_CROP_NONE;
    // OnCropMode acts only on a checked radio, so the radio is checked before the call.
    static_cast<QRadioButton*>(Control(cropId))->setChecked(true);
    OnCropMode(cropId);
    if (settings_.cropMode == CropMode::UserRect) {
        const Rect& r = settings_.docCropRect;
        // The saved user rectangle is restored into the document view only in user-rectangle mode.
        docView_->SetTrackerRect(r.left, r.top, r.right, r.bottom);
    }

    static_cast<QCheckBox*>(Control(IDC_BARCODE))->setChecked(settings_.barcodeEnabled != 0);
    static_cast<QCheckBox*>(Control(IDC_MERGE))->setChecked(settings_.mergeMode != 0);
    // With merging saved as on, OnCollection brings the page-file mode and the merge flag into
    // line with the check boxes.
    if (settings_.mergeMode)
        OnCollection(IDC_MERGE);
    const int colourId = settings_.colorMode == ColorMode::Grey         ? IDC_GREY
                         : settings_.colorMode == ColorMode::BlackWhite ? IDC_BW
                                                                        : IDC_COLOR;
    static_cast<QRadioButton*>(Control(colourId))->setChecked(true);

    // The three system-wide hot keys of other platforms are not registered.

    if (settings_.orientationCheck)
        StartOrientationThread();

    // The compact layout comes last, after every control has its state.
    if (IsCompactModel(dv, dp))
        ApplyCompactLayout();
    initialized_ = true;
    return true;
}

void CPelorinDlg::Shutdown() {
    // Only an initialized window saves, and only once, whether reached from done() or from the
    // destructor.
    if (!initialized_ || shutDown_)
        return;
    shutDown_ = true;
    StopOrientationThread();
    timer_.stop();
    // Waiting first lets every finishing job roll back or keep its index before the index is read
    // back from the controls.
    WaitForCaptures();
    Rect r;
    bool emptyRect = true;
    if (docView_->GetTrackerRect(r)) {
        settings_.docCropRect = {r.left, r.top, r.right, r.bottom};
        emptyRect = r.left >= r.right;
    }
    if (portraitView_->GetTrackerRect(r)) {
        settings_.portraitCropRect = {r.left, r.top, r.right, r.bottom};
        emptyRect = r.left >= r.right;
    }
    // The custom radio with an empty rectangle saves as no crop, so the next start does not enter
    // rectangle mode with nothing to show.
    if (static_cast<QRadioButton*>(Control(IDC_CROP_CUSTOM))->isChecked() && emptyRect)
        settings_.cropMode = CropMode::None;
    TakeControlValues();
    SyncNamingState();
    settings_.rotation = ((settings_.rotation % 360) + 360) % 360;
    settings_.SaveSettings();
    // The cameras are released only after the settings have been saved.
    docCamera_.reset();
    portraitCamera_.reset();
}

void CPelorinDlg::done(int result) {
    Shutdown();
    QDialog::done(result);
}

void CPelorinDlg::ConnectCamera(CCameraDevice* camera, CObjectContainer* view, bool document) {
    // Only document frames are posted; at most one post is outstanding, and a newer frame replaces
    // the pending one, so the queue never grows with frames and the view shows the latest.
    camera->SetRasterReadyCallback([this, view, document](const cv::Mat& raster) {
        if (!document)
            return; // the portrait camera is shown by the camera switch
        std::lock_guard<std::mutex> guard(rasterLock_);
        pendingRaster_ = raster;
        if (rasterPosted_)
            return; // the window thread has not taken the previous one yet: replace it
        rasterPosted_ = true;
        QMetaObject::invokeMethod(
            this, [this] { OnRaster(); }, Qt::QueuedConnection);
    });
    // A still event from the camera runs the same OnCapture as the capture button, on the window
    // thread.
    camera->SetStillCallback([this] {
        QMetaObject::invokeMethod(
            this, [this] { OnCapture(); }, Qt::QueuedConnection);
    });
    // A lost device is handled on the window thread, where docCamera_ is reset.
    camera->SetDeviceLostCallback([this] {
        QMetaObject::invokeMethod(
            this, [this] { OnDeviceLost(); }, Qt::QueuedConnection);
    });
}

void CPelorinDlg::OnRaster() {
    cv::Mat raster;
    {
        std::lock_guard<std::mutex> guard(rasterLock_);
        // The frame is taken and cleared under the lock, and clearing rasterPosted_ lets the next
        // frame post again; the view is updated outside the lock.
        raster = pendingRaster_;
        pendingRaster_.release();
        rasterPosted_ = false;
    }
    // Frames that arrive after the document camera is gone are dropped.
    if (!raster.empty() && docCamera_)
        docView_->SetImage(raster, true); // a fresh buffer of the preview worker
}

void CPelorinDlg::OnDeviceLost() {
    if (!docCamera_)
        return;
    // Pending jobs finish and the orientation thread stops before the camera is dropped; the reset
    // under cameraLock_ pairs with the lock in the thread's frame source.
    WaitForCaptures();
    StopOrientationThread();
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        docCamera_.reset();
    }
    // The exposure timer stops with the camera, since OnTimer would otherwise keep polling
    // nothing.
    timer_.stop();
    Message(QString::fromUtf8("视频设备被拔出，请安装好！"));
}

void CPelorinDlg::StartExposure() {
    auto* autoBox = static_cast<QCheckBox*>(Control(IDC_AUTO_EXPOSURE));
    CameraControlRange range;
    if (docCamera_ && docCamera_->GetCameraControlRange(CameraProperty::Exposure, range) == 0) {
        // Both blockers keep setRange and setValue from firing the slider's handler, which would
        // write the camera.
        QSignalBlocker block(exposureSlider_);
        exposureSlider_->setRange(static_cast<int>(range.minimum), static_cast<int>(range.maximum));
    }
    {
        QSignalBlocker block(exposureSlider_);
        exposureSlider_->setValue(settings_.exposure);
    }
    exposureEdit_->setText(QString::number(settings_.exposure));
    autoBox->setChecked(settings_.autoExposure);
    exposureSlider_->setEnabled(!settings_.autoExposure);
    if (docCamera_) {
        // Automatic mode sends one above the range maximum and manual mode sends the stored
        // exposure, as the automatic check box does.
        docCamera_->SetCameraControl(CameraProperty::Exposure, settings_.autoExposure
                                                                   ? range.maximum + 1
                                                                   : settings_.exposure);
    }
}

void CPelorinDlg::OnVideoParams() {
    // The portrait camera counts as shown only when it is the current side and was actually
    // opened.
    const bool portraitShown = settings_.currentCamera == CameraSide::Portrait && portraitCamera_;
    CCameraDevice* camera = portraitShown ? portraitCamera_.get() : docCamera_.get();
    if (!camera)
        return;
    CCameraPropertiesDlg dialog(camera, this);
    dialog.exec();
    // the exposure may have been changed there: read it back
    long value = 0, flags = 0;
    // The exposure is read back from the document camera only, whichever camera's dialog was
    // shown.
    if (docCamera_ && docCamera_->GetCameraControl(CameraProperty::Exposure, value, flags) == 0) {
        settings_.exposure = static_cast<int>(value);
        settings_.autoExposure = (flags & kControlAuto) != 0;
        StartExposure();
    }
}

void CPelorinDlg::OnTimer() {
    auto* autoBox = static_cast<QCheckBox*>(Control(IDC_AUTO_EXPOSURE));
    // Polling runs only in automatic mode, where the camera chooses the exposure and the controls
    // follow it.
    if (!autoBox->isChecked() || !docCamera_)
        return;
    long value = 0, flags = 0;
    if (docCamera_->GetCameraControl(CameraProperty::Exposure, value, flags) != 0)
        return;
    // The blocker keeps the followed value from being written back to the camera by the slider's
    // handler.
    QSignalBlocker block(exposureSlider_);
    exposureSlider_->setValue(static_cast<int>(value));
    exposureEdit_->setText(QString::number(value));
    settings_.exposure = static_cast<int>(value);
}

// ---------------------------------------------------------------------------------------------
// window state

void CPelorinDlg::TakeControlValues() {
    bool ok = false;
    const double iv = intervalEdit_->text().toDouble(&ok);
    // An interval that fails to parse or lies outside 0.5 to 3600 keeps the previous one; an index
    // that fails to parse keeps the stored index.
    if (ok && iv >= 0.5 && iv <= 3600)
        interval_ = iv;
    const int index = indexEdit_->text().toInt(&ok);
    if (ok)
        settings_.index = index;
}

void CPelorinDlg::SyncNamingState() {
    // The mode comes from the radios; with neither the prefix nor the free radio checked it is
    // date and time.
    settings_.namingMode =
        static_cast<QRadioButton*>(Control(IDC_NAME_PREFIX))->isChecked() ? NamingMode::PrefixIndex
        : static_cast<QRadioButton*>(Control(IDC_NAME_FREE))->isChecked() ? NamingMode::FreeName
                                                                          : NamingMode::DateTime;
    settings_.prefix = namingPrefix_;
}

void CPelorinDlg::ShowState() {
    const QString text = QString::number(settings_.index);
    // The edit is rewritten only when its text differs from the index.
    if (indexEdit_->text() != text)
        indexEdit_->setText(text);
    update();
}

void CPelorinDlg::OnNamingMode(int id) {
    settings_.namingMode = id == IDC_NAME_PREFIX ? NamingMode::PrefixIndex
                           : id == IDC_NAME_FREE ? NamingMode::FreeName
                                                 : NamingMode::DateTime;
    prefixBox_->setEnabled(settings_.namingMode == NamingMode::PrefixIndex);
    indexEdit_->setEnabled(settings_.namingMode == NamingMode::PrefixIndex);
}

void CPelorinDlg::OnPrefixListChanged() {
    settings_.index = 0;
    ShowState();
}

void CPelorinDlg::OnColorMode(int id) {
    settings_.colorMode = id == IDC_GREY ? ColorMode::Grey
                          : id == IDC_BW ? ColorMode::BlackWhite
                                         : ColorMode::Colour;
}

// Each camera keeps its own rotation, summed modulo 360: document 0 plus 270 gives 270, plus 180
// gives 90; any step other than 90 or 180 turns the view counter-clockwise.
void CPelorinDlg::OnRotate(int degrees) {
    if (!docCamera_)
        return;
    const bool portraitShown = settings_.currentCamera == CameraSide::Portrait && portraitCamera_;
    int& rotation = portraitShown ? portraitRotation_ : docRotation_;
    rotation = (rotation + degrees) % 360;
    (portraitShown ? portraitCamera_ : docCamera_)->SetRotation(rotation);
    CObjectContainer* view = portraitShown ? portraitView_ : docView_;
    if (degrees == 90)
        view->RotateClockwise();
    else if (degrees == 180)
        view->RotateHalf();
    else
        view->RotateCounterClockwise();
    // settings_.rotation only accumulates here; Initialize and Shutdown bring it back into 0 to
    // 359.
    settings_.rotation += degrees;
}

bool CPelorinDlg::StartOrientationThread() {
    // No second thread starts while one runs, and none without a document camera.
    if (orientation_ && orientation_->Running())
        return false;
    if (!docCamera_)
        return false;
    orientation_ = std::make_unique<COrientationThread>();
    COrientationThread::DetectorFactory factory = [] {
#ifdef TSL_HAVE_OCR
        std::shared_ptr<COCRInterface> engine = CreateRecognitionEngine(DefaultTemplatePath());
        if (!engine)
            return COrientationThread::Detector();
        auto detector = std::make_shared<OrientationDetector>();
        detector->classifier = engine.get();
        // The detector captures the engine's shared pointer, keeping the engine alive as long as
        // the detector uses its raw pointer.
        return COrientationThread::Detector([engine, detector](const cv::Mat& page, int& angle) {
            return detector->DetectOrientation(page, angle);
        });
#else
        // Without OCR support the factory returns an empty detector.
        return COrientationThread::Detector();
#endif
    };
    // The frame source reads the camera under cameraLock_ and returns false once the camera has
    // been dropped.
    auto source = [this](cv::Mat& frame) {
        std::lock_guard<std::mutex> guard(cameraLock_);
        if (!docCamera_)
            return false;
        frame = docCamera_->GetCurrentFrame();
        return true;
    };
    // Results reach OnOrientation as queued calls on the window thread.
    auto notify = [this](int turn, int angle) {
        QMetaObject::invokeMethod(
            this, [this, turn, angle] { OnOrientation(turn, angle); }, Qt::QueuedConnection);
    };
    return orientation_->Start(factory, source, notify);
}

void CPelorinDlg::StopOrientationThread() {
    if (orientation_)
        orientation_->Stop();
    // The thread object is dropped whether or not one was running.
    orientation_.reset();
}

bool CPelorinDlg::OrientationThreadRunning() const {
    return orientation_ && orientation_->Running();
}

void CPelorinDlg::OnOrientation(int wParam, int angle) {
    // A wParam of 0 reports a thread that ended by itself; it is dropped only when it really no
    // longer runs.
    if (wParam == 0) {
        // the thread ended on its own: forget it
        if (orientation_ && !orientation_->Running())
            orientation_.reset();
        return;
    }
    if (wParam != 1 || !docCamera_)
        return;
    // A detected angle turns the document camera back by that angle: rotation 0 and angle 270 give
    // (0 - 270 + 360) % 360 = 90; the view and settings_.rotation are left as they are.
    docRotation_ = (docRotation_ - angle + 360) % 360;
    docCamera_->SetRotation(docRotation_);
}

void CPelorinDlg::OnCropMode(int id) {
    auto* box = static_cast<QRadioButton*>(Control(id));
    // Only the checked radio of the crop group acts; an unchecked id returns at once.
    if (!box || !box->isChecked())
        return;
    settings_.cropMode = id == IDC_CROP_AUTO     ? CropMode::Automatic
                         : id == IDC_CROP_CUSTOM ? CropMode::UserRect
                                                 : CropMode::None;
    const bool portraitShown = settings_.currentCamera == CameraSide::Portrait && portraitCamera_;
    CCameraDevice* camera = portraitShown ? portraitCamera_.get() : docCamera_.get();
    CObjectContainer* view = portraitShown ? portraitView_ : docView_;
    if (!camera)
        return;
    if (id == IDC_CROP_NONE) {
        view->LeaveRectangleMode();
        camera->SetOverlay(false, false);
    } else if (id == IDC_CROP_AUTO) {
        view->LeaveRectangleMode();
        camera->SetOverlay(settings_.multiDocCrop, true);
    } else if (docCamera_) {
        camera->SetOverlay(false, false);
        view->EnterRectangleMode();
    }
}

bool CPelorinDlg::CollectionTicked() const {
    for (int id : {IDC_MERGE, IDC_SAME_PDF, IDC_MULTI_TIF})
        if (static_cast<QCheckBox*>(Control(id))->isChecked())
            return true;
    return false;
}

void CPelorinDlg::OnCollection(int id) {
    auto box = [this](int i) { return static_cast<QCheckBox*>(Control(i)); };
    QCheckBox* clicked = box(id);
    // Without a document camera no collecting mode can be ticked.
    if (!docCamera_) {
        clicked->setChecked(false);
        return;
    }
    const bool merging = box(IDC_MERGE)->isChecked() && mergeDialog_;
    const bool pdfOpen = box(IDC_SAME_PDF)->isChecked() && pageOrganizer_;
    const bool tifOpen = box(IDC_MULTI_TIF)->isChecked() && pageOrganizer_;
    QString busy;
    // Ticking a box is refused while a different collecting window is open, with a message naming
    // the running work; unticking is never refused.
    if (clicked->isChecked()) {
        if (id == IDC_MULTI_TIF)
            busy = pdfOpen ? "正在把图像合并为同一PDF文件" : merging ? "正在进行图像合并" : "";
        else if (id == IDC_SAME_PDF)
            busy = tifOpen ? "正在把图像合并为多页TIF文件" : merging ? "正在进行图像合并" : "";
        else
            busy = pdfOpen   ? "正在把图像合并为同一PDF文件"
                   : tifOpen ? "正在把图像合并为同一TIF文件"
                             : "";
    }
    if (!busy.isEmpty()) {
        clicked->setChecked(false);
        Message(busy);
        return;
    }
    // A newly ticked box unticks the other two, so at most one collecting mode is on; unticking
    // leaves the others alone.
    for (int other : {IDC_MERGE, IDC_SAME_PDF, IDC_MULTI_TIF}) {
        if (other == id || !box(other)->isChecked() || !clicked->isChecked())
            continue;
        box(other)->setChecked(false);
    }
    const bool tif = box(IDC_MULTI_TIF)->isChecked();
    const bool pdf = box(IDC_SAME_PDF)->isChecked();
    // The page-file mode follows the boxes, with multi-page TIF checked before the same PDF.
    settings_.pageFileMode = tif   ? PageFileMode::MultiPageTif
                             : pdf ? PageFileMode::Pdf
                                   : PageFileMode::SingleFiles;
    settings_.mergeMode = box(IDC_MERGE)->isChecked() ? 1 : 0;
    // A collecting window whose mode is now off is closed and deleted later, and its pointer is
    // cleared.
    if (!tif && !pdf && pageOrganizer_) {
        pageOrganizer_->close();
        pageOrganizer_->deleteLater();
        pageOrganizer_ = nullptr;
    }
    if (!settings_.mergeMode && mergeDialog_) {
        mergeDialog_->close();
        mergeDialog_->deleteLater();
        mergeDialog_ = nullptr;
    }
}

void CPelorinDlg::OnBrowseFolder() {
    settings_.UpdateSaveFolder();
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(settings_.saveFolder)));
}

// ---------------------------------------------------------------------------------------------
// thumbnails

void CPelorinDlg::AddThumbnail(const QString& path, int kind, const QString& pictureSource) {
    int slot;
    // Both branches give thumbCount_ % 4, so the first four files fill slots 0 to 3 and the fifth
    // reuses slot 0.
    if (thumbCount_ < 4) {
        slot = thumbCount_;
    } else {
        slot = thumbCount_ % 4;
    }
    CThumbnailCell& cell = slots_[slot];
    // Kind 0 shows the picture from pictureSource when given, else from the path, and keeps the
    // path; kind 1 shows the document placeholder; other kinds show only the picture, with no path
    // set.
    if (kind == 0) {
        cell.LoadPicture(pictureSource.isEmpty() ? path : pictureSource);
        cell.SetPath(path);
    } else if (kind == 1) {
        cell.SetPlaceholder(kPictureDocument);
        cell.SetPath(path);
    } else {
        cell.LoadPicture(path);
    }
    cell.ResetState();
    // After the fifth file slot 0 takes slot 3's bottom rectangle and every other slot moves up
    // one, so the oldest picture disappears and the newest sits at the bottom.
    if (thumbCount_ >= 4) {
        // newest at the bottom: every slot takes the rectangle of the slot before it
        const Rect last = slots_[3].GetRect();
        for (int i = 3; i > 0; --i)
            slots_[i].SetRect(slots_[i - 1].GetRect());
        slots_[0].SetRect(last);
    }
    ++thumbCount_;
    update();
}

void CPelorinDlg::OnThumbnailMessage(int slot, int kind) {
    // Only kind 2 from a valid slot opens the menu, at the point saved by the last right click in
    // mousePressEvent.
    if (kind != 2 || slot < 0 || slot > 3)
        return;
    clickedSlot_ = slot;
    QMenu menu(this);
    QAction* del = menu.addAction(QString::fromUtf8("删除文件"));
    QAction* open = menu.addAction(QString::fromUtf8("浏览文件"));
    QAction* chosen = menu.exec(mapToGlobal(lastRightClick_));
    if (chosen == del)
        OnMenuCommand(ID_DELETE_FILE);
    else if (chosen == open)
        OnMenuCommand(ID_BROWSE_FILE);
}

void CPelorinDlg::OnMenuCommand(int command) {
    if (clickedSlot_ < 0 || clickedSlot_ > 3)
        return;
    CThumbnailCell& cell = slots_[clickedSlot_];
    if (command == ID_DELETE_FILE) {
        // The file is deleted and the slot goes back to the empty placeholder; it stays in the
        // rotation order.
        RemoveFile(cell.GetPath().toStdString());
        cell.Clear();
        cell.SetPlaceholder(kPictureEmptySlot);
        cell.ResetState();
    } else if (command == ID_BROWSE_FILE) {
        CThumbnailCell::Open(cell.GetPath());
    }
    // The slot is forgotten after every command, so a later command without a new click does
    // nothing.
    clickedSlot_ = -1;
    update();
}

void CPelorinDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(243, 243, 243));
    logo_.Paint(p);
    for (CThumbnailCell& c : slots_)
        c.Paint(p);
}

void CPelorinDlg::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    for (CThumbnailCell& c : slots_)
        c.OnMouseMove(pt.x(), pt.y());
    // The pointing hand shows over the logo; elsewhere it is removed only when no slot reports a
    // hover.
    const Rect l = logo_.GetRect();
    if (l.Contains(pt.x(), pt.y()))
        setCursor(Qt::PointingHandCursor);
    else if (cursor().shape() == Qt::PointingHandCursor) {
        bool overSlot = false;
        for (CThumbnailCell& c : slots_)
            overSlot = overSlot || (c.IsHover());
        if (!overSlot)
            unsetCursor();
    }
}

void CPelorinDlg::mousePressEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        for (CThumbnailCell& c : slots_)
            c.OnLeftDown(pt.x(), pt.y());
        // A logo click opens the branding link only when one is set and IsWebLink accepts it.
        if (logo_.GetRect().Contains(pt.x(), pt.y()) && !branding_.link.empty() &&
            IsWebLink(branding_.link))
            QDesktopServices::openUrl(QUrl(Q(branding_.link)));
    } else if (e->button() == Qt::RightButton) {
        lastRightClick_ = pt;
        for (CThumbnailCell& c : slots_)
            c.OnRightDown(pt.x(), pt.y());
    }
}

void CPelorinDlg::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pt = e->position().toPoint();
    for (CThumbnailCell& c : slots_)
        c.OnLeftUp(pt.x(), pt.y());
}

bool CPelorinDlg::eventFilter(QObject* watched, QEvent* event) {
    // Accelerators: Space, o and p reach the commands before the focused control sees them,
    // except while text is typed into an edit.
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* w = qobject_cast<QWidget*>(watched);
    // Key presses for other top-level windows pass through untouched.
    if (!w || w->window() != this)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QDialog::eventFilter(watched, event);
    // Editable line edits keep their keys, so Space, o and p can be typed; the read-only exposure
    // edit does not.
    if (qobject_cast<QLineEdit*>(w) && !static_cast<QLineEdit*>(w)->isReadOnly())
        return QDialog::eventFilter(watched, event);
    switch (key->key()) {
    case Qt::Key_Space:
        // An auto-repeated key is swallowed without a command, so holding a key down runs one
        // command.
        if (!key->isAutoRepeat())
            OnCapture();
        return true;
    case Qt::Key_O:
        if (!key->isAutoRepeat())
            OnCaptureToPdf();
        return true;
    case Qt::Key_P:
        if (!key->isAutoRepeat())
            OnCopy();
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

// ---------------------------------------------------------------------------------------------
// capture commands

void CPelorinDlg::PlayShutter() {
    if (settings_.shutterSound)
        PlaySoundAsync("paizhao.wav");
}

bool CPelorinDlg::PrepareRequest(CaptureRequest& req) {
    // The request carries the whole settings copy; RunCommand copies them again after changing the
    // index.
    req.settings = settings_;
    if (settings_.currentCamera == CameraSide::Document && docCamera_) {
        req.useDocument = true;
        // the preview worker makes a new buffer for every frame: sharing it is safe
        req.docFrame = docCamera_->GetCurrentFrame();
        Rect r;
        if (docView_->GetTrackerRect(r)) {
            req.docRectMode = true;
            req.docRect = {r.left, r.top, r.right, r.bottom};
        }
        if (req.docFrame.empty())
            return false;
    }
    if (portraitCamera_ && (settings_.currentCamera == CameraSide::Portrait || dualView_)) {
        req.usePortrait = true;
        req.dualView = dualView_;
        req.portraitFrame = portraitCamera_->GetCurrentFrame();
        Rect r;
        if (portraitView_->GetTrackerRect(r)) {
            req.portraitRectMode = true;
            req.portraitRect = {r.left, r.top, r.right, r.bottom};
        }
        // The portrait capture size comes from the resolution index stored in the settings.
        portraitCamera_->GetResolution(settings_.portraitResolutionIndex, req.portraitCapWidth,
                                       req.portraitCapHeight);
        // Outside the dual view an empty portrait frame fails the request; in the dual view it is
        // tolerated.
        if (!dualView_ && req.portraitFrame.empty())
            return false;
    }
    return req.useDocument || req.usePortrait;
}

void CPelorinDlg::OnCapture() {
    TakeControlValues();
    SyncNamingState();
    if (!docCamera_)
        return;
    // The shutter sounds only after the camera check, so a closed camera stays silent.
    PlayShutter();
    RunCommand(CaptureKind::Image);
}

void CPelorinDlg::OnCaptureToPdf() {
    if (!docCamera_)
        return;
    TakeControlValues();
    SyncNamingState();
    RunCommand(CaptureKind::Pdf);
}

void CPelorinDlg::OnCopy() {
    if (!docCamera_)
        return;
    TakeControlValues();
    SyncNamingState();
    PlayShutter();
    RunCommand(CaptureKind::Copy);
}

void CPelorinDlg::RunCommand(CaptureKind kind) {
    std::string base;
    // A copy always works on a temporary base; with a collecting mode on, pages also start as
    // temporary files; otherwise the output name may ask for a free name through the provider or
    // an input dialog.
    if (kind == CaptureKind::Copy) {
        base = settings_.MakeTempPath();
    } else {
        base = CollectionTicked()
                   ? settings_.MakeTempPath()
                   : settings_.MakeOutputPath(freeName_ ? freeName_ : [this](std::string& name) {
                         bool ok = false;
                         const QString t = QInputDialog::getText(this, QString::fromUtf8("文件名"),
                                                                 QString::fromUtf8("文件名:"),
                                                                 QLineEdit::Normal, QString(), &ok);
                         name = t.toStdString();
                         return ok && !name.empty();
                     });
        // An empty base means the name was cancelled: nothing is captured and the index stays.
        if (base.empty())
            return;
        // The PDF command plays the shutter only once a name has been given.
        if (kind == CaptureKind::Pdf)
            PlayShutter();
    }
    CaptureRequest request;
    if (!PrepareRequest(request))
        return; // no frame yet: nothing written, the index stays
    base = captures_.ReserveBase(base);

    // The index advances once per command that has a frame; it is taken back when the
    // processing yields no image and no later command used the next number.
    const int indexAfter = kind == CaptureKind::Copy ? settings_.index : settings_.index + 1;
    if (kind != CaptureKind::Copy) {
        settings_.index = indexAfter;
        ShowState();
    }
    request.settings = settings_;
    request.settings.index = indexAfter - (kind == CaptureKind::Copy ? 0 : 1);

    // The shared notifier lives as long as the worker holds it, after this call has returned.
    auto notifier = std::make_shared<QueuedNotifier>(this, [this](QString t) { Message(t); });
    // pendingJobs_ rises before submitting and falls in FinishJob, which WaitForCaptures relies
    // on.
    ++pendingJobs_;
    captures_.Submit(
        std::move(request), kind, base, notifier, [this, kind, indexAfter](CaptureResult&& done) {
            // The result moves into a shared pointer so that the queued lambda can be copied.
            auto result = std::make_shared<CaptureResult>(std::move(done));
            QMetaObject::invokeMethod(
                this, [this, kind, indexAfter, result] { FinishJob(kind, indexAfter, *result); },
                Qt::QueuedConnection);
        });
}

void CPelorinDlg::FinishJob(CaptureKind kind, int indexAfter, const CaptureResult& r) {
    if (r.images.empty()) {
        // The index is taken back only when no later command has moved it on: with index still 8
        // it returns to 7.
        if (kind != CaptureKind::Copy && settings_.index == indexAfter) {
            settings_.index = indexAfter - 1;
            ShowState();
        }
    } else if (kind == CaptureKind::Copy) {
        // For a copy each print file is printed and then deleted; an error is shown after the
        // printing.
        CPrintJob job(notifier_, this);
        job.SetSettings(settings_);
        for (const std::string& f : r.printFiles) {
            job.PrintImageFile(Q(f));
            RemoveFile(f);
        }
        if (r.error)
            Message(Q(r.error.Message()));
    } else if (r.written.empty()) {
        Message(Q(r.error.Message()));
    } else if (kind == CaptureKind::Pdf && settings_.pageFileMode != PageFileMode::Pdf) {
        bool failed = false;
        for (size_t i = 0; i < r.written.size(); ++i) {
            const std::string& f = r.written[i];
            const std::string pdf = i < r.pdfs.size() ? r.pdfs[i] : std::string();
            if (pdf.empty()) {
                failed = true; // the image stays where it is, nothing is lost
                AddThumbnail(Q(f), 0);
                continue;
            }
            AddThumbnail(Q(pdf), 0, Q(f));
            RemoveFile(f);
        }
        if (failed)
            Message(QString::fromUtf8("PDF文件没有写成，图像已保存为图像文件"));
    } else if (settings_.mergeMode == 0 && settings_.pageFileMode == PageFileMode::SingleFiles) {
        for (const std::string& f : r.written)
            AddThumbnail(Q(f), 0);
    } else {
        // The remaining cases, merging or collecting into one file, go to the collecting windows.
        CollectPages(r, kind == CaptureKind::Pdf);
    }
    // Every branch falls through to this line, so the pending count falls only after the
    // thumbnails and messages are done.
    --pendingJobs_;
    emit captureFinished(static_cast<int>(r.written.size() + r.printFiles.size()));
}

std::string CPelorinDlg::CollectionTarget(const CaptureResult& r, const char* extension) {
    const std::string target = settings_.MakeOutputPath(freeName_);
    if (target.empty())
        return {};
    QueuedNotifier notifier(this, [this](QString t) { Message(t); });
    // The target name can be changed through the barcode names; an empty result from either step
    // cancels collecting.
    const std::string named = CollectionName(settings_, target, r.barcodeNames, notifier);
    return named.empty() ? std::string() : named + extension;
}

void CPelorinDlg::CollectPages(const CaptureResult& r, bool pdfCommand) {
    // The pages wait as temporary files until the collecting window writes or drops them.
    QStringList files;
    for (const std::string& f : r.written)
        files << Q(f);
    // Pages from a command other than PDF go to the merge dialog when merging; an open dialog
    // receives them, otherwise one is requested with a new target.
    if (!pdfCommand && settings_.mergeMode) {
        if (mergeDialog_) {
            emit pagesForMerge(files);
            return;
        }
        const std::string target = CollectionTarget(r, "");
        if (!target.empty())
            emit mergeRequested(files, Q(target));
        return;
    }
    if (settings_.pageFileMode == PageFileMode::MultiPageTif ||
        settings_.pageFileMode == PageFileMode::Pdf) {
        const bool tif = settings_.pageFileMode == PageFileMode::MultiPageTif;
        if (!pageOrganizer_) {
            const std::string target = CollectionTarget(r, tif ? ".tif" : ".pdf");
            if (target.empty())
                return;
            emit organizerRequested(Q(target), tif);
            // written is not empty here, because FinishJob handles an empty list earlier, so
            // files.front() exists and pictures the target's thumbnail.
            AddThumbnail(Q(target), 0, files.front());
        }
        emit pagesForOrganizer(files);
    }
}

void CPelorinDlg::OnContinuousMessage(int wParam) {
    // A wParam of 0 asks for one shot; 1 means the shooting has ended and unticks the continuous
    // box.
    if (wParam == 0) {
        TakeControlValues();
        OnCapture();
    } else if (wParam == 1) {
        static_cast<QCheckBox*>(Control(IDC_CONTINUOUS))->setChecked(false);
    }
}

void CPelorinDlg::OnPageOrganizerClosed() {
    pageOrganizer_ = nullptr;
}

void CPelorinDlg::OnMergeDialogClosed(const QString& mergedPath) {
    if (!mergeDialog_)
        return;
    if (!mergedPath.isEmpty())
        AddThumbnail(mergedPath, 0);
    // The merged file, when one was written, enters the strip before the dialog is forgotten.
    mergeDialog_ = nullptr;
}

void CPelorinDlg::WaitForCaptures() {
    // Only FinishJob lowers the count, and it runs as a queued call, so events are processed in 20
    // ms slices with 2 ms sleeps; the loop must run on the window thread to end.
    while (pendingJobs_ > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tsl
