#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/bytes.h"
#include "core/src/wallet/secret.h"

namespace vorlen::core {

// The decrypted part of a wallet file: {"phrase": text or null, "keys":
// [base58 keypair, ...]}. It is read and written here rather than through
// the JSON library, whose strings would leave copies of the phrase and keys
// in memory nobody zeroes.
struct SecretDocument {
    // Present when `phrase` is a string.
    std::optional<SecretBytes> phrase;
    // Present when `keys` is an array; an element that is not a string
    // reads as empty text.
    std::optional<std::vector<SecretBytes>> keys;
};

// Accepts any JSON text (members in any order, unknown members, escapes and
// surrogate pairs); a value that is not an object has neither member. For a
// member given twice the last one counts. The error describes the first
// syntax fault.
[[nodiscard]] std::optional<SecretDocument> parse_secret_document(ByteView text, std::string* error = nullptr);

// The string members `names` of a JSON text's top-level object (`object`
// empty) or of the object that is its member `object`, read into secret
// buffers in the order of `names` (a name whose value is not a string is
// absent), with where each one's contents stand in the text (from, to), so
// that a caller can blank them before the ordinary JSON reader sees the
// text. None when the text is not JSON.
struct SecretMembers {
    std::vector<std::optional<SecretBytes>> values;
    std::vector<std::pair<size_t, size_t>> spans;
};
[[nodiscard]] std::optional<SecretMembers> read_secret_members(
    ByteView text, std::string_view object, std::span<const std::string_view> names);

// A JSON string literal of a secret text: its length, quotes included, and
// the literal written into `out` at `at` (which moves past it).
size_t secret_quoted_length(ByteView text);
void put_secret_quoted(SecretBytes& out, size_t& at, ByteView text);

// The compact document; no phrase writes null.
SecretBytes write_secret_document(const SecretBytes* phrase, std::span<const SecretBytes> keys);

// Base58 (Bitcoin alphabet) over secret buffers.
SecretBytes secret_base58_encode(ByteView bytes);
// None when a character is outside the alphabet or the text is longer than
// `max_text`; longer texts are refused before the quadratic decoding runs.
std::optional<SecretBytes> secret_base58_decode(ByteView text, size_t max_text);

} // namespace vorlen::core
