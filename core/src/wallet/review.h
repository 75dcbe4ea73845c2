#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/error.h"
#include "core/src/tx_errors.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::core {

class RpcClient;

// The record the approval dialog shows before the user signs a
// transaction: its instructions and accounts in plain words, the programs it
// calls and whether the requesting site declared them, what it costs the
// wallet, how it runs on the cluster, the risks found and the token balances
// it changes. Every figure is either the chain's or absent: a read that fails
// leaves its member empty or null and says so, it never guesses.
//
// Members, in order: programs, warnings, simulation, undeclared, version,
// size, signers, accountCount, feePayer, lookups, instructions, cost, risks,
// tokenChanges.
using TransactionReview = nlohmann::ordered_json;

enum class Simulate { No, Yes };

// The programs the requesting site's manifest declares; absent when the
// request does not come from a site with a manifest.
using DeclaredPrograms = std::optional<std::vector<std::string>>;

// The review for the wallet's active account. The caller holds the wallet's
// guard; only the public key is used, so a locked wallet can be reviewed.
// Fails only when no account is active or the bytes are no transaction.
[[nodiscard]] Result<TransactionReview> review_with_active_account(Wallet& wallet, ByteView transaction,
    RpcClient& client, const DeclaredPrograms& declared, Simulate simulate);

// Every chain read goes to `client`, one after another. Changes nothing on
// the chain; `rent_cache` gains the rents read.
[[nodiscard]] Result<TransactionReview> review_transaction(ByteView transaction, const Address& wallet,
    RpcClient& client, const DeclaredPrograms& declared, Simulate simulate, RentCache& rent_cache);

// The addresses an address lookup table holds at `indexes`, one entry per
// index; none where the table's data ends before that entry.
std::vector<std::optional<std::string>> lookup_table_addresses(ByteView table_data, ByteView indexes);

enum class ProgramDepth { Top, Inner };

// {address, name, depth, declared}.
nlohmann::ordered_json program_entry_json(std::string_view address, ProgramDepth depth,
    const ProgramLabels& labels, const DeclaredPrograms& declared);

} // namespace vorlen::core
