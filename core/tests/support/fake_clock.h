#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/src/clock.h"

namespace vorlen::testing {

// A clock whose waits return at once: each wait moves the clock forward by
// its duration and is recorded.
class FakeClock final : public core::Clock {
public:
    std::chrono::steady_clock::time_point now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    void sleep_for(std::chrono::milliseconds duration) override
    {
        std::lock_guard lock(m_mutex);
        m_now += duration;
        m_sleeps.push_back(duration);
    }

    void advance(std::chrono::milliseconds duration)
    {
        std::lock_guard lock(m_mutex);
        m_now += duration;
    }

    std::vector<std::chrono::milliseconds> sleeps() const
    {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

private:
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1000)};
    std::vector<std::chrono::milliseconds> m_sleeps;
};

} // namespace vorlen::testing
