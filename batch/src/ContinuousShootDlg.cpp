/*
 * Drives continuous shooting with a QTimer countdown in timed mode, or with a worker thread that
 * feeds camera frames to a NewDocumentDetector in smart mode. Both turn a decision into a
 * shotRequested signal on the dialog's thread. OnStart, OnPause and OnStop switch between these
 * modes. The thread is stopped through stopSignalled_ under stopLock_ plus stopEvent_, which wakes
 * its timed wait at once, and StopSmartThread joins it. shotCount_ is atomic because both the
 * worker and the timer path increment it.
 */
#include "batch/ContinuousShootDlg.h"

#include "widgets/SkinnedControls.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <new>

namespace tsl {

namespace {

QString CountMessage(int shots) {
    return QString::fromUtf8("当前已经拍摄%1张图像").arg(shots);
}

QString Idle() {
    return QString::fromUtf8("请单击开始连拍");
}

} // namespace

CContinuousShootDlg::CContinuousShootDlg(double interval, bool portraitMode, FrameSource camera,
                                         QWidget* parent)
    : QDialog(parent), interval_(interval), portraitMode_(portraitMode),
      camera_(std::move(camera)) {
    setWindowTitle(QString::fromUtf8("连续拍摄"));
    setAttribute(Qt::WA_DeleteOnClose, false);

    start_ = new QPushButton(QString::fromUtf8("开始连拍"), this);
    pause_ = new QPushButton(QString::fromUtf8("暂停连拍"), this);
    stop_ = new QPushButton(QString::fromUtf8("停止连拍"), this);
    countLabel_ = new CLabel(CountMessage(0), this);
    statusLabel_ = new CLabel(QString(), this);
    statusLabel_->SetTextColour(QColor(0, 0, 160));
    auto* group = new QGroupBox(QString::fromUtf8("连拍方式"), this);
    timed_ = new QRadioButton(QString::fromUtf8("定时"), group);
    smart_ = new QRadioButton(QString::fromUtf8("智能连拍"), group);
    intervalEdit_ = new QLineEdit(QString::number(interval_), group);
    intervalEdit_->setMaximumWidth(60);
    auto* unit = new QLabel(QString::fromUtf8("秒"), group);
    auto* modes = new QButtonGroup(this);
    modes->addButton(timed_, kTimed);
    modes->addButton(smart_, kSmart);

    auto* groupLayout = new QGridLayout(group);
    groupLayout->addWidget(timed_, 0, 0);
    groupLayout->addWidget(intervalEdit_, 0, 1);
    groupLayout->addWidget(unit, 0, 2);
    groupLayout->addWidget(smart_, 1, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(pause_);
    buttons->addWidget(stop_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(countLabel_);
    layout->addWidget(statusLabel_);
    layout->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, &CContinuousShootDlg::OnStart);
    connect(pause_, &QPushButton::clicked, this, &CContinuousShootDlg::OnPause);
    connect(stop_, &QPushButton::clicked, this, &CContinuousShootDlg::OnStop);
    connect(&timer_, &QTimer::timeout, this, &CContinuousShootDlg::OnTimerTick);
    // One tick a second by default. OnTimerTick subtracts 1000 ms per tick whatever the period, so
    // SetTickPeriod only changes how fast the countdown runs.
    timer_.setInterval(1000);

    // Smart shooting is for the document camera only.
    statusLabel_->SetText(Idle());
    timed_->setChecked(true);
    // Timed is checked first, so portrait mode, where smart shooting is disabled, still has a
    // mode; otherwise smart is preselected.
    if (portraitMode_)
        smart_->setEnabled(false);
    else
        smart_->setChecked(true);
    pause_->setEnabled(false);
}

CContinuousShootDlg::~CContinuousShootDlg() {
    timer_.stop();
    // The thread calls back into this object, so it is joined before the members it uses are
    // destroyed.
    StopSmartThread();
}

void CContinuousShootDlg::closeEvent(QCloseEvent* event) {
    // The close box stops shooting the way "停止连拍" does.
    StopSmartThread();
    timer_.stop();
    // The close is refused: the dialog stays until the main window, answering stopRequested,
    // closes it.
    event->ignore();
    emit stopRequested();
}

void CContinuousShootDlg::SetTickPeriod(std::chrono::milliseconds period) {
    timer_.setInterval(static_cast<int>(period.count()));
}

int CContinuousShootDlg::CurrentMode() const {
    return smart_->isChecked() ? kSmart : kTimed;
}

void CContinuousShootDlg::SetMode(int mode) {
    if (mode == kSmart && smart_->isEnabled())
        smart_->setChecked(true);
    else
        timed_->setChecked(true);
}

void CContinuousShootDlg::SetInterval(double seconds) {
    intervalEdit_->setText(QString::number(seconds));
}

QString CContinuousShootDlg::StatusText() const {
    return statusLabel_->text();
}

QString CContinuousShootDlg::CountText() const {
    return countLabel_->text();
}

double CContinuousShootDlg::ReadInterval() const {
    bool ok = false;
    const double value = intervalEdit_->text().trimmed().toDouble(&ok);
    // The edit takes any number; a text that is none keeps the last interval. A negative or
    // huge interval is held to what the countdown can count.
    if (!ok)
        return interval_;
    // Examples: "abc" keeps interval_, "-3" gives 0 and "5e9" gives 2000000. The cap keeps
    // interval_ * 1000 (2e9 at most) within an int.
    if (value < 0)
        return 0;
    return std::min(value, 2000000.0);
}

void CContinuousShootDlg::ShowStatus(const QString& status, const QString& count) {
    // A null QString leaves that label as it is; the smart thread passes QString() for the count
    // when no shot was taken.
    if (!status.isNull())
        statusLabel_->SetText(status);
    if (!count.isNull())
        countLabel_->SetText(count);
}

void CContinuousShootDlg::ShowTimedStatus() {
    statusLabel_->SetText(QString::fromUtf8("%1秒后拍摄下一张图像")
                              .arg(QString::number(remainingMs_ / 1000.0, 'f', 1)));
}

void CContinuousShootDlg::OnStart() {
    if (shooting_)
        return;
    interval_ = ReadInterval();
    start_->setEnabled(false);
    shooting_ = true;
    if (CurrentMode() == kSmart) {
        statusLabel_->SetText(QString::fromUtf8("检测文档图像"));
        // A thread that is still joinable is kept rather than started twice. The stop flag left
        // set by the last StopSmartThread is cleared first, or the new loop would end on its first
        // wait.
        if (!thread_.joinable()) {
            {
                std::lock_guard<std::mutex> guard(stopLock_);
                stopSignalled_ = false;
            }
            running_ = true;
            thread_ = std::thread([this] { SmartLoop(); });
        }
    } else {
        // For example, 2.5 s gives 2500 ms, shown as 2.5 until the first tick.
        remainingMs_ = static_cast<int>(interval_ * 1000);
        ShowTimedStatus();
        timer_.start();
    }
    pause_->setEnabled(true);
}

void CContinuousShootDlg::OnPause() {
    StopSmartThread();
    timer_.stop();
    shooting_ = false;
    // Unlike OnStop, this keeps the dialog in use: the status goes back to idle, Start is enabled
    // again and the shot count is kept.
    statusLabel_->SetText(Idle());
    pause_->setEnabled(false);
    start_->setEnabled(true);
}

void CContinuousShootDlg::OnStop() {
    StopSmartThread();
    timer_.stop();
    shooting_ = false;
    // Buttons are left as they are; the main window closes the dialog in answer to this signal.
    emit stopRequested();
}

void CContinuousShootDlg::OnTimerTick() {
    if (!shooting_ || CurrentMode() != kTimed)
        return;
    // Worked example with 2500 ms: the ticks leave 1500, 500, then -500, so the third tick
    // requests a shot and the countdown restarts at 2500. An interval of 0 requests a shot on
    // every tick.
    remainingMs_ -= 1000;
    if (remainingMs_ <= 0) {
        remainingMs_ = static_cast<int>(interval_ * 1000);
        const int shots = ++shotCount_;
        countLabel_->SetText(CountMessage(shots));
        emit shotRequested();
    }
    ShowTimedStatus();
}

void CContinuousShootDlg::StopSmartThread() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(stopLock_);
        // Set under the lock so the waiting loop's predicate cannot miss it between its check and
        // its sleep.
        stopSignalled_ = true;
    }
    stopEvent_.notify_all();
    running_ = false;
    thread_.join();
    // Reset to an empty thread so that joinable() reports false and OnStart can start a new one.
    thread_ = std::thread();
}

void CContinuousShootDlg::SmartLoop() {
    // A fresh history for every run: a pause forgets what was seen before it.
    NewDocumentDetector detector(presence_);
    // Results reach the labels on the dialog's own thread; a shot request goes out from there
    // too, so it is queued with the other commands of the main window.
    auto post = [this](bool shot, QString status, QString count) {
        QMetaObject::invokeMethod(
            this,
            [this, shot, status, count] {
                if (shot)
                    emit shotRequested();
                ShowStatus(status, count);
            },
            Qt::QueuedConnection);
    };
    while (running_) {
        {
            std::unique_lock<std::mutex> guard(stopLock_);
            // Returns true only when the stop flag is set, which ends the loop; a timeout of
            // smartPeriod_ goes on to take the next frame.
            if (stopEvent_.wait_for(guard, smartPeriod_, [this] { return stopSignalled_; }))
                break;
        }
        // An empty FrameSource means there is no camera: the failure is reported every period, and
        // the loop keeps waiting for a stop.
        if (!camera_) {
            post(false, QString::fromUtf8("获取视频数据失败"), QString());
            continue;
        }
        DocumentVerdict verdict = DocumentVerdict::Changing;
        try {
            verdict = detector.Step(camera_());
        } catch (const std::exception&) {
            post(false, QString::fromUtf8("获取视频数据失败"), QString());
            continue;
        }
        switch (verdict) {
        case DocumentVerdict::NewDocument: {
            const int shots = ++shotCount_;
            post(true, QString::fromUtf8("检测到新文档，采集图像"), CountMessage(shots));
            break;
        }
        case DocumentVerdict::NoDocument:
            post(false, QString::fromUtf8("视频中没有文档"), QString());
            break;
        case DocumentVerdict::OldDocument:
            post(false, QString::fromUtf8("视频中有旧文档，请更换拍摄文件"), QString());
            break;
        // A scene that is still moving changes no label.
        case DocumentVerdict::Changing:
            break;
        }
    }
}

} // namespace tsl
