// What the main thread asks of the wallet while a job holds it: every
// answer comes from the wallet's published state, so none of them waits
// and the event loop keeps its pace.
#include <atomic>
#include <future>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/automation/wallet_commands.h"
#include "browser/src/touchid/touch_id.h"
#include "core/src/wallet/keystore.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using testing::WalletState;

TEST(WalletGuard, TheMainThreadsWalletQuestionsNeverWaitForAJob)
{
    for (const WalletState state : {WalletState::Locked, WalletState::None}) {
        SCOPED_TRACE(state == WalletState::None ? "no wallet" : "locked");
        testing::FlowsFixture f(state);
        App& app = f.app;
        app.clock = &core::system_clock();
        if (auto salt = app.wallet->snapshot()->kdf_salt)
            app.touch_id_record = TouchIdRecord{*salt, core::Bytes{1}, core::Bytes{2}, std::nullopt};

        // The job keeps the guard until the main thread has answered thirty
        // ticks, or for twenty seconds: a question that waited for the guard
        // would hold its tick, so the count would never grow while it is held.
        std::promise<void> held;
        std::atomic<bool> released = false;
        std::atomic<int> while_held = 0;
        std::thread job([&, wallet = app.wallet] {
            auto guard = wallet->lock();
            held.set_value();
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (while_held < 30 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            released = true;
        });
        held.get_future().wait();

        // Each tick asks what the automation's wallet step, the chrome
        // snapshot, the Touch ID check and the sidebar's "wallet:setup" ask.
        struct Tick {
            App* app;
            std::atomic<bool>* released;
            std::atomic<int>* while_held;
            std::chrono::steady_clock::time_point due;
            std::chrono::nanoseconds worst{0};
            core::Json report;
            bool touch_id = false;
        } tick{&app, &released, &while_held, std::chrono::steady_clock::now() + 10ms};
        const guint timeout = g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
                auto* t = static_cast<Tick*>(data);
                const auto now = std::chrono::steady_clock::now();
                t->worst = std::max(t->worst, std::chrono::nanoseconds(now - t->due));
                t->report = wallet_report(*t->app);
                if (t->app->slots.build_chrome_snapshot)
                    (void)t->app->slots.build_chrome_snapshot(*t->app);
                t->touch_id = t->app->slots.touch_id_matches_wallet(*t->app);
                t->app->slots.start_setup_flow(*t->app);
                if (!*t->released)
                    *t->while_held += 1;
                // Time spent answering counts as lateness of the next tick.
                t->due = now + 10ms;
                return G_SOURCE_CONTINUE;
            },
            &tick);
        while (!released)
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(timeout);
        job.join();

        // A blocked question would hold its tick until the job let go, twenty
        // seconds on; the bound sits far below that and far above a busy
        // machine's scheduling, which has held the loop for a second.
        EXPECT_GE(while_held, 30);
        EXPECT_LT(tick.worst, 5s);
        EXPECT_EQ(tick.report["wallet"]["state"], state == WalletState::None ? "none" : "locked");
        EXPECT_EQ(tick.touch_id, state == WalletState::Locked);
        // Without a wallet the sidebar's asking queued the create form once.
        EXPECT_EQ(app.approvals.size(), state == WalletState::None ? 1u : 0u);
    }
}

} // namespace
} // namespace vorlen::browser
