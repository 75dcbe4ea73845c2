#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace vorlen::browser {

// How often something that keeps failing is started again: at most `limit`
// restarts within any `span`, so a fault that recurs at once is not met
// with an endless loop of restarts, while one that comes back now and then
// over a long session always is.
class RestartBudget {
public:
    using Clock = std::chrono::steady_clock;

    RestartBudget(size_t limit, Clock::duration span);

    // Whether a restart at `now` is within the budget; a restart allowed is
    // counted.
    [[nodiscard]] bool take(Clock::time_point now);

private:
    size_t m_limit;
    Clock::duration m_span;
    // When the restarts still within the span were allowed, oldest first.
    std::deque<Clock::time_point> m_taken;
};

} // namespace vorlen::browser
