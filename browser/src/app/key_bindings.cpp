/*
 * Turns a forwarded key press, given as JSON, into a command name, or into nothing when no binding
 * matches. The meta flag picks one of two table sets, the other modifiers pick a table within it,
 * and a shared lookup does the rest. Letters, digits and punctuation are matched by "code", arrows
 * and function keys mostly by "key". Missing or wrongly typed members count as empty text or an
 * unset flag, so a malformed message is harmless to look up.
 */
#include "browser/src/app/key_bindings.h"

#include <map>

#include <nlohmann/json.hpp>

namespace vorlen::browser {

namespace {

using Bindings = std::map<std::string_view, std::string_view>;

std::string text_member(const core::Json& key, std::string_view name)
{
    if (!key.is_object())
        return {};
    auto found = key.find(name);
    return found != key.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag(const core::Json& key, std::string_view name)
{
    if (!key.is_object())
        return false;
    auto found = key.find(name);
    return found != key.end() && found->is_boolean() && found->get<bool>();
}

// Looks `value` up; a "Digit" code not bound otherwise selects a tab.
std::optional<std::string> bound(const Bindings& bindings, const std::string& value, bool digits)
{
    // The table comes first, so with Ctrl alone "Digit0" gives "zoom-reset" and not "tab:0", while
    // "Digit3", which no table lists, gives "tab:3".
    if (auto found = bindings.find(value); found != bindings.end())
        return std::string(found->second);
    if (digits && value.starts_with("Digit"))
        return "tab:" + value.substr(5);
    return std::nullopt;
}

std::optional<std::string> linux_command(const std::string& key, const std::string& code, bool ctrl, bool shift, bool alt)
{
    static const Bindings control = {{"Tab", "next-tab"}, {"KeyT", "new-tab"}, {"KeyW", "close-tab"},
        {"KeyL", "open-location"}, {"KeyF", "find"}, {"KeyR", "reload"}, {"KeyB", "toggle-sidebar"},
        {"KeyI", "site-info"}, {"Equal", "zoom-in"}, {"Minus", "zoom-out"}, {"Digit0", "zoom-reset"},
        {"PageUp", "previous-tab"}, {"PageDown", "next-tab"}, {"NumpadAdd", "zoom-in"},
        {"NumpadSubtract", "zoom-out"}};
    static const Bindings control_shift
        = {{"Tab", "previous-tab"}, {"KeyT", "reopen-tab"}, {"KeyL", "toggle-theme"}, {"KeyI", "devtools"}};
    static const Bindings alt_only = {{"Home", "home"}, {"ArrowRight", "forward"}, {"ArrowLeft", "back"}};
    static const Bindings other = {{"F12", "devtools"}, {"F5", "reload"}};
    if (ctrl && !shift && !alt)
        return bound(control, code, true);
    if (ctrl && shift && !alt)
        return bound(control_shift, code, false);
    if (alt && !ctrl && !shift)
        return bound(alt_only, key, false);
    // Reached with no modifier, Shift alone, or Alt combined with another one. Ctrl+F5 never gets
    // here: the Ctrl branch has already looked up "F5" and returned nothing.
    return bound(other, key, false);
}

std::optional<std::string> mac_command(const std::string& key, const std::string& code, bool shift)
{
    static const Bindings meta = {{"KeyT", "new-tab"}, {"KeyW", "close-tab"}, {"KeyL", "open-location"},
        {"KeyR", "reload"}, {"KeyF", "find"}, {"KeyB", "toggle-sidebar"}, {"KeyI", "site-info"},
        {"Equal", "zoom-in"}, {"Minus", "zoom-out"}, {"Digit0", "zoom-reset"}, {"BracketLeft", "back"},
        {"BracketRight", "forward"}};
    static const Bindings meta_shift
        = {{"KeyT", "reopen-tab"}, {"BracketLeft", "previous-tab"}, {"BracketRight", "next-tab"}};
    static const Bindings arrows = {{"ArrowRight", "forward"}, {"ArrowLeft", "back"}};
    // Ctrl and Alt are not passed in, so they do not affect these bindings. The arrows are a
    // fallback for both tables, so they go back and forward with or without Shift.
    if (auto command = shift ? bound(meta_shift, code, false) : bound(meta, code, true))
        return command;
    return bound(arrows, key, false);
}

} // namespace

std::optional<std::string> map_key_to_command(const core::Json& key)
{
    const std::string text = text_member(key, "key");
    const std::string code = text_member(key, "code");
    if (flag(key, "meta"))
        return mac_command(text, code, flag(key, "shift"));
    return linux_command(text, code, flag(key, "ctrl"), flag(key, "shift"), flag(key, "alt"));
}

} // namespace vorlen::browser
