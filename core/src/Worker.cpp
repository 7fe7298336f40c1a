/*
 * CWorker runs posted jobs one at a time, in posting order, on its own thread. lock_ guards the
 * queue and the running count. wake_ signals new jobs, and idle_ signals an empty queue with no
 * job running. CPeriodicWorker calls a tick on its own thread, then sleeps one period, until
 * stopped.
 */
#include "core/Worker.h"

namespace tsl {

// The thread starts at construction and only ends in the destructor.
CWorker::CWorker() : thread_([this](std::stop_token stop) { Run(stop); }) {}

// Stopping drops queued jobs that have not started. A job already running finishes first, because
// the stop is checked only between jobs.
CWorker::~CWorker() {
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
}

void CWorker::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void CWorker::Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    idle_.wait(guard, [this] { return jobs_.empty() && running_ == 0; });
}

size_t CWorker::Pending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return jobs_.size() + running_;
}

void CWorker::Run(std::stop_token stop) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // This wait returns on a new job or on a stop request. A stop wins even when jobs remain,
        // and those jobs are cleared below.
        wake_.wait(guard, stop, [this] { return !jobs_.empty(); });
        if (stop.stop_requested()) {
            jobs_.clear();
            idle_.notify_all();
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // running_ is counted so that Wait does not return between taking a job and finishing it.
        ++running_;
        guard.unlock();
        try {
            job();
        } catch (...) {
            // a job reports through what it leaves behind; the worker goes on
        }
        // The job and what it captured are destroyed before the lock is taken again.
        job = nullptr;
        guard.lock();
        --running_;
        if (jobs_.empty() && running_ == 0) {
            idle_.notify_all();
        }
    }
}

bool CPeriodicWorker::Start(std::chrono::milliseconds period,
                            std::function<void(std::stop_token)> tick) {
    // A running periodic worker is not restarted; Stop must come first.
    if (thread_.joinable()) {
        return false;
    }
    thread_ = std::jthread([period, tick = std::move(tick)](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        while (!stop.stop_requested()) {
            try {
                tick(stop);
            } catch (...) {
                // one failed tick does not end the loop
            }
            std::unique_lock<std::mutex> guard(m);
            // The predicate is always false, so this sleeps one full period unless a stop request
            // wakes it early. tick gets the token so it can end early too.
            cv.wait_for(guard, stop, period, [] { return false; });
        }
    });
    return true;
}

void CPeriodicWorker::Stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // Resets thread_ so that a later Start sees no joinable thread.
    thread_ = std::jthread();
}

} // namespace tsl
