#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

// Hands `data` to an interface page's listeners of `channel`; an object or
// a list arrives as the page's JSON.parse reads it. Integers a JavaScript
// number cannot hold exactly (beyond ±2^53) go as decimal texts, here and
// in settlements.
std::string emit_script(std::string_view channel, const core::Json& data);

// Settles an interface page's pending request: a value resolves it, a text
// rejects it with that message.
std::string settle_script(uint64_t request_id, const std::expected<core::Json, std::string>& outcome);

} // namespace vorlen::browser
