#include "browser/src/app/app_events.h"
#include "browser/src/app/chrome_secret.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "browser/src/app/animation.h"
#include "browser/src/app/app.h"
#include "browser/src/app/request_log.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/nav/address.h"
#include "browser/src/profile/history.h"
#include "browser/src/profile/json_file.h"
#include "browser/src/profile/url_keys.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

bool is_internal(std::string_view url) { return url.starts_with("vorlen://"); }

// What the tab's trust says while the browser's page stands in for a page
// whose process ended; the sidebar and the chrome draw it as a failed load.
constexpr std::string_view kPageStopped
    = "This page stopped: the process that showed it ended. Reload to open it again.";

// Calls a slot when a part has filled it.
// ---- Session and store saves ----

core::Json session_document(const App& app)
{
    core::Json tabs = core::Json::array();
    uint64_t active = 0;
    for (const Tab& tab : app.tabs) {
        if (tab.url.empty() || tab.url.starts_with("data:"))
            continue;
        if (app.active_tab == tab.id)
            active = tabs.size();
        tabs.push_back(tab.url);
    }
    return {{"tabs", std::move(tabs)}, {"active", active}};
}

void save_session(const App& app)
{
    auto written = write_file_atomic(app.launch.profile / "session.json", core::dump_json(session_document(app)));
    if (!written)
        std::fprintf(stderr, "vorlen: session not saved: %s\n", written.error().c_str());
}

// Both stores; a store that could not be written stays dirty and is tried
// again after a growing pause, so a full disk neither loses the change nor
// turns into a busy loop.
void save_stores(App& app)
{
    const bool history_saved = save_history_store(app.history);
    const bool prefs_saved = save_prefs_store(app.prefs);
    if (history_saved && prefs_saved) {
        app.store_save_retry = 0ms;
        return;
    }
    constexpr auto kFirstRetry = 5000ms;
    constexpr auto kLongestRetry = 60000ms;
    app.store_save_retry
        = app.store_save_retry == 0ms ? kFirstRetry : std::min(app.store_save_retry * 2, kLongestRetry);
    schedule_timer(app, app.store_save_retry, TimerKind::StoreSave);
}

// ---- Window events ----

WakeUp close_requested(App& app)
{
    save_stores(app);
    // A tab change in the last half second has its session save pending;
    // written now, it is not lost with the window.
    const bool session_pending = std::ranges::any_of(
        app.timers, [](const AppTimer& timer) { return timer.kind == TimerKind::SessionSave; });
    if (session_pending && !app.launch.automation)
        save_session(app);
    return ExitLoop{0};
}

void window_resized(App& app)
{
    call(app.slots.layout_webviews, app);
    const bool fullscreen = app.shell->is_fullscreen();
    if (fullscreen != app.fullscreen) {
        app.fullscreen = fullscreen;
        app.shell->emit_to_ui(UiWebviewId::Chrome, "chrome:fullscreen", core::Json(fullscreen));
    }
}

void open_urls(App& app, const std::vector<std::string>& urls)
{
    for (const std::string& url : urls)
        if (url.starts_with("sol:"))
            call(app.slots.open_tab, app, url, true, std::nullopt);
}

// ---- Page loads ----

// The trust information of the tab's URL; a sol:// page waits for its
// site's resolution.
void set_trust(App& app, Tab& tab)
{
    if (is_internal(tab.url)) {
        tab.info = {{"kind", "internal"}};
    } else if (tab.url.starts_with("sol://")) {
        tab.info = {{"kind", "loading"}};
        call(app.slots.resolve_site_job, app, tab.id, tab.url);
    } else if (auto origin = origin_key(tab.url)) {
        tab.info = {{"kind", "web"}, {"secure", tab.url.starts_with("https://")}, {"origin", *origin}};
    } else {
        tab.info = {{"kind", "web"}, {"secure", false}, {"origin", tab.url}};
    }
}

void point_guard(Tab& tab, const std::string& url, bool clear_internal_flag)
{
    std::lock_guard lock(tab.guard->mutex);
    tab.guard->url = url;
    if (clear_internal_flag)
        tab.guard->internal_requested = false;
}

// A report the web view made before the browser last sent the tab on: it
// cannot tell of the load the browser sent it to.
bool earlier_than_latest_load(const Tab& tab, const PageLoad& event)
{
    if (!event.sent)
        return false;
    std::lock_guard lock(tab.guard->mutex);
    return *event.sent < tab.guard->sent;
}

// The address a load starts at. The first start reported for a send of the
// browser is that load's, at the address it was sent to: WebKit can name no
// address yet (a web process still starting), or still the page being left
// (the load replaced one that had not started). The commit confirms or
// corrects it. A start the web view made on its own (a link) keeps its own.
std::string start_address(Tab& tab, const PageLoad& event)
{
    const uint64_t send = event.sent.value_or(tab.sent_to.empty() ? 0 : tab.sent_to.rbegin()->first);
    if (const auto it = tab.sent_to.find(send); it != tab.sent_to.end()) {
        std::string url = std::move(it->second);
        tab.sent_to.erase(tab.sent_to.begin(), std::next(it));
        return url;
    }
    return event.url.empty() ? tab.url : event.url;
}

// A load that ended, or never started, leaves no address for a later start
// of its send or of one before it.
void forget_sends(Tab& tab, const PageLoad& event)
{
    if (!event.sent)
        tab.sent_to.clear();
    else
        tab.sent_to.erase(tab.sent_to.begin(), tab.sent_to.upper_bound(*event.sent));
}

void load_started(App& app, Tab& tab, const PageLoad& event)
{
    const std::string url = start_address(tab, event);
    const bool same_host = url_host(url) == url_host(tab.load_url);
    // The navigation began when the browser sent the tab away, or for a
    // link when the web view started the load; either is before the page's
    // first request.
    std::optional<uint64_t> navigation = std::exchange(tab.navigation_ms, std::nullopt);
    if (event.at_ms != 0)
        navigation = std::min(navigation.value_or(event.at_ms), event.at_ms);
    rebase_request_log(tab, url, app.now_ms(), navigation);

    tab.info = {{"kind", "loading"}};
    if (!same_host)
        tab.favicon.reset();
    tab.resolved_site.reset();
    tab.url = url;
    tab.load_url = url;
    tab.title.clear();
    tab.loading = true;
    tab.page_gone = false;
    tab.find_result.reset();
    // The page that asked is being left: nobody is there to hear the answer.
    tab.held_wallet_calls.clear();
    point_guard(tab, url, true);
    if (tab.webview)
        tab.webview->set_zoom(tab.zoom);

    if (!url.empty() && !is_internal(url))
        record_visit(app, tab);
    set_trust(app, tab);
}

// The load went on to another URL than it started with (a redirect, or a
// commit elsewhere): what the tab trusts follows the page actually shown,
// so a grant of the first site never covers the second. No visit and no
// new request log: this is still the same load.
void load_moved(App& app, Tab& tab, const std::string& url)
{
    if (url.empty() || url == tab.url)
        return;
    if (url_host(url) != url_host(tab.url))
        tab.favicon.reset();
    tab.resolved_site.reset();
    tab.url = url;
    tab.load_url = url;
    point_guard(tab, url, false);
    set_trust(app, tab);
}

void load_finished(App& app, Tab& tab, const std::string& url)
{
    const bool focus = std::exchange(tab.focus_on_load, false);
    if (focus && app.active_tab == tab.id && !app.overlay && !is_internal(url) && tab.webview)
        tab.webview->focus_webview();
    tab.loading = false;
    load_moved(app, tab, url);
}

// The load the browser asked for never starts: the tab shows what it
// showed, and trusts it as before.
void load_not_started(App& app, Tab& tab, const std::string& url)
{
    tab.loading = false;
    if (!url.empty())
        tab.url = url;
    set_trust(app, tab);
}

// The load failed where it was asked for, or was refused before it got
// anywhere: the tab keeps that address, so the address bar, the history
// and the session still hold what the user asked for, and a reload asks for
// it again. Nothing of a refused target becomes the tab's: the view shows
// the browser's own page, which names it as text.
void load_failed(App& app, Tab& tab, const PageLoad& event)
{
    tab.loading = false;
    tab.focus_on_load = false;
    if (!event.url.empty()) {
        if (url_host(event.url) != url_host(tab.url))
            tab.favicon.reset();
        tab.url = event.url;
        tab.load_url = event.url;
        point_guard(tab, event.url, false);
    }
    tab.title.clear();
    tab.resolved_site.reset();
    tab.info = {{"kind", "error"}, {"message", event.message}, {"error", "LoadFailed"}};
    if (app.active_tab == tab.id)
        app.shell->set_window_title(display_url(tab.url) + " \u00b7 vorlen");
}

// The page's process ended. The page, its scripts and whatever it asked for
// are gone; the load under way, if any, died with it, so the tab loads no
// more. The tab keeps its address and title, and shows the browser's page
// saying what happened until it is loaded again: once, so a page that ends
// its process at every load is never loaded again and again.
void page_gone(Tab& tab)
{
    tab.token->page_gone();
    tab.held_wallet_calls.clear();
    tab.sent_to.clear();
    tab.navigation_ms.reset();
    tab.resolved_site.reset();
    tab.find_result.reset();
    tab.loading = false;
    tab.focus_on_load = false;
    tab.info = {{"kind", "error"}, {"message", kPageStopped}, {"error", "LoadFailed"}};
    if (!std::exchange(tab.page_gone, true) && tab.webview)
        tab.webview->show_stopped_page(tab.url);
}

void page_load(App& app, const PageLoad& event)
{
    Tab* tab = app.find_tab(event.tab_id);
    if (!tab)
        return;
    // Until the tab loads again, nothing is left to report of the page that
    // ended: a late report of its load never makes it look alive.
    if (tab->page_gone && event.stage != LoadStage::Started && event.stage != LoadStage::Gone)
        return;
    switch (event.stage) {
    case LoadStage::Started:
        load_started(app, *tab, event);
        // A new document is on its way (a reload, a link, the history): the
        // page shown until now can no longer answer for its requests.
        call(app.slots.reject_tab_approvals, app, event.tab_id, false);
        reject_tab_connects(app, event.tab_id);
        break;
    case LoadStage::Redirected:
        load_moved(app, *tab, event.url);
        break;
    case LoadStage::Committed:
        load_moved(app, *tab, event.url);
        // Only now is the new document there: a style evaluated at the
        // start would reach the outgoing page.
        call(app.slots.apply_reading_style, app, tab->id);
        break;
    case LoadStage::Finished:
        // The tab loads from the moment the browser sends it away until
        // that load ends; the end of an earlier load is not the end of it.
        forget_sends(*tab, event);
        if (!earlier_than_latest_load(*tab, event))
            load_finished(app, *tab, event.url);
        break;
    case LoadStage::Replaced:
        break;
    case LoadStage::NotStarted:
        forget_sends(*tab, event);
        if (!earlier_than_latest_load(*tab, event))
            load_not_started(app, *tab, event.url);
        break;
    case LoadStage::Kept:
        // What the tab names and trusts is the page it shows: a call of that
        // page is never taken for the refused address's.
        if (!earlier_than_latest_load(*tab, event))
            load_moved(app, *tab, event.url);
        break;
    case LoadStage::Failed:
        forget_sends(*tab, event);
        if (!earlier_than_latest_load(*tab, event))
            load_failed(app, *tab, event);
        break;
    case LoadStage::Gone:
        // A tab the browser sent on meanwhile is loading a page of a new
        // process already.
        if (!earlier_than_latest_load(*tab, event))
            page_gone(*tab);
        // Approved later, a request could act for a page that is no longer
        // there: all the tab's requests are turned down, as when it is left.
        call(app.slots.reject_tab_approvals, app, event.tab_id, false);
        reject_tab_connects(app, event.tab_id);
        break;
    }
    call(app.slots.tab_changed, app, event.tab_id);
}

// ---- Other user events ----

void title_changed(App& app, TitleChanged& event)
{
    Tab* tab = app.find_tab(event.tab_id);
    if (!tab)
        return;
    tab->title = std::move(event.title);
    if (!is_internal(tab->url) && !tab->title.empty()) {
        history_touch(app.history, tab->url, {{"title", tab->title}});
        schedule_timer(app, 400ms, TimerKind::StoreSave);
    }
    if (app.active_tab == tab->id)
        app.shell->set_window_title(tab->title + " \u00b7 vorlen");
    call(app.slots.tab_changed, app, event.tab_id);
}

// "tab-" and a decimal id that fits in 32 bits, an optional '+' before it.
std::optional<uint32_t> tab_of_webview(std::string_view name)
{
    if (!name.starts_with("tab-"))
        return std::nullopt;
    name.remove_prefix(4);
    if (name.starts_with('+'))
        name.remove_prefix(1);
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint32_t id = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return id;
}

void request_logged(App& app, RequestLog& event)
{
    if (!event.record)
        return;
    RequestLogRecord& record = *event.record;
    auto id = tab_of_webview(record.webview_name);
    Tab* tab = id ? app.find_tab(*id) : nullptr;
    // A request that began before the page's log did belongs to the page
    // before it.
    if (!tab || record.started_at_ms < tab->log_start)
        return;
    push_request_log(*tab, std::move(record.entry));
    call(app.slots.tab_changed, app, tab->id);
}

// A page asked for a window: it gets a tab only for what it could open in
// its own (a site or a web page). Internal pages, local files and data
// addresses open nothing, and nothing a page names is ever loaded as if the
// browser itself had asked for it.
void new_window(App& app, NewWindow& event)
{
    if (!is_web_address(event.url))
        return;
    std::optional<size_t> index;
    for (size_t i = 0; i < app.tabs.size(); ++i)
        if (app.tabs[i].id == event.tab_id)
            index = i + 1;
    call(app.slots.open_tab, app, std::move(event.url), true, index);
}

void task_done(App& app, TaskDone& event)
{
    auto stored = app.continuations.find(event.id);
    if (stored == app.continuations.end())
        return;
    Continuation continuation = std::move(stored->second);
    app.continuations.erase(stored);
    continuation(app, std::move(event.result));
}

void send_chrome_snapshot(App& app)
{
    if (!app.slots.build_chrome_snapshot)
        return;
    if (auto snapshot = app.slots.build_chrome_snapshot(app)) {
        app.shell->emit_to_ui(UiWebviewId::Chrome, "chrome:snapshot", *snapshot);
        emit_chrome_secret(app);
    }
}

void handle_user_event(App& app, UserEvent& event)
{
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, UiIpc>) {
                call(app.slots.dispatch_ui_send, app, e.webview, std::move(e.body), e.load);
            } else if constexpr (std::is_same_v<E, UiLoaded>) {
                if (size_t(e.webview) < app.ui_pages_loaded.size())
                    app.ui_pages_loaded[size_t(e.webview)] = true;
                // A page that has just loaded is drawn from its first
                // snapshot: it goes out now, not a frame later.
                if (e.webview == UiWebviewId::Chrome)
                    send_chrome_snapshot(app);
                else if (e.webview == UiWebviewId::Sidebar)
                    call(app.slots.sidebar_tick, app, true);
            } else if constexpr (std::is_same_v<E, PageIpc>) {
                // Without the gate a message is dropped, never answered as
                // if it had been handled.
                if (app.find_tab(e.tab_id))
                    call(app.slots.page_message, app, e.tab_id, e.channel, std::move(e.body));
            } else if constexpr (std::is_same_v<E, TitleChanged>) {
                title_changed(app, e);
            } else if constexpr (std::is_same_v<E, PageLoad>) {
                page_load(app, e);
            } else if constexpr (std::is_same_v<E, NewWindow>) {
                new_window(app, e);
            } else if constexpr (std::is_same_v<E, NavigateTab>) {
                call(app.slots.navigate_tab, app, e.tab_id, std::move(e.text));
            } else if constexpr (std::is_same_v<E, RequestLog>) {
                request_logged(app, e);
            } else if constexpr (std::is_same_v<E, MenuCommand>) {
                call(app.slots.run_command, app, std::move(e.id));
            } else if constexpr (std::is_same_v<E, EvalInActiveTab>) {
                if (Tab* tab = app.active(); tab && tab->webview)
                    tab->webview->eval_script(e.script, ScriptFor::User);
            } else if constexpr (std::is_same_v<E, TaskDone>) {
                task_done(app, e);
            } else if constexpr (std::is_same_v<E, RunOnApp>) {
                if (e.closure)
                    e.closure(app);
            }
        },
        event);
}

// ---- Timers ----

void release_overlay(App& app)
{
    if (!app.approvals.empty())
        return;
    app.overlay = false;
    call(app.slots.layout_webviews, app);
    if (Tab* tab = app.active(); tab && tab->webview)
        tab->webview->focus_webview();
}

bool on_localnet(const App& app) { return app.launch.cluster == "localnet"; }

void run_timer(App& app, const AppTimer& timer)
{
    switch (timer.kind) {
    case TimerKind::ChromeSnapshot:
        send_chrome_snapshot(app);
        break;
    case TimerKind::SidebarSnapshot:
        call(app.slots.emit_sidebar_snapshot, app);
        break;
    case TimerKind::SessionSave:
        save_session(app);
        break;
    case TimerKind::StoreSave:
        save_stores(app);
        break;
    case TimerKind::WalletRefresh:
        call(app.slots.refresh_wallet_overview, app, false);
        schedule_timer(app, on_localnet(app) ? 6s : 12s, TimerKind::WalletRefresh);
        break;
    case TimerKind::ChainMetrics:
        call(app.slots.start_chain_metrics, app);
        schedule_timer(app, on_localnet(app) ? 2500ms : 6000ms, TimerKind::ChainMetrics);
        break;
    case TimerKind::AnimationStep:
        step_animations(app);
        break;
    case TimerKind::OverlayRelease:
        release_overlay(app);
        break;
    case TimerKind::IdleLock:
        run_idle_lock(app);
        break;
    case TimerKind::SignatureWatch:
        call(app.slots.poll_signature_statuses, app, timer.payload);
        break;
    case TimerKind::ApprovalArmed:
        // The head's arming has passed: its dialog lets the approval go.
        send_chrome_snapshot(app);
        break;
    }
}

} // namespace

WakeUp handle_app_wake(App& app)
{
    // Timers that these actions schedule wait for the next pass.
    for (const AppTimer& timer : take_due_timers(app))
        run_timer(app, timer);
    if (auto deadline = next_deadline(app))
        return WakeAt{*deadline};
    return WaitForEvent{};
}

WakeUp handle_app_event(App& app, AppEvent event)
{
    if (auto* window = std::get_if<WindowEvent>(&event)) {
        if (std::holds_alternative<CloseRequested>(*window))
            return close_requested(app);
        if (std::holds_alternative<WindowResized>(*window))
            window_resized(app);
        else if (std::holds_alternative<ThemeChanged>(*window))
            call(app.slots.apply_theme, app);
        else if (auto* open = std::get_if<OpenUrls>(window))
            open_urls(app, open->urls);
    } else {
        handle_user_event(app, std::get<UserEvent>(event));
    }
    return handle_app_wake(app);
}

EventLoop::Handler app_event_handler(App& app)
{
    return [&app](std::optional<AppEvent> event) {
        return event ? handle_app_event(app, std::move(*event)) : handle_app_wake(app);
    };
}

} // namespace vorlen::browser
