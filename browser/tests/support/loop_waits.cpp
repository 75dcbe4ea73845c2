/*
 * Waits for tests, built either on turning the default GLib main context or on polling a runner's
 * thread count. Both loop waits ask the caller's condition again after each iteration and keep a
 * repeating timeout installed, which they remove before returning. The thread wait turns no loop
 * and only yields between looks.
 */
#include "support/loop_waits.h"

#include <chrono>
#include <thread>

#include <glib.h>

namespace vorlen::testing {

namespace {

constexpr auto kBound = std::chrono::seconds(30);

} // namespace

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // A tick wakes the blocking iteration so the deadline is seen.
    const guint tick = g_timeout_add(50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Asked before the first iteration, so a condition that already holds returns true even with a
    // zero timeout.
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(tick);
    return met;
}

TickReport run_ticking_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    using namespace std::chrono_literals;
    struct Tick {
        std::chrono::steady_clock::time_point due;
        TickReport report;
    } tick{std::chrono::steady_clock::now() + 10ms, {}};
    // The callback writes into `tick` on this stack frame, so the source must be removed before
    // the return.
    const guint timeout_source = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Tick*>(data);
            const auto now = std::chrono::steady_clock::now();
            t->report.worst = std::max(t->report.worst, std::chrono::nanoseconds(now - t->due));
            // Counted from now, not from the old due time: a tick due at 10 ms that fires at 25 ms
            // records 15 ms and is next due at 35 ms, so one stall is not counted twice.
            t->due = now + 10ms;
            t->report.count += 1;
            return G_SOURCE_CONTINUE;
        },
        &tick);
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!(tick.report.done = done()) && std::chrono::steady_clock::now() < give_up)
        g_main_context_iteration(nullptr, TRUE);
    // After a timeout this is the time of giving up, so it has to be read together with `done`.
    tick.report.done_at = std::chrono::steady_clock::now();
    const int ticks = tick.report.count;
    while (tick.report.count == ticks && std::chrono::steady_clock::now() < give_up + 1s)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(timeout_source);
    return tick.report;
}

bool threads_end(const browser::TaskRunner& runner)
{
    const auto give_up = std::chrono::steady_clock::now() + kBound;
    while (runner.counts().threads != 0) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace vorlen::testing
