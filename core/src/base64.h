#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/src/bytes.h"

namespace vorlen::core {

// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(ByteView bytes);
// Strict: padding required, no white space, no other alphabet.
std::optional<Bytes> base64_decode(std::string_view text);

} // namespace vorlen::core
