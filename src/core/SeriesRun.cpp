/*
 * Runs a daily-series fetch on a thread of its own. The constructor fixes the keyword list, and
 * run() walks it in groups of kSeriesKeywordsPerRequest through the engine. Each outcome is
 * written into series_ under the mutex, while other threads copy it out through series(). stop_
 * both ends the loop and is handed to the engine to cancel the request in flight; finished_ and
 * done_ are atomics read without the lock.
 */
#include "core/SeriesRun.h"

#include "core/KeywordImport.h"
#include "query/FailureReason.h"
#include "util/Platform.h"

#include <algorithm>

namespace corvanta {

SeriesRun::SeriesRun(QueryEngine& engine, const std::vector<std::string>& keywords,
                     std::chrono::sys_days from, std::chrono::sys_days to, RequestForm form)
    : engine_(engine), from_(from), to_(to), form_(std::move(form)) {
    for (const std::string& keyword : keywords) {
        std::string trimmed = trimmedKeyword(keyword);
        // Each kept keyword starts as not queried, so a stopped run still reports the ones it
        // never reached.
        if (!trimmed.empty())
            series_.push_back(
                {std::move(trimmed),
                 {QueryStatus::NotQueried, keptReason(ErrorKind::QueryCancelled), {}}});
    }
}

SeriesRun::~SeriesRun() {
    // stop() comes before wait(); otherwise the destructor would block until every remaining group
    // was fetched.
    stop();
    wait();
}

void SeriesRun::start(RunEventListener* listener) {
    if (thread_.joinable() || finished_)
        return;
    thread_ = std::thread([this, listener] {
        // Decoding the answers is background work: the window's thread goes first.
        platform::lowerCurrentThreadPriority();
        run(listener);
    });
}

void SeriesRun::stop() {
    stop_ = true;
}

void SeriesRun::wait() {
    // A thread cannot join itself, so wait() called from the run's own thread (a listener acting
    // on the run) returns at once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

std::vector<KeywordSeries> SeriesRun::series() const {
    std::lock_guard lock(mutex_);
    return series_;
}

void SeriesRun::run(RunEventListener* listener) {
    const int total = static_cast<int>(series_.size());
    // A request's worth of keywords at a time: the engine asks them together.
    const std::size_t step = kSeriesKeywordsPerRequest;
    // series_ never changes size after construction, so the keywords are read here without the
    // lock; only this thread writes outcomes.
    for (std::size_t i = 0; i < series_.size(); i += step) {
        // With no account left nothing more is sent: the rest stay not queried.
        if (stop_ || !engine_.accountsLeft())
            break;
        std::vector<std::string> keywords;
        for (std::size_t k = i; k < std::min(series_.size(), i + step); ++k)
            keywords.push_back(series_[k].keyword);
        std::vector<SeriesOutcome> outcomes =
            engine_.fetchSeriesGroup(keywords, from_, to_, form_, kSeriesAttempts, &stop_);
        for (std::size_t k = 0; k < outcomes.size(); ++k) {
            KeywordSeries one;
            {
                // The outcome is copied under the lock and the event is sent after the lock is
                // released, so a listener can call series() without blocking.
                std::lock_guard lock(mutex_);
                series_[i + k].outcome = std::move(outcomes[k]);
                one = series_[i + k];
            }
            const int done = ++done_;
            if (listener)
                listener->runEvent(SeriesProgressEvent{std::move(one), done, total});
        }
    }
    // This is set before the last event, so a listener that reads finished() on that event sees
    // true; a stopped run reports done below total.
    finished_ = true;
    if (listener)
        listener->runEvent(SeriesFinishedEvent{done_.load(), total});
}

} // namespace corvanta
