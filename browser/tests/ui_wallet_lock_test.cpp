// "wallet:lock" from the sidebar on a running event loop while a job holds
// the wallet: the main thread keeps answering, and the lock happens at the
// first retry after the job lets go.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/app/task_runner.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/loop_waits.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

TEST(UiWalletLockTiming, TheLoopKeepsRunningWhileAJobHoldsTheWallet)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    testing::FakeBootClock boot;
    App& app = test.app;
    app.clock = &core::system_clock();
    fill_ui_dispatch_slots(app);
    EventLoop loop(app_event_handler(app));
    TaskRunner runner(loop.poster());
    size_t tries = 0;
    test.shell->run_task = [&](TaskId id, TaskClass task_class, Job job) {
        ++tries;
        runner.start(id, task_class, std::move(job));
    };
    core::Wallet wallet = testing::profile_wallet(dir, boot);
    ASSERT_TRUE(core::restore_from_phrase(wallet, testing::kAbandon, testing::kPassword, testing::kPassword));
    app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
    const auto unlocked = [&] { return app.wallet->snapshot()->status->at("state") == "unlocked"; };

    std::promise<void> held;
    std::atomic<bool> released = false;
    std::chrono::steady_clock::time_point released_at;
    std::thread job([&] {
        auto guard = app.wallet->lock();
        held.set_value();
        std::this_thread::sleep_for(2s);
        released_at = std::chrono::steady_clock::now();
        released = true;
    });
    held.get_future().wait();
    loop.poster().post(UserEvent(UiIpc{UiWebviewId::Sidebar, R"({"channel":"wallet:lock","data":null})", 1}));

    const testing::TickReport tick = testing::run_ticking_until([&] { return !unlocked(); }, 20s);
    const auto locked_at = tick.done_at;
    job.join();
    EXPECT_TRUE(testing::threads_end(runner));

    ASSERT_TRUE(released);
    EXPECT_FALSE(unlocked());
    std::printf("wallet:lock under a held wallet: worst timeout delay %.1f ms over %d ticks, %zu pauses, "
                "locked %.1f ms after the release\n",
        std::chrono::duration<double, std::milli>(tick.worst).count(), tick.count, tries,
        std::chrono::duration<double, std::milli>(locked_at - released_at).count());
    // A main thread that waited for the wallet would be two seconds late;
    // the bound stays far from both that and a busy machine's delays.
    EXPECT_LT(tick.worst, 500ms);
    EXPECT_GT(tick.count, 10);
    // The retry comes a pause after the last busy try: far sooner than the
    // two seconds the job held the wallet.
    EXPECT_LT(locked_at - released_at, 600ms);
    EXPECT_GT(tries, 2u);
}

} // namespace
} // namespace vorlen::browser
