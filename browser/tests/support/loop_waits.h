#pragma once

#include <chrono>
#include <functional>

#include "browser/src/app/task_runner.h"

namespace vorlen::testing {

// How long a window test waits for what the window must come to show: far
// beyond the slowest paint of a loaded machine, and still a plain failure
// when it never comes.
inline constexpr std::chrono::seconds kWindowWait{120};

// Runs the default main context until the condition holds; false once the
// timeout has passed. The condition must change through the loop's events.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// How the main loop kept time while `run_ticking_until` ran.
struct TickReport {
    // How much later than due a 10 ms timeout fired, at worst.
    std::chrono::nanoseconds worst{0};
    int count = 0;
    // When the condition was first seen to hold.
    std::chrono::steady_clock::time_point done_at;
    bool done = false;
};

// Runs the default main context until the condition holds, at most
// `timeout`, with a 10 ms GLib timeout ticking; then until one more tick, so
// a stall at the very end is measured too.
TickReport run_ticking_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Waits until the runner's threads have ended: they end after posting their
// last result, so no event tells the loop. False after a generous bound.
bool threads_end(const browser::TaskRunner& runner);

} // namespace vorlen::testing
