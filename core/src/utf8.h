#pragma once

#include <string>
#include <string_view>

namespace vorlen::core {

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD (one
// replacement per maximal invalid subpart, as browsers do), and returns the
// result as valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

} // namespace vorlen::core
