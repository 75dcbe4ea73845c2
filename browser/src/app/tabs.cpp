/*
 * Keeps the App's list of tabs and its active tab, and sends tabs to addresses. `open_tab` inserts
 * a tab with its web view, activates it or lays it out, and last hands the URL to `navigate_tab`,
 * which classifies the text, updates the tab and its guard and starts the load. Closing and
 * reopening build on these steps. Tabs are named by id because positions shift as the list
 * changes, so an index or `Tab*` must be looked up again after a call that may change the list.
 * Changes reach the chrome, the sidebar and the saved session through scheduled timers.
 */
#include "browser/src/app/tabs.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/timers.h"
#include "browser/src/nav/address.h"
#include "browser/src/profile/history.h"
#include "browser/src/profile/url_keys.h"
#include "core/src/json.h"
#include "core/src/hex.h"
#include "core/src/wallet/hd.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

bool is_internal(std::string_view url) { return url.starts_with("vorlen://"); }

std::optional<size_t> tab_index(const App& app, uint32_t tab_id)
{
    for (size_t i = 0; i < app.tabs.size(); ++i)
        if (app.tabs[i].id == tab_id)
            return i;
    return std::nullopt;
}

// info → "info" → `group` → `key`; null when any is missing.
const core::Json& nested(const core::Json& info, std::string_view group, std::string_view key)
{
    return core::json_member(core::json_member(core::json_member(info, "info"), group), key);
}

bool nested_flag(const core::Json& info, std::string_view group, std::string_view key)
{
    const core::Json& value = nested(info, group, key);
    return value.is_boolean() && value.get<bool>();
}

std::string tab_title(const Tab& tab)
{
    return !tab.title.empty() ? tab.title : is_internal(tab.url) ? "New tab" : display_url(tab.url);
}

} // namespace

std::string draw_page_token() { return core::hex_lower(core::system_random(16)); }

void open_tab(App& app, std::string url, bool activate, std::optional<size_t> index)
{
    Tab tab;
    tab.id = app.next_tab_id++;
    tab.token->value = draw_page_token();
    tab.webview
        = app.shell->create_tab_webview(tab.id, tab.token, tab.guard, tab_background(app.shell->system_is_dark()));
    // Set before the navigation below, because activating the tab already reads the URL for the
    // window title and to choose where the focus goes.
    tab.url = url;
    tab.log_start = app.now_ms();
    // Copied out because `tab` is moved into the list next; the steps after that find the tab by
    // this id.
    const uint32_t id = tab.id;
    if (index && *index <= app.tabs.size())
        app.tabs.insert(app.tabs.begin() + static_cast<std::ptrdiff_t>(*index), std::move(tab));
    else
        app.tabs.push_back(std::move(tab));
    app.shell->raise_ui_webviews();
    if (activate || !app.active_tab) {
        activate_tab(app, id);
    } else {
        layout_webviews(app);
        schedule_timer(app, 16ms, TimerKind::ChromeSnapshot);
    }
    // A sol:// URL without a cluster suffix, from a link, the session or the
    // command line, names a mainnet site whatever cluster is configured;
    // only typed names take the configured one.
    navigate_tab(app, id, url, url.starts_with("sol://") ? "mainnet" : app.launch.cluster);
}

void reject_tab_connects(App& app, uint32_t tab_id)
{
    // The ids are collected first, so answering a request may change `connect_requests` without
    // disturbing the loop over it.
    std::vector<uint64_t> ids;
    for (const ConnectRequest& request : app.connect_requests)
        if (request.tab == tab_id)
            ids.push_back(request.id);
    for (uint64_t id : ids)
        call(app.slots.answer_connect_request, app, id, false);
}

void close_tab(App& app, uint32_t tab_id)
{
    if (!tab_index(app, tab_id))
        return;
    // Nobody is left to answer the page's requests: they are rejected before
    // the tab goes, and the dialog moves on to what is left.
    call(app.slots.reject_tab_approvals, app, tab_id, true);
    reject_tab_connects(app, tab_id);
    // Looked up again: the slots called above may have changed the list, so an index from before
    // them could name another tab or none.
    const auto k = tab_index(app, tab_id);
    if (!k)
        return;
    std::string url = std::move(app.tabs[*k].url);
    app.tabs.erase(app.tabs.begin() + static_cast<std::ptrdiff_t>(*k));
    if (!url.empty() && !is_internal(url)) {
        // The position is kept with the URL for `reopen_tab`. The newest entry sits at the back,
        // so going over the limit drops the front one, the oldest.
        app.closed_tabs.push_back({std::move(url), *k});
        if (app.closed_tabs.size() > kClosedTabLimit)
            app.closed_tabs.erase(app.closed_tabs.begin());
    }
    if (app.tabs.empty()) {
        app.active_tab.reset();
        open_tab(app, std::string(kNewTabUrl), true);
    } else if (app.active_tab == tab_id) {
        // The tab that slid into the closed one's place becomes active, or the new last tab when
        // the end was closed. Of three tabs, closing index 0 activates index 0 again; closing
        // index 2 gives min(2, 1) = 1.
        app.active_tab.reset();
        activate_tab(app, app.tabs[std::min(*k, app.tabs.size() - 1)].id);
    } else {
        schedule_timer(app, 16ms, TimerKind::ChromeSnapshot);
    }
    schedule_session_save(app);
}

void reopen_tab(App& app)
{
    if (app.closed_tabs.empty())
        return;
    ClosedTab closed = std::move(app.closed_tabs.back());
    app.closed_tabs.pop_back();
    // The tab comes back as a new one with its own id, web view and page token; the closed entry
    // held just its address and place.
    open_tab(app, std::move(closed.url), true, std::min(closed.index, app.tabs.size()));
}

// Makes the tab active and brings the layout, window title, keyboard focus and snapshots in line
// with it. An unknown id changes nothing.
void activate_tab(App& app, uint32_t tab_id)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return;
    // The find bar belongs to the tab being left, so it is closed while `app.active()` still
    // returns that tab. Its progress and animation go too, so the layout below does not keep room
    // for it. Activating the tab that is already active leaves the bar open.
    if (app.find_open && app.active_tab != tab_id) {
        if (Tab* previous = app.active())
            call_page_hook(*previous, PageHook::FindStop, {});
        app.find_open = false;
        app.progress["find"] = 0;
        app.animations.erase("find");
    }
    app.active_tab = tab_id;
    layout_webviews(app);
    app.shell->set_window_title(tab_title(*tab) + " · vorlen");
    // An internal page puts the user in the address field. Another page takes the focus itself,
    // unless the chrome's overlay covers the window.
    if (is_internal(tab->url)) {
        app.shell->focus_ui_webview(UiWebviewId::Chrome);
        app.shell->emit_to_ui(UiWebviewId::Chrome, "chrome:focus-address", nullptr);
    } else if (!app.overlay && tab->webview) {
        tab->webview->focus_webview();
    }
    tab_changed(app, tab_id);
    // The site inspector looks at the tab's site while the sidebar shows it.
    if (app.sidebar_open)
        call(app.slots.refresh_tab_status, app, tab_id, false);
}

void move_tab(App& app, uint32_t tab_id, size_t index)
{
    const auto from = tab_index(app, tab_id);
    if (!from || index >= app.tabs.size())
        return;
    // `index` is the tab's place in the finished list, counted after the removal: moving A to 2 in
    // [A, B, C, D] gives [B, C, A, D]. The check above keeps the insertion within the shortened
    // list.
    Tab tab = std::move(app.tabs[*from]);
    app.tabs.erase(app.tabs.begin() + static_cast<std::ptrdiff_t>(*from));
    app.tabs.insert(app.tabs.begin() + static_cast<std::ptrdiff_t>(index), std::move(tab));
    schedule_timer(app, 16ms, TimerKind::ChromeSnapshot);
    schedule_session_save(app);
}

void cycle_tab(App& app, int64_t step)
{
    if (app.tabs.empty())
        return;
    const auto count = static_cast<int64_t>(app.tabs.size());
    const int64_t current = app.active_tab ? static_cast<int64_t>(tab_index(app, *app.active_tab).value_or(0)) : 0;
    // The remainder of a negative number is negative or zero in C++, hence the added `count` and
    // second remainder: with three tabs, current 0 and step -1, -1 % 3 is -1, plus 3 is 2, the
    // last tab.
    const int64_t target = ((current + step) % count + count) % count;
    activate_tab(app, app.tabs[static_cast<size_t>(target)].id);
}

void tab_changed(App& app, uint32_t tab_id)
{
    schedule_timer(app, 16ms, TimerKind::ChromeSnapshot);
    // The sidebar describes the active tab, so a change in a background tab leaves its snapshot
    // alone.
    if (app.active_tab == tab_id && app.sidebar_open)
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
    schedule_session_save(app);
}

void set_tab_favicon(App& app, uint32_t tab_id, std::string_view page_url, std::string icon)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab || url_host(tab->url) != url_host(page_url))
        return;
    // Copied here, since the history entry below takes `icon` by move.
    tab->favicon = icon;
    if (!is_internal(page_url)) {
        history_touch(app.history, page_url, {{"favicon", std::move(icon)}});
        schedule_timer(app, 400ms, TimerKind::StoreSave);
    }
    tab_changed(app, tab_id);
}

void record_visit(App& app, const Tab& tab)
{
    // A visit is a visit of an address; without one there is nothing to
    // find again.
    if (tab.url.empty())
        return;
    // A favicon the tab already has goes along with the visit; without one the member is left out,
    // not sent as null.
    HistoryMembers members{{"cluster", tab_cluster(app, &tab)}};
    if (tab.favicon)
        members.emplace_back("favicon", *tab.favicon);
    history_visit(app.history, tab.url, members);
    schedule_timer(app, std::chrono::milliseconds(400), TimerKind::StoreSave);
}

bool tab_has_site(const Tab* tab)
{
    return tab && !tab->url.empty() && !is_internal(tab->url) && site_key(tab->url).has_value();
}

core::Json tab_json(const Tab& tab)
{
    core::Json json = core::json_object_with_room(11);
    json["id"] = tab.id;
    json["title"] = tab_title(tab);
    json["favicon"] = tab.favicon ? core::Json(*tab.favicon) : core::Json(nullptr);
    json["loading"] = tab.loading;
    // Members missing from the trust state come out as null here and as false for the two flags,
    // so a tab that is still loading has the same set of keys.
    json["kind"] = core::json_member(tab.info, "kind");
    json["frozen"] = nested_flag(tab.info, "site", "frozen");
    json["pinned"] = nested_flag(tab.info, "served", "pinned");
    json["version"] = nested(tab.info, "served", "version");
    json["url"] = tab.url;
    json["display"] = display_url(tab.url);
    return json;
}

void fill_tab_slots(App& app)
{
    app.slots.open_tab = [](App& target, std::string url, bool activate, std::optional<size_t> index) {
        open_tab(target, std::move(url), activate, index);
    };
    app.slots.tab_changed = tab_changed;
}

void navigate_tab(App& app, uint32_t tab_id, std::string_view text)
{
    navigate_tab(app, tab_id, text, app.launch.cluster);
}

void navigate_tab(App& app, uint32_t tab_id, std::string_view text, std::string_view cluster)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return;
    const NavTarget target = classify_input(text, cluster);
    bool left = false;
    // Rejected text touches nothing but `info`: the tab keeps its URL, page token and load count,
    // and no request of its page is turned away.
    if (const auto* invalid = std::get_if<NavInvalid>(&target)) {
        tab->info = {{"kind", "error"}, {"message", invalid->message}, {"error", "InvalidAddress"}};
    } else {
        const std::string& url = std::get<NavUrl>(target).url;
        // The page being left may no longer talk: its tab now names the new
        // address. Requests from here on belong to the new page. A fragment
        // of the document shown only scrolls it: no load starts, and the
        // tab keeps what it had.
        left = tab->token->leave_for(url);
        // A start time that is still set is kept, so a navigation begun before it is cleared is
        // measured from the earlier start.
        if (left && !tab->navigation_ms)
            tab->navigation_ms = app.now_ms();
        tab->url = url;
        if (left) {
            tab->loading = true;
            tab->info = {{"kind", "loading"}};
        }
        {
            // The guard is filled in before `load_url`, so the web view's navigation rule finds
            // the new values when the load begins. The lock ends before that call, because the
            // rule shares this non-recursive mutex.
            std::lock_guard lock(tab->guard->mutex);
            tab->guard->internal_requested = url.starts_with("vorlen://");
            // The count is raised first and then used as the key: with `sent` at 4, the URL is
            // stored under 5, the number that reports about this load will carry.
            if (left)
                tab->sent_to[++tab->guard->sent] = url;
        }
        if (tab->webview)
            tab->webview->load_url(url);
    }
    // What the page being left asked for goes with it: approved later, a
    // request could act for a page that is no longer there.
    if (left)
        call(app.slots.reject_tab_approvals, app, tab_id, false);
    // Runs for rejected text too, so the chrome gets to show the error.
    if (app.slots.tab_changed)
        app.slots.tab_changed(app, tab_id);
}

void reload_tab(App& app, Tab& tab)
{
    if (!tab.webview)
        return;
    tab.loading = true;
    {
        // Raised before the reload starts, so that reports of the old load carry a lower count
        // than those of the new one.
        std::lock_guard lock(tab.guard->mutex);
        ++tab.guard->sent;
    }
    tab.webview->reload_page();
    tab_changed(app, tab.id);
}

void fill_navigation_slots(App& app)
{
    app.slots.navigate_tab = [](App& target, uint32_t tab_id, std::string text) { navigate_tab(target, tab_id, text); };
}

} // namespace vorlen::browser
