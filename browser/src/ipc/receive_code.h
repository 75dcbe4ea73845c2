#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::browser {

// The QR code of a receive address as the sidebar draws it: {size, rows},
// row y a text of `size` characters, "1" for a dark module at column x and
// "0" for a light one, without the quiet zone. One segment in the mode the
// text allows, the smallest version that holds it at level M, the level
// raised to Q and H while the version stays, and the mask of the lowest
// penalty (the lower number on a tie). None when the text fits no version.
std::optional<core::Json> encode_receive_code(std::string_view text);

// The last address drawn and its code. An encode costs far more than the
// rest of a sidebar snapshot, and the active address rarely changes.
using ReceiveCodeMemo = std::optional<std::pair<std::string, std::optional<core::Json>>>;

// The code of `address`, encoded only when it differs from the memo's.
const std::optional<core::Json>& receive_code(ReceiveCodeMemo& memo, const std::string& address);

} // namespace vorlen::browser
