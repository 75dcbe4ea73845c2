#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/src/send/send_rules.h"
#include "browser/src/send/send_token.h"
#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/clock.h"
#include "core/src/json.h"
#include "core/src/rpc.h"
#include "core/src/wallet/transfer.h"

namespace vorlen::core {
struct RentCache;
}

namespace vorlen::browser {

struct App;

// The wallet's own sends and token-account upkeep. Each request is answered
// once, through its reply: a send or an upkeep only when its transaction was
// sent (its signature), rejected ("cancelled") or failed. The preparation
// reads the chain without holding the wallet; the wallet worker signs the
// reviewed bytes, and a task of its own submits them.
using SendReply = std::move_only_function<void(App&, std::expected<core::Json, std::string>)>;

inline constexpr std::string_view kCancelledText = "cancelled";

// "wallet:send-check": the recipient check.
void check_send(App& app, core::Json request, SendReply reply);
// "wallet:send": prepares, asks the user, signs and sends.
void send_funds(App& app, core::Json request, SendReply reply);
// "wallet:upkeep": closes empty token accounts or revokes delegations.
void token_upkeep(App& app, core::Json request, SendReply reply);

// What the send preparation reads the chain with; it never touches the App.
struct SendJobInput {
    // None: "max", all the SOL the fee leaves.
    std::optional<uint64_t> amount;
    std::string to;
    std::vector<core::OwnAccount> own;
    std::vector<std::string> recipients;
    std::optional<SendToken> token;
    std::shared_ptr<const core::RpcPool> pool;
    std::string commitment;
    core::Clock* clock = nullptr;
    std::shared_ptr<core::RpcClient> client;
    std::shared_ptr<core::RentCache> rents;
    core::Address sender;
};

struct SendPlan {
    core::Json check;
    core::Json summary;
    core::Json analysis;
    core::Bytes transaction;
};

// The recipient check of the request, read from the cluster.
std::expected<core::Json, std::string> check_send_recipient(const SendJobInput& input);

std::expected<SendPlan, std::string> prepare_send(const SendJobInput& input);

struct UpkeepJobInput {
    UpkeepKind kind = UpkeepKind::Close;
    std::vector<UpkeepTarget> targets;
    std::shared_ptr<core::RpcClient> client;
    std::shared_ptr<core::RentCache> rents;
    core::Address owner;
};

struct UpkeepPrepared {
    core::Json analysis;
    core::Bytes transaction;
};

std::expected<UpkeepPrepared, std::string> prepare_upkeep(const UpkeepJobInput& input);

// The node's refusal as the user reads it: a failed custom program error 1
// means the balance no longer covers the transaction.
std::string send_failure_text(std::string message);

void fill_send_slots(App& app);

} // namespace vorlen::browser
