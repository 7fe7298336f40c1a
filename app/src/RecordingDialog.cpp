/*
 * Runs one recording session of a camera it does not own. OnStart asks the camera to start; on
 * success a 200 ms timer rewrites the status with the elapsed seconds. done is reached by the
 * Cancel/Stop button, Escape or OnDeviceLost; it stops the timer and calls StopRecording once,
 * guarded by finished_. The destructor calls it only if done never ran. The audio button finds the
 * first installed sound settings program and hands it to a launcher shared by the whole process,
 * which SetLauncher can replace.
 */
#include "RecordingDialog.h"

#include "camera/CameraDevice.h"
#include "core/Notifier.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tsl {

namespace {

CRecordingDialog::Launcher& CurrentLauncher() {
    // A function-local static, so every dialog shares one launcher. The default starts the program
    // detached, so it outlives the dialog.
    static CRecordingDialog::Launcher launcher = [](const SoundSettingsProgram& p) {
        return QProcess::startDetached(p.program, p.arguments);
    };
    return launcher;
}

} // namespace

SoundSettingsProgram FindSoundSettingsProgram(const QStringList& searchPaths) {
    // In order of preference: the mixer that opens straight on the input devices first.
    static const struct {
        const char* name;
        QStringList arguments;
    } kPrograms[] = {
        {"pavucontrol", {"--tab=4"}},
        {"pavucontrol-qt", {}},
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"kcmshell6", {"kcm_pulseaudio"}},
        {"kcmshell5", {"kcm_pulseaudio"}},
        {"mate-volume-control", {"--page=input"}},
        {"cinnamon-settings", {"sound"}},
    };
    // The table order is the order of preference. If both pavucontrol and gnome-control-center are
    // installed, pavucontrol with --tab=4 is returned.
    for (const auto& p : kPrograms) {
        const QString path =
            QStandardPaths::findExecutable(QString::fromLatin1(p.name), searchPaths);
        if (!path.isEmpty())
            return {path, p.arguments};
    }
    // An empty program means none was found; OnAudioSettings checks for this.
    return {};
}

void CRecordingDialog::SetLauncher(Launcher launcher) {
    // An empty launcher restores the default detached start, so SetLauncher({}) undoes a
    // replacement.
    CurrentLauncher() = launcher ? std::move(launcher) : [](const SoundSettingsProgram& p) {
        return QProcess::startDetached(p.program, p.arguments);
    };
}

CRecordingDialog::CRecordingDialog(CCameraDevice* camera, const QRect& liveView,
                                   INotifier* notifier, QWidget* parent)
    : QDialog(parent), camera_(camera), liveView_(liveView), notifier_(notifier) {
    setWindowTitle(QString::fromUtf8("视频录制"));
    setModal(true);
    status_ = new QLabel(QString::fromUtf8("请单击开始录像按钮"), this);
    QFont bold = status_->font();
    bold.setPointSize(8);
    bold.setBold(true);
    status_->setFont(bold);
    // The width is measured on a running-time text with four integer digits plus 8 pixels, so the
    // label keeps its size while the count grows.
    status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance(
                                 QString::fromUtf8("视频录制中，录制时长：0000.0")) +
                             8);
    start_ = new QPushButton(QString::fromUtf8("开始录像"), this);
    stop_ = new QPushButton(QString::fromUtf8("取消"), this);
    audio_ = new QPushButton(QString::fromUtf8("管理音频设备"), this);
    start_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    buttons->addWidget(audio_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(stop_, &QPushButton::clicked, this, [this] { reject(); });
    connect(audio_, &QPushButton::clicked, this, [this] { OnAudioSettings(); });
    // Each 200 ms tick moves the one-decimal readout on by about 0.2.
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTick(); });
}

CRecordingDialog::~CRecordingDialog() {
    timer_.stop();
    if (!finished_ && camera_)
        camera_->StopRecording();
}

void CRecordingDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // With an empty rectangle the window stays wherever Qt places it.
    if (liveView_.isEmpty())
        return;
    // adjustSize runs first so that frameGeometry reports the final size, frame included.
    adjustSize();
    const QRect frame = frameGeometry();
    const int x = liveView_.left() + (liveView_.width() - frame.width()) / 2;
    // QRect::bottom is top+height-1, hence the +1. With a view at left 100, width 800, bottom 699
    // and a 300x120 frame: x = 100+250 = 350, y = 700-120 = 580, so the frame ends on row 699.
    const int y = liveView_.bottom() + 1 - frame.height();
    move(x, y);
}

void CRecordingDialog::Message(const QString& text) {
    if (notifier_)
        notifier_->Message(text.toStdString());
    else
        QMessageBox::information(this, QStringLiteral(" "), text);
}

void CRecordingDialog::OnStart() {
    // After done, finished_ prevents a second start in the same window.
    if (recording_ || finished_)
        return;
    if (!camera_ || !camera_->StartRecording()) {
        // Nothing is being written: say so instead of counting time for a file that never comes.
        status_->setText(QString::fromUtf8("录像无法开始"));
        return;
    }
    recording_ = true;
    elapsed_.start();
    timer_.start();
    start_->setEnabled(false);
    stop_->setText(QString::fromUtf8("停止录像"));
}

void CRecordingDialog::OnTick() {
    if (!recording_)
        return;
    // Milliseconds are divided by 1000, so 12345 ms shows as 12.3.
    status_->setText(QString::asprintf("视频录制中，录制时长：%.1f", elapsed_.elapsed() / 1000.0));
}

void CRecordingDialog::OnAudioSettings() {
    const SoundSettingsProgram program = FindSoundSettingsProgram();
    if (program.program.isEmpty()) {
        Message(QString::fromUtf8("没有安装声音设置程序（pavucontrol 或桌面环境的声音设置）"));
        return;
    }
    if (!CurrentLauncher()(program))
        Message(QString::fromUtf8("无法启动声音设置程序：") + program.program);
}

void CRecordingDialog::OnDeviceLost() {
    // reject goes through done, which finishes the file written so far.
    reject();
}

void CRecordingDialog::done(int result) {
    timer_.stop();
    // The guard makes StopRecording run once even if done is called twice. It also runs when
    // recording never started, so the prepared camera is always told to stop.
    if (!finished_) {
        finished_ = true;
        recording_ = false;
        if (camera_)
            camera_->StopRecording(); // finishes the file, also after the device vanished
    }
    QDialog::done(result);
}

} // namespace tsl
