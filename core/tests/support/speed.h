#pragma once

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

} // namespace vorlen::testing
