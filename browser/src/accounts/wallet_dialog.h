#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Turns an account action of the sidebar or of automation into the
// approval whose dialog asks for it. Adding an account to an unlocked
// wallet and showing a phrase that was just made need no password and run
// at once, on the wallet worker. Reads only the wallet's published state.
void wallet_dialog(App& app, const std::string& kind, const core::Json& data);

// Renames an account. A name is checked here ("A name is 1 to 40
// characters.", "no such account" from the published state); the change
// and its save run on the wallet worker, and a failed save keeps the name
// in memory and is recorded in the activity list.
std::optional<std::string> rename_account(App& app, uint64_t index, std::string label);

// Makes another account the active one, on the wallet worker. Only a real
// change tells connected pages and refreshes the overview; a failed save
// keeps the choice in memory and is recorded.
void select_account(App& app, uint64_t index);

// Hands the active account to every page whose site holds a connect grant.
void notify_account_change(App& app);

// Puts the wallet dialogs and account operations into the App's slots.
void fill_account_slots(App& app);

} // namespace vorlen::browser
