#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/src/bytes.h"

namespace vorlen::core {

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string hex_lower(ByteView bytes);

// Any even-length text of hexadecimal digits (either case); none otherwise.
std::optional<Bytes> hex_decode(std::string_view text);

} // namespace vorlen::core
