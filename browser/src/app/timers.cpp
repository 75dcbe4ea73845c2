/*
 * Keeps the App's pending timers as an unsorted list of deadlines, measured on `app.clock`.
 * Scheduling adds an entry or changes a pending one, then asks the shell to wake at the requested
 * deadline. `take_due_timers` moves out what has fallen due, and `next_deadline` scans what is
 * left. The motion check reads the environment only in automation mode.
 */
#include "browser/src/app/timers.h"

#include <algorithm>

#include "browser/src/app/app.h"
#include "browser/src/app/environment.h"

namespace vorlen::browser {

void schedule_timer(App& app, std::chrono::nanoseconds delay, TimerKind kind, uint64_t payload)
{
    const auto deadline = app.clock->now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    // Signature watches with payloads 7 and 8 are two timers; any other kind has one entry here,
    // whatever its payload.
    auto same = [&](const AppTimer& timer) {
        return timer.kind == kind && (kind != TimerKind::SignatureWatch || timer.payload == payload);
    };
    // A timer due in 5 ms stays at 5 ms when 16 ms is asked for; one due in 16 ms moves up when 5
    // ms is asked for.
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
    // The cap is 3,153,600,000 s, about 3.15e18 ns, so the sum stays below the 9.22e18 that a
    // signed 64-bit count holds.
    schedule_timer(app,
        std::chrono::seconds(std::min(seconds, kLongest)) + std::chrono::nanoseconds(nanoseconds), kind, payload);
}

void schedule_session_save(App& app)
{
    if (app.launch.automation)
        return;
    // Dropping the pending save is what lets the deadline move later: changes at 0 and 300 ms give
    // one save at 800 ms.
    std::erase_if(app.timers, [](const AppTimer& timer) { return timer.kind == TimerKind::SessionSave; });
    const auto deadline = app.clock->now() + std::chrono::milliseconds(500);
    app.timers.push_back({deadline, TimerKind::SessionSave, 0});
    app.shell->wake_at(deadline);
}

bool motion_reduced(App& app)
{
    // The environment matters only in automation mode; reading it (the
    // password database included) on every snapshot would be wasted.
    if (!app.launch.automation)
        return app.shell->prefers_reduced_motion();
    return motion_reduced(app, process_environment());
}

bool motion_reduced(App& app, const Environment& environment)
{
    if (app.launch.automation && !environment.text("VORLEN_MOTION"))
        return true;
    return app.shell->prefers_reduced_motion();
}

std::vector<AppTimer> take_due_timers(App& app)
{
    const auto now = app.clock->now();
    std::vector<AppTimer> due;
    // A deadline equal to `now` counts as due. Entries leave the list before the caller sees them,
    // so scheduling the same kind again adds a new entry.
    std::erase_if(app.timers, [&](AppTimer& timer) {
        if (timer.deadline > now)
            return false;
        due.push_back(timer);
        return true;
    });
    // Due watches 9 and 4 with a session save come out as the save, watch 4, watch 9. Equal
    // entries keep their list order.
    std::stable_sort(due.begin(), due.end(), [](const AppTimer& a, const AppTimer& b) {
        if (a.kind != b.kind)
            return a.kind < b.kind;
        return a.kind == TimerKind::SignatureWatch && a.payload < b.payload;
    });
    return due;
}

std::optional<std::chrono::steady_clock::time_point> next_deadline(const App& app)
{
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const AppTimer& timer : app.timers)
        if (!earliest || timer.deadline < *earliest)
            earliest = timer.deadline;
    return earliest;
}

} // namespace vorlen::browser
