#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/src/app/app_slots.h"
#include "browser/src/app/approval.h"
#include "browser/src/app/connect_request.h"
#include "browser/src/app/launch_config.h"
#include "browser/src/app/shell.h"
#include "browser/src/app/task.h"
#include "browser/src/app/timers.h"
#include "browser/src/profile/json_store.h"
#include "browser/src/profile/touch_id_record.h"
#include "core/src/clock.h"
#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/wallet/assets.h"
#include "core/src/wallet/history.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::browser {

struct ClosedTab {
    std::string url;
    size_t index = 0;
};

struct FindResult {
    uint64_t matches = 0;
    uint64_t active = 0;
};

// Counters of a page's sol:// requests.
struct RequestTotals {
    uint64_t requests = 0;
    uint64_t failed = 0;
    uint64_t bytes = 0;
    uint64_t stored = 0;
    uint64_t blobs = 0;
    uint64_t hits = 0;
    uint64_t misses = 0;
    uint64_t rpc_bytes = 0;
    uint64_t ms = 0;
    uint64_t dynamic = 0;
    uint64_t compute_units = 0;
};

struct Tab {
    uint32_t id = 0;
    // Authenticates the messages of the page shown now.
    std::shared_ptr<PageToken> token = std::make_shared<PageToken>();
    std::string url;
    // The URL of the last load start.
    std::string load_url;
    std::string title;
    std::optional<std::string> favicon;
    // The page's trust information.
    core::Json info = {{"kind", "loading"}};
    std::optional<FindResult> find_result;
    // Newest first, at most 200.
    std::deque<core::Json> request_log;
    // Milliseconds since the epoch; earlier requests belong to the previous
    // page.
    uint64_t log_start = 0;
    // When the browser sent the tab to a new page whose load has not started
    // yet, ms since the epoch.
    std::optional<uint64_t> navigation_ms;
    // Where the browser sent the tab, by the guard's count of sends, for the
    // sends whose load has not started yet: WebKit can name no address yet
    // at the start, or still the page being left, and on a busy machine the
    // start of one send may be reported after the browser sent the tab on.
    std::map<uint64_t, std::string> sent_to;
    RequestTotals log_totals;
    std::string applied_style = "site";
    std::unique_ptr<WebviewHandle> webview;
    std::shared_ptr<NavigationGuard> guard = std::make_shared<NavigationGuard>();
    std::shared_ptr<const core::SiteResolution> resolved_site;
    // A resolution of the tab's site runs; at most one does per tab.
    bool resolving_site = false;
    double zoom = 1.0;
    bool loading = true;
    bool focus_on_load = false;
    // The web process of the page shown ended: the tab shows the browser's
    // page saying so until its next load starts.
    bool page_gone = false;
    // Wallet calls of a site page that came before its site resolved, in
    // arrival order: they run once the tab knows which site it shows.
    std::vector<std::move_only_function<void(App&)>> held_wallet_calls;
};

// The sidebar edge's drag; the width is the one at the drag's start.
struct SidebarDrag {
    enum class State : uint8_t { Idle, Dragging, Collapsing };
    State state = State::Idle;
    double start_width = 0;
};

struct Animation {
    std::chrono::steady_clock::time_point start;
    double from = 0;
    double to = 0;
    uint64_t duration_ms = 0;
};

struct SignatureWatch {
    std::chrono::steady_clock::time_point start;
    std::string cluster;
};

// The browser's whole mutable state. It lives on the main thread; other
// threads reach it only through events.
struct App {
    std::vector<Tab> tabs;
    std::optional<uint32_t> active_tab;
    uint32_t next_tab_id = 1;
    std::vector<ClosedTab> closed_tabs;

    // An array of visit entries, newest first.
    JsonStore history;
    // Always an object holding the defaults' members.
    JsonStore prefs;
    LaunchConfig launch;

    bool sidebar_open = true;
    std::string sidebar_section = "site";
    double sidebar_width = 410;
    SidebarDrag sidebar_drag;
    std::string appearance = "system";
    std::string user_css;

    // Waiting for the user, oldest first; the first is the one shown.
    std::vector<Approval> approvals;
    // Pages asking to connect, in arrival order.
    std::vector<ConnectRequest> connect_requests;
    // The latest wallet events, newest first.
    std::vector<core::Json> activities;
    std::map<uint64_t, SignatureWatch> signature_watches;

    std::vector<AppTimer> timers;
    // After a failed store save: the wait before the next attempt, which
    // doubles up to a minute; zero while saves succeed.
    std::chrono::milliseconds store_save_retry{0};
    std::map<TaskId, Continuation> continuations;
    // Wallet jobs started whose results have not come back yet.
    size_t wallet_jobs = 0;
    // Numbers tasks, approvals, connect requests and activity entries.
    uint64_t next_id = 1;

    // "sidebar" and "find", from 0 to 1.
    std::map<std::string, double> progress;
    std::map<std::string, Animation> animations;
    bool overlay = false;
    bool find_open = false;
    bool fullscreen = false;
    // Which interface pages (chrome, sidebar, handle) have ended a load.
    std::array<bool, 3> ui_pages_loaded{};

    std::optional<core::Json> wallet_overview;
    bool overview_running = false;
    std::optional<std::chrono::steady_clock::time_point> last_wallet_refresh;
    std::optional<core::Json> chain_metrics;
    bool chain_metrics_running = false;
    std::map<std::string, core::Json> site_inspections;
    // The newest inspection started per site key: an older job's result
    // arrives too late to be shown.
    std::map<std::string, uint64_t> site_inspection_starts;
    std::set<std::string> storage_jobs;
    // The wallet core's read caches, shared with the wallet-overview job.
    std::shared_ptr<core::HistoryCache> history_cache;
    std::shared_ptr<core::TokenFactsCache> token_facts_cache;
    // The rents transaction reviews read, kept from start-up so that a
    // review needs no guard of the wallet to reach its cache.
    std::shared_ptr<core::RentCache> rent_cache;
    // The last receive address drawn as a QR code, with its code (none when
    // it fits no version).
    std::optional<std::pair<std::string, std::optional<core::Json>>> receive_code;

    std::optional<TouchIdRecord> touch_id_record;
    std::optional<std::string> touch_id_note;

    std::unique_ptr<Shell> shell;
    std::shared_ptr<core::Resolver> resolver;
    std::shared_ptr<core::SharedWallet> wallet;
    // The monotonic clock of timers and animations.
    core::Clock* clock = &core::system_clock();
    // Wall-clock milliseconds since the epoch, as request logs count them;
    // empty for the system's clock.
    std::function<uint64_t()> wall_clock_ms;
    // What the loop and the timers call of the browser's other parts.
    AppSlots slots;

    Tab* find_tab(uint32_t id);
    const Tab* find_tab(uint32_t id) const;
    Tab* active();
    uint64_t now_ms() const;
    // Takes the next number of the one counter.
    uint64_t take_id() { return next_id++; }
};

// The App from the profile's files; missing or malformed files give the
// defaults. Saved endpoint lists are applied to the resolver and the user
// style sheet is created when missing.
App load_app_from_profile(std::unique_ptr<Shell> shell, std::shared_ptr<core::Resolver> resolver,
    std::shared_ptr<core::SharedWallet> wallet, LaunchConfig launch, core::Clock& clock = core::system_clock());

// The cluster a tab's site belongs to: the resolved site's, else the
// cluster its sol:// URL names, else the configured cluster.
std::string tab_cluster(const App& app, const Tab* tab);

} // namespace vorlen::browser
