#pragma once

#include <string>
#include <string_view>

namespace vorlen::core {

// The text without ASCII white space (space, tab, line feed, carriage
// return, form feed, vertical tab) at either end.
std::string_view trim_blanks(std::string_view text);

// The text with ASCII letters in lower case; every other byte stays.
std::string ascii_lower(std::string_view text);

} // namespace vorlen::core
