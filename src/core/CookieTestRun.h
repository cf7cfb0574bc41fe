#pragma once

// The cookie test as the window starts it: one test at a time on a thread of its own, its
// answer told as a CookieTestedEvent.

#include "core/AccountText.h"
#include "core/RunEvents.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace corvanta {

class Store;

class CookieTestRun {
public:
    CookieTestRun() = default;
    // Waits for a test that goes (it ends within its request's time-out).
    ~CookieTestRun();
    CookieTestRun(const CookieTestRun&) = delete;
    CookieTestRun& operator=(const CookieTestRun&) = delete;

    // Tests `account` in its turn of the store's ledger (see testCookieInTurn) and tells
    // `listener` the answer from the test's thread; false (nothing starts) while a test goes.
    bool start(RunEventListener& listener, std::string base, Account account,
               std::shared_ptr<Store> store, double requestsPerSecond, std::string proxy);
    // Whether a test goes: from start until just before its event is told.
    bool running() const { return running_.load(); }

private:
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// Tests `account` in its turn of the store's ledger on a thread that needs nothing of its
// caller, and tells `listener` (which the thread keeps alive) the answer. For a window that
// may close while the test waits for its turn: the test then ends unseen, within its
// request's time-out.
void startDetachedCookieTest(std::shared_ptr<RunEventListener> listener, std::string base,
                             Account account, std::shared_ptr<Store> store,
                             double requestsPerSecond, std::string proxy);

} // namespace corvanta
