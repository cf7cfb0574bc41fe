#include "core/SeriesRun.h"

#include "core/KeywordImport.h"

namespace corvanta {

SeriesRun::SeriesRun(QueryEngine& engine, const std::vector<std::string>& keywords,
                     std::chrono::sys_days from, std::chrono::sys_days to, RequestForm form)
    : engine_(engine), from_(from), to_(to), form_(std::move(form)) {
    for (const std::string& keyword : keywords) {
        std::string trimmed = trimmedKeyword(keyword);
        if (!trimmed.empty())
            series_.push_back({std::move(trimmed), {QueryStatus::NotQueried, "查询已取消", {}}});
    }
}

SeriesRun::~SeriesRun() {
    stop();
    wait();
}

void SeriesRun::start(Events events) {
    if (thread_.joinable() || finished_)
        return;
    thread_ = std::thread([this, events = std::move(events)] { run(events); });
}

void SeriesRun::stop() {
    stop_ = true;
}

void SeriesRun::wait() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

std::vector<KeywordSeries> SeriesRun::series() const {
    std::lock_guard lock(mutex_);
    return series_;
}

void SeriesRun::run(Events events) {
    const int total = static_cast<int>(series_.size());
    for (std::size_t i = 0; i < series_.size(); ++i) {
        // With no account left nothing more is sent: the rest stay not queried.
        if (stop_ || !engine_.accountsLeft())
            break;
        SeriesOutcome outcome =
            engine_.fetchSeries(series_[i].keyword, from_, to_, form_, kSeriesAttempts, &stop_);
        KeywordSeries one;
        {
            std::lock_guard lock(mutex_);
            series_[i].outcome = std::move(outcome);
            one = series_[i];
        }
        const int done = ++done_;
        if (events.keywordDone)
            events.keywordDone(one, done, total);
    }
    finished_ = true;
    if (events.finished)
        events.finished();
}

} // namespace corvanta
