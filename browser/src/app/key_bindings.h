#pragma once

#include <optional>
#include <string>

#include "core/src/json.h"

namespace vorlen::browser {

// The command of a key forwarded by a page or the chrome: members "key" and
// "code" and the flags "ctrl", "shift", "alt" and "meta". A set "meta"
// selects the macOS bindings, otherwise the Linux ones apply.
std::optional<std::string> map_key_to_command(const core::Json& key);

} // namespace vorlen::browser
