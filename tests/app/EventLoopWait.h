#pragma once

// The window tests' one wait: runs the event loop until a condition holds, with a time-out as
// a hang guard, so that no test waits on a fixed timer or for ever.

#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace corvanta::test {

// Processes events until `done` holds; false when `timeoutMs` passed first.
inline bool waitForEvents(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace corvanta::test
