#pragma once

// A daily-series run: the series of a list of keywords over one range, fetched a request's
// worth of keywords after another on a thread of the run's own through the engine (its
// accounts and pace).
// Both front ends start one and take what it fetched; neither loops over keywords itself.

#include "core/ExportCommand.h"
#include "core/QueryEngine.h"
#include "core/RunEvents.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta {

class SeriesRun {
public:
    // The keywords' series over [from, to] with `form`'s region and headers; blank keywords
    // are left out and the rest trimmed.
    SeriesRun(QueryEngine& engine, const std::vector<std::string>& keywords,
              std::chrono::sys_days from, std::chrono::sys_days to, RequestForm form);
    // Stops the run and waits for its thread.
    ~SeriesRun();
    SeriesRun(const SeriesRun&) = delete;
    SeriesRun& operator=(const SeriesRun&) = delete;

    // Starts the run on its own thread; once only. `listener` (none: nothing is told) hears
    // a SeriesProgressEvent for each keyword and a SeriesFinishedEvent at the end, from the
    // run's thread; it must outlive the run.
    void start(RunEventListener* listener = nullptr);
    // Sends nothing more: the request in flight is cancelled, the keywords not done stay
    // "未查询". Returns at once; the SeriesFinishedEvent follows.
    void stop();
    // Waits for the run's end (returns at once when it has ended).
    void wait();

    bool finished() const { return finished_.load(); }
    int done() const { return done_.load(); }
    int total() const { return static_cast<int>(series_.size()); }
    // Every keyword with its outcome so far; whole once finished() holds.
    std::vector<KeywordSeries> series() const;

private:
    void run(RunEventListener* listener);

    QueryEngine& engine_;
    const std::chrono::sys_days from_, to_;
    const RequestForm form_;
    std::vector<KeywordSeries> series_;
    mutable std::mutex mutex_; // guards the outcomes in series_ while the run writes them
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> done_{0};
    std::thread thread_;
};

} // namespace corvanta
