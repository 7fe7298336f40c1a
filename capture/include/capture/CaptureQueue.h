#pragma once
// Captures run one after the other on one worker thread, in the order they were asked for, so
// that the window stays live while a capture is processed and written, and results come back in
// order. A capture still being written holds its base name: the next one takes another.

#include "capture/CaptureJob.h"
#include "core/Notifier.h"
#include "core/Worker.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tsl {

class CCaptureQueue {
public:
    // Called on the worker thread with the result; the caller posts it where it needs it.
    using Completion = std::function<void(CaptureResult&&)>;

    CCaptureQueue() = default;
    ~CCaptureQueue() { worker_.Wait(); }

    // `base` unless a capture in the queue holds it; then the next free one ("-1", "-2"...).
    std::string ReserveBase(const std::string& base);

    // Queues RunCapture(request, kind, base, *notifier); `base` should come from ReserveBase and
    // is released once `done` has returned.
    void Submit(CaptureRequest request, CaptureKind kind, std::string base,
                std::shared_ptr<INotifier> notifier, Completion done);

    // Blocks until every queued capture has run and its completion has returned.
    void Wait() { worker_.Wait(); }
    size_t Pending() const { return worker_.Pending(); }

private:
    void Release(const std::string& base);

    std::mutex lock_;
    std::set<std::string> inFlight_;
    CWorker worker_; // last: its thread ends before the members it uses
};

} // namespace tsl
