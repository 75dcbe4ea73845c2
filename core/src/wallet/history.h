#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/display.h"

namespace vorlen::core {

class RpcClient;
struct TokenFactsCache;

// The recent transactions of one wallet account, each described from that
// account's point of view: what it swapped, sent or received and with whom,
// which program it used, its signed balance changes and fee, and a warning
// when an incoming dust transfer looks like address poisoning.

// What one transaction did to the account: {changes, fee, sentTo,
// receivedFrom, programs, zeroTokenTransfer}. A change is {mint, delta,
// decimals}: the SOL change first (mint null, fee left out), then the token
// changes by mint text.
using HistoryDetail = nlohmann::ordered_json;

// Details by "{cluster}:{account}:{signature}", kept for the run of the
// application. A transaction never changes once landed, so entries are added
// and never aged; one whose read failed gets none and is read again.
struct HistoryCache {
    std::mutex mutex;
    std::map<std::string, HistoryDetail, std::less<>> details;
};

// One address the user knows: a wallet account with its (non-empty) name,
// or an address the wallet has sent to (empty label).
struct KnownAddress {
    std::string address;
    std::string label;
};

// The running total of one mint's changes.
struct MintTotal {
    Int128 total = 0;
    uint8_t decimals = 0;
};
using MintTotals = std::unordered_map<std::string, MintTotal>;

// The mint's entry, made with `decimals` when missing; an existing entry
// keeps the decimals it was made with.
MintTotal& mint_total_entry(MintTotals& totals, std::string_view mint, uint8_t decimals);

// Reads one transaction with getTransaction (jsonParsed) and learns what it
// did to `account`. No detail when the read fails or the node does not know
// the transaction yet. Never fails.
std::pair<std::string, std::optional<HistoryDetail>> fetch_history_entry(
    RpcClient& client, std::string_view signature, std::string_view account);

// At most this many transactions are read at once, so a long history does
// not open dozens of connections to one endpoint.
inline constexpr size_t kHistoryReadsInFlight = 4;

// The signature records of `account`, each with its description added
// (kind, title, counterparty, app, fee, amounts, and poisoning when that
// test fires), in the order given. Transactions missing from `cache` are read
// first, a chunk of at most four at a time on worker threads; a record
// whose transaction cannot be read comes back unchanged. Never fails. The
// caller must hold neither cache's lock.
std::vector<nlohmann::ordered_json> load_history(RpcClient& client, std::string_view cluster, std::string_view account,
    std::span<const nlohmann::ordered_json> records, std::span<const KnownAddress> known, HistoryCache& cache,
    TokenFactsCache& token_cache);

// One record described from its detail; `token_info` maps mint texts to
// token facts ({symbol, ...}).
nlohmann::ordered_json describe_history_entry(const nlohmann::ordered_json& record, const HistoryDetail& detail,
    std::span<const KnownAddress> known, const nlohmann::ordered_json& token_info);

} // namespace vorlen::core
