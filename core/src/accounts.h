#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/error.h"

namespace vorlen::core {

// One account as an endpoint reported it.
struct FetchedAccount {
    // The owning program's base58 address as the endpoint wrote it; empty
    // when missing.
    std::string owner;
    uint64_t lamports = 0;
    bool executable = false;
    // The account's full data size, when reported.
    std::optional<uint64_t> space;
    // The data, or only the requested slice of it.
    Bytes data;

    bool operator==(const FetchedAccount&) const = default;
};

class RpcClient;

// Asks an endpoint for only part of each account's data.
struct DataSlice {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct AccountsRead {
    // One entry per requested key, in order; none where no account exists.
    std::vector<std::optional<FetchedAccount>> accounts;
    // The highest context slot any request reported.
    uint64_t slot = 0;
};

// The base58 texts of the addresses, in order.
std::vector<std::string> address_texts(std::span<const Address> addresses);

// "getMultipleAccounts" on one endpoint, 100 keys a request. An answer with
// another number of accounts than keys asked is an RpcError.
[[nodiscard]] Result<AccountsRead> get_multiple_accounts(RpcClient& client, std::span<const std::string> keys,
    std::string_view commitment, std::optional<DataSlice> slice = std::nullopt);
// get_multiple_accounts on several endpoints at once (rpc_call_together),
// one read per client in order.
[[nodiscard]] std::vector<Result<AccountsRead>> get_multiple_accounts_together(std::span<RpcClient* const> clients,
    std::span<const std::string> keys, std::string_view commitment, std::optional<DataSlice> slice = std::nullopt);
[[nodiscard]] Result<AccountsRead> fetch_accounts_from_endpoint(RpcClient& client, std::span<const std::string> keys,
    std::string_view commitment);

} // namespace vorlen::core
