#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/bytes.h"

namespace vorlen::core {

// A 32-byte account address: an Ed25519 public key or a program-derived
// address. Shown everywhere in base58.
struct Address {
    Hash32 bytes{};

    static Address from(ByteView bytes32);

    std::string to_base58() const;
    // 52 lower-case RFC 4648 base32 characters, no padding: the form that
    // sol:// host names use.
    std::string to_base32() const;

    ByteView view() const { return bytes; }
    auto operator<=>(const Address&) const = default;
};

std::string base58_encode(ByteView bytes);
// The error names the offending character and its position. Quadratic in
// the length: callers bound what they pass.
std::expected<Bytes, std::string> base58_decode(std::string_view text);

// None unless the text is 32 to 44 bytes long and decodes to exactly 32
// bytes.
std::optional<Address> parse_base58_address(std::string_view text);

// Decodes the first 52 characters of a host label (either letter case).
// Errors: "invalid base32 character \"x\"", "non-canonical base32 padding".
std::expected<Address, std::string> base32_address(std::string_view label);

// A 52-character lower-case base32 label that decodes is shown as the
// base58 text of its address; any other label stays as it is.
std::string base32_label_display(std::string_view label);

// The base58 text of the 32 bytes at `offset`; none when the data is too
// short.
std::optional<std::string> address_text_at(ByteView data, size_t offset);

// For constants written into the program. A malformed one is a programming
// error and stops the program.
Address parse_builtin_address(std::string_view text);

} // namespace vorlen::core
