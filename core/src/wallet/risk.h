#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/bytes.h"
#include "core/src/tx_errors.h"

namespace vorlen::core {

class RpcClient;

// The sentences that tell the user what in a transaction could hand their
// account, their tokens or their rent to somebody else.

enum class RiskLevel { Critical, Warn };

struct RiskFinding {
    RiskLevel level = RiskLevel::Warn;
    // One or two full sentences.
    std::string text;

    bool operator==(const RiskFinding&) const = default;
};

// "critical" or "warn".
std::string_view risk_level_text(RiskLevel level);

// {level, text}, in that order.
void to_json(nlohmann::ordered_json& json, const RiskFinding& finding);

// The instruction rules: what one top-level instruction, as written, could
// take from `wallet`. `accounts` are the instruction's account addresses by
// position, the empty text where an address is unresolved; a missing
// position and the empty text never count as the wallet. `position` is the
// instruction's place among the top-level instructions (0 for the first).
// Pure; at most one finding.
std::optional<RiskFinding> instruction_risks(std::string_view program, ByteView data,
    std::span<const std::string> accounts, size_t position, std::string_view wallet, const ProgramLabels& labels);

// Appends `finding` unless a finding with the same level and text is already
// in `findings`, so one danger is told once however many rules see it.
void add_risk_finding(std::vector<RiskFinding>& findings, RiskFinding finding);

// What the after-simulation rules found: the wallet's token changes
// ({mint, symbol, name, decimals, delta, ui}, decreases first) and the
// findings in the order they were made.
struct RiskAnalysis {
    std::vector<nlohmann::ordered_json> token_changes;
    std::vector<RiskFinding> findings;
};

// The after-simulation rules: compares each watched account (the wallet
// first) before the transaction with its state after the simulation. The
// three lists describe the same addresses by position; a state is a parsed
// account object or null. Token names come from a process-wide facts cache
// read through `client`. Never fails.
RiskAnalysis analyze_risk(RpcClient& client, std::span<const std::string> watched,
    const std::vector<nlohmann::ordered_json>& before, const std::vector<nlohmann::ordered_json>& after,
    std::string_view wallet);

} // namespace vorlen::core
