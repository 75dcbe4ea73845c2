#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <malloc.h>
#include <limits>

namespace vorlen::testing {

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

// Memory the process frees stays with it for the next allocation. glibc
// gives large blocks back to the system as soon as they are freed, and the
// next run touches fresh pages again; on some virtual machines that first
// touch costs more than the work being timed, and only for the larger
// input, whose blocks pass the threshold. Kept, every run after the first
// reuses memory already in place.
inline void keep_freed_memory()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// How much longer work on 4n items takes than on n items: about 4 for work
// that grows in proportion to its input, 16 for work that grows with its
// square. `work(input)` runs on `make_input(size)`; each timed run does it
// `repeats` times over, so that it lasts tens of milliseconds while its
// input stays small enough for the processor's caches, whose edge would
// otherwise make the larger input dearer per item on a busy machine. The
// figure is the processor time of the calling thread, and both sizes are
// timed in the same run on the same machine, so a slower or busier machine
// changes them alike: the two take turns, five runs each, and the fastest
// run of each counts, so that what a neighbour does to one run (a shared
// core, a cache emptied) does not decide.
template <class MakeInput, class Work>
double fourfold_growth(size_t n, int repeats, MakeInput&& make_input, Work&& work)
{
    keep_freed_memory();
    const auto small_input = make_input(n);
    const auto large_input = make_input(4 * n);
    auto timed = [&](const auto& input) {
        return thread_cpu_seconds([&] {
            for (int run = 0; run < repeats; ++run)
                (void)work(input);
        });
    };
    double small = std::numeric_limits<double>::infinity();
    double large = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 5; ++run) {
        small = std::min(small, timed(small_input));
        large = std::min(large, timed(large_input));
    }
    return small > 0 ? large / small : std::numeric_limits<double>::infinity();
}

// The bound a linear reader's fourfold growth stays under: far above the 4
// it shows, far below the 16 of a reader that is quadratic in its input.
inline constexpr double kLinearGrowthBound = 8.0;

} // namespace vorlen::testing
