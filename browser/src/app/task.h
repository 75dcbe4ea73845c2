#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
// Handed to the continuation instead of the job's result when the job
// never ran: the start was refused, or the system would not make a thread.
struct TaskError final : TaskResult {
    explicit TaskError(std::string text)
        : message(std::move(text))
    {
    }
    std::string message;
};
using BoxedResult = std::unique_ptr<TaskResult>;

// Runs once on a thread of its own; owns everything it touches and never
// the App.
using Job = std::move_only_function<BoxedResult()>;
// Runs once on the main thread with the job's result.
using Continuation = std::move_only_function<void(App&, BoxedResult)>;

// Who may start a task decides how many may wait. Kinds that a web page can
// start at will have a cap of their own, so a page cannot crowd out the
// browser's own work or pile up threads.
enum class TaskClass : uint8_t {
    // The browser's own work: sidebar jobs, wallet operations, automation.
    Browser,
    FaviconFetch,
    SiteResolve,
    // Reviews and wallet calls that a page's request starts.
    PageWalletReview,
    // The wallet worker: every job that takes the wallet's guard. Its jobs
    // run one at a time, in the order they were started, so two of them
    // never queue on the guard and a later one never overtakes an earlier.
    Wallet,
};

// The refusal text of a task class that is at its cap.
inline constexpr const char* kTooManyTasksText = "too many background tasks";

} // namespace vorlen::browser
