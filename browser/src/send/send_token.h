#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/src/send/send_rules.h"
#include "core/src/address.h"
#include "core/src/json.h"
#include "core/src/tx.h"

namespace vorlen::browser {

// What a send or an upkeep reads of the wallet overview the sidebar keeps.
// An overview read on another cluster than the send's counts as none: its
// accounts are not this cluster's.

// The token a send takes from, as the overview lists it.
struct SendToken {
    std::string symbol;
    core::Address mint;
    core::Address program;
    core::Address account;
    uint8_t decimals = 0;
};

// None for a SOL send (the request's `account` is no text), the token whose
// holding names that account, or the text that says why there is none.
std::expected<std::optional<SendToken>, std::string> find_send_token(
    const std::optional<core::Json>& overview, std::string_view cluster, const core::Json& request);

// Every holding row of the overview, tokens, collectibles and empty ones in
// this order; none without an overview of this cluster.
std::vector<core::Json> upkeep_account_rows(const std::optional<core::Json>& overview, std::string_view cluster);

// One token account an upkeep acts on.
struct UpkeepTarget {
    core::Address account;
    core::Address program;
};

inline constexpr size_t kMostUpkeepTargets = 20;
inline constexpr std::string_view kNothingToDoText = "Nothing to do: those accounts have changed. Refresh and try again.";

// The rows among `requested` that the kind can act on, in row order, at
// most 20: an empty, non-native account that the wallet may close, or an
// account with a delegate.
std::vector<UpkeepTarget> upkeep_targets(std::span<const core::Json> rows, std::span<const std::string> requested,
    UpkeepKind kind, const core::Address& owner);

// The rent the rows of the targets hold.
uint64_t upkeep_rent(std::span<const core::Json> rows, std::span<const UpkeepTarget> targets);

// CloseAccount (to the owner) or Revoke, one per target.
std::vector<core::Instruction> upkeep_instructions(
    UpkeepKind kind, std::span<const UpkeepTarget> targets, const core::Address& owner);

} // namespace vorlen::browser
