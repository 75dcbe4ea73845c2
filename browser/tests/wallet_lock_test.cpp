#include "browser/src/app/wallet_lock.h"

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "browser/src/app/app_events.h"
#include "browser/src/app/app_invoker.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/loop_waits.h"
#include "support/test_app.h"
#include "support/test_wallet.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

using testing::install_wallet;
using testing::WalletState;

std::vector<AppTimer> idle_timers(const App& app)
{
    std::vector<AppTimer> found;
    for (const AppTimer& timer : app.timers)
        if (timer.kind == TimerKind::IdleLock)
            found.push_back(timer);
    return found;
}

// An app whose wallet is unlocked, with its idle timer armed.
struct UnlockedApp {
    UnlockedApp()
        : wallet(install_wallet(test, dir, boot, WalletState::Unlocked))
    {
        rearm_idle_lock(test.app);
    }
    testing::TempDir dir;
    testing::TestApp test{dir.path()};
    testing::FakeBootClock boot;
    std::shared_ptr<core::SharedWallet> wallet;
    App& app = test.app;
};

bool unlocked(const core::SharedWallet& wallet) { return wallet.snapshot()->idle_deadline.has_value(); }

TEST(IdleLock, RearmsAtTheWalletsDeadline)
{
    struct Case {
        const char* name;
        WalletState state;
        std::optional<std::chrono::seconds> at;
    };
    const Case cases[] = {
        {"no wallet", WalletState::None, std::nullopt},
        {"unencrypted", WalletState::Unencrypted, std::nullopt},
        {"unlocked", WalletState::Unlocked, 45s},
        {"locked", WalletState::Locked, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        testing::FakeBootClock boot;
        install_wallet(test, dir, boot, c.state);
        boot.advance(15s);
        // A stale idle timer never survives a re-arm.
        schedule_timer(test.app, 5s, TimerKind::IdleLock);
        rearm_idle_lock(test.app);
        auto timers = idle_timers(test.app);
        if (!c.at) {
            EXPECT_TRUE(timers.empty());
            continue;
        }
        ASSERT_EQ(timers.size(), 1u);
        EXPECT_EQ(timers[0].deadline, test.clock.now() + *c.at);
    }
}

TEST(IdleLock, BusyWalletIsTriedAgainWithoutWaiting)
{
    UnlockedApp fixture;
    auto& [dir, test, boot, wallet, app] = fixture;

    // A job holds the wallet, as signing does through its network calls.
    std::promise<void> held;
    std::promise<void> release;
    std::thread job([&] {
        auto guard = wallet->lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    boot.advance(61s);
    test.clock.advance(60s);
    handle_app_wake(app);
    auto timers = idle_timers(app);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].deadline, test.clock.now() + 1s);
    EXPECT_TRUE(unlocked(*wallet));

    release.set_value();
    job.join();
    test.clock.advance(1s);
    handle_app_wake(app);
    EXPECT_FALSE(unlocked(*wallet));
    // Locked: nothing is left to time, and the chrome shows the change.
    EXPECT_TRUE(idle_timers(app).empty());
    ASSERT_EQ(app.timers.size(), 2u);
    EXPECT_EQ(app.timers[0].kind, TimerKind::ChromeSnapshot);
    EXPECT_EQ(app.timers[1].kind, TimerKind::SidebarSnapshot);
}

TEST(IdleLock, UsedWalletRearmsAtItsNewDeadline)
{
    UnlockedApp fixture;
    auto& [dir, test, boot, wallet, app] = fixture;
    boot.advance(50s);
    // Used 50 s in: the deadline moves 50 s on.
    core::touch_idle_lock(*wallet->lock());
    boot.advance(10s);
    test.clock.advance(60s);
    handle_app_wake(app);
    EXPECT_TRUE(unlocked(*wallet));
    auto timers = idle_timers(app);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].deadline, test.clock.now() + 50s);
    EXPECT_EQ(app.timers.size(), 1u);
}

// The main thread stays responsive while a job holds the wallet: a GLib
// timeout keeps firing all through the hold, and the idle lock happens at
// the first check after the job lets go. A main thread that waited for the
// wallet's lock would stall the timeout for the whole hold; the bound sits
// far from that and far from what a busy machine adds to a timeout.
TEST(IdleLock, LoopStaysResponsiveWhileAJobHoldsTheWallet)
{
    constexpr auto kHold = 2s;
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    testing::FakeBootClock boot;
    App& app = test.app;
    app.clock = &core::system_clock();
    EventLoop loop(app_event_handler(app));
    auto wallet = install_wallet(test, dir, boot, WalletState::Unlocked, wallet_change_notifier(make_app_invoker(loop.poster())));
    rearm_idle_lock(app);

    std::promise<void> held;
    std::atomic<bool> released = false;
    std::chrono::steady_clock::time_point released_at;
    std::thread job([&] {
        auto guard = wallet->lock();
        held.set_value();
        std::this_thread::sleep_for(kHold);
        released_at = std::chrono::steady_clock::now();
        released = true;
    });
    held.get_future().wait();
    boot.advance(61s);
    // Due at once; the first check finds the wallet busy.
    app.timers.clear();
    schedule_timer(app, 0ns, TimerKind::IdleLock);
    loop.wake_now();

    const testing::TickReport tick = testing::run_ticking_until([&] { return !unlocked(*wallet); }, 10s);
    const auto locked_at = tick.done_at;
    job.join();

    ASSERT_TRUE(released);
    EXPECT_FALSE(unlocked(*wallet));
    EXPECT_LT(tick.worst, kHold / 2);
    // Ticking through the hold: at least a few of the two hundred a
    // quiet machine fires, never the none of a stalled loop.
    EXPECT_GT(tick.count, 10);
    // The retry comes a second after the last busy check: well before the
    // give-up, however busy the machine.
    EXPECT_LT(locked_at - released_at, 3s);
    // The lock's own notice arrives through the invoker; afterwards no
    // idle timer remains.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(idle_timers(app).empty());
}

} // namespace
} // namespace vorlen::browser
