/*
 * Turns a command id, a plain string, into one action on the App. Ids with a fixed name are
 * compared first and prefixed ones last; an id such as "tab:3" carries its argument after the
 * colon. Tab commands call the tab functions directly, while sidebar, zoom and appearance go
 * through the App's slots, and focus and chrome events go to the shell. A number that does not
 * parse makes its command do nothing.
 */
#include "browser/src/commands/commands.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/nav/address.h"

namespace vorlen::browser {

namespace {

// A decimal with an optional leading '+', or '-' when `signed_value`.
template <typename Int> std::optional<Int> parse_number(std::string_view text, bool signed_value)
{
    const bool plus = text.starts_with('+');
    if (plus)
        text.remove_prefix(1);
    // std::from_chars takes no '+', so one is stripped above and a second sign is refused here:
    // "+3" gives 3, while "++3" and "+-3" give none.
    if (text.empty() || text[0] == '+' || (text[0] == '-' && (plus || !signed_value)))
        return std::nullopt;
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text and fit in Int, so "3x" and an overflowing value both
    // give none.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void select_tab(App& app, std::string_view number)
{
    const auto n = parse_number<uint64_t>(number, false);
    if (!n || app.tabs.empty())
        return;
    // 9 means the last tab, however many there are: with 12 tabs, 9 picks the twelfth, while 10
    // still picks the tenth. Zero and numbers past the end are ignored.
    if (*n == 9)
        activate_tab(app, app.tabs.back().id);
    else if (*n >= 1 && *n <= app.tabs.size())
        activate_tab(app, app.tabs[*n - 1].id);
}

} // namespace

void run_command(App& app, std::string_view id)
{
    // Either pointer may be null, so each branch below tests the one it uses.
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
        // The find field takes what the user types next, so the chrome needs
        // the keyboard, as for the address.
        app.shell->focus_ui_webview(UiWebviewId::Chrome);
        app.shell->emit_to_ui(UiWebviewId::Chrome, "chrome:find-open", nullptr);
    } else if (id == "reload") {
        if (tab)
            reload_tab(app, *tab);
    } else if (id == "toggle-sidebar") {
        call(app.slots.set_sidebar, app, !app.sidebar_open, std::nullopt);
    } else if (id == "site-info") {
        call(app.slots.set_sidebar, app, true, std::string("site"));
    } else if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") {
        // Steps of 1 and -1 zoom in and out; 0 stands for the reset.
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
        // The count is signed, so "history:-2" passes -2.
        if (auto steps = parse_number<int32_t>(id.substr(8), true); steps && view)
            view->history_go(*steps);
    } else if (id.starts_with("open:")) {
        open_tab(app, std::string(id.substr(5)), true);
    }
}

void fill_command_slots(App& app)
{
    // The slot is called with an owned string, which outlives the view that run_command takes of
    // it.
    app.slots.run_command = [](App& target, std::string id) { run_command(target, id); };
}

} // namespace vorlen::browser
