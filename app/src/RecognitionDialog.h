#pragma once
// The recognition progress window: runs one recognition job (template, page, Word document or
// text file) on its worker thread and shows its progress and status. "停止识别" stops the job
// (nothing is written then); when the job has ended "确定" closes the window, and a written
// document is opened with the desktop's default application.

#include "ocr/OcrJob.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tsl {

// Control numbers of the recognition window.
enum RecognitionControlId {
    IDC_OCR_OK = 1,
    IDC_OCR_PROGRESS = 1095,
    IDC_OCR_PROGRESS_LABEL = 1096,
    IDC_OCR_STATUS_LABEL = 1098,
    IDC_OCR_STATUS = 1086,
    IDC_OCR_STOP = 1093,
};

class CRecognitionDialog : public QDialog {
    Q_OBJECT
public:
    // `outputPath` names the Word document; `templatePath` empty = the default template.
    CRecognitionDialog(cv::Mat image, const std::string& outputPath,
                       const std::string& templatePath = {}, QWidget* parent = nullptr);
    ~CRecognitionDialog() override; // stops and waits for the worker

    // Replaces how the engine is made (tests); call before the window is shown.
    void SetEngineFactory(COcrJob::EngineFactory factory);
    // Opens the written file when the job has ended (default: the desktop's default
    // application, with a message when there is none).
    using Opener = std::function<void(const std::string& path)>;
    void SetOpener(Opener opener) { opener_ = std::move(opener); }

    int JobState() const { return job_->State(); }
    // The written file (the Word document or the text file of the fallback).
    std::string OutputPath() const { return job_->OutputPath(); }
    std::string Text() const { return job_->Text(); }
    bool Ended() const { return ended_; }
    // Every progress value shown, in order (0 first, repeats left out).
    const std::vector<int>& ProgressSeen() const { return progressSeen_; }

    QProgressBar* Progress() const { return progress_; }
    QLabel* Status() const { return status_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* StopButton() const { return stop_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnProgress(int code, const QString& status);

    std::unique_ptr<COcrJob> job_;
    Opener opener_;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* stop_ = nullptr;
    bool started_ = false;
    bool ended_ = false;
    std::vector<int> progressSeen_;
};

} // namespace tsl
