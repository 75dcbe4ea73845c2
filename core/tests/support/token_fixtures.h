#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/error.h"
#include "core/tests/support/local_cluster.h"

namespace vorlen::testing {

// Token state for tests, made on the local cluster by real transactions of
// the token programs (the cluster builds them with the token packages).

struct TokenMetadataTexts {
    std::string name;
    std::string symbol;
    std::string uri;
};

// A new mint whose authority is the cluster's own; `metadata` makes a
// Token-2022 mint that points at itself and holds the metadata extension.
[[nodiscard]] core::Result<std::string> create_mint(const LocalCluster& cluster, std::string_view program,
    uint8_t decimals, const std::optional<TokenMetadataTexts>& metadata = std::nullopt);

// The owner's associated account of the mint, with `amount` base units
// minted into it.
[[nodiscard]] core::Result<std::string> create_token_account(const LocalCluster& cluster, std::string_view program,
    std::string_view mint, std::string_view owner, std::string_view amount);

// A Metaplex Token Metadata account of `mint` at its derived address. That
// program is not in the cluster's VM, so the account is written directly:
// key, update authority, mint, then the name (32 bytes), symbol (10) and uri
// (200), each NUL-padded behind a 32-bit length. `keep` cuts the data to its
// first bytes, for accounts that end too soon.
AccountFixture metaplex_metadata_account(
    std::string_view mint, const TokenMetadataTexts& texts, std::optional<size_t> keep = std::nullopt);

// A random address that has never been used.
std::string fresh_address();

} // namespace vorlen::testing
