#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/wallet/history.h"

namespace vorlen::core {
class Resolver;
class RpcClient;
struct TokenFactsCache;
} // namespace vorlen::core

namespace vorlen::browser {

struct App;

// Starts a wallet overview of the active account unless one runs. A forced
// refresh always starts; otherwise only while the sidebar shows the wallet,
// or when the last one started 30 s ago or more. Reads the wallet from its
// published snapshot, never under its lock.
void refresh_wallet_overview(App& app, bool forced);

// What the overview job reads, gathered on the main thread.
struct OverviewRequest {
    std::string cluster;
    // The active account, base58.
    std::string address;
    // Every account in order, base58.
    std::vector<std::string> accounts;
    // The accounts with their labels, then the recent recipients.
    std::vector<core::KnownAddress> known;
};

// The overview of one account: {address, balance, signatures (its
// described history), holdings or holdingsError, balances}; or the text of
// the read that failed (the client, the balance or the signatures).
struct OverviewOutcome {
    std::string cluster;
    std::string address;
    std::expected<core::Json, std::string> overview;
};

// Runs on a task thread.
OverviewOutcome wallet_overview_job(
    const OverviewRequest& request, core::Resolver& resolver, core::HistoryCache& history, core::TokenFactsCache& tokens);

// Stores the overview (its error form on failure) with its cluster and
// brings the activity list's statuses up to date from its history.
void on_wallet_overview(App& app, OverviewOutcome outcome);

// A node answers at most this many accounts per getMultipleAccounts.
inline constexpr size_t kAccountsPerRead = 100;

// Lamports per account address, read without account data in groups of
// 100; none when a group's read fails.
std::optional<core::Json> account_balances(core::RpcClient& client, std::span<const std::string> accounts);

} // namespace vorlen::browser
