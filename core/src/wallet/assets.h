#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/bytes.h"
#include "core/src/display.h"
#include "core/src/error.h"

namespace vorlen::core {

class RpcClient;

// What the wallet knows about tokens: the holdings of one account, the
// facts (name, symbol, uri, decimals, supply) of mints, and the parsed token
// accounts that the risk rules compare.

// Metaplex Token Metadata, whose accounts name tokens of the classic token
// program.
inline constexpr std::string_view kTokenMetadataProgramId = "metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s";

struct TokenFacts {
    std::string name;
    std::string symbol;
    std::string uri;
    std::optional<uint64_t> decimals;
    // The mint's supply as the node writes it (decimal digits).
    std::optional<std::string> supply;

    bool operator==(const TokenFacts&) const = default;
};

// {name, symbol, uri, decimals, supply}, null for an absent number.
void to_json(nlohmann::ordered_json& json, const TokenFacts& facts);

// Facts by (endpoint URL, mint): tabs on different clusters share one cache,
// and one mint address may name different tokens on different clusters.
// Entries are added and replaced, never aged. The lock is held only to look
// up and to store, never across a chain read.
struct TokenFactsCache {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, TokenFacts, std::less<>> facts;
};

// The facts of every distinct mint in `mints`, by mint text. Mints the cache
// lacks are read from the chain in chunks of 100 (the mints with jsonParsed,
// then their Metaplex metadata accounts); names come from the Token-2022
// metadata extension, else the Metaplex account, else the built-in table of
// well-known tokens. A mint whose reads both succeeded is cached; one whose
// mint or metadata read failed is answered but read again next time, so a
// passing fault cannot hide a token's name for the whole run. Never fails.
// The caller must not hold the cache's lock.
std::map<std::string, TokenFacts, std::less<>> load_assets(
    RpcClient& client, std::span<const std::string> mints, TokenFactsCache& cache);

// The built-in (symbol, name) of a well-known mint; byte-exact match.
std::optional<std::pair<std::string_view, std::string_view>> known_token(std::string_view mint);

// A length-prefixed (u32 little-endian) string of a Metaplex metadata
// account at `cursor`, which moves past it. Invalid UTF-8 becomes U+FFFD;
// trailing NULs, then surrounding Unicode white space, are removed. None
// when the length or the bytes run past the end.
std::optional<std::string> read_metadata_string(ByteView data, size_t& cursor);

// The scam-airdrop warning for a token whose name or symbol advertises a
// website or something to claim; none otherwise.
std::optional<std::string> scam_airdrop_text(std::string_view name, std::string_view symbol);

// Every SPL Token and Token-2022 account of `owner`, named and grouped:
// {tokens, collectibles, empty, emptyRent}. Fails with the error of the
// first account listing that fails.
[[nodiscard]] Result<nlohmann::ordered_json> list_token_holdings(
    RpcClient& client, std::string_view owner, TokenFactsCache& cache);

// The `mint` of one holding when it is a text.
std::optional<std::string> token_mint_of(const nlohmann::ordered_json& holding);

// One token account as a jsonParsed state shows it.
struct TokenAccountState {
    Uint128 amount = 0;
    uint64_t decimals = 0;
    std::string owner;
    std::string mint;
    std::optional<std::string> delegate;
    Uint128 delegated_amount = 0;
};

// None for an absent or closed account, another owner program, a mint, or
// any malformed required member.
std::optional<TokenAccountState> parse_token_account(const nlohmann::ordered_json* account);

// Decimal digits with at most one leading "+", within 128 bits.
std::optional<Uint128> parse_u128(std::string_view text);

// Stable: changes whose `delta` begins with "-" first, then the rest.
std::vector<nlohmann::ordered_json> order_token_changes(std::vector<nlohmann::ordered_json> changes);

} // namespace vorlen::core
