#include "browser/src/shell/ui_scripts.h"

#include <nlohmann/json.hpp>

namespace vorlen::browser {

namespace {

// A JavaScript number holds every integer up to 2^53 exactly; beyond that a
// page would read another value (18446744073709551615 reads back as
// 18446744073709552000).
constexpr uint64_t kExactLimit = uint64_t(1) << 53;

bool beyond_exact(const core::Json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>() > kExactLimit;
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        return number > int64_t(kExactLimit) || number < -int64_t(kExactLimit);
    }
    return false;
}

bool holds_inexact(const core::Json& value)
{
    if (value.is_structured()) {
        for (const core::Json& member : value)
            if (holds_inexact(member))
                return true;
        return false;
    }
    return beyond_exact(value);
}

// The value with every integer a page cannot hold written as its decimal
// text.
core::Json exact_for_page(const core::Json& value)
{
    if (beyond_exact(value))
        return core::dump_json(value);
    if (value.is_object()) {
        core::Json out = core::Json::object();
        for (const auto& [name, member] : value.items())
            out[name] = exact_for_page(member);
        return out;
    }
    if (value.is_array()) {
        core::Json out = core::Json::array();
        for (const core::Json& member : value)
            out.push_back(exact_for_page(member));
        return out;
    }
    return value;
}

std::string page_json(const core::Json& value)
{
    return holds_inexact(value) ? core::dump_json(exact_for_page(value)) : core::dump_json(value);
}

} // namespace

std::string emit_script(std::string_view channel, const core::Json& data)
{
    // An object or a list goes as JSON text for the page's JSON.parse
    // rather than as a literal of the script: a snapshot with a long review
    // is tens of kilobytes, which the page's script engine would parse and
    // compile as code, and run as code, before its listeners see any of it.
    // A member named "__proto__" stays a member too, where a literal would
    // make it the object's prototype.
    const std::string value = data.is_structured() ? "JSON.parse(" + core::json_quote(page_json(data)) + ")"
                                                   : page_json(data);
    return "window.__vorlenEmit(" + core::json_quote(channel) + ", " + value + ")";
}

std::string settle_script(uint64_t request_id, const std::expected<core::Json, std::string>& outcome)
{
    return "window.__vorlenSettle(" + std::to_string(request_id) + ", " + (outcome ? "true" : "false") + ", "
        + (outcome ? page_json(*outcome) : core::json_quote(outcome.error())) + ")";
}

} // namespace vorlen::browser
