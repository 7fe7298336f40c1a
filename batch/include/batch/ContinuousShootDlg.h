#pragma once
// CContinuousShootDlg ("连续拍摄"): takes pictures one after another without the capture
// button, at a fixed interval ("定时") or whenever a new document comes to rest under the
// camera ("智能连拍"). It never captures by itself: every shot is a request to the main window,
// which runs its ordinary capture command, so each shot is named, processed and saved like a
// manual one.

#include "imaging/NewDocument.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tsl {

class CLabel;

class CContinuousShootDlg : public QDialog {
    Q_OBJECT
public:
    // The current frame of the camera that was shown when the dialog opened; called from the
    // smart-shooting thread. An empty function means there is no camera.
    using FrameSource = std::function<cv::Mat()>;

    enum Mode { kTimed = 0, kSmart = 1 };

    CContinuousShootDlg(double interval, bool portraitMode, FrameSource camera,
                        QWidget* parent = nullptr);
    ~CContinuousShootDlg() override;

    // Buttons "开始连拍", "暂停连拍", "停止连拍".
    void OnStart();
    void OnPause();
    void OnStop();
    // One tick of the countdown (the timer calls it every tick period).
    void OnTimerTick();
    // Ends the smart-shooting thread and waits for it.
    void StopSmartThread();

    // The smart thread's period (800 ms) and the countdown's tick (1000 ms) are real time in
    // the program; tests shorten them. The countdown still counts 1000 ms per tick.
    void SetSmartPeriod(std::chrono::milliseconds period) { smartPeriod_ = period; }
    void SetTickPeriod(std::chrono::milliseconds period);
    // Replaces the presence test of the detector (a better one can be plugged in here).
    void SetPresenceTest(NewDocumentDetector::PresenceTest test) { presence_ = std::move(test); }

    int CurrentMode() const;
    void SetMode(int mode);
    void SetInterval(double seconds);
    int ShotCount() const { return shotCount_.load(); }
    QString StatusText() const;
    QString CountText() const;
    bool Shooting() const { return shooting_; }
    bool SmartThreadRunning() const { return thread_.joinable(); }
    QPushButton* StartButton() const { return start_; }
    QPushButton* PauseButton() const { return pause_; }
    QRadioButton* SmartRadio() const { return smart_; }

signals:
    // Take one picture now (queued behind a capture that is still running).
    void shotRequested();
    // The user stopped continuous shooting: the main window closes the dialog.
    void stopRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SmartLoop();
    void ShowStatus(const QString& status, const QString& count);
    void ShowTimedStatus();
    double ReadInterval() const;

    double interval_;
    bool portraitMode_;
    FrameSource camera_;
    NewDocumentDetector::PresenceTest presence_;
    std::atomic<int> shotCount_{0};
    int remainingMs_ = 0;
    bool shooting_ = false;
    std::chrono::milliseconds smartPeriod_{800};

    std::thread thread_;
    std::mutex stopLock_;
    std::condition_variable stopEvent_;
    bool stopSignalled_ = false;
    std::atomic<bool> running_{false};

    QTimer timer_;
    QPushButton* start_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* stop_ = nullptr;
    QRadioButton* timed_ = nullptr;
    QRadioButton* smart_ = nullptr;
    QLineEdit* intervalEdit_ = nullptr;
    CLabel* countLabel_ = nullptr;
    CLabel* statusLabel_ = nullptr;
};

} // namespace tsl
