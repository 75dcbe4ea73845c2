#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>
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

// How much longer work on 4n items takes than on n items, from the
// processor time `timed(input)` reports for one run on `make_input(size)`:
// about 4 for work that grows in proportion to its input, 16 for work that
// grows with its square. Both figures come from the same run on the same
// machine, so a slower or busier machine changes them alike: the two sizes
// take turns, five runs each, and the fastest run of each counts, so that
// what a neighbour does to one run (a shared core, a cache emptied) does
// not decide.
template <class MakeInput, class Timed>
double fourfold_growth(size_t n, MakeInput&& make_input, Timed&& timed)
{
    const auto small_input = make_input(n);
    const auto large_input = make_input(4 * n);
    double small = std::numeric_limits<double>::infinity();
    double large = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 5; ++run) {
        small = std::min(small, static_cast<double>(timed(small_input)));
        large = std::min(large, static_cast<double>(timed(large_input)));
    }
    return small > 0 ? large / small : std::numeric_limits<double>::infinity();
}

// The bound a linear reader's fourfold growth stays under: far above the 4
// it shows, far below the 16 of a reader that is quadratic in its input.
inline constexpr double kLinearGrowthBound = 8.0;

} // namespace vorlen::testing
