#pragma once

// The steps of the transaction review that live in files of their own: the
// cost and the simulation. Shared by those files and their tests only.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/bytes.h"
#include "core/src/tx.h"
#include "core/src/wallet/decode.h"
#include "core/src/wallet/review.h"
#include "core/src/wallet/risk.h"

namespace vorlen::core::detail {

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

struct SimulationStep {
    nlohmann::ordered_json record;
    std::vector<nlohmann::ordered_json> token_changes;
};

// Simulates the transaction on `client` and builds the `simulation` record.
// Adds the programs reached through inner instructions to `programs` and
// the after-simulation findings to `risks`. Never fails: a failed read shows
// in the record.
SimulationStep simulate_review(ByteView transaction, Simulate simulate, std::string_view wallet,
    const Message& message, const ResolvedAccounts& accounts, std::span<const std::string> top_programs,
    RpcClient& client, const ProgramLabels& labels, ReviewPrograms& programs, std::vector<RiskFinding>& risks);

// The program an inner instruction of a simulation calls: its `programId`
// text, else the resolved entry at its `programIdIndex`; none otherwise.
std::optional<std::string> inner_program(const nlohmann::ordered_json& instruction, const ResolvedAccounts& accounts);

} // namespace vorlen::core::detail
