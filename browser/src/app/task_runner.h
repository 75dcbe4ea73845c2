#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "browser/src/app/event_loop.h"
#include "browser/src/app/task.h"

namespace vorlen::browser {

struct TaskLimits {
    // Task threads alive at once; further tasks wait, first in first out.
    size_t threads = 64;
    // For each class a page can start: tasks running at once, and running
    // plus waiting, beyond which a start is refused at once.
    size_t page_running = 4;
    size_t page_total = 16;
};

// Starts a detached thread running the body; the error is the system's text.
using ThreadStarter = std::function<std::expected<void, std::string>(std::move_only_function<void()>)>;
ThreadStarter system_thread_starter();

// Runs jobs on task threads and posts each result as `TaskDone` through the
// event loop. Every start ends in exactly one `TaskDone`: the job's result,
// or a `TaskError` when the start was refused or the system would not make
// a thread; never an abort. Threads are reused while tasks wait and end
// when none is left. Any thread may start tasks.
class TaskRunner {
public:
    explicit TaskRunner(EventPoster poster, TaskLimits limits = {}, ThreadStarter starter = system_thread_starter());
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    void start(TaskId id, TaskClass task_class, Job job);

    struct Counts {
        size_t threads = 0;
        size_t waiting = 0;
    };
    Counts counts() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vorlen::browser
