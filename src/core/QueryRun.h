#pragma once

// A query run as both front ends start it: when the settings ask for it, the not-indexed
// check first (on a thread of the run's own, each request in its account's turn), then the
// rows posted to the engine; the run's listener hears of the check and of a stop's end, and
// (given to the engine as its listener too) of every row and of the run's end.
// Neither front end checks or posts rows itself.

#include "core/QueryEngine.h"
#include "core/RunEvents.h"

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace corvanta {

class QueryRun {
public:
    // `listener`: told of the check and of a stop (none: nothing is told); it must outlive
    // the run.
    explicit QueryRun(QueryEngine& engine, RunEventListener* listener = nullptr);
    // Stops a check that goes and waits for its thread.
    ~QueryRun();
    QueryRun(const QueryRun&) = delete;
    QueryRun& operator=(const QueryRun&) = delete;

    // Starts a run of `rows`, or of every row that needs asking when none are given. With
    // `check`, no run going and rows to check, the check goes first on the run's thread and
    // posts what is left from there (checking() holds until then); otherwise the rows are
    // posted now on the calling thread (`pumpEvents` as for QueryEngine::runQuery) and the
    // number posted is returned. A start during a check does nothing. The check's end is
    // told as a WordsCheckedEvent (before anything is posted after it).
    int start(bool check, const std::optional<std::vector<int>>& rows,
              const std::function<void()>& pumpEvents = {});
    // Stops the run: a check sends nothing more and nothing is posted after it; the engine's
    // run stops, keeping the answers that come within `grace` (see QueryEngine::stop). Waits
    // for that.
    void stop(std::chrono::milliseconds grace = kStopGrace);
    // The same without waiting (see QueryEngine::stopInBackground): a RunStoppedEvent is
    // told, on a thread of the engine's or at once, when the run has stopped.
    void stopInBackground();
    // Whether the check goes.
    bool checking() const { return checking_.load(); }
    // Waits for the check's thread (returns at once when there is none).
    void wait();

private:
    QueryEngine& engine_;
    RunEventListener* listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> checking_{false};
    std::thread thread_;
};

} // namespace corvanta
