#pragma once

#include <optional>
#include <string>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The command of a key forwarded by a page or the chrome: members "key" and
// "code" and the flags "ctrl", "shift", "alt" and "meta". A set "meta"
// selects the macOS bindings, otherwise the Linux ones apply.
std::optional<std::string> map_key_to_command(const core::Json& key);

// Runs a menu, key or automation command id; unknown ids are ignored, as are
// commands on the active tab while none is.
void run_command(App& app, std::string_view id);

// Puts `run_command` into the App's slots.
void fill_command_slots(App& app);

} // namespace vorlen::browser
