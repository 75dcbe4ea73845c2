#include "support/loop_waits.h"

#include <chrono>
#include <thread>

#include <glib.h>

namespace vorlen::testing {

namespace {

constexpr auto kBound = std::chrono::seconds(30);

} // namespace

bool iterate_until(const std::function<bool()>& done)
{
    const auto give_up = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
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
