#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vorlen::browser {

struct App;

// Numbers a background task; taken from the App's one counter.
using TaskId = uint64_t;

// What a job hands back to the main thread. The continuation created with
// the job knows the concrete type.
struct TaskResult {
    virtual ~TaskResult() = default;
};
template <class T>
struct TaskValue final : TaskResult {
    explicit TaskValue(T v)
        : value(std::move(v))
    {
    }
    T value;
};
using BoxedResult = std::unique_ptr<TaskResult>;

// Runs once on a thread of its own; owns everything it touches and never
// the App.
using Job = std::move_only_function<BoxedResult()>;
// Runs once on the main thread with the job's result.
using Continuation = std::move_only_function<void(App&, BoxedResult)>;

} // namespace vorlen::browser
