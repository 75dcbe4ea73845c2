#pragma once

#include <chrono>

namespace vorlen::core {

// Time for the wallet's idle lock. Unlike the steady clock it keeps counting
// while the machine is suspended, so a laptop closed with the wallet unlocked
// wakes up past its deadline instead of with the whole idle interval left.
class BootClock {
public:
    virtual ~BootClock() = default;
    // Time since boot, suspended time included.
    virtual std::chrono::nanoseconds now() const = 0;
};

// CLOCK_BOOTTIME.
BootClock& system_boot_clock();

} // namespace vorlen::core
