#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/src/address.h"

namespace vorlen::core {

// Sums of 64-bit amounts.
__extension__ typedef unsigned __int128 Uint128;
__extension__ typedef __int128 Int128;

// The one place where addresses and amounts get their displayed form, so
// that they look the same wherever they are shown. Characters are counted
// as Unicode scalar values.

// The first four and the last four characters around "…"; "?" for an
// absent or empty text. Every text is shortened, whatever its length.
std::string short_address(std::optional<std::string_view> text);

// The text without every trailing occurrence of `character`.
std::string trim_trailing_char(std::string_view text, char32_t character);

// amount / 10^decimals in decimal, the fraction without trailing zeros and
// the whole part not grouped: 1500000 with 6 decimals is "1.5".
std::string format_token_amount(uint64_t amount, uint8_t decimals);

// At least one ASCII digit and nothing else, the value at most `limit`.
std::optional<Uint128> parse_decimal_digits(std::string_view digits, Uint128 limit);

// An optional sign, then at least one digit and nothing else, within the
// signed 128-bit range; the magnitude and whether it is negative.
std::optional<std::pair<Uint128, bool>> parse_signed_128(std::string_view text);

// Plain decimal digits: "1234567".
std::string decimal_digits(Uint128 value);

// Decimal digits with "," between groups of three: "1,234,567".
std::string group_thousands(Uint128 value);

// "1,234.5 SOL", "0 SOL".
std::string format_sol(uint64_t lamports);

enum class ShowSign { No, Yes };

// One balance change {mint, delta, decimals} as "{sign}{amount} {label}":
// the label is the token's symbol from `token_info` (mint text → object
// with `symbol`), else the mint's short address, or "SOL" without a mint.
// The negative sign is U+2212. Malformed members read as 0 or no mint.
std::string token_change_text(const nlohmann::ordered_json& change, const nlohmann::ordered_json& token_info, ShowSign sign);

// Two different texts, both longer than eight characters, with the same
// first four and last four: the shape of an address made to be mistaken for
// another. Compared byte by byte: base58 texts are ASCII, and any other text
// simply never matches one.
bool looks_alike(std::string_view a, std::string_view b);

// Byte for byte, no folding or trimming.
bool list_contains_str(std::string_view text, std::span<const std::string> list);

// The address's base58 text as a JSON string.
nlohmann::ordered_json display_to_json_string(const Address& address);

// A JSON string (possibly empty) for a present text, null for an absent one.
nlohmann::ordered_json json_opt_string(const std::optional<std::string>& text);

// One wallet account: {address, label, kind, index}; an imported account
// (no derivation index) has kind "imported" and index null.
nlohmann::ordered_json account_json(std::string_view label, std::optional<uint32_t> index, const Address& public_key);

} // namespace vorlen::core
