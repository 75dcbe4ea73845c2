#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

// How the interface messages read their data. Whatever a page sends is
// taken only in these forms; anything else counts as absent.

// The reader's unsigned integer: digits without sign, fraction or exponent
// that fit 64 bits. -0, 5.0, 1e2 and 2^64 are not.
std::optional<uint64_t> unsigned_of(const core::Json& value);
// The same for an object's member.
std::optional<uint64_t> unsigned_member(const core::Json& object, std::string_view name);

// The value when it is a string, else the fallback.
std::string text_or(const core::Json& value, std::string_view fallback);
std::optional<std::string> string_of(const core::Json& value);

// True exactly for the boolean true.
bool true_only(const core::Json& value);

// A zoom step: integers, saturated to 32 bits; an unsigned value beyond the
// signed 64-bit range, a fraction or any other value is 0 (back to 100 %).
int zoom_step_of(const core::Json& value);

} // namespace vorlen::browser
