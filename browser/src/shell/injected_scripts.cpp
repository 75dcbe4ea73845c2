#include "browser/src/shell/injected_scripts.h"

#include <utility>

#include "core/src/json.h"

namespace vorlen::browser {

namespace {

// Stand-in: the interface bridge arrives with the interface pages.
constexpr std::string_view interface_bridge_template = "";

} // namespace

std::string fill_script_placeholders(
    std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values)
{
    std::string out(text);
    for (const auto& [name, value] : values) {
        for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
            out.replace(at, name.size(), value);
    }
    return out;
}

std::string interface_bridge_script()
{
    return fill_script_placeholders(interface_bridge_template, {{"__PLATFORM__", core::json_quote("linux")}});
}

} // namespace vorlen::browser
