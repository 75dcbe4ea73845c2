/*
 * Carries out the user's view changes: find bar, zoom, sidebar and appearance. Each operation
 * changes the App or tab state first, then starts what depends on it, such as animations, page
 * hooks or slot calls. Redraws and preference writes are not done here but requested as timers, so
 * a burst of changes shares one. Other code can reach the sidebar, zoom and appearance operations
 * through the App's slots, once `fill_view_control_slots` has set them.
 */
#include "browser/src/app/view_controls.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "browser/src/app/animation.h"
#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/timers.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

void chrome_snapshot_soon(App& app) { schedule_timer(app, 16ms, TimerKind::ChromeSnapshot); }

} // namespace

void find_in_page(App& app, std::string_view text, bool forward, bool find_next)
{
    if (Tab* tab = app.active())
        call_page_hook(*tab, PageHook::Find, {core::Json(std::string(text)), core::Json(forward), core::Json(find_next)});
}

void set_find_open(App& app, bool open)
{
    app.find_open = open;
    if (!open) {
        if (Tab* tab = app.active())
            call_page_hook(*tab, PageHook::FindStop, {});
    }
    animate_to(app, "find", open ? 1.0 : 0.0);
    chrome_snapshot_soon(app);
}

void zoom_step(App& app, int step)
{
    Tab* tab = app.active();
    if (!tab)
        return;
    // Finds the first level at or above the tab's zoom, with 0.001 of slack for inexact doubles. A
    // zoom of 1.05 counts as 1.1, so a step in gives 1.25 and a step out gives 1.0. A zoom above
    // 2.0 matches no level and counts as index 5, which is 1.0.
    size_t index = 5;
    for (size_t i = 0; i < zoom_levels.size(); ++i) {
        if (zoom_levels[i] >= tab->zoom - 0.001) {
            index = i;
            break;
        }
    }
    if (step == 0) {
        tab->zoom = 1.0;
    } else {
        // Signed arithmetic lets index 0 with step -1 become -1 and clamp to 0; unsigned it would
        // wrap round.
        const auto moved = std::clamp<int64_t>(static_cast<int64_t>(index) + step, 0, zoom_levels.size() - 1);
        tab->zoom = zoom_levels[static_cast<size_t>(moved)];
    }
    if (tab->webview)
        tab->webview->set_zoom(tab->zoom);
    chrome_snapshot_soon(app);
}

void set_sidebar(App& app, std::optional<bool> open, std::optional<std::string> section)
{
    const bool was_open = app.sidebar_open;
    const bool now_open = open.value_or(was_open);
    std::string new_section = section.value_or(app.sidebar_section);
    // Must be worked out before the App's fields are overwritten below. It is true when the
    // section changes or the sidebar was closed, and false when an open sidebar is asked for the
    // section it already shows.
    const bool immediate = new_section != app.sidebar_section || !was_open;
    app.sidebar_open = now_open;
    app.sidebar_section = std::move(new_section);
    save_sidebar_prefs(app);
    // Closing ends here, so a hidden sidebar starts no status, wallet or chain refresh.
    if (!now_open) {
        animate_to(app, "sidebar", 0.0);
        chrome_snapshot_soon(app);
        return;
    }
    animate_to(app, "sidebar", 1.0);
    chrome_snapshot_soon(app);
    call(app.slots.sidebar_tick, app, immediate);
    if (Tab* tab = app.active()) {
        const uint32_t id = tab->id;
        call(app.slots.refresh_tab_status, app, id, false);
        if (app.sidebar_section == "storage")
            call(app.slots.load_site_storage, app, id);
    }
    // Opening starts both the chain metrics and the wallet overview, whatever the section; a
    // sidebar already open refreshes only the one its section shows.
    if (!was_open) {
        call(app.slots.start_chain_metrics, app);
        call(app.slots.refresh_wallet_overview, app, false);
    } else if (app.sidebar_section == "wallet") {
        call(app.slots.refresh_wallet_overview, app, false);
    } else if (app.sidebar_section == "chain") {
        call(app.slots.start_chain_metrics, app);
    }
}

int64_t stored_sidebar_width(double width)
{
    if (std::isnan(width))
        return 0;
    // Doubles at these bounds are exact; beyond them the width saturates.
    constexpr double most = 9223372036854775807.0;
    // The literal rounds to 2^63, one more than the largest int64_t, so `>=` catches the first
    // double that would not fit. Casting such a value, or a NaN, would be undefined.
    if (width >= most)
        return std::numeric_limits<int64_t>::max();
    if (width <= -most)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::round(width));
}

void save_sidebar_prefs(App& app)
{
    core::Json sidebar = core::Json::object();
    sidebar["open"] = app.sidebar_open;
    sidebar["section"] = app.sidebar_section;
    sidebar["width"] = stored_sidebar_width(app.sidebar_width);
    store_set(app.prefs, "sidebar", std::move(sidebar));
    // An earlier pending deadline is kept, so changes at 0 and 300 ms are both covered by the save
    // due at 400 ms.
    schedule_timer(app, 400ms, TimerKind::StoreSave);
}

void set_appearance(App& app, std::string_view choice)
{
    // An unknown choice returns before the state, the preferences or the shell is touched.
    if (choice != "system" && choice != "light" && choice != "dark")
        return;
    app.appearance = std::string(choice);
    store_set(app.prefs, "appearance", app.appearance);
    schedule_timer(app, 400ms, TimerKind::StoreSave);
    app.shell->set_theme(choice);
    apply_theme(app);
}

void fill_view_control_slots(App& app)
{
    app.slots.set_sidebar = set_sidebar;
    app.slots.zoom_step = zoom_step;
    app.slots.set_appearance = [](App& target, std::string choice) { set_appearance(target, choice); };
}

} // namespace vorlen::browser
