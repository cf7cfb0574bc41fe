#pragma once

// What the window's benchmarks share: one line a measure against its goal, and a bounded wait
// that keeps the window's events flowing.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace corvanta::bench {

// "what   value unit  goal G  ratio R", the ratio being value / goal.
inline void report(const char* what, double value, double goal, const char* unit) {
    std::printf("%-58s %10.1f %-3s goal %7.1f  ratio %.2f\n", what, value, unit, goal,
                value / goal);
}

// Runs the application's event loop until `done` holds (checked every 5 ms), as the window
// runs it: blocked in the event dispatcher between events and woken by the next one. False
// when `timeoutMs` passed first. (The tests' wait sleeps between its rounds of events; on a
// busy machine such a sleep lasts tens of milliseconds longer than asked, a stall of the wait's
// own that a benchmark of the window's stalls must not count.)
inline bool waitForEvents(const std::function<bool()>& done, int timeoutMs = 30000) {
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    bool held = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        held = done();
        if (held || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    return held;
}

// A thread beside the window that only sleeps, 10 ms at a time. When it wakes late, the
// machine lost that time (its scheduler, or a virtual machine's timers: an idle virtual
// machine can wake a sleeper 90 ms late), not the window: a stall of the window's at the same
// moment is the machine's too.
class SleepWitness {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kLateMs = 20; // a wake-up later than this is noted

    SleepWitness() : thread_([this] { watch(); }) {}
    ~SleepWitness() {
        stop_ = true;
        thread_.join();
    }
    SleepWitness(const SleepWitness&) = delete;
    SleepWitness& operator=(const SleepWitness&) = delete;

    // The latest wake-up so far, in ms past its time.
    double longestLateMs() const {
        std::lock_guard lock(mutex_);
        return longest_;
    }
    // Whether a wake-up was late by more than kLateMs within [from, to].
    bool lateWithin(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard lock(mutex_);
        return std::any_of(late_.begin(), late_.end(),
                           [&](const auto& late) { return late.first < to && late.second > from; });
    }

private:
    void watch() {
        using namespace std::chrono;
        while (!stop_) {
            const Clock::time_point due = Clock::now() + milliseconds(10);
            std::this_thread::sleep_until(due);
            const Clock::time_point woke = Clock::now();
            const double lateMs = duration<double, std::milli>(woke - due).count();
            std::lock_guard lock(mutex_);
            longest_ = std::max(longest_, lateMs);
            if (lateMs > kLateMs)
                late_.emplace_back(due, woke);
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> late_;
    double longest_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace corvanta::bench
