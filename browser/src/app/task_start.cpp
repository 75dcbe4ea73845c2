/*
 * Stores a job's continuation under a fresh id before the shell gets the job, so even an immediate
 * result finds it.
 */
#include "browser/src/app/task_start.h"

namespace vorlen::browser {

TaskId start_task(App& app, TaskClass task_class, Job job, Continuation continuation)
{
    const TaskId id = app.take_id();
    app.continuations.emplace(id, std::move(continuation));
    app.shell->spawn_task(id, task_class, std::move(job));
    return id;
}

} // namespace vorlen::browser
