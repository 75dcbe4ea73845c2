/*
 * Runs jobs on detached threads within limits per class and on the number of threads. `start`
 * refuses a task, queues it or gives it a new thread; that thread runs `State::work`, which posts
 * each result to the event loop and then takes over waiting tasks until none may run. The counters
 * and the queue live in a shared `State` under one mutex, while jobs run and results are posted
 * outside it.
 */
#include "browser/src/app/task_runner.h"

#include <array>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorlen::browser {

namespace {

// One slot for each `TaskClass` value, which serves directly as the array index; a class added to
// the enum needs this raised.
constexpr size_t kClasses = 5;

size_t index_of(TaskClass task_class) { return static_cast<size_t>(task_class); }

// The classes a web page can start at will.
bool page_started(TaskClass task_class)
{
    return task_class != TaskClass::Browser && task_class != TaskClass::Wallet;
}

BoxedResult run_job(Job& job)
{
    // A job that throws must not take the browser down with its thread; its
    // continuation gets the text instead.
    try {
        BoxedResult result = job();
        // A null result becomes an error as well, so the continuation can rely on getting an
        // object.
        if (!result)
            return std::make_unique<TaskError>("the task gave no result");
        return result;
    } catch (const std::exception& error) {
        return std::make_unique<TaskError>(error.what());
    } catch (...) {
        return std::make_unique<TaskError>("the task failed");
    }
}

} // namespace

ThreadStarter system_thread_starter()
{
    return [](std::move_only_function<void()> body) -> std::expected<void, std::string> {
        try {
            std::thread(std::move(body)).detach();
            return {};
        } catch (const std::system_error& error) {
            return std::unexpected(error.code().message());
        }
    };
}

struct TaskRunner::State {
    struct Task {
        TaskId id = 0;
        TaskClass task_class = TaskClass::Browser;
        Job job;
    };

    State(EventPoster event_poster, TaskLimits task_limits, ThreadStarter thread_starter)
        : poster(std::move(event_poster))
        , limits(task_limits)
        , starter(std::move(thread_starter))
    {
    }

    // Under the mutex: whether a task of the class may run now.
    bool may_run(TaskClass task_class) const
    {
        // Wallet jobs go one at a time whatever the limits say. Browser tasks have no class limit
        // here, and page-started ones are held to `page_running` for each class.
        if (task_class == TaskClass::Wallet)
            return running[index_of(task_class)] == 0;
        return !page_started(task_class) || running[index_of(task_class)] < limits.page_running;
    }

    void finish(TaskId id, BoxedResult result) { poster.post(UserEvent(TaskDone{id, std::move(result)})); }

    // A task thread's body: runs its first task, then waiting ones while any
    // may run, and ends when none is left for it.
    static void work(std::shared_ptr<State> self, Task task)
    {
        for (;;) {
            BoxedResult result = run_job(task.job);
            // The job and what it owns go before the result is reported.
            task.job = nullptr;
            // Posted before the class's count drops, so a wallet job's result is on its way before
            // the next wallet job can start.
            self->finish(task.id, std::move(result));

            std::lock_guard lock(self->mutex);
            self->running[index_of(task.task_class)] -= 1;
            self->admitted[index_of(task.task_class)] -= 1;
            // Takes the first task that may run, not simply the first: with [Wallet, FaviconFetch]
            // waiting and a wallet job running elsewhere, the favicon task goes ahead if its class
            // has room. Tasks of one class keep their order.
            auto next = self->waiting.begin();
            while (next != self->waiting.end() && !self->may_run(next->task_class))
                ++next;
            // Tasks may still be waiting here, each held back by its class's limit; a thread that
            // finishes a job of that class scans the queue again.
            if (next == self->waiting.end()) {
                self->threads -= 1;
                return;
            }
            task = std::move(*next);
            self->waiting.erase(next);
            self->running[index_of(task.task_class)] += 1;
        }
    }

    // Guards the queue and the counters below; the const members are set once and read without it.
    std::mutex mutex;
    const EventPoster poster;
    const TaskLimits limits;
    const ThreadStarter starter;
    std::deque<Task> waiting;
    size_t threads = 0;
    std::array<size_t, kClasses> running{};
    // Running plus waiting.
    std::array<size_t, kClasses> admitted{};
};

TaskRunner::TaskRunner(EventPoster poster, TaskLimits limits, ThreadStarter starter)
    : m_state(std::make_shared<State>(std::move(poster), limits, std::move(starter)))
{
}

// Threads still at work share ownership of the `State`, so they outlive the runner and go on
// through the queue.
TaskRunner::~TaskRunner() = default;

void TaskRunner::start(TaskId id, TaskClass task_class, Job job)
{
    State& state = *m_state;
    const size_t index = index_of(task_class);
    {
        std::unique_lock lock(state.mutex);
        // Counts waiting tasks as well as running ones: with a `page_total` of 8, a ninth favicon
        // fetch is refused until one of the eight has finished.
        if (page_started(task_class) && state.admitted[index] >= state.limits.page_total) {
            lock.unlock();
            state.finish(id, std::make_unique<TaskError>(kTooManyTasksText));
            return;
        }
        state.admitted[index] += 1;
        if (state.threads >= state.limits.threads || !state.may_run(task_class)) {
            state.waiting.push_back({id, task_class, std::move(job)});
            return;
        }
        // Reserved before the lock is released, so a concurrent `start` cannot pass the same check
        // on the strength of the same free place.
        state.threads += 1;
        state.running[index] += 1;
    }
    auto started = state.starter(
        [self = m_state, task = State::Task{id, task_class, std::move(job)}]() mutable {
            State::work(std::move(self), std::move(task));
        });
    if (!started) {
        {
            std::lock_guard lock(state.mutex);
            state.threads -= 1;
            state.running[index] -= 1;
            state.admitted[index] -= 1;
        }
        state.finish(id, std::make_unique<TaskError>(started.error()));
    }
}

TaskRunner::Counts TaskRunner::counts() const
{
    std::lock_guard lock(m_state->mutex);
    return {m_state->threads, m_state->waiting.size()};
}

} // namespace vorlen::browser
