#pragma once

#include <chrono>
#include <mutex>
#include <stdexcept>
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

// A clock that throws, standing in for a bug or exhausted memory deep inside
// a call: from now() (every use of time) or only from sleep_for (a wait
// before a retry). Otherwise it never moves.
class ThrowingClock final : public core::Clock {
public:
    enum class Throws { FromNow, FromSleep };
    explicit ThrowingClock(Throws throws) : m_throws(throws) { }

    std::chrono::steady_clock::time_point now() const override
    {
        if (m_throws == Throws::FromNow)
            throw std::runtime_error("the clock failed");
        return std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    }
    void sleep_for(std::chrono::milliseconds) override { throw std::runtime_error("the clock failed"); }

private:
    Throws m_throws;
};

} // namespace vorlen::testing
