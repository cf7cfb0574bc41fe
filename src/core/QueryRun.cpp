#include "core/QueryRun.h"

#include "util/Platform.h"

namespace corvanta {

QueryRun::QueryRun(QueryEngine& engine, RunEventListener* listener)
    : engine_(engine), listener_(listener) {}

QueryRun::~QueryRun() {
    stop_ = true;
    wait();
}

void QueryRun::wait() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

int QueryRun::start(bool check, const std::optional<std::vector<int>>& rows,
                    const std::function<void()>& pumpEvents) {
    if (checking_)
        return 0;
    wait(); // the thread of an earlier check has nothing left to do
    stop_ = false;
    // The check asks for the given rows, or for those the engine would ask now; with none
    // there is nothing to check.
    std::vector<int> candidates;
    if (check && !engine_.running())
        candidates = rows ? *rows : engine_.rowsToAsk();
    if (candidates.empty())
        return rows ? engine_.runRows(*rows, pumpEvents) : engine_.runQuery(pumpEvents);
    checking_ = true;
    thread_ = std::thread([this, candidates = std::move(candidates), given = rows.has_value()] {
        platform::lowerCurrentThreadPriority(); // the window's thread goes first
        const WordCheckResult result =
            engine_.checkWords(candidates, [this] { return stop_.load(); });
        const bool stopped = stop_.load();
        if (listener_)
            listener_->runEvent(WordsCheckedEvent{result, stopped});
        // The rows marked "未收录" are not asked again for this period.
        if (!stopped) {
            if (given)
                engine_.runRows(result.rest);
            else
                engine_.runQuery();
        }
        checking_ = false;
    });
    return 0;
}

void QueryRun::stop(std::chrono::milliseconds grace) {
    stop_ = true;
    if (engine_.running())
        engine_.stop(grace);
}

void QueryRun::stopInBackground() {
    stop_ = true;
    const auto told = [listener = listener_] {
        if (listener)
            listener->runEvent(RunStoppedEvent{});
    };
    if (engine_.running())
        engine_.stopInBackground(told);
    else
        told();
}

} // namespace corvanta
