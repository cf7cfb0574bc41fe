/*
 * Turns run outcomes into stored answers and back, and batches answers on their way into the
 * store. keep files each answer in pending_ under its key text, replacing an earlier one for the
 * same key. The writing thread swaps pending_ into writing_ and writes that batch with the lock
 * released, so find looks in pending_, then writing_, then the store. handedOver_ counts
 * hand-overs and writtenUpTo_ holds the count covered by the last write tried, which flush waits
 * on. The destructor sets ending_ and joins the thread after its last writes.
 */
#include "core/AnswerKeeper.h"

#include "util/Platform.h"

#include <algorithm>
#include <charconv>

namespace corvanta {

namespace {

// Two keys match only when keyword, area and both days are all equal.
std::string keyText(const AnswerKey& key) {
    return key.keyword + '\t' + std::to_string(key.area) + '\t' + key.firstDay + '\t' + key.lastDay;
}

// Nothing for an empty text, a partly numeric one such as "12a", a leading '+' or blank, or a
// value beyond the int64 range.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || at != end || text.empty())
        return std::nullopt;
    return value;
}

std::string storedFigureText(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

} // namespace

AnswerKey answerKeyFor(const std::string& keyword, const RequestForm& form, Period period,
                       std::chrono::sys_days lastDay) {
    AnswerKey key;
    key.keyword = keyword;
    key.area = form.area;
    if (form.hasDates()) {
        key.firstDay = form.startDate;
        key.lastDay = form.endDate;
    } else {
        // Counts back from lastDay so that both ends are included: 7 days give lastDay minus 6
        // through lastDay; a count of 0 or less is raised to 1, a one-day range.
        const int days = std::max(form.daysAsked(period), 1);
        key.firstDay = dateText(lastDay - std::chrono::days(days - 1));
        key.lastDay = dateText(lastDay);
    }
    return key;
}

bool servable(const StoredAnswer& answer, bool trendsWanted) {
    // A not-indexed answer carries no figures and stands as it is.
    if (answer.status == statusMark(QueryStatus::NotIndexed))
        return true;
    return answer.status == "ok" && answer.pc && answer.mobile && answer.overall &&
           (!trendsWanted || answer.trends.size() == 6);
}

QueryOutcome outcomeOf(const StoredAnswer& answer) {
    QueryOutcome outcome;
    // Any status other than "ok" is shown as not indexed, with the mark in every figure and trend
    // cell and the stored reason kept.
    if (answer.status != "ok") {
        outcome.status = QueryStatus::NotIndexed;
        const std::string mark = statusMark(outcome.status);
        outcome.pc = outcome.mobile = outcome.overall = mark;
        outcome.trends.fill(mark);
        outcome.reason = answer.reason;
        return outcome;
    }
    outcome.status = QueryStatus::Ok;
    outcome.pc = storedFigureText(answer.pc);
    outcome.mobile = storedFigureText(answer.mobile);
    outcome.overall = storedFigureText(answer.overall);
    // Copies up to the shorter of the two lengths; trend cells past the stored ones keep their
    // default.
    for (std::size_t i = 0; i < outcome.trends.size() && i < answer.trends.size(); ++i)
        outcome.trends[i] = answer.trends[i];
    return outcome;
}

std::optional<StoredAnswer> answerOf(const AnswerKey& key, const QueryOutcome& outcome,
                                     const std::string& accountLabel, std::int64_t fetchedAt) {
    StoredAnswer answer;
    answer.key = key;
    answer.account = accountLabel;
    answer.fetchedAt = fetchedAt;
    if (outcome.status == QueryStatus::NotIndexed) {
        answer.status = statusMark(QueryStatus::NotIndexed);
        answer.reason = outcome.reason;
        return answer;
    }
    // Only NotIndexed and Ok outcomes are stored.
    if (outcome.status != QueryStatus::Ok)
        return std::nullopt; // no answer: asking again may give one
    answer.status = "ok";
    answer.pc = wholeNumber(outcome.pc);
    answer.mobile = wholeNumber(outcome.mobile);
    answer.overall = wholeNumber(outcome.overall);
    if (!answer.pc || !answer.mobile || !answer.overall)
        return std::nullopt; // never kept as a figure what is none
    answer.trends.assign(outcome.trends.begin(), outcome.trends.end());
    return answer;
}

AnswerKeeper::AnswerKeeper(std::shared_ptr<Store> store)
    : store_(std::move(store)), thread_([this] { writeLoop(); }) {}

AnswerKeeper::~AnswerKeeper() {
    {
        // Set under the lock so that the writer's wait predicate cannot miss it between its check
        // and its sleep.
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AnswerKeeper::keep(StoredAnswer answer) {
    std::lock_guard lock(mutex_);
    const std::string key = keyText(answer.key);
    if (const auto it = pendingIndex_.find(key); it != pendingIndex_.end()) {
        pending_[it->second] = std::move(answer);
    } else {
        pendingIndex_.emplace(key, pending_.size());
        pending_.push_back(std::move(answer));
    }
    // Counted on every call, a replacement too, so flush's target counts hand-overs rather than
    // distinct answers.
    ++handedOver_;
}

std::vector<std::optional<StoredAnswer>> AnswerKeeper::find(const std::vector<AnswerKey>& keys) {
    std::vector<std::optional<StoredAnswer>> found(keys.size());
    std::vector<AnswerKey> rest;
    std::vector<std::size_t> restAt;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string key = keyText(keys[i]);
            // pending_ is checked before writing_ because an answer handed over during a write is
            // newer than the batch being written.
            if (const auto it = pendingIndex_.find(key); it != pendingIndex_.end()) {
                found[i] = pending_[it->second];
            } else if (const auto w = writingIndex_.find(key); w != writingIndex_.end()) {
                found[i] = writing_[w->second];
            } else {
                rest.push_back(keys[i]);
                restAt.push_back(i);
            }
        }
    }
    // The store is read outside the lock, so keep is not held up by a read; its error is dropped
    // and a key it does not return stays nothing.
    if (rest.empty())
        return found;
    Error error;
    std::vector<std::optional<StoredAnswer>> stored = store_->answers(rest, error);
    for (std::size_t i = 0; i < stored.size(); ++i)
        found[restAt[i]] = std::move(stored[i]);
    return found;
}

void AnswerKeeper::flush() {
    std::unique_lock lock(mutex_);
    // The count at the call: answers kept after it do not prolong this wait.
    const std::uint64_t target = handedOver_;
    flushWanted_ = true;
    wake_.notify_all();
    written_.wait(lock, [&] { return writtenUpTo_ >= target; });
}

void AnswerKeeper::writePending(std::unique_lock<std::mutex>& lock) {
    // Read under the lock before the swap, so answers kept while the store is written unlocked are
    // not counted as written.
    const std::uint64_t upTo = handedOver_;
    writing_.swap(pending_);
    writingIndex_.swap(pendingIndex_);
    // What is being written stays findable until it is in the store.
    lock.unlock();
    Error error;
    const bool ok = store_->putAnswers(writing_, error);
    lock.lock();
    if (!ok) {
        // Tried again at the next beat, unless a newer answer for the same key came meanwhile.
        for (StoredAnswer& answer : writing_) {
            const std::string key = keyText(answer.key);
            // The failed answers are moved out here and the batch is cleared below either way.
            if (pendingIndex_.count(key) == 0) {
                pendingIndex_.emplace(key, pending_.size());
                pending_.push_back(std::move(answer));
            }
        }
    }
    writing_.clear();
    writingIndex_.clear();
    // A flush waits for the write that was tried, whether it took or not: a store that
    // cannot be written must not hold up the run.
    writtenUpTo_ = upTo;
    written_.notify_all();
}

void AnswerKeeper::writeLoop() {
    platform::lowerCurrentThreadPriority(); // writing the store waits for the window's thread
    std::unique_lock lock(mutex_);
    for (;;) {
        // Answers arriving one by one are written together, once a beat.
        wake_.wait_for(lock, kWriteEvery, [&] { return ending_ || flushWanted_; });
        flushWanted_ = false;
        if (writtenUpTo_ < handedOver_)
            writePending(lock);
        if (ending_) {
            // The first write ran unlocked, so answers kept meanwhile are written before the
            // thread returns.
            if (writtenUpTo_ < handedOver_)
                writePending(lock); // what came during the last write
            return;
        }
    }
}

} // namespace corvanta
