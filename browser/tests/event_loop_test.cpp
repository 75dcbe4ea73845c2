/*
 * Exercises the main-thread event loop on GLib's default context: posts from other threads, a
 * handler set late, timers, nested iteration and closing. Events go in through a poster and reach
 * the handler as an optional AppEvent, empty when it is called without an event. The WakeUp it
 * returns either waits on or ends run() with an exit code. Some tests call run(), while others
 * step the context with g_main_context_iteration(nullptr, FALSE), which dispatches what is ready
 * and doesn't block. Tests with a TestApp connect it through app_event_handler and give the loop
 * the test's clock.
 */
#include "browser/src/app/event_loop.h"

#include <atomic>
#include <map>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "browser/src/app/app_events.h"
#include "browser/src/app/app_invoker.h"
#include "browser/src/app/task_runner.h"
#include "core/tests/support/temp_dir.h"
#include "support/loop_waits.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using testing::run_until;
using testing::threads_end;

TEST(EventLoop, EightPostersKeepTheirOrderOnTheMainThread)
{
    constexpr uint32_t kThreads = 8;
    constexpr uint64_t kEach = 10'000;
    const auto main_thread = std::this_thread::get_id();
    // The number expected next from each poster. This and the counters below are plain integers,
    // which is sound only while the handler stays on one thread; `elsewhere` checks that.
    std::array<uint64_t, kThreads> next{};
    uint64_t handled = 0;
    uint64_t out_of_order = 0;
    uint64_t elsewhere = 0;

    EventLoop loop([&](std::optional<AppEvent> event) -> WakeUp {
        if (std::this_thread::get_id() != main_thread)
            ++elsewhere;
        if (!event)
            return WaitForEvent{};
        auto& navigate = std::get<NavigateTab>(std::get<UserEvent>(*event));
        // The expected number advances whether or not it matched. Poster 3's first event carries
        // "0" against next[3] == 0 and leaves 1 there; if "1" were then lost, "2" and all its
        // later events would count as out of order.
        if (std::stoull(navigate.text) != next[navigate.tab_id]++)
            ++out_of_order;
        // The 80,000th event ends the loop. The code 7 differs from a plain 0, so the check on
        // run() shows that the handler's own code comes back.
        if (++handled == kThreads * kEach)
            return ExitLoop{7};
        return WaitForEvent{};
    });

    std::vector<std::thread> posters;
    for (uint32_t t = 0; t < kThreads; ++t) {
        posters.emplace_back([poster = loop.poster(), t] {
            for (uint64_t i = 0; i < kEach; ++i)
                poster.post(UserEvent(NavigateTab{t, std::to_string(i)}));
        });
    }
    // The loop runs while the threads are still posting, so posts race with dispatch. They must be
    // joined before the vector goes away, since destroying a joinable std::thread terminates the
    // program.
    EXPECT_EQ(loop.run(), 7);
    for (auto& poster : posters)
        poster.join();

    EXPECT_EQ(handled, kThreads * kEach);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(elsewhere, 0u);
    // The loop has ended: a post is refused and what it carried is dropped
    // without running.
    bool ran = false;
    EXPECT_FALSE(loop.poster().post(UserEvent(RunOnApp{[&](App&) { ran = true; }})));
    EXPECT_FALSE(ran);
}

TEST(EventLoop, EventsWaitForTheHandler)
{
    EventLoop loop;
    loop.poster().post(UserEvent(MenuCommand{"early"}));
    loop.wake_now();
    // Gives the loop its turns while it has no handler: "early" must neither be dropped nor be
    // lost with the wake-up, but stay queued until set_handler.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::vector<std::string> handled;
    loop.set_handler([&](std::optional<AppEvent> event) -> WakeUp {
        if (event)
            handled.push_back(std::get<MenuCommand>(std::get<UserEvent>(*event)).id);
        return ExitLoop{3};
    });
    EXPECT_EQ(loop.run(), 3);
    EXPECT_EQ(handled, std::vector<std::string>({"early"}));
}

TEST(EventLoop, EveryContinuationRunsOnceThroughTheRunnerAndTheInvoker)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    EventLoop loop(app_event_handler(app), test.clock);
    TaskRunner runner(loop.poster());
    auto invoker = make_app_invoker(loop.poster());

    constexpr uint64_t kTasks = 500;
    // Has no lock, so the continuations have to run on the thread that reads it at the end.
    std::map<TaskId, int> runs;
    for (uint64_t i = 0; i < kTasks; ++i) {
        const TaskId id = app.take_id();
        app.continuations.emplace(id, [&runs, id](App&, BoxedResult result) {
            // A result of another type makes the cast null; it is then counted under 0 instead of
            // being dereferenced.
            auto* value = dynamic_cast<TaskValue<TaskId>*>(result.get());
            runs[value ? value->value : 0] += 1;
            EXPECT_EQ(value ? value->value : 0, id);
        });
        // Jobs reach the App only through the invoker.
        runner.start(id, TaskClass::Browser, [id, invoker]() -> BoxedResult {
            invoker->post_to_app([](App& a) { a.overlay = !a.overlay; });
            return std::make_unique<TaskValue<TaskId>>(id);
        });
    }
    // The order matters: the last continuation can be gone while closures from the invoker are
    // still queued. Once the threads have ended no job can post more, so one drain of the context
    // runs the remaining closures before the counts are read.
    ASSERT_TRUE(run_until([&] { return app.continuations.empty(); }));
    ASSERT_TRUE(threads_end(runner));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(runs.size(), kTasks);
    for (const auto& [id, count] : runs)
        EXPECT_EQ(count, 1) << id;
    // An even number of toggles: every closure ran exactly once.
    EXPECT_FALSE(app.overlay);
}

TEST(EventLoop, ZeroDelayTimerRunsOnTheNextTurn)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    std::vector<std::string> ran;
    app.slots.emit_sidebar_snapshot = [&](App& a) {
        ran.push_back("sidebar");
        // Scheduled from inside a running timer with a deadline already reached. If the same pass
        // ran it too, a timer that renews itself with no delay could keep that pass from ending.
        schedule_timer(a, 0ns, TimerKind::ChromeSnapshot);
    };
    app.slots.build_chrome_snapshot = [&](App&) -> std::optional<core::Json> {
        ran.push_back("chrome");
        return std::nullopt;
    };
    EventLoop loop(app_event_handler(app), test.clock);
    loop.poster().post(UserEvent(RunOnApp{[](App& a) { schedule_timer(a, 0ns, TimerKind::SidebarSnapshot); }}));

    // The event's pass runs the sidebar timer; the one it schedules waits.
    EXPECT_TRUE(g_main_context_iteration(nullptr, FALSE));
    EXPECT_EQ(ran, std::vector<std::string>({"sidebar"}));
    // No event and no time passes: the deadline already reached wakes the
    // loop by itself.
    EXPECT_TRUE(g_main_context_iteration(nullptr, FALSE));
    EXPECT_EQ(ran, std::vector<std::string>({"sidebar", "chrome"}));
    EXPECT_TRUE(app.timers.empty());
}

TEST(EventLoop, NestedLoopInAHandlerIsNotReentered)
{
    int depth = 0;
    int deepest = 0;
    std::vector<std::string> order;
    // Declared empty before the loop is built, so the handler can refer to the loop it is running
    // in.
    std::optional<EventLoop> loop;
    loop.emplace([&](std::optional<AppEvent> event) -> WakeUp {
        if (!event)
            return WaitForEvent{};
        ++depth;
        // A plain call brings depth to 1. Entering the handler again from the nested iterations
        // would make it 2, which `deepest` keeps after both calls return.
        deepest = std::max(deepest, depth);
        const std::string name = std::get<MenuCommand>(std::get<UserEvent>(*event)).id;
        order.push_back(name);
        if (name == "menu") {
            // A popup menu runs the context itself until it closes: another
            // source runs meanwhile, but not this one.
            loop->poster().post(UserEvent(MenuCommand{"during"}));
            bool idle_ran = false;
            g_idle_add_once([](gpointer flag) { *static_cast<bool*>(flag) = true; }, &idle_ran);
            // "during" is already queued through these iterations, so the loop has its chance to
            // re-enter. The limit of 20 turns makes a context that never runs the idle source fail
            // the test instead of hanging it.
            for (int i = 0; i < 20 && !idle_ran; ++i)
                g_main_context_iteration(nullptr, FALSE);
            EXPECT_TRUE(idle_ran);
            order.push_back("menu closed");
        }
        --depth;
        // run() ends only if "during" is still delivered after the menu's handler has returned.
        return name == "during" ? WakeUp(ExitLoop{0}) : WakeUp(WaitForEvent{});
    });
    loop->poster().post(UserEvent(MenuCommand{"menu"}));
    EXPECT_EQ(loop->run(), 0);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(order, std::vector<std::string>({"menu", "menu closed", "during"}));
}

TEST(EventLoop, CloseSavesStoresAndEndsWithoutRunningTimers)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    bool timer_ran = false;
    app.slots.build_chrome_snapshot = [&](App&) -> std::optional<core::Json> {
        timer_ran = true;
        return std::nullopt;
    };
    // Leaves something unsaved for each of the three files: a changed preference, a history
    // document marked dirty by hand, and a new tab whose session save is only scheduled.
    store_set(app.prefs, "appearance", "dark");
    app.history.document = core::Json::array({{{"url", "https://a.example/"}}});
    app.history.dirty = true;
    test.add_tab("https://a.example/");
    // Already due when the loop starts, so it would run if the close let one more round of timers
    // through.
    schedule_timer(app, 0ns, TimerKind::ChromeSnapshot);
    schedule_session_save(app);

    EventLoop loop(app_event_handler(app), test.clock);
    loop.poster().post(WindowEvent(CloseRequested{}));
    EXPECT_EQ(loop.run(), 0);
    EXPECT_FALSE(timer_ran);
    EXPECT_FALSE(app.prefs.dirty);
    EXPECT_FALSE(app.history.dirty);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "prefs.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "history.json"));
    // The tab change half a second before the close is not lost.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "session.json"));
}

} // namespace
} // namespace vorlen::browser
