/*
 * Turns one step of an automation script into work on the browser. `run_automation_step` walks a
 * fixed table, and for a key whose value passes `value_fits` it calls the function beside that key
 * with the value and the whole step. The functions run on the script's side and reach the App only
 * through `ask_browser`, `tell_browser` and the helpers built on them, which post work to the main
 * thread and block until it has run. A typical command posts its change, sleeps on the context's
 * clock while the browser settles, asks for the resulting state and prints it as one JSON line. A
 * failure passes up through TRY and ends the step, while a missing tab or a script without an
 * answer is often reported as null instead.
 */
#include "browser/src/automation/automation_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/reading_styles.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/view_controls.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/automation/analyze_command.h"
#include "browser/src/automation/automation_queries.h"
#include "browser/src/automation/send_commands.h"
#include "browser/src/automation/sidebar_commands.h"
#include "browser/src/automation/wallet_commands.h"
#include "browser/src/commands/commands.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "browser/src/nav/address.h"
#include "core/src/error.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// How long a command lets the browser settle before it reports.
constexpr auto kTabSettle = 300ms;
constexpr auto kSidebarSettle = 350ms;
// A drag is played as the handle page sends it: a pause after the press,
// six moves a frame or so apart, a pause after the release.
constexpr auto kDragPress = 120ms;
// Six of these make the moves last 360 ms; with the press and release pauses a whole drag sleeps
// 780 ms.
constexpr auto kDragStep = 60ms;
constexpr int kDragSteps = 6;
constexpr auto kDragRelease = 300ms;
constexpr auto kResetSettle = 300ms;
constexpr auto kZoomSettle = 200ms;
constexpr auto kMenuSettle = 300ms;
constexpr auto kStyleSettle = 500ms;
// The page counts its matches, then reports them. A busy page may answer
// after the usual pause: the command looks again until the answer is there
// or the limit has passed.
constexpr auto kFindSettle = 600ms;
constexpr auto kFindLook = 100ms;
// Counted from the end of the first settle, so a search without an answer gives up after about
// 10.6 s.
constexpr auto kFindLimit = 10s;
// A wallet held by a job is tried again after this.
constexpr auto kWalletBusyPause = 100ms;
// The page report shows the newest entries only; its counts cover them all.
constexpr size_t kPageLogShown = 5;
// A wait longer than this is cut to it, so the sleep's deadline cannot
// overflow.
constexpr uint64_t kLongestWaitMs = 100ull * 365 * 24 * 3600 * 1000;

// Lets a command read an optional member without a check of its own: `get` would throw on a value
// that is not a text.
std::string text_or_empty(const core::Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Reads the App, so it must run on the main thread, inside work given to `ask_browser`. Without an
// active tab the report holds null.
core::Json active_tab_json(App& app)
{
    const Tab* tab = app.active();
    return tab ? tab_json(*tab) : core::Json(nullptr);
}

// The index of tab i of n, counted from the end when negative.
size_t wrapped_index(int64_t i, size_t n)
{
    // The inner remainder keeps the sign of i, so the count is added and the remainder taken
    // again: for n = 3, i = -1 gives -1, then 2, then 2, the last tab; i = 4 gives 1, then 4, then
    // 1. n must not be 0, which the callers check first.
    const auto count = static_cast<int64_t>(n);
    return static_cast<size_t>(((i % count) + count) % count);
}

// ---- Tabs and navigation ----

struct TabReport {
    std::string url;
    // The "kind" member of the tab's trust info, printed as the line's "status".
    // `wait_page_loaded` has waited for it to be something other than "loading".
    core::Json kind;
    std::string title;
    // The request log summary as the main thread made it; `page_log_json` replaces its entry list
    // with counts per kind afterwards, on the script's side.
    core::Json summary;
};

// Navigates the active tab and reports it once it has loaded. Without an active tab nothing is
// navigated, and the wait then fails the step at its limit, because `tab_loaded` needs a tab. The
// text serves as the wait's label too, so a timeout names the address that was asked for.
StepOutcome go(AutomationContext& context, const core::Json& value, const core::Json&)
{
    const std::string text = value.get<std::string>();
    TRY(tell_browser(context, [text](App& app) {
        if (app.active_tab)
            navigate_tab(app, *app.active_tab, text);
    }));
    TRY(wait_page_loaded(context, text));
    auto report = TRY(ask_browser(context, [](App& app) -> std::optional<TabReport> {
        Tab* tab = app.active();
        if (!tab)
            return std::nullopt;
        return TabReport{tab->url, core::json_member(tab->info, "kind"), tab->title, active_tab_log_summary(app)};
    }));
    // The tab was there during the wait but can be gone by the time of the report; the step then
    // succeeds without printing a line.
    if (!report)
        return {};
    core::Json line;
    line["step"] = "go";
    line["url"] = report->url;
    line["status"] = report->kind;
    line["title"] = report->title;
    line["page"] = page_log_json(report->summary);
    context.print(line);
    return {};
}

// Built in one piece of main thread work, so the tab count and the active tab belong to the same
// moment.
core::Json new_tab_line(App& app)
{
    return {{"step", "newTab"}, {"tabs", app.tabs.size()}, {"active", active_tab_json(app)}};
}

// Accepts any value: one that is not a text, or is an empty one, opens `kNewTabUrl`. A background
// tab is not waited for, since the page wait looks only at the active tab; the line printed then
// still shows the tab that was active before. The wait's label is the value as JSON because the
// value need not be a text.
StepOutcome new_tab(AutomationContext& context, const core::Json& value, const core::Json& step)
{
    const std::string url
        = value.is_string() && !value.get_ref<const std::string&>().empty() ? value.get<std::string>()
                                                                             : std::string(kNewTabUrl);
    const core::Json& background_member = core::json_member(step, "background");
    const bool background = background_member.is_boolean() && background_member.get<bool>();
    TRY(tell_browser(context, [url, background](App& app) { open_tab(app, url, !background); }));
    if (!background)
        TRY(wait_page_loaded(context, core::dump_json(value)));
    context.print(TRY(ask_browser(context, new_tab_line)));
    return {};
}

// The index is resolved on the main thread against the tabs open at that moment. It wraps at both
// ends, so -1 picks the last tab and, with three tabs, 3 picks the first.
StepOutcome switch_tab(AutomationContext& context, const core::Json& value, const core::Json&)
{
    const int64_t i = value.get<int64_t>();
    TRY(tell_browser(context, [i](App& app) {
        // Without tabs there is nothing to pick, never an index modulo 0.
        if (!app.tabs.empty())
            activate_tab(app, app.tabs[wrapped_index(i, app.tabs.size())].id);
    }));
    context.sleep(kTabSettle);
    context.print(TRY(ask_browser(
        context, [](App& app) { return core::Json{{"step", "switchTab"}, {"active", active_tab_json(app)}}; })));
    return {};
}

// Takes either the text "active" or an index, which wraps as in `switch_tab`. Any other value,
// such as true or another text, closes nothing, yet the line with the tab count is still printed.
StepOutcome close_tab_command(AutomationContext& context, const core::Json& value, const core::Json&)
{
    std::optional<int64_t> index;
    if (value_fits(ValueKind::Integer, value))
        index = value.get<int64_t>();
    const bool active = value.is_string() && value.get_ref<const std::string&>() == "active";
    TRY(tell_browser(context, [index, active](App& app) {
        if (active && app.active_tab)
            close_tab(app, *app.active_tab);
        else if (index && !app.tabs.empty())
            close_tab(app, app.tabs[wrapped_index(*index, app.tabs.size())].id);
    }));
    context.sleep(kTabSettle);
    context.print(TRY(
        ask_browser(context, [](App& app) { return core::Json{{"step", "closeTab"}, {"tabs", app.tabs.size()}}; })));
    return {};
}

// Here "active" is the active tab's id, not its place in the list and not the tab object that
// `newTab` and `switchTab` print.
StepOutcome tabs(AutomationContext& context, const core::Json&, const core::Json&)
{
    context.print(TRY(ask_browser(context, [](App& app) {
        core::Json list = core::Json::array();
        for (const Tab& tab : app.tabs)
            list.push_back(tab_json(tab));
        return core::Json{{"step", "tabs"}, {"tabs", std::move(list)},
            {"active", app.active_tab ? core::Json(*app.active_tab) : core::Json(nullptr)}};
    })));
    return {};
}

// ---- Page interaction ----

StepOutcome wait(AutomationContext& context, const core::Json& value, const core::Json&)
{
    // The dereference relies on `value_fits` having accepted the value as Unsigned. The cap is
    // 3,153,600,000,000 ms, which stays within a signed 64-bit count even in nanoseconds (about
    // 3.2e18 of 9.2e18).
    const uint64_t ms = std::min(*core::json_u64(value), kLongestWaitMs);
    context.sleep(std::chrono::milliseconds(static_cast<int64_t>(ms)));
    return {};
}

StepOutcome wait_for_text_command(AutomationContext& context, const core::Json& value, const core::Json&)
{
    const std::string selector = text_or_empty(core::json_member(value, "selector"));
    const std::string text = text_or_empty(core::json_member(value, "includes"));
    TRY(wait_for_text(context, selector, text));
    context.print({{"step", "waitForText"}, {"selector", selector}, {"includes", text}});
    return {};
}

// The selector enters the script as JSON text, so its quotes and backslashes are escaped and it
// stays a single string literal. The evaluation's result is dropped: a selector that matches
// nothing does not fail the step, only a browser that has gone away does.
StepOutcome click(AutomationContext& context, const core::Json& value, const core::Json&)
{
    // Whatever the click does, or fails to do, is the page's business.
    TRY(ask_browser_eval(context, EvalTarget::ActiveTab,
        fmt::format("document.querySelector({}).click()", core::dump_json(value))));
    context.print({{"step", "click"}, {"selector", value}});
    return {};
}

// Prints no line of its own. A value such as true or a number opens the sidebar without naming a
// section.
StepOutcome sidebar(AutomationContext& context, const core::Json& value, const core::Json&)
{
    // False closes it; anything else opens it, a text at that section.
    const bool open = !(value.is_boolean() && !value.get<bool>());
    std::optional<std::string> section;
    if (value.is_string())
        section = value.get<std::string>();
    TRY(tell_browser(context, [open, section](App& app) { set_sidebar(app, open, section); }));
    context.sleep(kSidebarSettle);
    return {};
}

// Plays a message of the handle page.
Reply<Ack> handle_message(AutomationContext& context, std::string text)
{
    // The message takes the same dispatch as one sent by the page itself, so the script exercises
    // the real resize handling. The lambda is mutable so that it can move the text out, which is
    // fine because posted work runs once.
    return tell_browser(context,
        [text = std::move(text)](App& app) mutable { dispatch_ui_send(app, UiWebviewId::Handle, std::move(text)); });
}

// The sidebar's width, and its bounds while it is open.
core::Json drag_report(App& app, double dx)
{
    return {{"step", "dragSidebar"}, {"dx", finite_or_null(dx)}, {"open", app.sidebar_open},
        {"width", finite_or_null(app.sidebar_width)},
        {"bounds", app.sidebar_open ? bounds_json(app.shell->sidebar_bounds()) : core::Json(nullptr)}};
}

// Plays a whole drag in the order start, moves, end. `drag_sidebar_start` sends the start message
// and returns the width shown then, from which the moves are measured.
StepOutcome drag_sidebar(AutomationContext& context, const core::Json& value, const core::Json&)
{
    const double dx = value.get<double>();
    const double start = TRY(ask_browser(context, drag_sidebar_start));
    context.sleep(kDragPress);
    // Each width is computed from the start, not from the previous move, so rounding does not add
    // up. From 300 with dx = 100 the moves are 317, 333, 350, 367, 383 and 400; adding a rounded
    // 17 six times would end at 402.
    for (int i = 1; i <= kDragSteps; ++i) {
        // Rounded half away from zero, as the handle page rounds the pointer.
        const double width = start + std::round(i * dx / kDragSteps);
        const core::Json message{{"channel", "sidebar:resize"}, {"data", {{"width", finite_or_null(width)}}}};
        TRY(handle_message(context, core::dump_json(message)));
        context.sleep(kDragStep);
    }
    TRY(handle_message(context, R"({"channel":"sidebar:resize-end","data":null})"));
    context.sleep(kDragRelease);
    context.print(TRY(ask_browser(context, [dx](App& app) { return drag_report(app, dx); })));
    return {};
}

// Unlike the drag's report, this one gives the shell's sidebar bounds whether or not the sidebar
// is open.
StepOutcome reset_sidebar(AutomationContext& context, const core::Json&, const core::Json&)
{
    TRY(handle_message(context, R"({"channel":"sidebar:reset-width","data":null})"));
    context.sleep(kResetSettle);
    context.print(TRY(ask_browser(context, [](App& app) {
        return core::Json{{"step", "resetSidebar"}, {"width", finite_or_null(app.sidebar_width)},
            {"bounds", bounds_json(app.shell->sidebar_bounds())}};
    })));
    return {};
}

// The result is null when there is no active page, when no answer comes within the evaluation
// limit or when the answer is not valid JSON, so a null alone does not tell these cases from a
// script that returned null. None of them fails the step.
StepOutcome eval(AutomationContext& context, const core::Json& value, const core::Json&)
{
    core::Json result = TRY(ask_browser_eval(context, EvalTarget::ActiveTab, value.get<std::string>()));
    context.print({{"step", "eval"}, {"code", value}, {"result", std::move(result)}});
    return {};
}

// Runs in an interface page instead of the active tab, so `ask_browser_eval` first waits, up to
// its limit, for that page's first load.
StepOutcome chrome_eval(AutomationContext& context, const core::Json& value, const core::Json&)
{
    core::Json result = TRY(ask_browser_eval(context, EvalTarget::Chrome, value.get<std::string>()));
    context.print({{"step", "chromeEval"}, {"result", std::move(result)}});
    return {};
}

// A sidebar snapshot still waiting on its timer is sent before the script runs, so the script sees
// the effect of the steps before it.
StepOutcome sidebar_eval(AutomationContext& context, const core::Json& value, const core::Json&)
{
    core::Json result = TRY(ask_browser_eval(context, EvalTarget::Sidebar, value.get<std::string>()));
    context.print({{"step", "sidebarEval"}, {"result", std::move(result)}});
    return {};
}

// The value is clamped while still 64 bits wide and narrowed afterwards: narrowing first would
// turn 4294967297 into 1. Prints no line.
StepOutcome zoom(AutomationContext& context, const core::Json& value, const core::Json&)
{
    // The zoom has eleven levels: a longer step ends at the first or last
    // one all the same.
    const int step = static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), -16, 16));
    TRY(tell_browser(context, [step](App& app) { zoom_step(app, step); }));
    context.sleep(kZoomSettle);
    return {};
}

// The optional "scope" member of the step falls back to "site". The line shows the style the
// active tab has after the pause, which is read back from the tab rather than repeated from the
// request.
StepOutcome style(AutomationContext& context, const core::Json& value, const core::Json& step)
{
    const core::Json& scope_member = core::json_member(step, "scope");
    const std::string scope = scope_member.is_string() ? scope_member.get<std::string>() : "site";
    TRY(tell_browser(
        context, [id = value.get<std::string>(), scope](App& app) { choose_reading_style(app, id, scope); }));
    context.sleep(kStyleSettle);
    context.print(TRY(ask_browser(context, [](App& app) {
        const Tab* tab = app.active();
        return core::Json{{"step", "style"}, {"style", tab ? core::Json(tab->applied_style) : core::Json(nullptr)}};
    })));
    return {};
}

// Clears the old result and starts the search in the same main thread work, so a result seen
// afterwards was set after that point. The answer is then polled for; if none comes by the limit,
// the line carries null and the step still succeeds.
StepOutcome find(AutomationContext& context, const core::Json& value, const core::Json&)
{
    // A result left by an earlier search is not this search's answer.
    const bool has_tab = TRY(ask_browser(context, [text = value.get<std::string>()](App& app) {
        Tab* tab = app.active();
        if (!tab)
            return false;
        tab->find_result.reset();
        find_in_page(app, text, true, false);
        return true;
    }));
    context.sleep(kFindSettle);
    const auto deadline = context.clock.now() + kFindLimit;
    core::Json result;
    for (;;) {
        result = TRY(ask_browser(context, [](App& app) {
            const Tab* tab = app.active();
            if (!tab || !tab->find_result)
                return core::Json(nullptr);
            return core::Json{{"matches", tab->find_result->matches}, {"active", tab->find_result->active}};
        }));
        // Checked after a look, so at least one look is made even if the deadline has passed.
        // Without a tab no search was started and no answer can be expected, so the loop ends at
        // once with null.
        if (!result.is_null() || !has_tab || context.clock.now() >= deadline)
            break;
        context.sleep(kFindLook);
    }
    context.print({{"step", "find"}, {"text", value}, {"result", std::move(result)}});
    return {};
}

// ---- Commands, trust, wallet, page ----

StepOutcome menu(AutomationContext& context, const core::Json& value, const core::Json&)
{
    TRY(tell_browser(context, [id = value.get<std::string>()](App& app) { run_command(app, id); }));
    context.sleep(kMenuSettle);
    context.print({{"step", "menu"}, {"id", value}});
    return {};
}

// The printed line says that the request was passed on, not that a dialog is showing.
StepOutcome wallet_dialog_command(AutomationContext& context, const core::Json& value, const core::Json& step)
{
    // The whole step is the dialog's data, so its "index" comes along.
    TRY(tell_browser(context, [kind = value.get<std::string>(), step](App& app) {
        call(app.slots.wallet_dialog, app, kind, step);
    }));
    context.sleep(kMenuSettle);
    context.print({{"step", "walletDialog"}, {"kind", value}});
    return {};
}

// No settling pause is needed before the line, because `tell_browser` returns only after the
// slot's call has returned. The index is passed on without a range check here.
StepOutcome wallet_select_command(AutomationContext& context, const core::Json& value, const core::Json&)
{
    TRY(tell_browser(context, [index = value.get<uint64_t>()](App& app) { call(app.slots.select_account, app, index); }));
    context.print({{"step", "walletSelect"}, {"index", value}});
    return {};
}

StepOutcome trust(AutomationContext& context, const core::Json&, const core::Json&)
{
    context.print(TRY(ask_browser(context, [](App& app) {
        const Tab* tab = app.active();
        return core::Json{{"step", "trust"}, {"trust", tab ? tab->info : core::Json(nullptr)}};
    })));
    return {};
}

// There is no limit on the retries: the step lasts until the job lets the wallet go or the browser
// is gone. With no wallet at all there is nothing to lock, and the same line is printed.
StepOutcome wallet_lock(AutomationContext& context, const core::Json&, const core::Json&)
{
    // The main thread never waits for the wallet: while a job holds it, the
    // lock is asked for again a little later.
    for (;;) {
        const bool locked = TRY(ask_browser(context, [](App& app) {
            if (!app.wallet)
                return true;
            auto guard = app.wallet->try_lock();
            if (!guard)
                return false;
            core::lock_wallet(**guard);
            // Released before `on_wallet_changed`, so that the code told of the change does not
            // run while this guard still holds the wallet.
            guard.reset();
            on_wallet_changed(app);
            return true;
        }));
        if (locked)
            break;
        context.sleep(kWalletBusyPause);
    }
    context.print({{"step", "walletLock"}});
    return {};
}

// Prints counts per kind over the whole log beside a few full entries. Without an active tab the
// summary is null, so "page" is null and "log" is an empty list.
StepOutcome page(AutomationContext& context, const core::Json&, const core::Json&)
{
    const core::Json summary = TRY(ask_browser(context, active_tab_log_summary));
    core::Json log = core::Json::array();
    if (const core::Json& entries = core::json_member(summary, "log"); entries.is_array())
        for (size_t i = 0; i < entries.size() && i < kPageLogShown; ++i)
            log.push_back(entries[i]);
    context.print({{"step", "page"}, {"page", page_log_json(summary)}, {"log", std::move(log)}});
    return {};
}

// The table, in dispatch order. Commands whose part of the browser is not
// built yet have no work.
constexpr std::array<AutomationCommand, 38> kCommands{{
    {"go", ValueKind::String, go},
    {"newTab", ValueKind::Present, new_tab},
    {"switchTab", ValueKind::Integer, switch_tab},
    {"closeTab", ValueKind::NotNull, close_tab_command},
    {"tabs", ValueKind::True, tabs},
    {"wait", ValueKind::Unsigned, wait},
    {"waitForText", ValueKind::Object, wait_for_text_command},
    {"click", ValueKind::String, click},
    {"sidebar", ValueKind::NotNull, sidebar},
    {"waitSiteMetrics", ValueKind::True, wait_site_metrics},
    {"waitStorage", ValueKind::True, wait_storage},
    {"waitChain", ValueKind::True, wait_chain},
    {"waitApproval", ValueKind::True, wait_approval_command},
    {"connect", ValueKind::String, connect_command},
    {"answer", ValueKind::String, answer_command},
    {"eval", ValueKind::String, eval},
    {"chromeEval", ValueKind::String, chrome_eval},
    {"sidebarEval", ValueKind::String, sidebar_eval},
    {"dragSidebar", ValueKind::Number, drag_sidebar},
    {"resetSidebar", ValueKind::True, reset_sidebar},
    {"style", ValueKind::String, style},
    {"zoom", ValueKind::Integer, zoom},
    {"shot", ValueKind::String, shot},
    {"ui", ValueKind::String, ui},
    {"walletDialog", ValueKind::String, wallet_dialog_command},
    {"sendCheck", ValueKind::Present, send_check_command},
    {"send", ValueKind::Present, send_command},
    {"analyze", ValueKind::String, analyze_command},
    {"upkeep", ValueKind::Present, upkeep_command},
    {"waitSend", ValueKind::True, wait_send_command},
    {"walletSelect", ValueKind::Unsigned, wallet_select_command},
    {"menu", ValueKind::String, menu},
    {"trust", ValueKind::True, trust},
    {"wallet", ValueKind::True, wallet_command},
    {"walletLock", ValueKind::True, wallet_lock},
    {"touchIdOff", ValueKind::True, touch_id_off_command},
    {"find", ValueKind::String, find},
    {"page", ValueKind::True, page},
}};

} // namespace

// The commands call `get` without checks of their own and rely on this test having passed, so a
// command that reads its value as another type needs another kind in the table.
bool value_fits(ValueKind kind, const core::Json& value)
{
    switch (kind) {
    case ValueKind::String:
        return value.is_string();
    case ValueKind::True:
        return value.is_boolean() && value.get<bool>();
    case ValueKind::Integer:
        // The JSON library counts signed and unsigned values alike as integers. An unsigned one
        // above the signed maximum, such as 9223372036854775808, would turn negative in
        // `get<int64_t>`, so it is refused; 1.0 is stored as a floating-point number and does not
        // fit either.
        return value.is_number_integer()
            && (!value.is_number_unsigned()
                || value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    case ValueKind::Unsigned:
        return value.is_number_integer() && core::json_u64(value).has_value();
    case ValueKind::Number:
        return value.is_number();
    case ValueKind::Object:
        return value.is_object();
    case ValueKind::Present:
        return true;
    case ValueKind::NotNull:
        return !value.is_null();
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return false;
}

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const AutomationCommand> automation_commands() { return kCommands; }

StepOutcome run_automation_step(AutomationContext& context, const core::Json& step)
{
    if (!step.is_object())
        return {};
    // Walking the table instead of the step's members fixes the order: {"find": "x", "go": "y"}
    // navigates first and searches the loaded page. Moving a row therefore changes what existing
    // scripts do.
    for (const AutomationCommand& command : kCommands) {
        const auto member = step.find(std::string(command.key));
        // A key with an unfitting value is passed over and the later keys still run: {"zoom": 1.5,
        // "page": true} only prints the page report.
        if (member == step.end() || !value_fits(command.kind, *member))
            continue;
        if (!command.run)
            return std::unexpected(fmt::format("{}: not available in this build yet", command.key));
        // Leaves the step at the first failure; lines printed by earlier commands of the same step
        // have gone out already.
        TRY(command.run(context, *member, step));
    }
    return {};
}

} // namespace vorlen::browser
