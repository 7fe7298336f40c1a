#pragma once
// The recording window ("视频录制"): the user starts and stops the recording of the camera
// shown and sees how long it has been running. The camera's recording pipeline is prepared
// before the window opens (CCameraDevice::PrepareRecording); closing the window in any way
// finishes the file and releases that pipeline.

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QLabel;
class QPushButton;

namespace tsl {

class CCameraDevice;
class INotifier;

// Control numbers of the recording window.
enum RecordingControlId {
    IDC_RECORD_START = 1,
    IDC_RECORD_STOP = 2,
    IDC_RECORD_STATUS = 1086,
    IDC_RECORD_AUDIO = 1032,
};

// A program that shows the desktop's sound settings (recording devices).
struct SoundSettingsProgram {
    QString program; // full path; empty = none installed
    QStringList arguments;
};

// The first sound settings program found in `searchPaths` (empty = the PATH): pavucontrol on
// its input tab, then the sound panels of GNOME, KDE Plasma, MATE, Cinnamon and Xfce.
SoundSettingsProgram FindSoundSettingsProgram(const QStringList& searchPaths = {});

class CRecordingDialog : public QDialog {
    Q_OBJECT
public:
    // `camera` has its recording prepared; not owned. `liveView` is the live view's rectangle
    // on the screen: the window sits centred over it with its bottom edge on the view's bottom.
    CRecordingDialog(CCameraDevice* camera, const QRect& liveView, INotifier* notifier,
                     QWidget* parent = nullptr);
    ~CRecordingDialog() override;

    // The device vanished: the file so far is finished and kept, the window closes.
    void OnDeviceLost();
    // Starts the sound settings program (replaced in tests); false when none could be started.
    using Launcher = std::function<bool(const SoundSettingsProgram&)>;
    static void SetLauncher(Launcher launcher);

    QLabel* Status() const { return status_; }
    QPushButton* StartButton() const { return start_; }
    QPushButton* StopButton() const { return stop_; }
    QPushButton* AudioButton() const { return audio_; }
    bool Recording() const { return recording_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnStart();
    void OnTick();
    void OnAudioSettings();
    void Message(const QString& text);

    CCameraDevice* camera_;
    QRect liveView_;
    INotifier* notifier_;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* audio_ = nullptr;
    QTimer timer_;
    QElapsedTimer elapsed_;
    bool recording_ = false;
    bool finished_ = false;
};

} // namespace tsl
