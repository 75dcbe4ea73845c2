#pragma once

#include <ctime>

namespace vorlen::testing {

// Whether time limits mean anything in this build: optimised, without a
// sanitizer or debug checks slowing every step down.
constexpr bool optimised_build()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG) || !defined(__OPTIMIZE__)
    return false;
#else
    return true;
#endif
}

// The processor time the calling thread spends in `work`, in seconds: unlike
// the wall clock it does not grow when other processes share the machine.
template <class Work>
double thread_cpu_seconds(Work&& work)
{
    auto now = [] {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    const double start = now();
    work();
    return now() - start;
}

} // namespace vorlen::testing
