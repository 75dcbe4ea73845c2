#include "browser/src/commands/commands.h"

#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/nav/address.h"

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
    if (auto command = shift ? bound(meta_shift, code, false) : bound(meta, code, true))
        return command;
    return bound(arrows, key, false);
}

// A decimal with an optional leading '+', or '-' when `signed_value`.
template <typename Int> std::optional<Int> parse_number(std::string_view text, bool signed_value)
{
    const bool plus = text.starts_with('+');
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || text[0] == '+' || (text[0] == '-' && (plus || !signed_value)))
        return std::nullopt;
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void select_tab(App& app, std::string_view number)
{
    const auto n = parse_number<uint64_t>(number, false);
    if (!n || app.tabs.empty())
        return;
    if (*n == 9)
        activate_tab(app, app.tabs.back().id);
    else if (*n >= 1 && *n <= app.tabs.size())
        activate_tab(app, app.tabs[*n - 1].id);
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

void run_command(App& app, std::string_view id)
{
    Tab* tab = app.active();
    WebviewHandle* view = tab ? tab->webview.get() : nullptr;
    if (id == "new-tab") {
        open_tab(app, std::string(kNewTabUrl), true);
    } else if (id == "close-tab") {
        if (tab)
            close_tab(app, tab->id);
    } else if (id == "reopen-tab") {
        reopen_tab(app);
    } else if (id == "open-location") {
        app.shell->focus_ui_webview(UiWebviewId::Chrome);
        app.shell->emit_to_ui(UiWebviewId::Chrome, "chrome:focus-address", nullptr);
    } else if (id == "find") {
        app.shell->emit_to_ui(UiWebviewId::Chrome, "chrome:find-open", nullptr);
    } else if (id == "reload") {
        if (tab)
            reload_tab(app, *tab);
    } else if (id == "toggle-sidebar") {
        call(app.slots.set_sidebar, app, !app.sidebar_open, std::nullopt);
    } else if (id == "site-info") {
        call(app.slots.set_sidebar, app, true, std::string("site"));
    } else if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") {
        call(app.slots.zoom_step, app, id == "zoom-in" ? 1 : id == "zoom-out" ? -1 : 0);
    } else if (id == "devtools") {
        if (view)
            view->open_inspector();
    } else if (id == "back" || id == "forward") {
        if (view)
            view->go_back_forward(id == "forward");
    } else if (id == "home") {
        if (tab)
            navigate_tab(app, tab->id, kNewTabUrl);
    } else if (id == "next-tab" || id == "show-next-tab") {
        cycle_tab(app, 1);
    } else if (id == "previous-tab" || id == "show-previous-tab") {
        cycle_tab(app, -1);
    } else if (id == "toggle-theme") {
        call(app.slots.set_appearance, app, std::string(app.shell->system_is_dark() ? "light" : "dark"));
    } else if (id.starts_with("appearance:")) {
        call(app.slots.set_appearance, app, std::string(id.substr(11)));
    } else if (id.starts_with("tab:")) {
        select_tab(app, id.substr(4));
    } else if (id.starts_with("history:")) {
        if (auto steps = parse_number<int32_t>(id.substr(8), true); steps && view)
            view->history_go(*steps);
    } else if (id.starts_with("open:")) {
        open_tab(app, std::string(id.substr(5)), true);
    }
}

void fill_command_slots(App& app)
{
    app.slots.run_command = [](App& target, std::string id) { run_command(target, id); };
}

} // namespace vorlen::browser
