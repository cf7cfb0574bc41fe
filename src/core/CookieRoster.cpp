/*
 * Paces requests over a set of cookies and tracks each cookie's state. take picks the usable
 * cookie whose next slot is earliest, scanning from the one after the last chosen, and waits in
 * steps of at most 50 ms so cancel is seen; takeSame waits for one given cookie only. Once a slot
 * is taken the roster's lock is released and, when useLedger has given a store, takeLedgerTurn
 * also waits for that account's turn in the store, so processes sharing it keep the gap between
 * them. refuse, block, setAside and restore change a cookie's state and wake waiters; pacedWaits_
 * counts threads waiting only for the pace.
 */
#include "core/CookieRoster.h"

#include "core/Store.h"

#include <algorithm>
#include <thread>

namespace corvanta {

namespace {

// How often a waiting take looks at its cancel flag.
constexpr auto kCancelCheck = std::chrono::milliseconds(50);

// Wall-clock milliseconds, the unit of the ledger's nextTurnMs and takeTurn.
std::int64_t msSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts a wait for the pace while it lasts.
class PacedWait {
public:
    // Counts only when `paced` is set; the count drops when the object leaves scope, early returns
    // included.
    PacedWait(std::atomic<int>& count, bool paced) : count_(paced ? &count : nullptr) {
        if (count_)
            ++*count_;
    }
    ~PacedWait() {
        if (count_)
            --*count_;
    }
    PacedWait(const PacedWait&) = delete;
    PacedWait& operator=(const PacedWait&) = delete;

private:
    std::atomic<int>* count_;
};

} // namespace

LedgerTurn takeLedgerTurn(Store& store, const std::string& account, std::chrono::milliseconds gap,
                          const std::atomic<bool>& cancel) {
    // The turn is taken once it is due, at the moment the request goes: a turn reserved
    // ahead would let a late waker send closer than `gap` to the request after it.
    for (;;) {
        if (cancel.load())
            return LedgerTurn::Cancelled;
        Error error;
        const std::optional<AccountState> state = store.account(account, error);
        const std::int64_t now = msSinceEpoch();
        // A turn 120 ms away is waited as sleeps of 50, 50 and 20 ms, reading the state again each
        // time; a failed read goes straight to takeTurn.
        if (state && state->nextTurnMs > now) {
            std::this_thread::sleep_for(std::chrono::milliseconds(
                std::min<std::int64_t>(state->nextTurnMs - now, kCancelCheck.count())));
            continue;
        }
        const std::optional<std::int64_t> at = store.takeTurn(account, gap.count(), now, error);
        if (!at)
            return LedgerTurn::Ready; // the store cannot be written: the roster's pace holds
        // Another process took the turn in the meantime: this one is the next, reserved.
        while (msSinceEpoch() < *at) {
            if (cancel.load())
                return LedgerTurn::Cancelled;
            std::this_thread::sleep_for(std::chrono::milliseconds(
                std::min<std::int64_t>(*at - msSinceEpoch(), kCancelCheck.count())));
        }
        return LedgerTurn::Ready;
    }
}

void CookieRoster::useLedger(std::shared_ptr<Store> store,
                             std::function<std::string(int index)> label) {
    std::lock_guard lock(mutex_);
    ledger_ = std::move(store);
    label_ = std::move(label);
}

CookieRoster::Turn CookieRoster::ledgerTurn(int index, Clock::duration gap,
                                            const std::atomic<bool>& cancel) {
    // Without a ledger the roster's own pacing is the only one.
    if (!ledger_)
        return Turn::Ready;
    const PacedWait counted(pacedWaits_, true);
    // The gap rounded up: the ledger counts whole milliseconds, and the pace is a floor.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(gap);
    return takeLedgerTurn(*ledger_, label_(index), ms, cancel) == LedgerTurn::Ready
               ? Turn::Ready
               : Turn::Cancelled;
}

CookieRoster::CookieRoster(std::vector<std::string> cookies, PacingOptions pacing)
    : cookies_(std::move(cookies)), pacing_(pacing), entries_(cookies_.size()) {}

CookieRoster::Clock::duration CookieRoster::gap() {
    // A rate of zero or less means no gap at all.
    if (pacing_.requestsPerSecond <= 0)
        return Clock::duration::zero();
    double seconds = 1.0 / pacing_.requestsPerSecond;
    if (pacing_.jitter > 0)
        seconds *= 1.0 + std::uniform_real_distribution<double>(0, pacing_.jitter)(random_);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

CookieRoster::Turn CookieRoster::take(int& index, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cancel.load())
            return Turn::Cancelled;
        const auto now = Clock::now();
        // Rested cookies come back; the earliest slot among the usable ones goes next, ties
        // broken in turn so that cookies without a rate take turns.
        std::optional<Clock::time_point> wakeUp;
        int best = -1;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            const std::size_t i = (nextInTurn_ + k) % entries_.size();
            Entry& e = entries_[i];
            if (e.state == State::Resting && now >= e.restUntil)
                e.state = State::Usable;
            if (e.state == State::Resting)
                wakeUp = std::min(wakeUp.value_or(e.restUntil), e.restUntil);
            if (e.state != State::Usable)
                continue;
            // The strict comparison keeps the first found among equal slots, and the scan starts
            // after the last chosen cookie, which gives the turn-taking.
            if (best < 0 || e.nextSlot < entries_[static_cast<std::size_t>(best)].nextSlot)
                best = static_cast<int>(i);
        }
        if (best >= 0) {
            Entry& e = entries_[static_cast<std::size_t>(best)];
            if (e.nextSlot <= now) {
                const Clock::duration g = gap();
                // Here nextSlot is not later than now, so the next slot counts from now: idle time
                // is not banked into a burst.
                e.nextSlot = std::max(e.nextSlot, now) + g;
                nextInTurn_ = static_cast<std::size_t>(best) + 1;
                index = best;
                lock.unlock();
                return ledgerTurn(best, g, cancel);
            }
            wakeUp = std::min(wakeUp.value_or(e.nextSlot), e.nextSlot);
        }
        // No cookie usable and none resting: nothing will come back on its own.
        if (!wakeUp)
            return Turn::NoneLeft;
        // Counted as a paced wait only when some cookie is usable and its slot is what is awaited,
        // not while all are resting.
        const PacedWait counted(pacedWaits_, best >= 0);
        changed_.wait_until(lock, std::min(*wakeUp, now + kCancelCheck));
    }
}

CookieRoster::Turn CookieRoster::takeSame(int index, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mutex_);
    Entry& e = entries_[static_cast<std::size_t>(index)];
    for (;;) {
        if (cancel.load())
            return Turn::Cancelled;
        // A resting cookie also ends this with NoneLeft; only take waits for a rest to end.
        if (e.state != State::Usable)
            return Turn::NoneLeft;
        const auto now = Clock::now();
        if (e.nextSlot <= now) {
            const Clock::duration g = gap();
            e.nextSlot = std::max(e.nextSlot, now) + g;
            lock.unlock();
            return ledgerTurn(index, g, cancel);
        }
        const PacedWait counted(pacedWaits_, true);
        changed_.wait_until(lock, std::min(e.nextSlot, now + kCancelCheck));
    }
}

bool CookieRoster::refuse(int index) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[static_cast<std::size_t>(index)];
    // True only on the first refusal, so a caller can report it once.
    const bool first = e.state != State::Refused;
    e.state = State::Refused;
    changed_.notify_all();
    return first;
}

bool CookieRoster::block(int index) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[static_cast<std::size_t>(index)];
    const bool wasUsable = e.state == State::Usable;
    // A refusal outlasts a block.
    if (e.state == State::Refused)
        return false;
    // A cooldown that is negative or longer than kLongestRestWaited blocks the cookie instead of
    // resting it.
    if (pacing_.cooldownSeconds >= 0 &&
        std::chrono::seconds(pacing_.cooldownSeconds) <= kLongestRestWaited) {
        e.state = State::Resting;
        e.restUntil = Clock::now() + std::chrono::seconds(pacing_.cooldownSeconds);
    } else {
        e.state = State::Blocked;
    }
    changed_.notify_all();
    // A cookie already resting or blocked gives false, so only the block that took a usable cookie
    // out reports it.
    return wasUsable;
}

void CookieRoster::setAside(int index) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[static_cast<std::size_t>(index)];
    if (e.state != State::Refused)
        e.state = State::Blocked;
    changed_.notify_all();
}

void CookieRoster::restore(int index) {
    std::lock_guard lock(mutex_);
    // Makes the cookie usable whatever its state, refused ones included; its nextSlot is
    // unchanged, so its pace still holds.
    entries_[static_cast<std::size_t>(index)].state = State::Usable;
    changed_.notify_all();
}

bool CookieRoster::usable(int index) const {
    std::lock_guard lock(mutex_);
    const State state = entries_[static_cast<std::size_t>(index)].state;
    // A resting cookie counts as usable, since take brings it back once its rest ends.
    return state == State::Usable || state == State::Resting;
}

int CookieRoster::usableCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) {
        return e.state == State::Usable || e.state == State::Resting;
    }));
}

} // namespace corvanta
