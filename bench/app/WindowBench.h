#pragma once

// What the window's benchmarks share: one line a measure against its goal, and a bounded wait
// that keeps the window's events flowing.

#include "EventLoopWait.h"

#include <cstdio>

namespace corvanta::bench {

// "what   value unit  goal G  ratio R", the ratio being value / goal.
inline void report(const char* what, double value, double goal, const char* unit) {
    std::printf("%-58s %10.1f %-3s goal %7.1f  ratio %.2f\n", what, value, unit, goal,
                value / goal);
}

// The bounded wait that keeps the window's events flowing: the window tests' own.
using test::waitForEvents;

} // namespace corvanta::bench
