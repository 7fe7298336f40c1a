#pragma once
// One recognition job: load the template, recognise the page, write the text into a Word
// document (or, when that cannot be written, a text file beside it). The progress dialog of the
// desktop program drives it; the command-line companion runs it directly.
//
// Progress is reported through a listener called on the worker thread with a code (0-100 a
// percentage, kOcrFinished when the job has ended) and the current status text. The listener
// must only copy and hand over (post); it must not block on the thread that owns the job.

#include "ocr/AutoWord.h"
#include "ocr/DocOCR.h"
#include "settings/SystemParams.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsl {

enum OcrJobState : int {
    kOcrCreated = 0,  // not started
    kOcrRunning = 1,  // template loaded, recognition running
    kOcrFinished = 2, // the text was written
    kOcrStopped = 3,  // stopped by the user, recognition failed or nothing could be written
    kOcrError = 4,    // unexpected error in the worker
};

// Progress code that tells the job has ended (the dialog then enables its OK button).
inline constexpr int kOcrDone = 101;

using OcrJobListener = std::function<void(int code, const std::string& status)>;

class COcrJob {
public:
    // `outputPath` names the Word document (normally ending in ".doc"); `templatePath` empty means
    // the default template (beside the program, then the installed data folder).
    COcrJob(cv::Mat image, std::string outputPath, std::string templatePath = {});
    virtual ~COcrJob(); // stops and joins a running worker
    COcrJob(const COcrJob&) = delete;
    COcrJob& operator=(const COcrJob&) = delete;

    void SetListener(OcrJobListener listener) { listener_ = std::move(listener); }
    // Replaces how the engine is made from the template path (default: CreateEngineHolder).
    using EngineFactory = std::function<std::unique_ptr<IOcrEngineHolder>(const std::string&)>;
    void SetEngineFactory(EngineFactory factory) { engineFactory_ = std::move(factory); }

    // Starts the worker thread; false when it already ran or cannot start.
    bool Start();
    // Runs the worker on the calling thread (the command-line companion).
    void Run();
    // Asks the worker to stop (unless the text has been written) and waits for it.
    void Stop();
    // Waits for the worker to end.
    void Wait();

    int State() const { return state_.load(); }
    std::string Status() const;
    // The written document, or the text file after the fallback.
    std::string OutputPath() const;
    // The recognised text (UTF-8), once recognition succeeded.
    std::string Text() const;

    // The text-file path of the fallback: a path ending in ".doc" ends in ".txt" instead.
    static std::string TextPathFor(const std::string& documentPath);
    // Writes the text with "\r\n" line ends to a new file; false (nothing left) on failure.
    static bool WriteTextFile(const std::string& path, const std::string& text);

private:
    void Worker();
    void Post(int code);
    void SetStatus(const std::string& status);

    cv::Mat image_;
    std::string templatePath_;
    OcrJobListener listener_;
    EngineFactory engineFactory_;
    std::atomic<int> state_{kOcrCreated};
    mutable std::mutex mutex_; // status_, outputPath_, text_
    std::string status_;
    std::string outputPath_;
    std::string text_;
    std::thread worker_;
    bool started_ = false;
};

// The settings copy a recognition job processes its frame with: colour, no shadow removal, no
// deformation correction, no watermarks, one document; `viewRect` (the live view's rectangle,
// unscaled) replaces the capture rectangle when given.
CSystemParams MakeRecognitionSettings(const CSystemParams& main, const Rect* viewRect);

// The image of largest area (rows x columns; the first of equal ones); empty for an empty list.
cv::Mat LargestImage(const std::vector<cv::Mat>& images);

} // namespace tsl
