#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// A signed transaction that the chain has not settled by then never
// landed: its blockhash has long expired.
inline constexpr std::chrono::seconds kNeverLandedAfter{90};

// Follows the transactions listed in an activity entry's `transactions` on
// the cluster until each is confirmed, failed or never landed. Starting it
// again for the same entry restarts its time. The entry reads "pending" at
// once.
void start_confirmation_watch(App& app, uint64_t seq, std::string cluster);

// Writes the entry's `counts` (status → number, in order of first
// appearance) and its overall `status` from its `transactions`.
void tx_status_counts(core::Json& entry);

// The watch timer's action: asks the cluster for the statuses of the
// entry's transactions that still wait for one. A watch whose entry left
// the activity list ends here.
void poll_signature_statuses(App& app, uint64_t seq);

// What a poll brought back: the signatures asked for and the node's
// answer, or none when it could not be asked.
struct SignatureStatuses {
    std::vector<std::string> signatures;
    std::optional<core::Json> answer;
};

// A poll's answer applied to the entry: statuses taken over, transactions
// past the limit marked never landed, and the next poll scheduled while any
// still waits (else the watch ends and the wallet's balances are read
// again).
void on_statuses_fetched(App& app, uint64_t seq, std::chrono::steady_clock::time_point start,
    const SignatureStatuses& statuses);

void fill_signature_watch_slots(App& app);

} // namespace vorlen::browser
