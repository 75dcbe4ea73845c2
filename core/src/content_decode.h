#pragma once

#include <cstddef>
#include <string_view>

#include "core/src/bytes.h"
#include "core/src/error.h"

namespace vorlen::core {

// Decodes a stored file: "gzip" (RFC 1952 only) or "br" (RFC 7932).
// Produces at most `limit` bytes and stops there without error, so a stream
// that expands past what was declared is caught by the caller's length
// check without decoding it whole. Unknown encodings and corrupt or
// truncated streams are `Error`s.
[[nodiscard]] Result<Bytes> decode_content(std::string_view encoding, ByteView stored, size_t limit);

} // namespace vorlen::core
