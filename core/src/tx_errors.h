#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vorlen::core {

// Program address text → readable program name.
using ProgramLabels = std::map<std::string, std::string, std::less<>>;

// One readable line for the `err` value of a failed transaction, naming the
// failing instruction by position and program (the site program's custom
// errors by name). None for null, false and the empty text.
// `program_ids`: the program of each instruction by index; may be empty.
std::optional<std::string> describe_transaction_error(
    const nlohmann::ordered_json& err, std::span<const std::string> program_ids, const ProgramLabels& labels);

// The history's record of one "getSignaturesForAddress" element:
// {signature, slot, failed, error, time, status}. The answer carries no
// instructions, so a failing program is never named.
nlohmann::ordered_json signature_entry_json(const nlohmann::ordered_json& entry, const ProgramLabels& labels);

// One record per element of a "getSignaturesForAddress" answer, in the
// node's order; an answer that is not an array gives an empty array.
nlohmann::ordered_json signature_records_json(const nlohmann::ordered_json& answer, const ProgramLabels& labels);

} // namespace vorlen::core
