#pragma once

// The cookies of a long run: which of them may still be used, whose turn it is, and how fast
// each may send. Safe on any number of threads at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvanta {

class Store;

struct PacingOptions {
    double requestsPerSecond = 0; // per cookie; 0: no limit
    double jitter = 0;            // 0 to 1: each gap lengthened by up to this share at random
    int cooldownSeconds = -1;     // how long a blocked cookie rests; below 0: for good
};

// Waits for the account's next turn in the store's ledger at one request every `gap`, shared
// by every run and process that uses the store, and takes it. Ready at once when the store
// cannot be written (the caller's own pace still holds); Cancelled as soon as `cancel` is set.
enum class LedgerTurn { Ready, Cancelled };
LedgerTurn takeLedgerTurn(Store& store, const std::string& account, std::chrono::milliseconds gap,
                          const std::atomic<bool>& cancel);

class CookieRoster {
public:
    using Clock = std::chrono::steady_clock;

    CookieRoster(std::vector<std::string> cookies, PacingOptions pacing);

    // The account ledger every turn is also taken from (see takeLedgerTurn), so that the
    // pace holds across runs and processes; `label` names the account at an index by its
    // one-way label. Set before the first turn.
    void useLedger(std::shared_ptr<Store> store, std::function<std::string(int index)> label);

    enum class Turn { Ready, NoneLeft, Cancelled };
    // Waits for the next usable cookie's turn (round robin, each cookie at most its rate) and
    // takes it. NoneLeft when every cookie was refused or blocked for good; Cancelled as soon
    // as `cancel` is set.
    Turn take(int& index, const std::atomic<bool>& cancel);

    // Waits for the next slot of this one cookie (a request that must go with the same
    // account as the one before it) and takes it. NoneLeft when the cookie is not usable now.
    Turn takeSame(int index, const std::atomic<bool>& cancel);

    const std::string& cookie(int index) const { return cookies_[static_cast<std::size_t>(index)]; }
    int size() const { return static_cast<int>(cookies_.size()); }

    // The service refused the cookie (logged out): not used again. True the first time.
    bool refuse(int index);
    // The service blocked the cookie: it rests for the cool-down, or for good. A rest longer
    // than kLongestRestWaited sets it aside for good too: a run does not wait hours for it
    // (the store's ledger keeps the rest for later runs). True when it was usable until now.
    bool block(int index);
    // Sets the cookie aside for this run (the ledger says it rests or was refused before).
    void setAside(int index);
    // Uses the cookie again (it was set aside, and the user chose to use it anyway).
    void restore(int index);
    static constexpr std::chrono::seconds kLongestRestWaited{600};
    // Cookies usable now or after their rest.
    int usableCount() const;
    // Whether this cookie is usable now or after its rest.
    bool usable(int index) const;
    // Takes waiting now for a cookie's pace (not for a rest): the run waits for its own pace,
    // not for the service.
    int pacedWaits() const { return pacedWaits_.load(); }

private:
    enum class State { Usable, Resting, Refused, Blocked };
    struct Entry {
        State state = State::Usable;
        Clock::time_point nextSlot{};  // earliest moment of its next request
        Clock::time_point restUntil{}; // while Resting
    };

    Clock::duration gap();
    // Takes the turn from the ledger too, when there is one (called without the lock).
    Turn ledgerTurn(int index, Clock::duration gap, const std::atomic<bool>& cancel);

    const std::vector<std::string> cookies_;
    const PacingOptions pacing_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::size_t nextInTurn_ = 0;
    std::mt19937 random_{12345};
    std::atomic<int> pacedWaits_{0};
    std::shared_ptr<Store> ledger_;
    std::function<std::string(int)> label_;
};

} // namespace corvanta
