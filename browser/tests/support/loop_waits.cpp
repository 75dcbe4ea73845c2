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
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(tick);
    return met;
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
