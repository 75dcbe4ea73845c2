#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "browser/src/app/app.h"
#include "browser/src/app/task.h"

namespace vorlen::browser {

// Starts a background task from the main thread: takes the task's number,
// stores the continuation under it and hands the job to the shell. The
// continuation runs exactly once, on the main thread, with the job's result
// or with a `TaskError` when the job could not run.
TaskId start_task(App& app, TaskClass task_class, Job job, Continuation continuation);

// The same for a job of a known result type: the continuation gets the
// value, or the text of the error that kept the job from running.
template <class T>
TaskId start_task(App& app, TaskClass task_class, std::move_only_function<T()> job,
    std::move_only_function<void(App&, std::expected<T, std::string>)> done)
{
    Job boxed = [job = std::move(job)]() mutable -> BoxedResult { return std::make_unique<TaskValue<T>>(job()); };
    Continuation continuation = [done = std::move(done)](App& target, BoxedResult result) mutable {
        if (auto* value = dynamic_cast<TaskValue<T>*>(result.get()))
            done(target, std::move(value->value));
        else if (auto* error = dynamic_cast<TaskError*>(result.get()))
            done(target, std::unexpected(std::move(error->message)));
        else
            done(target, std::unexpected(std::string("the task gave no result")));
    };
    return start_task(app, task_class, std::move(boxed), std::move(continuation));
}

// The result of a job that can fail itself, as one result: the job's own
// error and the error that kept it from running read alike.
template <class T>
std::expected<T, std::string> flatten(std::expected<std::expected<T, std::string>, std::string> result)
{
    return result ? std::move(*result) : std::unexpected(std::move(result.error()));
}

} // namespace vorlen::browser
