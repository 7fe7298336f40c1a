/*
 * Runs one recognition of a captured page, either on a worker thread (Start) or on the caller's
 * thread (Run), and saves the text through CAutoWord or, if that fails, as a text file. Worker
 * drives a CDocOCR and reports to the listener through Post: percentages while lines are read,
 * then kOcrDone. The atomic state_ is shared with Stop, which sets kOcrStopped so the progress
 * callback asks the recogniser to end. Status, output path and text sit under mutex_ because other
 * threads read them while the worker writes them.
 */
#include "ocr/OcrJob.h"

#include "core/AtomicFile.h"

#include "ocr/DocOCR.h"
#include "ocr/OCREngine.h"

#include <cmath>
#include <exception>

namespace tsl {

COcrJob::COcrJob(cv::Mat image, std::string outputPath, std::string templatePath)
    : image_(std::move(image)), templatePath_(std::move(templatePath)),
      outputPath_(std::move(outputPath)) {}

COcrJob::~COcrJob() {
    // Joining here keeps the worker, which captured this, from outliving the object.
    Stop();
}

bool COcrJob::Start() {
    if (started_) {
        return false;
    }
    try {
        worker_ = std::thread([this] { Worker(); });
    } catch (const std::exception&) {
        return false;
    }
    // started_ is set only once the thread exists, so a Start that threw can be tried again.
    started_ = true;
    return true;
}

void COcrJob::Run() {
    if (started_) {
        return;
    }
    // Run also marks the job started, so any later Start or Run does nothing.
    started_ = true;
    Worker();
}

void COcrJob::Stop() {
    int expected = state_.load();
    // Closing before the text was written forces the stopped state; the worker notices it at its
    // next progress call (within one text line).
    while (expected != kOcrFinished && expected != kOcrError &&
           !state_.compare_exchange_weak(expected, kOcrStopped)) {
    }
    Wait();
}

void COcrJob::Wait() {
    // The worker cannot join itself: std::thread::join would throw if a listener called Stop or
    // Wait from inside Post.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
        worker_.join();
    }
}

std::string COcrJob::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string COcrJob::OutputPath() const {
    std::lock_guard lock(mutex_);
    return outputPath_;
}

std::string COcrJob::Text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void COcrJob::SetStatus(const std::string& status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void COcrJob::Post(int code) {
    if (listener_) {
        // Status() copies under its own lock, so the listener runs without mutex_ held and may
        // call Status or Text itself.
        listener_(code, Status());
    }
}

std::string COcrJob::TextPathFor(const std::string& documentPath) {
    // "scan.doc" becomes "scan.txt"; "scan.docx" becomes "scan.docx.txt".
    if (documentPath.size() >= 4 && documentPath.compare(documentPath.size() - 4, 4, ".doc") == 0) {
        return documentPath.substr(0, documentPath.size() - 3) + "txt";
    }
    return documentPath + ".txt";
}

bool COcrJob::WriteTextFile(const std::string& path, const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Every line break becomes "\r\n": "a\rb\nc\r\nd" gives three CRLF pairs, and a CRLF is
        // not doubled.
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return WriteFileAtomically(path, out.data(), out.size());
}

void COcrJob::Worker() {
    try {
        if (image_.empty() || image_.rows == 0) {
            SetStatus("未采集到图像，无法识别");
            Post(kOcrDone);
            return;
        }
        const std::string templatePath =
            templatePath_.empty() ? DefaultTemplatePath() : templatePath_;
        CDocOCR ocr;
        bool loaded = false;
        if (engineFactory_) {
            std::unique_ptr<IOcrEngineHolder> engine = engineFactory_(templatePath);
            loaded = engine != nullptr;
            ocr.SetEngine(std::move(engine));
        } else {
            loaded = !templatePath.empty() && ocr.LoadTemplate(templatePath);
        }
        if (!loaded) {
            SetStatus("未找到文字识别库！");
            Post(kOcrDone);
            return;
        }
        // Created to Running succeeds only if Stop has not already set kOcrStopped.
        int expected = kOcrCreated;
        if (!state_.compare_exchange_strong(expected, kOcrRunning)) {
            // Stopped before the template was loaded.
            SetStatus("识别失败可能进行了中断操作");
            Post(kOcrDone);
            return;
        }
        std::string text;
        const OcrProgressCallback progress = [this](double fraction, const std::string& status) {
            SetStatus(status);
            // A fraction of 0.374 is posted as 37; the percent values stay apart from kOcrDone.
            Post(static_cast<int>(std::trunc(fraction * 100.0)));
            // A non-zero answer, here 3, makes RecognizePage return false once Stop has run.
            return state_.load() == kOcrStopped ? 3 : 0;
        };
        // The page goes to the recogniser in colour as the capture made it: stamps and marker
        // ink are told from print by their colour before the page is binarised.
        const bool recognised = ocr.RecognizePage(image_, text, progress, false);
        expected = kOcrRunning;
        // The job becomes Finished only if it is still Running, so a Stop during recognition is
        // reported as an interruption even if text came back.
        if (!recognised || !state_.compare_exchange_strong(expected, kOcrFinished)) {
            state_ = kOcrStopped;
            SetStatus("识别失败可能进行了中断操作");
            Post(kOcrDone);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            text_ = text;
        }
        SetStatus("文字识别完成,正在写入文件");
        Post(100);
        CAutoWord word;
        word.SetDocumentPath(OutputPath());
        word.SetText(text);
        // When Export fails, outputPath_ is changed before writing, so OutputPath names the text
        // file that was tried.
        if (word.Export() != 0) {
            const std::string textPath = TextPathFor(OutputPath());
            {
                std::lock_guard lock(mutex_);
                outputPath_ = textPath;
            }
            if (!WriteTextFile(textPath, text)) {
                // Neither file could be written: nothing was written, say so.
                state_ = kOcrStopped;
                SetStatus("文件写入失败");
                Post(kOcrDone);
                return;
            }
        }
        SetStatus("文件写入完成");
        Post(kOcrDone);
    } catch (...) {
        // Error is final: Stop's loop leaves kOcrError and kOcrFinished as they are.
        state_ = kOcrError;
        try {
            Post(kOcrDone); // the dialog must still be able to close
        } catch (...) {
        }
    }
}

// Keeps colour and turns off the processing steps listed here; a given view rectangle replaces the
// capture crop.
CSystemParams MakeRecognitionSettings(const CSystemParams& main, const Rect* viewRect) {
    CSystemParams copy = main;
    copy.colorMode = ColorMode::Colour;
    copy.removeShadow = 0;
    copy.correctDeformation = 0;
    copy.dateMark = 0;
    copy.customMark = 0;
    copy.multiDocCrop = false;
    if (viewRect) {
        copy.captureCropRect = *viewRect;
    }
    return copy;
}

cv::Mat LargestImage(const std::vector<cv::Mat>& images) {
    cv::Mat best;
    // Starting below zero means the first image is taken even if it is empty; on equal areas the
    // earlier image wins; an empty list gives an empty Mat.
    long long bestArea = -1;
    for (const cv::Mat& m : images) {
        const long long area = static_cast<long long>(m.rows) * m.cols;
        if (area > bestArea) {
            best = m;
            bestArea = area;
        }
    }
    return best;
}

} // namespace tsl
