/*
 * Strips a leading "{method}: " from an error's message: "getSlot: busy" with method "getSlot"
 * gives "busy".
 */
#include "browser/src/flows/rpc_message.h"

#include "core/src/error.h"

namespace vorlen::browser {

std::string node_message(const core::CoreError& error, std::string_view method)
{
    const std::string& message = error.message();
    const std::string prefix = std::string(method) + ": ";
    if (message.starts_with(prefix))
        return message.substr(prefix.size());
    return message;
}

} // namespace vorlen::browser
