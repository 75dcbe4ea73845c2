#pragma once

#include <chrono>
#include <functional>

#include "browser/src/app/task_runner.h"

namespace vorlen::testing {

// Runs the default main context until the condition holds; false once the
// timeout has passed. The condition must change through the loop's events.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until the runner's threads have ended: they end after posting their
// last result, so no event tells the loop. False after a generous bound.
bool threads_end(const browser::TaskRunner& runner);

} // namespace vorlen::testing
