#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/json.h"

namespace vorlen::browser {

// A signed transaction still waits for its status: it has a text
// `signature` and its `status` is "signed" or "processed".
bool activity_awaits_status(const core::Json& record);

// The signature of the next record from `position` that awaits its status,
// in list order, moving `position` past it; none at the end.
std::optional<std::string> next_pending_signature(std::span<const core::Json> records, size_t& position);

// Each activity with a text `signature` found in the history takes that
// transaction's status there: "failed" when it failed, else its
// confirmation status. Others stay as they are, and so do entries that
// list their `transactions`: their confirmation watch follows them.
void apply_history_statuses(std::vector<core::Json>& activities, const core::Json& history);

} // namespace vorlen::browser
