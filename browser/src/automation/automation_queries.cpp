#include "browser/src/automation/automation_queries.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/request_log.h"
#include "browser/src/ipc/sidebar_drag.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "browser/src/ipc/ui_dispatch.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// Before the first look at a load just asked for: the main thread first has
// to start it.
constexpr auto kLoadSettle = 200ms;

bool tab_loaded(App& app)
{
    const Tab* tab = app.active();
    return tab && !tab->loading;
}

// The trust step has run: a sol:// site's resolution has come back.
bool tab_trust_known(App& app)
{
    const Tab* tab = app.active();
    if (!tab)
        return false;
    const core::Json& kind = core::json_member(tab->info, "kind");
    return !(kind.is_string() && kind.get_ref<const std::string&>() == "loading");
}

bool tab_titled(App& app)
{
    const Tab* tab = app.active();
    return tab && !tab->title.empty();
}

} // namespace

StepOutcome wait_until_ready(AutomationContext& context, std::string_view label, std::chrono::seconds limit,
    const std::function<Reply<bool>()>& ready)
{
    const auto start = context.clock.now();
    for (;;) {
        if (std::chrono::duration_cast<std::chrono::seconds>(context.clock.now() - start) >= limit)
            return std::unexpected(fmt::format("timed out waiting for {}", label));
        if (TRY(ready()))
            return {};
        context.sleep(kPollPause);
    }
}

// WebKit tells of a document's title only after the end of its load, and a
// page slow to answer has its end reported before its title is read. A step
// reports the page it loaded, title included: while the page has a title the
// tab has not heard of, the step waits for it, a while at most; a page
// without one, or one that cannot answer, holds nothing up.
static StepOutcome wait_for_title(AutomationContext& context)
{
    const auto start = context.clock.now();
    while (context.clock.now() - start < kTitleLimit) {
        if (TRY(ask_browser(context, tab_titled)))
            return {};
        const core::Json title = TRY(ask_browser_eval(context, EvalTarget::ActiveTab, "document.title"));
        if (!title.is_string() || title.get_ref<const std::string&>().empty())
            return {};
        context.sleep(kPollPause);
    }
    return {};
}

StepOutcome wait_page_loaded(AutomationContext& context, std::string_view label)
{
    context.sleep(kLoadSettle);
    TRY(wait_until_ready(context, fmt::format("load of {}", label), kPageLoadLimit,
        [&] { return ask_browser(context, tab_loaded); }));
    TRY(wait_until_ready(
        context, "trust state", kTrustStateLimit, [&] { return ask_browser(context, tab_trust_known); }));
    return wait_for_title(context);
}

Reply<core::Json> ask_browser_eval(AutomationContext& context, EvalTarget target, std::string script)
{
    // An interface page answers nothing before its document is there: on a
    // busy machine the window shows well before its pages have loaded. The
    // evaluation waits for the page's first load, a while at most, and then
    // runs whatever the page's state.
    if (target != EvalTarget::ActiveTab) {
        const size_t page = target == EvalTarget::Chrome ? size_t(UiWebviewId::Chrome) : size_t(UiWebviewId::Sidebar);
        const auto start = context.clock.now();
        while (!TRY(ask_browser(context, [page](App& app) { return app.ui_pages_loaded[page]; }))
            && context.clock.now() - start < kPageLoadLimit)
            context.sleep(kPollPause);
    }
    // The main thread answers at once with where the result will come; the
    // web view hands the result over later, or never.
    auto result = TRY(ask_browser(context,
        [target, script = std::move(script)](App& app) -> std::optional<ReplyReceiver<std::string>> {
            auto [sender, receiver] = make_reply_channel<std::string>();
            auto done = [sender = std::move(sender)](std::string text) { sender.send(std::move(text)); };
            if (target == EvalTarget::ActiveTab) {
                Tab* tab = app.active();
                if (!tab || !tab->webview)
                    return std::nullopt;
                tab->webview->eval_script_with_result(script, std::move(done));
            } else {
                const auto id = target == EvalTarget::Chrome ? UiWebviewId::Chrome : UiWebviewId::Sidebar;
                // A script reads what the sidebar shows of the state that
                // is there now: a snapshot still waiting for its timer goes
                // out first, and the page runs the two in that order.
                if (id == UiWebviewId::Sidebar
                    && std::ranges::any_of(app.timers, [](const AppTimer& t) { return t.kind == TimerKind::SidebarSnapshot; }))
                    sidebar_tick(app, true);
                app.shell->eval_ui_with_result(id, script, std::move(done));
            }
            return std::move(receiver);
        }));
    if (!result)
        return core::Json(nullptr);
    auto [wait, text] = result->receive_within(context.clock, kEvalLimit);
    if (!text)
        return core::Json(nullptr);
    auto parsed = core::parse_json(*text);
    return parsed ? std::move(*parsed) : core::Json(nullptr);
}

StepOutcome wait_for_text(AutomationContext& context, const std::string& selector, const std::string& text)
{
    const std::string script
        = fmt::format("document.querySelector({})?.textContent ?? \"\"", core::dump_json(core::Json(selector)));
    return wait_until_ready(context, fmt::format("{} to include {}", selector, text), kTextLimit, [&]() -> Reply<bool> {
        const core::Json result = TRY(ask_browser_eval(context, EvalTarget::ActiveTab, script));
        return result.is_string() && result.get_ref<const std::string&>().find(text) != std::string::npos;
    });
}

core::Json finite_or_null(double value) { return std::isfinite(value) ? core::Json(value) : core::Json(nullptr); }

core::Json bounds_json(const Rect& bounds)
{
    return {{"x", finite_or_null(bounds.x)}, {"y", finite_or_null(bounds.y)},
        {"width", finite_or_null(bounds.width)}, {"height", finite_or_null(bounds.height)}};
}

double drag_sidebar_start(App& app)
{
    dispatch_ui_send(app, UiWebviewId::Handle, R"({"channel":"sidebar:resize-start","data":null})");
    return sidebar_width_shown(app);
}

core::Json active_tab_log_summary(App& app)
{
    const Tab* tab = app.active();
    return tab ? request_log_summary_json(*tab) : core::Json(nullptr);
}

core::Json page_log_json(const core::Json& summary)
{
    if (!summary.is_object())
        return summary;
    core::Json kinds = core::Json::object();
    if (const auto log = summary.find("log"); log != summary.end() && log->is_array()) {
        for (const core::Json& entry : *log) {
            std::string kind;
            if (entry.is_object())
                if (const auto k = entry.find("kind"); k != entry.end() && k->is_string())
                    kind = k->get<std::string>();
            auto& count = kinds[kind];
            count = count.is_null() ? 1 : count.get<uint64_t>() + 1;
        }
    }
    core::Json page = summary;
    page.erase("log");
    page["kinds"] = std::move(kinds);
    return page;
}

} // namespace vorlen::browser
