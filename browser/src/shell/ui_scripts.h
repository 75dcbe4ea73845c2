#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

// Hands `data` to an interface page's listeners of `channel`.
std::string emit_script(std::string_view channel, const core::Json& data);

// Settles an interface page's pending request: a value resolves it, a text
// rejects it with that message.
std::string settle_script(uint64_t request_id, const std::expected<core::Json, std::string>& outcome);

} // namespace vorlen::browser
