#pragma once

// Helpers shared by the fuzz targets.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlen::fuzz {

// Stops the run at a broken invariant, so the fuzzer keeps the input.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// How deeply arrays and objects nest, found without recursion: the JSON
// library reads documents far deeper than a recursive walk could follow on
// the stack.
inline size_t nesting(const nlohmann::ordered_json& root)
{
    size_t deepest = 0;
    std::vector<std::pair<const nlohmann::ordered_json*, size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& item : *value)
            pending.emplace_back(&item, depth + 1);
    }
    return deepest;
}

} // namespace vorlen::fuzz
