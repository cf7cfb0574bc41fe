#pragma once

// The answers of the runs on their way into the store: workers hand each answer over and go
// on at once; a thread of its own writes what has come every 200 ms in one transaction, so
// that a kill or a power cut loses at most the answers of the last moments, and no worker or
// window ever waits for the disk. It also finds the answers that are still on their way.

#include "core/Store.h"
#include "query/QueryTask.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvanta {

// The conditions of one keyword's figures as a run asks for them: the area, and the days
// the period or date range covers when asked on `lastDay` (the service's last day).
AnswerKey answerKeyFor(const std::string& keyword, const RequestForm& form, Period period,
                       std::chrono::sys_days lastDay);

// Whether a stored answer may stand for a request: a figure or "未收录", never a mark that
// means "try again", and with the trend figures when those are wanted.
bool servable(const StoredAnswer& answer, bool trendsWanted);

// The row outcome of a stored answer, and the stored form of an outcome (nothing for an
// outcome that is no answer: a failure, a refusal, a block or a stop).
QueryOutcome outcomeOf(const StoredAnswer& answer);
std::optional<StoredAnswer> answerOf(const AnswerKey& key, const QueryOutcome& outcome,
                                     const std::string& accountLabel, std::int64_t fetchedAt);

class AnswerKeeper {
public:
    static constexpr auto kWriteEvery = std::chrono::milliseconds(200);

    explicit AnswerKeeper(std::shared_ptr<Store> store);
    // Writes what is left and ends the writing thread.
    ~AnswerKeeper();
    AnswerKeeper(const AnswerKeeper&) = delete;
    AnswerKeeper& operator=(const AnswerKeeper&) = delete;

    Store& store() { return *store_; }

    // Hands an answer over; it is written within kWriteEvery.
    void keep(StoredAnswer answer);
    // The answers for these keys, those on their way first, then the store's.
    std::vector<std::optional<StoredAnswer>> find(const std::vector<AnswerKey>& keys);
    // Writes what has come now and returns when it is written (or could not be).
    void flush();

private:
    void writeLoop();
    void writePending(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Store> store_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::vector<StoredAnswer> pending_;
    // Keyed by keyword, area, first and last day (joined by tabs): the answers handed over
    // and not written yet.
    std::map<std::string, std::size_t> pendingIndex_;
    std::vector<StoredAnswer> writing_; // the batch being written
    std::map<std::string, std::size_t> writingIndex_;
    std::uint64_t handedOver_ = 0, writtenUpTo_ = 0;
    bool ending_ = false;
    bool flushWanted_ = false;
    std::thread thread_;
};

} // namespace corvanta
