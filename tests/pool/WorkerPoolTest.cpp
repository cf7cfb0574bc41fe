/*
 * Exercises a worker pool through its public calls: start and its clamped settings, the setters,
 * posting routines and callables, growth under load and shrinking after the idle time-out, each
 * stop mode, pause and resume, waiting for finished tasks, pumping callbacks, and freeing a pool
 * with threads still alive. Blocker tasks hold workers until a test opens their gate, and RunLog
 * counts how often each numbered task ran, so a lost or doubled run shows. Most conditions are
 * polled with eventually, because workers change the counts asynchronously. Two platform helpers
 * measure process CPU time and count process threads for the idle-spin and lifetime checks.
 */
#include "pool/WorkerPool.h"

#include "pool/Event.h"
#include "pool/Polling.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

// Counting the threads of this process has no portable form.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
// tlhelp32.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <dirent.h>
#endif

namespace corvanta {
namespace {

using test::eventually;

// Tasks that hold their worker until the test opens the gate.
struct Blocker {
    // Starts unset, so every task from task() stays in wait, holding its worker, until set; the
    // growth test relies on one set releasing all 100 waiting tasks.
    ManualResetEvent gate{false};
    // Counts tasks that reached the gate; tests poll it to know that workers are really held.
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};

    // The lambda captures this, so the Blocker must outlive every task it hands out; the lifetime
    // test keeps it in a shared_ptr for that reason.
    std::function<void()> task() {
        return [this] {
            ++entered;
            gate.wait();
            ++finished;
        };
    }
};

// Counts how often each numbered task ran.
struct RunLog {
    // The vector is sized once here; std::atomic cannot be moved, so it never grows, and each task
    // index must be below n.
    explicit RunLog(std::size_t n) : runs(n) {}
    std::vector<std::atomic<int>> runs;

    // Task i adds one to its own slot, so a task that ran twice leaves a 2 where eachRanOnce
    // expects 1.
    std::function<void()> task(std::size_t i) {
        return [this, i] { runs[i].fetch_add(1); };
    }
    // Loads each slot in turn, so the sum is exact only once the tasks have settled.
    int total() const {
        int sum = 0;
        for (const auto& r : runs)
            sum += r.load();
        return sum;
    }
    // Catches both dropped runs (0) and duplicated runs (2 or more), which total alone could hide
    // when they cancel out.
    bool eachRanOnce() const {
        return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.load() == 1; });
    }
};

class WorkerPoolTest : public ::testing::Test {
protected:
    // Opens the gate first so no Blocker task can keep the stop waiting; stopping a pool that is
    // already stopped also returns true, so every test may end in any state.
    void TearDown() override {
        blocker.gate.set();
        // Members are destroyed in reverse order, blocker before pool, so this stop must already
        // have ended every task that uses the blocker.
        EXPECT_TRUE(pool.stop(StopMode::DiscardAndWait, 30000));
        EXPECT_EQ(pool.getState(), PoolState::Stopped);
    }

    // Used after a stop to check that no worker, busy task or queued task is left behind.
    void expectStoppedAndEmpty() {
        EXPECT_EQ(pool.getState(), PoolState::Stopped);
        EXPECT_EQ(pool.workerCount(), 0);
        EXPECT_EQ(pool.busyCount(), 0);
        EXPECT_EQ(pool.queuedCount(), 0);
        EXPECT_TRUE(pool.isIdle());
    }

    WorkerPool pool;
    Blocker blocker;
};

// Plain function routines cannot capture, so they report through this global; each test that uses
// it resets it first.
std::atomic<std::int64_t> routineSum{0};
void addBoth(std::int32_t first, std::int32_t second) {
    // Packs both arguments into one number, e.g. (7, 3) adds 7003, so a swapped or dropped
    // argument changes the sum.
    routineSum += std::int64_t{first} * 1000 + second;
}
void addFirst(std::int32_t first) {
    routineSum += first;
}

// With no arguments the pool takes 5 workers, a maximum of 20, a 10000 ms idle time-out and stack
// size 0.
TEST_F(WorkerPoolTest, StartWithNothingGivenUsesTheDefaults) {
    ASSERT_TRUE(pool.start());
    EXPECT_EQ(pool.getState(), PoolState::Running);
    EXPECT_TRUE(eventually([&] { return pool.workerCount() == 5; }));
    EXPECT_EQ(pool.getMaxWorkers(), 20);
    EXPECT_EQ(pool.getIdleTimeout(), 10000);
    EXPECT_EQ(pool.getStackSize(), 0);
    EXPECT_EQ(pool.idleWorkerCount(), 5);
    EXPECT_TRUE(pool.isIdle());
}

// The table fixes the clamping rules: fewer than 1 worker becomes 1, a maximum below the worker
// count is raised to it (3, 2 gives 3, 3), an absent maximum is 20 and absent workers 5, an idle
// time below 100 becomes 100 and absent is 10000, a stack of 0 stays 0, below 8192 becomes 8192,
// and larger ones round down to a multiple of 4096 (70000 gives 69632, 12289 gives 12288).
TEST_F(WorkerPoolTest, StartClampsItsSettings) {
    struct Case {
        std::optional<std::int32_t> minWorkers, maxWorkers, idleMs, stack;
        std::int32_t workers, max, idle, stackSize;
    };
    const Case cases[] = {
        {0, 0, 50, 100, 1, 1, 100, 8192},
        {-3, -1, -5, -1, 1, 1, 100, 8192},
        {3, 2, 100, 70000, 3, 3, 100, 69632},
        {2, std::nullopt, 99, 8192, 2, 20, 100, 8192},
        {std::nullopt, 7, 250, 12289, 5, 7, 250, 12288},
        {1, 15, std::nullopt, 0, 1, 15, 10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case with workers " << c.workers << ", max " << c.max
                                          << ", stack " << c.stackSize);
        // The empty fourth argument is the pumping callback, which later tests pass as a lambda;
        // the fifth is the stack size.
        ASSERT_TRUE(pool.start(c.minWorkers, c.maxWorkers, c.idleMs, {}, c.stack));
        EXPECT_TRUE(eventually([&] { return pool.workerCount() == c.workers; }));
        EXPECT_EQ(pool.getMaxWorkers(), c.max);
        EXPECT_EQ(pool.getIdleTimeout(), c.idle);
        EXPECT_EQ(pool.getStackSize(), c.stackSize);
        // Each case stops the pool so the next start is not refused as a second start.
        ASSERT_TRUE(pool.stop(StopMode::DiscardAndWait, 30000));
        EXPECT_EQ(pool.getMaxWorkers(), c.max) << "a stopped pool keeps its last maximum";
    }
}

// Before start every setter is ignored and the getters read 0; after a stop the setters are
// ignored too and the getters keep the last values stored while running.
TEST_F(WorkerPoolTest, SettersClampWhileRunningAndDoNothingOtherwise) {
    pool.setMaxWorkers(9);
    pool.setIdleTimeout(5000);
    pool.setStackSize(65536);
    EXPECT_EQ(pool.getMaxWorkers(), 0) << "never started";
    EXPECT_EQ(pool.getIdleTimeout(), 0);
    EXPECT_EQ(pool.getStackSize(), 0);

    ASSERT_TRUE(pool.start(1, 4, 1000));
    struct StackCase {
        std::int32_t given, stored;
    };
    // While running setStackSize stores 65536 for 70000, raises 100 and -5 to 8192, and keeps 0 as
    // 0.
    for (const StackCase c : {StackCase{70000, 65536}, StackCase{100, 8192}, StackCase{0, 0},
                              StackCase{-5, 8192}, StackCase{8192, 8192}}) {
        pool.setStackSize(c.given);
        EXPECT_EQ(pool.getStackSize(), c.stored) << "setStackSize(" << c.given << ")";
    }
    struct Case {
        std::int32_t given, stored;
    };
    for (const Case c : {Case{50, 100}, Case{250, 250}, Case{-1, 100}}) {
        pool.setIdleTimeout(c.given);
        EXPECT_EQ(pool.getIdleTimeout(), c.stored) << "setIdleTimeout(" << c.given << ")";
    }
    // The maximum never drops below 1, so 0 and -4 both store 1.
    for (const Case c : {Case{0, 1}, Case{-4, 1}, Case{7, 7}}) {
        pool.setMaxWorkers(c.given);
        EXPECT_EQ(pool.getMaxWorkers(), c.stored) << "setMaxWorkers(" << c.given << ")";
    }

    ASSERT_TRUE(pool.stop(StopMode::DiscardAndWait, 30000));
    pool.setMaxWorkers(3);
    pool.setIdleTimeout(4000);
    pool.setStackSize(16384);
    // These are the last values stored by the loops above: 7, 100 from the -1 case, and 8192.
    EXPECT_EQ(pool.getMaxWorkers(), 7);
    EXPECT_EQ(pool.getIdleTimeout(), 100);
    EXPECT_EQ(pool.getStackSize(), 8192);
}

TEST_F(WorkerPoolTest, WorkersRunTasksOnTheStackSizeAsked) {
    // Two workers at the smallest non-zero stack size the clamping allows.
    ASSERT_TRUE(pool.start(2, 2, 1000, {}, 8192));
    // A task with a modest frame must run on a worker started with the smallest stack.
    std::atomic<int> checksum{0};
    ASSERT_TRUE(pool.post([&checksum] {
        // volatile keeps the writes from being optimised away, so the frame is really used;
        // buffer[100] holds 100, which proves the whole loop ran on the worker.
        volatile char buffer[16 * 1024];
        for (std::size_t i = 0; i < sizeof buffer; ++i)
            buffer[i] = static_cast<char>(i);
        checksum = buffer[100];
    }));
    EXPECT_TRUE(eventually([&] { return checksum.load() == 100; }));
}

// A start on a running pool returns false and changes nothing: the maximum stays 15 and all ten
// posted tasks still run.
TEST_F(WorkerPoolTest, SecondStartIsRefusedAndKeepsTheFirstMaximum) {
    ASSERT_TRUE(pool.start(1, 15));
    EXPECT_FALSE(pool.start(1, 3));
    EXPECT_FALSE(pool.start());
    EXPECT_EQ(pool.getMaxWorkers(), 15);
    EXPECT_EQ(pool.getState(), PoolState::Running);
    RunLog log(10);
    for (std::size_t i = 0; i < 10; ++i)
        ASSERT_TRUE(pool.post(log.task(i)));
    EXPECT_TRUE(eventually([&] { return log.total() == 10; }));
}

// Four threads race to start the same pool; exactly one start may win.
TEST_F(WorkerPoolTest, OnlyOneOfConcurrentStartsSucceeds) {
    std::atomic<int> succeeded{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i)
        starters.emplace_back([&] { succeeded += pool.start(1, 2) ? 1 : 0; });
    for (auto& t : starters)
        t.join();
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(pool.getState(), PoolState::Running);
}

TEST_F(WorkerPoolTest, RoutinesReceiveTheirArguments) {
    ASSERT_TRUE(pool.start(2, 2));
    routineSum = 0;
    ASSERT_TRUE(pool.post(addBoth, 7, 3));
    // With the second argument absent addBoth gets 0, adding 2000; addFirst ignores the extra 99
    // and adds 40, so the sum is 7003 + 2000 + 40.
    ASSERT_TRUE(pool.post(addBoth, 2)); // second absent: 0
    ASSERT_TRUE(pool.post(addFirst, 40, 99));
    EXPECT_TRUE(eventually([] { return routineSum.load() == 7003 + 2000 + 40; }));
}

TEST_F(WorkerPoolTest, PostIsRefusedWithoutRoutineOrWhenNotRunning) {
    EXPECT_FALSE(pool.post(addBoth, 1, 2)) << "never started";
    EXPECT_EQ(pool.queuedCount(), 0);

    ASSERT_TRUE(pool.start(1, 1));
    // A null routine of either kind or an empty std::function is refused and nothing is queued.
    EXPECT_FALSE(pool.post(static_cast<TaskRoutine>(nullptr), 1, 2));
    EXPECT_FALSE(pool.post(static_cast<OneArgTaskRoutine>(nullptr), 1));
    EXPECT_FALSE(pool.post(std::function<void()>{}));
    EXPECT_EQ(pool.queuedCount(), 0);

    // While a drain is under way (Stopping), new tasks are refused too.
    ASSERT_TRUE(pool.post(blocker.task()));
    ASSERT_TRUE(eventually([&] { return blocker.entered.load() == 1; }));
    RunLog log(1);
    ASSERT_TRUE(pool.post(log.task(0)));
    // The blocker holds the only worker, so this no-wait drain returns with the pool still
    // Stopping and the log task still queued.
    ASSERT_TRUE(pool.stop(StopMode::DrainNoWait));
    EXPECT_EQ(pool.getState(), PoolState::Stopping);
    EXPECT_FALSE(pool.post(addBoth, 1, 2));
    // The queued log task is still counted; the refused post added nothing.
    EXPECT_EQ(pool.queuedCount(), 1);
    blocker.gate.set();
    EXPECT_TRUE(eventually([&] { return pool.getState() == PoolState::Stopped; }));
    EXPECT_EQ(log.total(), 1) << "the task queued before the drain still ran";
    EXPECT_FALSE(pool.post(addBoth, 1, 2));
    expectStoppedAndEmpty();
}

TEST_F(WorkerPoolTest, GrowsToTheMaximumUnderLoadAndShrinksBackAfterTheIdleTimeOut) {
    // One worker, a maximum of 15 and a 200 ms idle time-out, so growth and shrinking both show
    // within the polling.
    ASSERT_TRUE(pool.start(1, 15, 200));
    ASSERT_EQ(pool.workerCount(), 1);
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(pool.post([&] {
            // Tracks the peak number of tasks running at once; compare_exchange_weak reloads seen
            // on failure, and the loop ends once the stored peak is at least now.
            const int now = ++running;
            int seen = mostRunning.load();
            while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
            }
            blocker.gate.wait();
            --running;
            ++done;
        }));
    int mostWorkers = 0;
    // All 100 tasks block, so the pool must stop at 15 busy workers with the other 85 still
    // queued; mostWorkers samples the worker count on each poll.
    EXPECT_TRUE(eventually([&] {
        mostWorkers = std::max(mostWorkers, pool.workerCount());
        // A worker raises busy before it lowers queued: wait for both to settle.
        return pool.workerCount() == 15 && pool.busyCount() == 15 && pool.queuedCount() == 85;
    }));
    EXPECT_EQ(pool.idleWorkerCount(), 0);

    blocker.gate.set();
    EXPECT_TRUE(eventually([&] {
        mostWorkers = std::max(mostWorkers, pool.workerCount());
        return done.load() == 100;
    }));
    // Once the gate opens and the queue empties, workers above the minimum of 1 end after the idle
    // time-out.
    EXPECT_TRUE(eventually([&] { return pool.workerCount() == 1; }))
        << "the 14 extra workers end after 200 ms without a task";
    EXPECT_LE(mostWorkers, 15);
    EXPECT_EQ(mostRunning.load(), 15);
    EXPECT_TRUE(pool.isIdle());
}

TEST_F(WorkerPoolTest, RaisingTheMaximumLetsAFullPoolGrow) {
    // With a maximum of 1 only the first blocker runs; raising the maximum must start workers for
    // the 3 already queued tasks without any new post.
    ASSERT_TRUE(pool.start(1, 1, 200));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pool.post(blocker.task()));
    ASSERT_TRUE(eventually([&] { return blocker.entered.load() == 1; }));
    EXPECT_EQ(pool.workerCount(), 1);
    pool.setMaxWorkers(4);
    EXPECT_TRUE(eventually([&] { return blocker.entered.load() == 4; }));
    EXPECT_EQ(pool.workerCount(), 4);
}

TEST_F(WorkerPoolTest, DrainModesRunEveryQueuedTaskOnce) {
    // One worker is held by a busy task while 200 tasks wait, so the stop begins with the queue
    // full and the drain must run each of them once.
    for (const StopMode mode : {StopMode::DrainAndWait, StopMode::DrainNoWait}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Blocker busy;
        ASSERT_TRUE(pool.start(1, 1));
        ASSERT_TRUE(pool.post(busy.task()));
        RunLog log(200);
        for (std::size_t i = 0; i < log.runs.size(); ++i)
            ASSERT_TRUE(pool.post(log.task(i)));
        // Opens the busy task's gate once the stop has begun.
        std::thread opener([&] {
            // The opener releases the busy task only after the stop has left Running, so the drain
            // starts with the worker still held; the poll's result is ignored and the gate opens
            // either way.
            eventually([&] { return pool.getState() != PoolState::Running; });
            busy.gate.set();
        });
        ASSERT_TRUE(pool.stop(mode, 30000));
        opener.join();
        // A no-wait drain returns at once, so the Stopped state has to be polled before the counts
        // are checked.
        if (mode == StopMode::DrainNoWait) {
            EXPECT_TRUE(eventually([&] { return pool.getState() == PoolState::Stopped; }));
        }
        EXPECT_TRUE(log.eachRanOnce());
        EXPECT_EQ(busy.finished.load(), 1);
        expectStoppedAndEmpty();
    }
}

TEST_F(WorkerPoolTest, DiscardModesDropQueuedTasksAndLetRunningOnesFinish) {
    // 7 counts as DiscardAndWait.
    for (const StopMode mode :
         {StopMode::DiscardAndWait, StopMode::DiscardNoWait, static_cast<StopMode>(7)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Blocker busy;
        ASSERT_TRUE(pool.start(2, 2));
        ASSERT_TRUE(pool.post(busy.task()));
        ASSERT_TRUE(pool.post(busy.task()));
        ASSERT_TRUE(eventually([&] { return busy.entered.load() == 2; }));
        RunLog log(100);
        for (std::size_t i = 0; i < log.runs.size(); ++i)
            ASSERT_TRUE(pool.post(log.task(i)));
        std::thread opener([&] {
            eventually([&] { return pool.getState() != PoolState::Running; });
            busy.gate.set();
        });
        ASSERT_TRUE(pool.stop(mode, 30000));
        // Even the no-wait mode has emptied the queue by the time stop returns.
        EXPECT_EQ(pool.queuedCount(), 0) << "dropped as soon as the stop begins";
        opener.join();
        EXPECT_TRUE(eventually([&] { return pool.getState() == PoolState::Stopped; }));
        EXPECT_EQ(busy.finished.load(), 2);
        // Both running tasks finish but none of the 100 queued ones ever runs.
        EXPECT_EQ(log.total(), 0);
        expectStoppedAndEmpty();
    }
}

TEST_F(WorkerPoolTest, StopAnswersByState) {
    // A stop on a pool that never ran returns true in any mode.
    EXPECT_TRUE(pool.stop()) << "a pool that never ran is stopped";
    EXPECT_TRUE(pool.stop(StopMode::DrainAndWait));

    // Seen from inside start: the pool is Starting and a stop is refused.
    std::optional<PoolState> stateSeen;
    std::optional<bool> stopResult;
    // The callback runs more than once during start, so stopResult guards the first call, which
    // sees Starting and has its stop refused.
    ASSERT_TRUE(pool.start(1, 1, {}, [&] {
        if (!stopResult) {
            stateSeen = pool.getState();
            stopResult = pool.stop();
        }
    }));
    EXPECT_EQ(stateSeen, PoolState::Starting);
    EXPECT_EQ(stopResult, false);
    EXPECT_EQ(pool.getState(), PoolState::Running);

    // While Stopping, a second stop is refused; a timed wait that runs out says so.
    ASSERT_TRUE(pool.post(blocker.task()));
    ASSERT_TRUE(eventually([&] { return blocker.entered.load() == 1; }));
    // The stop goes ahead but its 50 ms wait runs out while the blocker holds the worker, so it
    // returns false and leaves the pool Stopping.
    EXPECT_FALSE(pool.stop(StopMode::DiscardAndWait, 50));
    EXPECT_EQ(pool.getState(), PoolState::Stopping);
    // A stop while another stop is under way is refused.
    EXPECT_FALSE(pool.stop());
    blocker.gate.set();
    EXPECT_TRUE(eventually([&] { return pool.getState() == PoolState::Stopped; }));
    EXPECT_TRUE(pool.stop());
    expectStoppedAndEmpty();
}

TEST_F(WorkerPoolTest, PauseHoldsWorkersResumeReleasesThemAndStopOpensTheGate) {
    // Pause, resume and waitWhilePaused all return false on a pool that is not running.
    EXPECT_FALSE(pool.pause()) << "not running";
    EXPECT_FALSE(pool.resume());
    EXPECT_FALSE(pool.waitWhilePaused(0));

    ASSERT_TRUE(pool.start(2, 2));
    // waitWhilePaused(0) returns true at once on a running, unpaused pool.
    EXPECT_TRUE(pool.waitWhilePaused(0));
    ASSERT_TRUE(pool.pause());
    RunLog log(6);
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(pool.post(log.task(i)));
    // While paused the 50 ms wait runs out and returns false; no task runs, busy stays 0 and all 4
    // stay counted as queued.
    EXPECT_FALSE(pool.waitWhilePaused(50));
    EXPECT_EQ(log.total(), 0) << "paused: the workers hold the tasks they took";
    EXPECT_EQ(pool.busyCount(), 0);
    EXPECT_EQ(pool.queuedCount(), 4);

    // A wait with no time limit returns true once resume releases the pause.
    std::thread waiter([&] { EXPECT_TRUE(pool.waitWhilePaused()); });
    ASSERT_TRUE(pool.resume());
    waiter.join();
    EXPECT_TRUE(eventually([&] { return log.total() == 4; }));

    // Paused again with tasks in hand: a discarding stop opens the gate and drops them.
    ASSERT_TRUE(pool.pause());
    ASSERT_TRUE(pool.post(log.task(4)));
    ASSERT_TRUE(pool.post(log.task(5)));
    // A discarding stop of a paused pool returns without running tasks 4 and 5.
    EXPECT_TRUE(pool.stop(StopMode::DiscardAndWait, 30000));
    EXPECT_EQ(log.runs[4].load() + log.runs[5].load(), 0);
    expectStoppedAndEmpty();

    // A draining stop of a paused pool runs what the workers hold.
    ASSERT_TRUE(pool.start(2, 2));
    ASSERT_TRUE(pool.pause());
    RunLog held(3);
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.post(held.task(i)));
    // A draining stop of a paused pool runs each held task once before returning.
    EXPECT_TRUE(pool.stop(StopMode::DrainAndWait, 30000));
    EXPECT_TRUE(held.eachRanOnce());
    expectStoppedAndEmpty();
}

TEST_F(WorkerPoolTest, WaitTaskDoneFollowsFinishedTasksAndStop) {
    // Both calls return false on a pool that is not running.
    EXPECT_FALSE(pool.waitTaskDone(0));
    EXPECT_FALSE(pool.signalTaskDone());

    ASSERT_TRUE(pool.start(1, 1));
    // Nothing has finished yet, so a 30 ms wait returns false.
    EXPECT_FALSE(pool.waitTaskDone(30));
    ASSERT_TRUE(pool.post(addBoth, 0, 0));
    EXPECT_TRUE(pool.waitTaskDone(20000));
    // A manual signal satisfies the next wait even with time-out 0; that wait takes it, so the 60
    // ms wait below finds none and returns false.
    ASSERT_TRUE(pool.signalTaskDone());
    EXPECT_TRUE(pool.waitTaskDone(0));

    int pumped = 0;
    // The callback is called while the wait is under way, at least once in 60 ms.
    EXPECT_FALSE(pool.waitTaskDone(60, [&] { ++pumped; }));
    EXPECT_GE(pumped, 1);
    ASSERT_TRUE(pool.post(addBoth, 0, 0));
    // -1 waits without limit, still pumping, until the posted task finishes.
    EXPECT_TRUE(pool.waitTaskDone(-1, [&] { ++pumped; }));

    // Every thread waiting without limit is let go when the pool stops.
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { pool.waitTaskDone(); });
    // Waiters with no limit only return because the stop releases them; otherwise the joins would
    // hang.
    EXPECT_TRUE(pool.stop(StopMode::DiscardAndWait, 30000));
    for (auto& t : waiters)
        t.join();
}

TEST_F(WorkerPoolTest, PumpingCallbackRunsWhileStartAndStopWait) {
    int pumped = 0;
    // The callback is called at least once per started worker, so three workers give at least 3
    // calls.
    ASSERT_TRUE(pool.start(3, 3, {}, [&] { ++pumped; }));
    EXPECT_GE(pumped, 3) << "once after every worker started";

    ASSERT_TRUE(pool.post(blocker.task()));
    ASSERT_TRUE(eventually([&] { return blocker.entered.load() == 1; }));
    pumped = 0;
    // The stop pumps while it waits; the pump itself lets the busy task finish.
    EXPECT_TRUE(pool.stop(StopMode::DrainAndWait, 0, [&] {
        if (++pumped == 3)
            blocker.gate.set();
    }));
    EXPECT_GE(pumped, 3);
    expectStoppedAndEmpty();

    // A pumping stop with a time-out still gives up when the time is over.
    Blocker stuck;
    ASSERT_TRUE(pool.start(1, 1));
    ASSERT_TRUE(pool.post(stuck.task()));
    ASSERT_TRUE(eventually([&] { return stuck.entered.load() == 1; }));
    // With a 100 ms time-out the pumping stop gives up and returns false while the stuck task
    // still holds the worker.
    EXPECT_FALSE(pool.stop(StopMode::DiscardAndWait, 100, [] {}));
    stuck.gate.set();
    EXPECT_TRUE(eventually([&] { return pool.getState() == PoolState::Stopped; }));
}

TEST_F(WorkerPoolTest, ATaskMayStopItsOwnPoolWithoutHanging) {
    ASSERT_TRUE(pool.start(2, 2));
    std::atomic<int> result{-1};
    // A task that stops its own pool gets false, as its own worker cannot end while it waits, yet
    // the pool still reaches Stopped.
    ASSERT_TRUE(pool.post([&] { result = pool.stop(StopMode::DrainAndWait) ? 1 : 0; }));
    EXPECT_TRUE(eventually([&] { return pool.getState() == PoolState::Stopped; }));
    EXPECT_EQ(result.load(), 0) << "it cannot wait for its own worker";
    expectStoppedAndEmpty();
}

TEST_F(WorkerPoolTest, AThrowingTaskLeavesItsWorkerAndTheCountsSound) {
    ASSERT_TRUE(pool.start(1, 1));
    // The exception must not end the only worker: the next task still runs and the counts return
    // to idle with one worker.
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("task failed"); }));
    RunLog log(1);
    ASSERT_TRUE(pool.post(log.task(0)));
    EXPECT_TRUE(eventually([&] { return log.total() == 1; }));
    EXPECT_TRUE(eventually([&] { return pool.isIdle(); }));
    EXPECT_EQ(pool.workerCount(), 1);
}

TEST_F(WorkerPoolTest, StartsAndStopsManyTimesInARow) {
    const StopMode modes[] = {StopMode::DiscardAndWait, StopMode::DrainAndWait,
                              StopMode::DiscardNoWait, StopMode::DrainNoWait};
    std::atomic<int> ran{0};
    int drained = 0;
    for (int cycle = 0; cycle < 120; ++cycle) {
        // Cycles through all four modes, 30 times each.
        const StopMode mode = modes[cycle % 4];
        // After a no-wait stop the pool may still be Stopping: start is refused until the
        // last worker of the previous run has gone.
        ASSERT_TRUE(eventually([&] { return pool.start(2, 4, 100); })) << "cycle " << cycle;
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(pool.post([&ran] { ++ran; }));
        // Only the draining modes guarantee their 10 tasks run; discarding ones may drop some, so
        // ran is bounded between drained and the 1200 posted.
        if (mode == StopMode::DrainAndWait || mode == StopMode::DrainNoWait)
            drained += 10;
        ASSERT_TRUE(pool.stop(mode, 30000)) << "cycle " << cycle;
    }
    EXPECT_TRUE(eventually([&] { return pool.getState() == PoolState::Stopped; }));
    EXPECT_GE(ran.load(), drained);
    EXPECT_LE(ran.load(), 120 * 10);
    expectStoppedAndEmpty();
}

// CPU time the whole process has used, in microseconds.
std::int64_t processCpuMicros() {
#ifdef _WIN32
    // FILETIME splits a count of 100 ns units into high and low 32-bit halves, joined below;
    // kernel plus user time, divided by 10, gives microseconds.
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (std::int64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10; // 100 ns units
#else
    timespec ts{};
    // The process CPU clock counts all threads; seconds times a million plus nanoseconds over 1000
    // gives microseconds.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
#endif
}

// A stop on one thread while another starts the pool again: the stop finishes with its own
// run before the new one begins, so the new run is never closed, signalled or opened by it.
// After every round the new run takes work and, idle, uses no CPU.
TEST_F(WorkerPoolTest, StopOnOneThreadNeverDamagesARunStartedOnAnother) {
    // Alternates the two discarding modes across 300 rounds, each with a new run started from
    // another thread while the stop is still under way.
    const StopMode modes[] = {StopMode::DiscardNoWait, StopMode::DiscardAndWait};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventually([&] { return pool.start(1, 2, 100); }));
        std::atomic<bool> started{false};
        std::thread starter([&] {
            // Tries again without pause, to start inside the stop's window.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Retries with only a yield until the stop finishes and the start wins, giving up
            // after 20 seconds so a hung stop fails the check below instead of the join.
            while (!pool.start(1, 2, 100)) {
                if (std::chrono::steady_clock::now() > deadline)
                    return;
                std::this_thread::yield();
            }
            started = true;
        });
        // The result is not checked; the test is about the run started on the other thread.
        pool.stop(modes[round % 2], 30000);
        starter.join();
        ASSERT_TRUE(started.load());
        ASSERT_EQ(pool.getState(), PoolState::Running);
        std::atomic<bool> ran{false};
        ASSERT_TRUE(pool.post([&ran] { ran = true; }));
        ASSERT_TRUE(eventually([&] { return ran.load(); }));
        ASSERT_TRUE(eventually([&] { return pool.isIdle(); }));
        // An idle pool whose manager spins on a signalled event burns the whole window, a
        // core's 100 ms. An idle one stays well below 70 ms also on a clock that counts in
        // 15.6 ms ticks (Windows) and on a busy machine, where two ticks of other threads'
        // work were once seen in a 50 ms window.
        const std::int64_t before = processCpuMicros();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LT(processCpuMicros() - before, 70000);
        ASSERT_TRUE(pool.stop(StopMode::DiscardAndWait, 30000));
    }
}

TEST_F(WorkerPoolTest, StressEveryTinyTaskRunsExactlyOnce) {
    constexpr int posters = 2;
    constexpr int perPoster = 150000;
    // Static because the routine must be a lambda without captures to pass as a plain one-argument
    // routine; reset here because a static keeps its values if the test runs again in the same
    // process.
    static std::vector<std::atomic<std::uint8_t>> runs(posters * perPoster);
    for (auto& r : runs)
        r = 0;
    // A maximum of 6 lets the pool grow while two threads post 300000 tasks.
    ASSERT_TRUE(pool.start(2, 6));
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i)
                if (!pool.post([](std::int32_t index) { runs[index].fetch_add(1); },
                               p * perPoster + i))
                    ++refused;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(refused.load(), 0);
    // The draining stop with a long time-out must run every queued task before the slots are
    // checked.
    ASSERT_TRUE(pool.stop(StopMode::DrainAndWait, 120000));
    int wrong = 0;
    for (const auto& r : runs)
        wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0);
    expectStoppedAndEmpty();
}

// Threads of this process now. The first thread a process starts may bring helper threads
// of its own (the sanitizers' runtimes do), so a baseline is taken after one has run.
int threadsInProcess() {
    int count = 0;
#ifdef _WIN32
    // The snapshot lists threads of every process, so only those owned by this process are
    // counted.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry))
            count += entry.th32OwnerProcessID == GetCurrentProcessId();
        CloseHandle(snapshot);
    }
#else
    // Each thread is a directory under /proc/self/task; the entries starting with a dot ("." and
    // "..") are skipped. If the directory cannot be opened the count is 0.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
#endif
    return count;
}

// Declared early because the counting test below uses it before its definition.
int threadBaseline();

// Without a count both lifetime tests below would pass whatever the pool does.
TEST(WorkerPoolLifetime, ThreadsOfThisProcessCanBeCounted) {
    // A positive baseline plus exactly one more for a spinning thread shows the counter tracks
    // real threads.
    const int before = threadBaseline();
    EXPECT_GT(before, 0);
    std::atomic<bool> release{false};
    std::thread extra([&] {
        while (!release)
            std::this_thread::yield();
    });
    EXPECT_TRUE(eventually([&] { return threadsInProcess() == before + 1; }));
    release = true;
    extra.join();
}

int threadBaseline() {
    // Runs and joins a throwaway thread first, so helper threads brought by a process's first
    // thread are already in the baseline.
    std::thread([] {}).join();
    return threadsInProcess();
}

TEST(WorkerPoolLifetime, FreeingADestroyedPoolWithBusyWorkersIsSafe) {
    const int threadsBefore = threadBaseline();
    // Held in shared_ptrs so the tasks, not the pool, keep the blocker and the counter alive once
    // the pool is freed.
    auto blocker = std::make_shared<Blocker>();
    auto queuedRuns = std::make_shared<std::atomic<int>>(0);
    auto pool = std::make_unique<WorkerPool>();
    ASSERT_TRUE(pool->start(3, 3));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool->post([blocker] { blocker->task()(); }));
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(pool->post([queuedRuns] { ++*queuedRuns; }));
    ASSERT_TRUE(eventually([&] { return blocker->entered.load() == 3; }));

    // destroy and then freeing the pool happen while all three workers are still waiting at the
    // gate and 50 tasks are queued.
    pool->destroy();
    pool.reset(); // freed while its workers are still busy
    blocker->gate.set();
    EXPECT_TRUE(eventually([&] { return blocker->finished.load() == 3; }));
    EXPECT_TRUE(eventually([&] { return threadsInProcess() <= threadsBefore; }))
        << "every pool thread ends by itself";
    EXPECT_EQ(queuedRuns->load(), 0);
    // A use count of 1 shows that the dropped tasks' closures, each holding a copy, were destroyed
    // and not just left unrun.
    EXPECT_EQ(queuedRuns.use_count(), 1) << "the dropped tasks were released";
}

TEST(WorkerPoolLifetime, FreeingARunningPoolEndsItsThreads) {
    const int threadsBefore = threadBaseline();
    {
        // Leaving the scope frees a running pool without any stop; its three workers must still
        // end.
        WorkerPool pool;
        ASSERT_TRUE(pool.start(3, 3));
    }
    EXPECT_TRUE(eventually([&] { return threadsInProcess() <= threadsBefore; }));
    WorkerPool neverRun;
    // destroy on a pool that never ran leaves it Stopped.
    neverRun.destroy();
    EXPECT_EQ(neverRun.getState(), PoolState::Stopped);
}

} // namespace
} // namespace corvanta
