/*
 * Shows the progress of one COcrJob in a small window. The constructor builds the job and the
 * layout and installs a listener that passes each progress message from the job's worker to the
 * window thread. showEvent starts the job once. OnProgress then updates the bar and records each
 * new value until kOcrDone arrives; at that point it waits for the worker, swaps the button states
 * and opens the output if it was written. closeEvent, done and the destructor all call Stop, so
 * each way of leaving the window stops the job.
 */
#include "RecognitionDialog.h"

#include "widgets/ThumbnailCell.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace tsl {

CRecognitionDialog::CRecognitionDialog(cv::Mat image, const std::string& outputPath,
                                       const std::string& templatePath, QWidget* parent)
    : QDialog(parent), job_(std::make_unique<COcrJob>(std::move(image), outputPath, templatePath)) {
    setWindowTitle(QString::fromUtf8("文字识别"));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSize(9);
    setFont(font);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    status_ = new QLabel(this);
    status_->setMinimumWidth(360);
    ok_ = new QPushButton(QString::fromUtf8("确定"), this);
    stop_ = new QPushButton(QString::fromUtf8("停止识别"), this);
    ok_->setEnabled(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QString::fromUtf8("识别进度:"), this), 0, 0);
    grid->addWidget(progress_, 0, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("进度反馈:"), this), 1, 0);
    grid->addWidget(status_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(stop_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    connect(stop_, &QPushButton::clicked, this, [this] { close(); });

    // The worker only posts: progress and status travel together to the window thread.
    QPointer<CRecognitionDialog> self(this);
    // The listener runs on the worker. It copies the status into a QString there and queues the
    // call. The QPointer check inside the queued lambda skips it if the window was destroyed
    // before the call runs.
    job_->SetListener([self](int code, const std::string& status) {
        const QString text = QString::fromStdString(status);
        QMetaObject::invokeMethod(
            self.data(),
            [self, code, text] {
                if (self)
                    self->OnProgress(code, text);
            },
            Qt::QueuedConnection);
    });
    opener_ = [](const std::string& path) { CThumbnailCell::Open(QString::fromStdString(path)); };
}

CRecognitionDialog::~CRecognitionDialog() {
    job_->Stop();
}

void CRecognitionDialog::SetEngineFactory(COcrJob::EngineFactory factory) {
    job_->SetEngineFactory(std::move(factory));
}

void CRecognitionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent fires on every show, for example after a restore, so started_ limits the job to a
    // single start.
    if (started_)
        return;
    started_ = true;
    // 0 is recorded before the worker starts, so ProgressSeen always begins with the bar's initial
    // value.
    progressSeen_.push_back(0);
    // If Start fails, ended_ blocks any later messages and only the OK button stays usable.
    if (!job_->Start()) {
        ended_ = true;
        status_->setText(QString::fromUtf8("实例化对象出错"));
        ok_->setEnabled(true);
        stop_->setEnabled(false);
    }
}

void CRecognitionDialog::OnProgress(int code, const QString& status) {
    if (ended_)
        return;
    status_->setText(status);
    if (code != kOcrDone) {
        progress_->setValue(code);
        // Repeats are dropped. Codes 10, 10, 40 after the initial 0 give {0, 10, 40}.
        if (progressSeen_.empty() || progressSeen_.back() != code)
            progressSeen_.push_back(code);
        return;
    }
    ended_ = true;
    // Waiting first makes sure the worker has finished before State and OutputPath are read.
    job_->Wait(); // the worker ends right after its last message
    ok_->setEnabled(true);
    stop_->setEnabled(false);
    // Only a written file is opened: after a stop or a failure there is none.
    const std::string path = job_->OutputPath();
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    if (job_->State() == kOcrFinished && std::filesystem::is_regular_file(path, ec) && opener_)
        opener_(path);
}

void CRecognitionDialog::closeEvent(QCloseEvent* event) {
    // Closing before the text was written stops the job and waits for its worker.
    job_->Stop();
    QDialog::closeEvent(event);
}

void CRecognitionDialog::done(int result) {
    // Accepting with OK and rejecting with Escape both end the window through done, so Stop is
    // needed here as well as in closeEvent.
    job_->Stop();
    QDialog::done(result);
}

} // namespace tsl
