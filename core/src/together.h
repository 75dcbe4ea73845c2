#pragma once

#include <functional>
#include <span>

namespace vorlen::core::detail {

// Runs every task on a thread of its own and returns once all have ended.
// A task that cannot get a thread runs on the calling thread instead; one
// that throws simply ends (its caller sees no result from it).
void run_together(std::span<const std::function<void()>> tasks);

} // namespace vorlen::core::detail
