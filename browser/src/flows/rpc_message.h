#pragma once

#include <string>
#include <string_view>

namespace vorlen::core {
class CoreError;
}

namespace vorlen::browser {

// What a node said of one call, as the user reads it: the client writes a
// node's own error as "{method}: {message}", and the method name is no
// part of what the node said. Other failures (a node out of reach, an
// answer that is not JSON) are kept whole.
std::string node_message(const core::CoreError& error, std::string_view method);

} // namespace vorlen::browser
