#include "browser/src/app/wallet_lock.h"

#include <algorithm>
#include <thread>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"

namespace vorlen::browser {

namespace {

constexpr auto kBusyRetry = std::chrono::seconds(1);
// How soon a lock that found the wallet busy tries again.
constexpr auto kLockRetry = std::chrono::milliseconds(100);

} // namespace

bool wallet_published_locked(const App& app)
{
    if (!app.wallet)
        return false;
    auto snapshot = app.wallet->snapshot();
    return snapshot && snapshot->status && core::json_member(*snapshot->status, "state") == "locked";
}

void rearm_idle_lock(App& app)
{
    std::erase_if(app.timers, [](const AppTimer& timer) { return timer.kind == TimerKind::IdleLock; });
    if (!app.wallet)
        return;
    auto snapshot = app.wallet->snapshot();
    if (!snapshot || !snapshot->idle_deadline)
        return;
    // The wallet counts on the boot clock, which runs on through a suspend;
    // the loop's clock may not, so the timer is armed from the time left.
    const auto remaining
        = std::chrono::duration_cast<std::chrono::steady_clock::duration>(snapshot->idle_deadline->remaining());
    app.timers.push_back({app.clock->now() + remaining, TimerKind::IdleLock, 0});
}

void run_idle_lock(App& app)
{
    if (!app.wallet)
        return;
    const auto before = app.wallet->snapshot();
    auto guard = app.wallet->try_lock();
    if (!guard) {
        schedule_timer(app, kBusyRetry, TimerKind::IdleLock);
        return;
    }
    // Taking the guard locks a wallet past its deadline; releasing it
    // publishes the change.
    core::expire_idle_lock(**guard);
    guard.reset();
    if (app.wallet->snapshot() != before)
        on_wallet_changed(app);
    else
        rearm_idle_lock(app);
}

void lock_wallet_now(App& app)
{
    if (!app.wallet)
        return;
    auto guard = app.wallet->try_lock();
    if (!guard) {
        start_task<bool>(
            app, TaskClass::Browser,
            [] {
                std::this_thread::sleep_for(kLockRetry);
                return true;
            },
            [](App& target, std::expected<bool, std::string> paused) {
                // A pause that could not even start is not retried in a loop.
                if (paused)
                    lock_wallet_now(target);
            });
        return;
    }
    core::lock_wallet(**guard);
    guard.reset();
    on_wallet_changed(app);
}

void on_wallet_changed(App& app)
{
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    const bool unlocked
        = snapshot && snapshot->status && core::json_member(*snapshot->status, "state") == "unlocked";
    call(app.slots.hold_sleep_while_unlocked, app, unlocked);
    rearm_idle_lock(app);
    schedule_timer(app, std::chrono::milliseconds(16), TimerKind::ChromeSnapshot);
    if (app.sidebar_open)
        schedule_timer(app, std::chrono::milliseconds(60), TimerKind::SidebarSnapshot);
}

} // namespace vorlen::browser
