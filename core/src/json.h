#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vorlen::core {

using Json = nlohmann::ordered_json;

// Deeper documents are refused while reading: writing or destroying a
// deeply nested value recurses once per level.
inline constexpr size_t kMaxJsonDepth = 256;

// A parsed document may take at most this much memory per byte of its text,
// plus a base: enough for every record the system reads (base64 account
// data takes about one byte per byte, a site manifest of many small files
// up to five), while a text of tiny values, which would take fifteen to
// twenty, is refused part-way.
inline constexpr size_t kJsonMemoryPerTextByte = 6;
inline constexpr size_t kJsonMemoryBase = 1u << 20;
size_t json_memory_limit(size_t text_size);

// The one way in for JSON that comes from outside (RPC answers, manifests,
// files, pages). Never throws; bytes that are not valid UTF-8 are decoded
// with U+FFFD in their place; objects keep the order of their members (a
// repeated key keeps its first place and its last value). The whole input is
// the document: anything but white space after the value, a NUL byte
// included, is an error. Reading takes time in proportion to the text and
// memory within json_memory_limit. The error is the reader's description of
// what is wrong.
std::expected<Json, std::string> parse_json(std::string_view bytes);
// The same with a memory limit of the caller's.
std::expected<Json, std::string> parse_json(std::string_view bytes, size_t memory_limit);

// Compact and two-space pretty text. Strings that are not valid UTF-8 are
// written with U+FFFD in place of the bad bytes instead of failing.
std::string dump_json(const Json& value);
std::string dump_json_pretty(const Json& value);

// The text as a JSON string literal, quotes included (used inside messages).
std::string json_quote(std::string_view text);

// A JSON integer that is not negative, whichever of the unsigned and signed
// forms the parser chose; none for anything else (negative, fractional, not
// a number).
std::optional<uint64_t> json_u64(const Json& value);

// An empty object with room for `members`. An object's members sit in a
// vector of (const name, value) pairs, which a growing vector copies rather
// than moves: an object filled member by member without room copies every
// value it holds, deeply, at each growth.
Json json_object_with_room(size_t members);

// The object's member of that name; null when the value is not an object or
// has no such member (a node's answer may lack what it should hold).
const Json& json_member(const Json& object, std::string_view name);

// The object's member of that name when it is a string.
std::optional<std::string> json_string(const Json& object, std::string_view name);

} // namespace vorlen::core
