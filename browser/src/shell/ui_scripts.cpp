#include "browser/src/shell/ui_scripts.h"

#include <nlohmann/json.hpp>

namespace vorlen::browser {

std::string emit_script(std::string_view channel, const core::Json& data)
{
    return "window.__vorlenEmit(" + core::json_quote(channel) + ", " + core::dump_json(data) + ")";
}

std::string settle_script(uint64_t request_id, const std::expected<core::Json, std::string>& outcome)
{
    return "window.__vorlenSettle(" + std::to_string(request_id) + ", " + (outcome ? "true" : "false") + ", "
        + (outcome ? core::dump_json(*outcome) : core::json_quote(outcome.error())) + ")";
}

} // namespace vorlen::browser
