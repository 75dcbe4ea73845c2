#pragma once

#include <string_view>

namespace vorlen::browser {

struct App;

// Runs a menu, key or automation command id; unknown ids are ignored, as are
// commands on the active tab while none is.
void run_command(App& app, std::string_view id);

// Puts `run_command` into the App's slots.
void fill_command_slots(App& app);

} // namespace vorlen::browser
