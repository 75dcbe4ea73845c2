#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "browser/src/app/shell.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The operations that the event loop and the timers call but that other
// parts of the browser build: each part fills its slots when the App is
// assembled. An empty slot does nothing (and a snapshot slot builds
// nothing), so the loop runs before every part exists, and a test can
// watch the calls.
struct AppSlots {
    // Tabs, navigation and commands.
    // Opens a tab at `index` (at the end when none), activated or not.
    std::function<void(App&, std::string url, bool activate, std::optional<size_t> index)> open_tab;
    std::function<void(App&, uint32_t tab_id)> tab_changed;
    std::function<void(App&, uint32_t tab_id, std::string text)> navigate_tab;
    std::function<void(App&, std::string command)> run_command;
    std::function<void(App&, UiWebviewId from, std::string body)> dispatch_ui_send;

    // Page script and reading styles.
    // The page-message gate and dispatch; until it exists a page's message
    // is dropped.
    std::function<void(App&, uint32_t tab_id, std::string body)> page_message;
    std::function<void(App&, uint32_t tab_id)> apply_reading_style;

    // Window shell: layout and theme.
    std::function<void(App&)> layout_webviews;
    std::function<void(App&)> apply_theme;
    // Sidebar, zoom and appearance, as commands change them. The section
    // stays when none is given.
    std::function<void(App&, bool open, std::optional<std::string> section)> set_sidebar;
    // +1 larger, -1 smaller, 0 back to 100 %.
    std::function<void(App&, int step)> zoom_step;
    std::function<void(App&, std::string appearance)> set_appearance;

    // Site request serving: a sol:// page's site resolution, and the icon a
    // sol:// page names, fetched through the serving core.
    std::function<void(App&, uint32_t tab_id, std::string url)> resolve_site_job;
    std::function<void(App&, uint32_t tab_id, std::string icon_url)> fetch_favicon_job;

    // Interface snapshots, sidebar jobs and the signature watch.
    std::function<std::optional<core::Json>(App&)> build_chrome_snapshot;
    std::function<void(App&)> emit_sidebar_snapshot;
    std::function<void(App&, bool immediate)> sidebar_tick;
    std::function<void(App&, bool forced)> refresh_wallet_overview;
    std::function<void(App&)> start_chain_metrics;
    // The site inspector's facts of a tab, after its site resolved.
    std::function<void(App&, uint32_t tab_id, bool forced)> refresh_tab_status;
    // The activity number whose signatures to poll.
    std::function<void(App&, uint64_t activity)> poll_signature_statuses;
};

} // namespace vorlen::browser
