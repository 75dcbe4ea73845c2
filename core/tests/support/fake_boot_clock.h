#pragma once

#include <atomic>
#include <chrono>

#include "core/src/wallet/boot_clock.h"

namespace vorlen::testing {

// A boot clock that only moves when told to; `advance` stands in for time
// passing, suspended or not.
class FakeBootClock final : public core::BootClock {
public:
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(m_now.load()); }
    void advance(std::chrono::nanoseconds duration) { m_now += duration.count(); }

private:
    std::atomic<int64_t> m_now { std::chrono::nanoseconds(std::chrono::hours(5)).count() };
};

} // namespace vorlen::testing
