#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/src/address.h"

namespace vorlen::core {

// The address's base58 text as a JSON string.
nlohmann::ordered_json display_to_json_string(const Address& address);

// A JSON string (possibly empty) for a present text, null for an absent one.
nlohmann::ordered_json json_opt_string(const std::optional<std::string>& text);

// One wallet account: {address, label, kind, index}; an imported account
// (no derivation index) has kind "imported" and index null.
nlohmann::ordered_json account_json(std::string_view label, std::optional<uint32_t> index, const Address& public_key);

} // namespace vorlen::core
