#pragma once

// The times of a benchmark's runs and the JSON-RPC calls of its first run,
// with the percentile reader the reports use.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vorlen::bench {

struct Series {
    std::vector<double> ms;
    std::map<std::string, int> calls;
};

// The value at share `p` (0 to 1) of the sorted times; `times` is not empty.
inline double at(std::vector<double> times, double p)
{
    std::sort(times.begin(), times.end());
    return times[static_cast<size_t>(p * (times.size() - 1))];
}

} // namespace vorlen::bench
