/*
 * Binds the clock interface to the standard steady clock and thread sleep, through one stateless
 * object shared by every caller of `system_clock`.
 */
#include "core/src/clock.h"

#include <thread>

namespace vorlen::core {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

Clock& system_clock()
{
    static SystemClock clock;
    return clock;
}

} // namespace vorlen::core
