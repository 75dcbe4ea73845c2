#pragma once

#include <chrono>

namespace vorlen::core {

// Time as the library sees it: a monotonic clock and a blocking wait. Tests
// pass a fake whose waits return at once and only move its clock forward.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real monotonic clock; waits block the calling thread.
Clock& system_clock();

} // namespace vorlen::core
