/*
 * Reads Linux's CLOCK_BOOTTIME through a stateless class kept private here; callers share the
 * single instance by reference and so depend on the BootClock interface alone.
 */
#include "core/src/wallet/boot_clock.h"

#include <ctime>

namespace vorlen::core {

namespace {

class SystemBootClock final : public BootClock {
public:
    std::chrono::nanoseconds now() const override
    {
        timespec ts {};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

} // namespace

BootClock& system_boot_clock()
{
    static SystemBootClock clock;
    return clock;
}

} // namespace vorlen::core
