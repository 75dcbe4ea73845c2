#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The activity list keeps the newest entries only.
inline constexpr size_t kActivityLimit = 50;

// Stamps the entry with `at` (ms since the epoch) and `seq` (a number of the
// App's counter), puts it first and drops what falls past the limit; the
// sidebar redraws when it is open. Returns the seq.
uint64_t record_activity(App& app, core::Json entry);

// A wallet entry: {kind "wallet", label, approved}, with the error of a
// failure (which is then not approved).
void record_wallet_activity(App& app, std::string label, std::optional<std::string> error = std::nullopt);

// The entry of that seq, or null once it has left the list.
core::Json* find_activity(std::vector<core::Json>& list, uint64_t seq);

} // namespace vorlen::browser
