#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/error.h"
#include "core/src/tx.h"
#include "core/src/tx_errors.h"
#include "core/src/wallet/decode.h"
#include "core/src/wallet/risk.h"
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

namespace detail {

// The steps of the review that live in files of their own (the cost and the
// simulation), shared by those files and their tests.

// The message's accounts as the review resolves them: the static keys, then
// the entries loaded through lookup tables as writable, then those loaded
// as read-only. A loaded entry is none when its table could not be read.
struct ResolvedAccounts {
    std::vector<std::optional<std::string>> list;
    size_t static_count = 0;
    size_t writable_loaded = 0;
    // Every lookup table was read and every entry resolved.
    bool all_read = true;
};

// Whether the header makes static key `index` writable. A read-only count
// larger than its group (a node refuses such a message anyway) makes the
// whole group writable: the review would rather watch and warn about an
// account too many than miss one.
bool static_key_writable(const Message& message, size_t index);

// One program entry per distinct address, in the order first seen.
class ReviewPrograms {
public:
    ReviewPrograms(const ProgramLabels& labels, const DeclaredPrograms& declared);

    // Adds the address's entry unless it has one already.
    void see(std::string_view address, ProgramDepth depth);
    const std::vector<nlohmann::ordered_json>& entries() const { return m_entries; }

private:
    const ProgramLabels& m_labels;
    const DeclaredPrograms& m_declared;
    std::set<std::string, std::less<>> m_seen;
    std::vector<nlohmann::ordered_json> m_entries;
};

// What the cost reads of one top-level instruction.
struct CostLine {
    std::string program;
    // Bytes of a new account paid for by the instruction's payer; 0 if none.
    uint64_t creates = 0;
    std::optional<SolOutflow> out;
    std::optional<uint32_t> unit_limit;
    std::optional<uint64_t> unit_price;
};

// The review's `cost` record. `deposits` gets one rent per line (0 where the
// line creates nothing). A rent that cannot be read counts 0, is not
// remembered and adds a warning.
nlohmann::ordered_json review_cost(std::span<const CostLine> lines, uint8_t signatures,
    const std::optional<std::string>& fee_payer, std::string_view wallet, RpcClient& client, RentCache& rent_cache,
    std::vector<uint64_t>& deposits, std::vector<std::string>& warnings);

// The accounts the simulation reports on: the wallet first, then the
// writable static keys, then the writable loaded entries; no repeats, at
// most 64.
std::vector<std::string> watched_addresses(
    std::string_view wallet, const Message& message, const ResolvedAccounts& accounts);

// Simulates the transaction on `client` and returns the `simulation`
// record. Adds the programs reached through inner instructions to
// `programs`, the after-simulation findings to `risks` and the wallet's
// token changes to `token_changes`. Never fails: a failed read shows in the
// record.
nlohmann::ordered_json simulate_review(ByteView transaction, Simulate simulate, std::string_view wallet,
    const Message& message, const ResolvedAccounts& accounts, std::span<const std::string> top_programs,
    RpcClient& client, const ProgramLabels& labels, ReviewPrograms& programs, std::vector<RiskFinding>& risks,
    std::vector<nlohmann::ordered_json>& token_changes);

// The program an inner instruction of a simulation calls: its `programId`
// text, else the resolved entry at its `programIdIndex`; none otherwise.
std::optional<std::string> inner_program(const nlohmann::ordered_json& instruction, const ResolvedAccounts& accounts);

} // namespace detail

} // namespace vorlen::core
