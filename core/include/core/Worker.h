#pragma once
// A thread that runs queued jobs one after the other, in the order they were posted.
//
//     CWorker worker;                  // the thread starts here
//     worker.Post([] { ...; });        // runs on the worker thread
//     worker.Wait();                   // until every posted job has run
//
// The destructor asks the thread to stop, lets the job in hand finish, drops the jobs not yet
// started and joins. A job that throws is ended there; the next one runs.
// For a loop that repeats until stopped (a detector every 300 ms), use CPeriodicWorker.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tsl {

class CWorker {
public:
    CWorker();
    ~CWorker();
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    void Post(std::function<void()> job);
    // Blocks until the queue is empty and no job is running.
    void Wait();
    // Jobs posted and not yet finished.
    size_t Pending() const;

private:
    void Run(std::stop_token stop);

    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    size_t running_ = 0;
    std::jthread thread_;
};

// Calls `tick` every `period` on its own thread until stopped (or destroyed). The tick gets
// the stop token so that a long tick can end early.
class CPeriodicWorker {
public:
    CPeriodicWorker() = default;
    ~CPeriodicWorker() { Stop(); }
    CPeriodicWorker(const CPeriodicWorker&) = delete;
    CPeriodicWorker& operator=(const CPeriodicWorker&) = delete;

    // Starts the loop; false when it is already running.
    bool Start(std::chrono::milliseconds period, std::function<void(std::stop_token)> tick);
    // Asks the loop to end and joins it (the tick in hand finishes first).
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    std::jthread thread_;
};

} // namespace tsl
