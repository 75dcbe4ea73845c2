#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/src/address.h"

namespace vorlen::core {
class Clock;
class RpcClient;
} // namespace vorlen::core

namespace vorlen::browser {

struct App;
class UiReply;

// 2 SOL.
inline constexpr uint64_t kAirdropLamports = 2'000'000'000;
// Polls of the airdrop's status, half a second apart: about 20 seconds.
inline constexpr int kAirdropPolls = 40;

inline constexpr const char* kAirdropPendingText
    = "the airdrop was sent but is not confirmed yet; the activity list follows it";

// An airdrop the node took: its signature, and "confirmed" once the node
// reported it so, else the last status seen while the polls lasted
// ("signed" for one never seen, or "processed").
struct AirdropSent {
    std::string signature;
    std::string status;
};

// Asks the node for 2 SOL to `key` and follows the transaction until it is
// confirmed or the polls run out (task thread). The clock's waits separate
// the polls. A refusal for a rate or faucet reason reads as one sentence
// naming the cluster.
std::expected<AirdropSent, std::string> airdrop_job(const std::string& cluster, core::RpcClient& client,
    const core::Address& key, core::Clock& clock);

// Records the airdrop in the activity list and answers the request: true
// once confirmed; an airdrop still on its way is recorded as pending, left
// to the confirmation watch, and answered with the pending text.
void on_airdrop_done(App& app, const std::string& cluster, UiReply reply, std::expected<AirdropSent, std::string> result);

void fill_airdrop_slots(App& app);

} // namespace vorlen::browser
