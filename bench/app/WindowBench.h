#pragma once

// What the window's benchmarks share: one line a measure against its goal, and a bounded wait
// that keeps the window's events flowing.

#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <functional>

namespace corvanta::bench {

// "what   value unit  goal G  ratio R", the ratio being value / goal.
inline void report(const char* what, double value, double goal, const char* unit) {
    std::printf("%-58s %10.1f %-3s goal %7.1f  ratio %.2f\n", what, value, unit, goal,
                value / goal);
}

// Processes the window's events until `done` holds; false when `timeoutMs` passed first.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace corvanta::bench
