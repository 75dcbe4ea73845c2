#include "browser/src/app/timers.h"

#include <algorithm>

#include "browser/src/app/app.h"

namespace vorlen::browser {

void schedule_timer(App& app, std::chrono::nanoseconds delay, TimerKind kind, uint64_t payload)
{
    const auto deadline = app.clock->now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    auto same = [&](const AppTimer& timer) {
        return timer.kind == kind && (kind != TimerKind::SignatureWatch || timer.payload == payload);
    };
    auto pending = std::find_if(app.timers.begin(), app.timers.end(), same);
    if (pending != app.timers.end())
        pending->deadline = std::min(pending->deadline, deadline);
    else
        app.timers.push_back({deadline, kind, payload});
    app.shell->wake_at(deadline);
}

void schedule_timer(App& app, uint64_t seconds, uint32_t nanoseconds, TimerKind kind, uint64_t payload)
{
    // Far enough for any caller, and safe from overflowing the clock.
    constexpr uint64_t kLongest = 100ull * 365 * 24 * 3600;
    schedule_timer(app,
        std::chrono::seconds(std::min(seconds, kLongest)) + std::chrono::nanoseconds(nanoseconds), kind, payload);
}

} // namespace vorlen::browser
