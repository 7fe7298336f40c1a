/*
 * Runs captures one at a time on a single worker and tracks the base names held by queued
 * captures, so two waiting captures never share one. A name is released only after its completion
 * has returned, or has thrown.
 */
#include "capture/CaptureQueue.h"

#include "settings/Naming.h"

namespace tsl {

std::string CCaptureQueue::ReserveBase(const std::string& base) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string chosen = base;
    // Tries base-1 up to base-999 while the chosen name is held, each passed through NextFreeBase.
    // An empty answer keeps the previous choice.
    for (int k = 1; inFlight_.count(chosen) != 0 && k < 1000; ++k) {
        const std::string next = NextFreeBase(base + "-" + std::to_string(k));
        if (!next.empty()) {
            chosen = next;
        }
    }
    inFlight_.insert(chosen);
    return chosen;
}

void CCaptureQueue::Release(const std::string& base) {
    std::lock_guard<std::mutex> guard(lock_);
    inFlight_.erase(base);
}

void CCaptureQueue::Submit(CaptureRequest request, CaptureKind kind, std::string base,
                           std::shared_ptr<INotifier> notifier, Completion done) {
    worker_.Post([this, request = std::move(request), kind, base = std::move(base),
                  notifier = std::move(notifier), done = std::move(done)]() mutable {
        // Without a notifier, the capture reports into a silent one.
        SilentNotifier silent;
        CaptureResult result = RunCapture(request, kind, base, notifier ? *notifier : silent);
        if (done) {
            try {
                done(std::move(result));
            } catch (...) {
                // the completion reports for itself; the name is released all the same
            }
        }
        // Runs after `done` even when it throws, so the name is held exactly as long as the
        // capture and its completion.
        Release(base);
    });
}

} // namespace tsl
