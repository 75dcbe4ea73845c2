/*
 * Stands in for the window and its web views: calls that act on them become lines of text in one
 * log, which the shell shares with the views it creates, so a test can read the order across both.
 * Queries answer from public fields or fixed values and leave no line. Posted closures wait until
 * the test calls `run_posted`, and jobs wait in `spawned` unless `run_task` takes them. Script
 * evaluations that want a result get "null" inside the call.
 */
#include "support/fake_shell.h"

#include <fmt/format.h>

#include "browser/src/app/app.h"
#include <nlohmann/json.hpp>

namespace vorlen::testing {

namespace {

std::string ui_name(browser::UiWebviewId id)
{
    // There is no default case, so compilers that warn about unhandled enumerators can point at a
    // new one; the question mark covers values outside the enumeration.
    switch (id) {
    case browser::UiWebviewId::Chrome:
        return "chrome";
    case browser::UiWebviewId::Sidebar:
        return "sidebar";
    case browser::UiWebviewId::Handle:
        return "handle";
    }
    return "?";
}

} // namespace

void FakeInvoker::post_to_app(std::move_only_function<void(browser::App&)> closure)
{
    posted.push_back(std::move(closure));
}

void FakeInvoker::run_posted(browser::App& app)
{
    // The queue is emptied first, so a closure that posts another adds it to `posted` for the next
    // call, and the loop does not walk a vector that is growing.
    auto closures = std::exchange(posted, {});
    for (auto& closure : closures)
        closure(app);
}

// The name goes in front, so tab 3 logs lines such as tab-3.reload_page(), while the shell's own
// lines have no prefix.
void FakeWebview::record(const std::string& call) { m_log->push_back(m_name + "." + call); }
void FakeWebview::load_url(std::string_view url) { record(fmt::format("load_url({})", url)); }
void FakeWebview::reload_page() { record("reload_page()"); }
void FakeWebview::stop_loading() { record("stop_loading()"); }
void FakeWebview::show_stopped_page(std::string_view url) { record(fmt::format("show_stopped_page({})", url)); }
void FakeWebview::go_back_forward(bool forward) { record(fmt::format("go_back_forward({})", forward)); }
void FakeWebview::history_go(int32_t steps) { record(fmt::format("history_go({})", steps)); }
std::pair<bool, bool> FakeWebview::can_go_back_forward() { return history; }
void FakeWebview::eval_script(std::string_view script, browser::ScriptFor) { record(fmt::format("eval_script({})", script)); }
void FakeWebview::eval_script_with_result(std::string_view script, std::move_only_function<void(std::string)> done)
{
    // Logged before the answer, so calls made from `done` come after this line.
    record(fmt::format("eval_script_with_result({})", script));
    done("null");
}
void FakeWebview::eval_isolated_script(std::string_view script, browser::ScriptFor)
{
    record(fmt::format("eval_isolated_script({})", script));
}
void FakeWebview::set_zoom(double level) { record(fmt::format("set_zoom({})", level)); }
void FakeWebview::focus_webview() { record("focus_webview()"); }
void FakeWebview::open_inspector() { record("open_inspector()"); }
// Six hex digits with leading zeros: 0x00ff80 is logged as 00ff80.
void FakeWebview::set_background(browser::PackedRgb colour) { record(fmt::format("set_background({:06x})", colour)); }
void FakeWebview::set_bounds(bool visible, const browser::Rect& r)
{
    record(fmt::format("set_bounds({}, {} {} {} {})", visible, r.x, r.y, r.width, r.height));
}

// Shared ownership keeps the log alive for views and tests that still hold it after the shell is
// gone.
FakeShell::FakeShell()
    : m_log(std::make_shared<std::vector<std::string>>())
{
}

void FakeShell::record(const std::string& call) { m_log->push_back(call); }

std::unique_ptr<browser::WebviewHandle> FakeShell::create_tab_webview(uint32_t tab_id,
    std::shared_ptr<browser::PageToken> token, std::shared_ptr<browser::NavigationGuard>, browser::PackedRgb background)
{
    // `token` must not be null, because its value at creation goes into the line. Neither the
    // token nor the guard is kept.
    record(fmt::format("create_tab_webview({}, {}, {:06x})", tab_id, token->get(), background));
    return std::make_unique<FakeWebview>(fmt::format("tab-{}", tab_id), m_log);
}
void FakeShell::raise_ui_webviews() { record("raise_ui_webviews()"); }
void FakeShell::emit_to_ui(browser::UiWebviewId id, std::string_view channel, const core::Json& data)
{
    record(fmt::format("emit_to_ui({}, {}, {})", ui_name(id), channel, core::dump_json(data)));
}
void FakeShell::eval_ui_script(browser::UiWebviewId id, std::string_view script)
{
    record(fmt::format("eval_ui_script({}, {})", ui_name(id), script));
}
void FakeShell::settle_ui_request(
    browser::UiWebviewId id, uint64_t request_id, std::expected<core::Json, std::string> outcome)
{
    // The line is made before `outcome` is moved into `settled`. It holds true and the JSON, or
    // false and the error text.
    record(fmt::format("settle_ui_request({}, {}, {}, {})", ui_name(id), request_id, outcome.has_value(),
        outcome ? core::dump_json(*outcome) : outcome.error()));
    settled.push_back({id, request_id, std::move(outcome)});
}
void FakeShell::focus_ui_webview(browser::UiWebviewId id) { record(fmt::format("focus_ui_webview({})", ui_name(id))); }
// The id's numeric value is the index, so a further interface view needs a larger `ui_loads`.
uint64_t FakeShell::ui_load_number(browser::UiWebviewId id) { return ui_loads[size_t(id)]; }
void FakeShell::eval_ui_with_result(
    browser::UiWebviewId id, std::string_view script, std::move_only_function<void(std::string)> done)
{
    record(fmt::format("eval_ui_with_result({}, {})", ui_name(id), script));
    done("null");
}
void FakeShell::layout_ui_webviews(const browser::Layout& l)
{
    record(fmt::format("layout_ui_webviews({} {} {} {} {} {} {} {})", l.width, l.height, l.page_top, l.sidebar_width,
        l.sidebar_full_width, l.overlay, l.resizing, l.handle_shown));
}
std::pair<double, double> FakeShell::window_size() { return size; }
// The width is 410 and the height that of `size`, whatever layout was last set.
browser::Rect FakeShell::sidebar_bounds() { return {0, 0, 410, size.second}; }
void FakeShell::set_window_title(std::string_view title) { record(fmt::format("set_window_title({})", title)); }
bool FakeShell::is_fullscreen() { return false; }
bool FakeShell::system_is_dark() { return dark; }
void FakeShell::set_theme(std::string_view appearance) { record(fmt::format("set_theme({})", appearance)); }
void FakeShell::set_ui_background(bool is_dark) { record(fmt::format("set_ui_background({})", is_dark)); }
void FakeShell::start_window_drag() { record("start_window_drag()"); }
void FakeShell::toggle_maximized() { record("toggle_maximized()"); }
void FakeShell::spawn_task(browser::TaskId id, browser::TaskClass task_class, browser::Job job)
{
    // Logged either way, with the class as a number. With `run_task` set the job goes there and
    // `spawned` stays as it was; otherwise it waits, unrun, for the test.
    record(fmt::format("spawn_task({}, {})", id, static_cast<int>(task_class)));
    if (run_task)
        run_task(id, task_class, std::move(job));
    else
        spawned.emplace_back(id, std::move(job));
}
// Kept as a time in `wake_ups`, not as a line in the log.
void FakeShell::wake_at(std::chrono::steady_clock::time_point deadline) { wake_ups.push_back(deadline); }
bool FakeShell::prefers_reduced_motion() { return reduced_motion; }
void FakeShell::set_menu_checked(std::string_view appearance) { record(fmt::format("set_menu_checked({})", appearance)); }
void FakeShell::popup_context_menu(std::string_view appearance)
{
    record(fmt::format("popup_context_menu({})", appearance));
}
std::optional<core::Bytes> FakeShell::capture_window_png() { return std::nullopt; }
std::shared_ptr<browser::AppInvoker> FakeShell::app_invoker() { return invoker; }

} // namespace vorlen::testing
