/*
 * Checks that TaskRunner runs jobs on threads within its limits and delivers one result per task,
 * be it a value, a refusal or a failure. Jobs block in a Gate so that a test can read the runner's
 * counts while they are held; results come back through the event loop's poster into a Results
 * map, which the tests wait on with `run_until`. The usual order is start, wait until jobs are
 * inside, check counts, open the gate, then check results. The last test instead plays the shell's
 * part by hand for `start_task`.
 */
#include "browser/src/app/task_runner.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include <glib.h>
#include <gtest/gtest.h>

#include "browser/src/app/app_events.h"
#include "browser/src/app/task_start.h"
#include "core/tests/support/temp_dir.h"
#include "support/loop_waits.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using testing::run_until;
using testing::threads_end;

// Holds jobs until released, and counts how many run at once.
class Gate {
public:
    // Called on a job's thread, which blocks here until `open()`. The arrival is announced before
    // waiting, since `wait_inside` sleeps on the same condition variable.
    void enter()
    {
        std::unique_lock lock(m_mutex);
        m_inside += 1;
        m_most = std::max(m_most, m_inside);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        m_inside -= 1;
    }
    // The gate never shuts again: jobs that start later pass straight through, yet still count
    // towards `most()`.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits for `count` jobs to be inside; false after a generous bound.
    bool wait_inside(int count)
    {
        // Meant for use before `open()`: afterwards jobs leave and `m_inside` falls, so the count
        // might never be seen.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_inside >= count; });
    }
    int most() const
    {
        std::lock_guard lock(m_mutex);
        return m_most;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_inside = 0;
    int m_most = 0;
};

// The results as the main thread receives them: id -> value or error text.
struct Results {
    std::map<TaskId, std::string> by_id;
    int duplicates = 0;
};

// The handler keeps a reference, so `results` must outlive the loop; the tests declare it first.
// An event other than TaskDone would make `std::get` throw.
EventLoop::Handler collect(Results& results)
{
    return [&results](std::optional<AppEvent> event) -> WakeUp {
        if (!event)
            return WaitForEvent{};
        auto& done = std::get<TaskDone>(std::get<UserEvent>(*event));
        std::string text;
        if (auto* error = dynamic_cast<TaskError*>(done.result.get()))
            text = "error: " + error->message;
        else if (auto* value = dynamic_cast<TaskValue<int>*>(done.result.get()))
            text = std::to_string(value->value);
        // `emplace` keeps the first result for an id, so a second delivery is counted without
        // hiding what came before.
        if (!results.by_id.emplace(done.id, text).second)
            results.duplicates += 1;
        return WaitForEvent{};
    };
}

// The job holds the gate by reference, so the gate must live until the job has ended.
Job gated(Gate& gate, int value)
{
    return [&gate, value]() -> BoxedResult {
        gate.enter();
        return std::make_unique<TaskValue<int>>(value);
    };
}

TEST(TaskRunner, PageTasksHaveACapAndTheExcessIsRefusedAtOnce)
{
    Results results;
    EventLoop loop(collect(results));
    TaskRunner runner(loop.poster());
    Gate gate;
    for (TaskId id = 1; id <= 200; ++id)
        runner.start(id, TaskClass::FaviconFetch, gated(gate, static_cast<int>(id)));
    // The refusals arrive while the admitted jobs still run.
    ASSERT_TRUE(gate.wait_inside(4));
    // With the gate shut no favicon job can finish, so these are all refusals: 200 started less 4
    // running and 12 waiting is 184.
    ASSERT_TRUE(run_until([&] { return results.by_id.size() == 184; }));
    EXPECT_EQ(runner.counts().threads, 4u);
    EXPECT_EQ(runner.counts().waiting, 12u);
    // Another class is not held up by the favicons.
    runner.start(201, TaskClass::Browser, [] { return BoxedResult(std::make_unique<TaskValue<int>>(201)); });
    ASSERT_TRUE(run_until([&] { return results.by_id.contains(201); }));

    gate.open();
    // The 200 favicon tasks plus the browser task, which never enters the gate and so leaves
    // `most()` at 4.
    ASSERT_TRUE(run_until([&] { return results.by_id.size() == 201; }));
    EXPECT_EQ(gate.most(), 4);
    EXPECT_EQ(results.duplicates, 0);
    int refused = 0;
    for (TaskId id = 1; id <= 200; ++id) {
        if (results.by_id[id] == "error: too many background tasks")
            refused += 1;
        else
            EXPECT_EQ(results.by_id[id], std::to_string(id));
    }
    EXPECT_EQ(refused, 184);
    // The first sixteen were admitted.
    EXPECT_EQ(results.by_id[16], "16");
    EXPECT_TRUE(threads_end(runner));
}

TEST(TaskRunner, ThreadsAreCappedAndWaitingTasksRunInOrder)
{
    // With one thread the start order is the order taken from the queue.
    for (size_t threads : {size_t{3}, size_t{1}}) {
        SCOPED_TRACE(threads);
        Results results;
        EventLoop loop(collect(results));
        TaskRunner runner(loop.poster(), TaskLimits{.threads = threads, .page_running = 4, .page_total = 16});
        Gate gate;
        std::mutex order_mutex;
        std::vector<int> order;
        for (int i = 1; i <= 10; ++i) {
            runner.start(static_cast<TaskId>(i), TaskClass::Browser, [&, i]() -> BoxedResult {
                {
                    // Noted before the gate, so the list shows the order in which jobs start, not
                    // the order in which they finish. The lock is released before blocking, or the
                    // other threads could not get this far.
                    std::lock_guard lock(order_mutex);
                    order.push_back(i);
                }
                gate.enter();
                return std::make_unique<TaskValue<int>>(i);
            });
        }
        ASSERT_TRUE(gate.wait_inside(static_cast<int>(threads)));
        EXPECT_EQ(runner.counts().threads, threads);
        // Of ten jobs, 7 wait behind three threads and 9 behind one.
        EXPECT_EQ(runner.counts().waiting, 10 - threads);
        gate.open();
        ASSERT_TRUE(run_until([&] { return results.by_id.size() == 10; }));
        EXPECT_EQ(gate.most(), static_cast<int>(threads));
        // With three threads the jobs race for `order_mutex`, so their order in the list proves
        // nothing.
        if (threads == 1) {
            EXPECT_EQ(order, std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        }
        EXPECT_TRUE(threads_end(runner));
    }
}

TEST(TaskRunner, WalletJobsRunOneAtATimeInStartOrder)
{
    Results results;
    EventLoop loop(collect(results));
    TaskRunner runner(loop.poster());
    Gate gate;
    std::mutex order_mutex;
    std::vector<int> order;
    // More than a page's cap: the wallet worker refuses none of its jobs.
    constexpr int kJobs = 24;
    for (int i = 1; i <= kJobs; ++i) {
        runner.start(static_cast<TaskId>(i), TaskClass::Wallet, [&, i]() -> BoxedResult {
            {
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            }
            gate.enter();
            return std::make_unique<TaskValue<int>>(i);
        });
    }
    ASSERT_TRUE(gate.wait_inside(1));
    // One job is held in the gate and the other 23 queue behind it.
    EXPECT_EQ(runner.counts().waiting, static_cast<size_t>(kJobs - 1));
    // Other work goes on beside the held wallet job.
    runner.start(100, TaskClass::Browser, [] { return BoxedResult(std::make_unique<TaskValue<int>>(100)); });
    ASSERT_TRUE(run_until([&] { return results.by_id.contains(100); }));

    gate.open();
    ASSERT_TRUE(run_until([&] { return results.by_id.size() == kJobs + 1; }));
    // The browser task skips the gate, so this peak counts wallet jobs alone.
    EXPECT_EQ(gate.most(), 1);
    std::vector<int> expected;
    for (int i = 1; i <= kJobs; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    for (int i = 1; i <= kJobs; ++i)
        EXPECT_EQ(results.by_id[static_cast<TaskId>(i)], std::to_string(i));
    EXPECT_TRUE(threads_end(runner));
}

TEST(TaskRunner, FailuresReachTheContinuationAsErrors)
{
    Results results;
    EventLoop loop(collect(results));
    // Captured by reference, so clearing it later lets the same runner start real threads.
    bool refuse = true;
    ThreadStarter flaky = [&](std::move_only_function<void()> body) -> std::expected<void, std::string> {
        if (refuse)
            return std::unexpected(std::string("Resource temporarily unavailable"));
        return system_thread_starter()(std::move(body));
    };
    TaskRunner runner(loop.poster(), TaskLimits{}, flaky);
    // The job itself never runs: the starter's error text takes the place of its result.
    runner.start(1, TaskClass::SiteResolve, [] { return BoxedResult(std::make_unique<TaskValue<int>>(1)); });
    ASSERT_TRUE(run_until([&] { return results.by_id.size() == 1; }));
    EXPECT_EQ(results.by_id[1], "error: Resource temporarily unavailable");
    // The refused thread gave its place back.
    EXPECT_EQ(runner.counts().threads, 0u);

    refuse = false;
    // Two ways for a job to fail once it runs: an exception, whose `what()` becomes the error
    // text, and an empty result, which gets a fixed text. Task 4 shows that the runner still works
    // beside them.
    runner.start(2, TaskClass::SiteResolve, []() -> BoxedResult { throw std::runtime_error("boom"); });
    runner.start(3, TaskClass::SiteResolve, [] { return BoxedResult(); });
    runner.start(4, TaskClass::SiteResolve, [] { return BoxedResult(std::make_unique<TaskValue<int>>(4)); });
    ASSERT_TRUE(run_until([&] { return results.by_id.size() == 4; }));
    EXPECT_EQ(results.by_id[2], "error: boom");
    EXPECT_EQ(results.by_id[3], "error: the task gave no result");
    EXPECT_EQ(results.by_id[4], "4");
}

TEST(TaskRunner, TypedStartGivesTheValueOrTheError)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    std::vector<std::string> got;
    // One continuation serves both tasks, so `got` also records the order in which they were
    // delivered.
    auto done = [&](App&, std::expected<std::string, std::string> result) {
        got.push_back(result ? "value " + *result : "error " + result.error());
    };
    const TaskId first = start_task<std::string>(app, TaskClass::FaviconFetch, [] { return std::string("icon"); }, done);
    const TaskId second = start_task<std::string>(app, TaskClass::PageWalletReview, [] { return std::string("x"); }, done);
    EXPECT_EQ(*test.shell->log(), std::vector<std::string>({"spawn_task(1, 1)", "spawn_task(2, 3)"}));
    // An assertion that stops the test, because `spawned` is indexed next.
    ASSERT_EQ(test.shell->spawned.size(), 2u);

    // The shell runs the first job; the second is refused.
    BoxedResult result = test.shell->spawned[0].second();
    // The id leads back to the continuation stored by `start_task`, which turns the boxed result
    // into a typed value or an error text.
    handle_app_event(app, AppEvent(UserEvent(TaskDone{first, std::move(result)})));
    handle_app_event(
        app, AppEvent(UserEvent(TaskDone{second, std::make_unique<TaskError>(kTooManyTasksText)})));
    EXPECT_EQ(got, std::vector<std::string>({"value icon", "error too many background tasks"}));
    // Each continuation is dropped once its result is delivered, the refused task's too.
    EXPECT_TRUE(app.continuations.empty());
    EXPECT_EQ(app.next_id, 3u);
}

} // namespace
} // namespace vorlen::browser
