#include "browser/src/shell/injected_scripts.h"

#include <utility>

#include "core/src/json.h"

namespace vorlen::browser {

namespace {

// Stand-ins: the two scripts are empty in this build.
constexpr std::string_view interface_bridge_template = "";
constexpr std::string_view page_script_template = "";

std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values)
{
    std::string out(text);
    for (const auto& [name, value] : values) {
        for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
            out.replace(at, name.size(), value);
    }
    return out;
}

} // namespace

std::string interface_bridge_script()
{
    return fill(interface_bridge_template, {{"__PLATFORM__", core::json_quote("linux")}});
}

std::string page_script(std::string_view page_token)
{
    return fill(page_script_template,
        {{"__TOKEN__", core::json_quote(page_token)}, {"__PLATFORM__", core::json_quote("linux")},
            {"__CHANNEL__", "window.ipc"}, {"__PLAIN_TEXT_STYLE__", core::json_quote(plain_text_style)}});
}

} // namespace vorlen::browser
