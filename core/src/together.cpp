/*
 * Starts a thread per task and leaves the joining to the jthread destructors when the vector goes
 * out of scope.
 */
#include "core/src/together.h"

#include <system_error>
#include <thread>
#include <vector>

namespace vorlen::core::detail {

void run_together(std::span<const std::function<void()>> tasks)
{
    // An exception that escaped a thread would terminate the process.
    auto guarded = [](const std::function<void()>& task) noexcept {
        try {
            task();
        } catch (...) {
        }
    };
    std::vector<std::jthread> workers;
    workers.reserve(tasks.size());
    for (const std::function<void()>& task : tasks) {
        try {
            workers.emplace_back(guarded, std::cref(task));
        } catch (const std::system_error&) {
            guarded(task);
        }
    }
}

} // namespace vorlen::core::detail
