#include "core/src/json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/utf8.h"

namespace vorlen::core {

namespace {

// Counts the deepest nesting of arrays and objects, skipping strings.
size_t nesting_depth(std::string_view text)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

} // namespace

std::expected<Json, std::string> parse_json(std::string_view bytes)
{
    std::string text = utf8_lossy(bytes);
    if (nesting_depth(text) > kMaxJsonDepth)
        return std::unexpected(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string dump_json(const Json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json_pretty(const Json& value)
{
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) { return dump_json(Json(std::string(text))); }

std::optional<uint64_t> json_u64(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

const Json& json_member(const Json& object, std::string_view name)
{
    static const Json kNull;
    if (!object.is_object())
        return kNull;
    auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

} // namespace vorlen::core
