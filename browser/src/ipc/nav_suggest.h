#pragma once

#include <string>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// How many history entries the address bar offers.
inline constexpr size_t kSuggestedMatches = 6;

// The address bar's suggestions for the typed text (a string; anything else
// counts as empty): {"top", "matches"}. "top" is what the text itself
// opens, or why it cannot be opened; "matches" are the history entries
// whose address or title holds the text, case aside, or whose name holds it
// as typed: most visited first, then the latest. It reads the history
// store as it stands and never fails.
core::Json suggest_reply(const App& app, const core::Json& typed);

// Unicode lower case (root locale); ASCII without a detour.
std::string lower_text(std::string_view text);

} // namespace vorlen::browser
