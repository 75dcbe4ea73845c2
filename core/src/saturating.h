#pragma once

#include "core/src/display.h"

namespace vorlen::core {

inline constexpr Int128 kMaxInt128 = Int128(~Uint128(0) >> 1);
inline constexpr Int128 kMinInt128 = -kMaxInt128 - 1;

// a + b and a − b held to the signed 128-bit range. Amounts come from
// nodes, and a hostile one must not wrap a loss into a gain or the reverse.
inline Int128 saturating_add(Int128 a, Int128 b)
{
    if (b > 0 && a > kMaxInt128 - b)
        return kMaxInt128;
    if (b < 0 && a < kMinInt128 - b)
        return kMinInt128;
    return a + b;
}

inline Int128 saturating_sub(Int128 a, Int128 b)
{
    if (b < 0 && a > kMaxInt128 + b)
        return kMaxInt128;
    if (b > 0 && a < kMinInt128 + b)
        return kMinInt128;
    return a - b;
}

} // namespace vorlen::core
