/*
 * Assembles one JSON record of the App's present state for the sidebar page and sends it, at once
 * or after a short delay. The active tab determines a cluster, and the chain, wallet and explorer
 * members are then matched against that cluster, each with its own answer to a mismatch. Small
 * helpers build the members, mostly giving null or an empty container where there is nothing to
 * show, so the page finds the same set of members each time. sidebar_tick is the throttled way in,
 * while emit_sidebar_snapshot sends without asking whether the sidebar is open.
 */
#include "browser/src/ipc/sidebar_snapshot.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/environment.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/chain_metrics.h"
#include "browser/src/ipc/receive_code.h"
#include "browser/src/ipc/site_inspector.h"
#include "browser/src/ipc/site_storage.h"
#include "browser/src/ipc/wallet_overview.h"
#include "browser/src/app/request_log.h"
#include "core/src/resolver.h"
#include "core/src/wallet/decode.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// Has to match the number of members build_sidebar_snapshot assigns; raise it along with a new
// member, or the vector grows and copies what it holds.
constexpr size_t kSnapshotMembers = 18;

core::Json tab_member(const Tab* tab)
{
    if (!tab)
        return nullptr;
    core::Json json = tab_json(*tab);
    json["trust"] = tab->info;
    json["page"] = request_log_summary_json(*tab);
    return json;
}

// Figures of another cluster are withheld entirely, unlike the wallet overview, which is passed on
// with a mark.
core::Json chain_member(const App& app, const std::string& cluster)
{
    if (!app.chain_metrics || core::json_string(*app.chain_metrics, "cluster") != cluster)
        return nullptr;
    return *app.chain_metrics;
}

// The overview whatever cluster it was read on; one of another cluster
// says so, and the page decides what to make of it.
core::Json wallet_member(const App& app, const std::string& cluster)
{
    if (!app.wallet_overview)
        return nullptr;
    core::Json overview = *app.wallet_overview;
    // An overview that names no cluster counts as another cluster's too. The object check protects
    // the assignment below, since a text key cannot be set on an array or a plain value.
    if (core::json_string(overview, "cluster") != cluster && overview.is_object())
        overview["stale"] = true;
    return overview;
}

core::Json program_names()
{
    core::Json names = core::Json::object();
    for (const core::KnownProgram& program : core::known_programs)
        names[std::string(program.address)] = std::string(program.label);
    return names;
}

// The registry describes a single cluster, so its explorer is offered only when that is the tab's
// cluster; the first site with the slug "explorer" supplies the link.
core::Json explorer_member(const App& app, const std::string& cluster)
{
    const core::Json& registry = app.launch.registry;
    if (core::json_string(registry, "cluster") != cluster)
        return nullptr;
    const core::Json& sites = core::json_member(registry, "sites");
    if (!sites.is_array())
        return nullptr;
    for (const core::Json& site : sites)
        if (core::json_string(site, "slug") == "explorer")
            return core::json_member(site, "url");
    return nullptr;
}

core::Json rpc_member(const App& app)
{
    const core::Json& custom = core::json_member(app.prefs.document, "rpc");
    core::Json rpc = core::Json::object();
    for (auto& [cluster, endpoints] : app.resolver->cluster_endpoints()) {
        // `custom` tells whether the preferences hold a value other than null for this cluster,
        // independently of `locked`, so both can be true at once.
        rpc[cluster] = core::Json{{"endpoints", std::move(endpoints)}, {"locked", rpc_env_override(cluster)},
            {"custom", !core::json_member(custom, cluster).is_null()}};
    }
    return rpc;
}

core::Json connections_member(const App& app)
{
    core::Json list = core::Json::array();
    const core::Json& grants = core::json_member(app.prefs.document, "connections");
    if (!grants.is_object())
        return list;
    // The preferences keep grants as a map, and the page gets a list, so each grant carries its
    // map key as `key`. A value that is not an object still appears, with its key alone.
    for (const auto& [key, value] : grants.items()) {
        core::Json grant = value.is_object() ? value : core::Json::object();
        grant["key"] = key;
        list.push_back(std::move(grant));
    }
    return list;
}

core::Json vault_member(App& app, const core::WalletSnapshot* wallet)
{
    core::Json vault = wallet && wallet->status ? *wallet->status : core::Json::object();
    // An unfilled slot counts as no match, so `enabled` is then false. `ready` and `why` both come
    // from the note: no note gives true and null, a note gives false and its text.
    const bool matches = app.slots.touch_id_matches_wallet && app.slots.touch_id_matches_wallet(app);
    vault["touchId"] = core::Json{{"ready", !app.touch_id_note},
        {"why", app.touch_id_note ? core::Json(*app.touch_id_note) : core::Json(nullptr)}, {"enabled", matches}};
    return vault;
}

// Takes the App as mutable because receive_code may replace the memo kept there. Null stands both
// for no active key and for an address that could not be encoded.
core::Json receive_member(App& app, const core::WalletSnapshot* wallet)
{
    if (!wallet || !wallet->active_key)
        return nullptr;
    const auto& code = receive_code(app.receive_code, wallet->active_key->to_base58());
    return code ? *code : core::Json(nullptr);
}

} // namespace

core::Json connect_request_json(const App& app)
{
    const std::vector<ConnectRequest>& queue = app.connect_requests;
    if (queue.empty())
        return nullptr;
    auto from_active = [&app](const ConnectRequest& request) { return app.active_tab == request.tab; };
    // With requests from tabs 3 and 5 queued and tab 5 active, the second is shown with `here`
    // true; with tab 7 active, the first is shown with `here` false.
    auto shown = std::ranges::find_if(queue, from_active);
    const bool here = shown != queue.end();
    const ConnectRequest& request = here ? *shown : queue.front();
    return core::Json{{"id", request.id}, {"title", request.title}, {"label", request.label},
        {"cluster", request.cluster}, {"here", here},
        {"pageTitle", request.page_title ? core::Json(*request.page_title) : core::Json(nullptr)},
        {"verified", request.verified}, {"manifest", request.manifest}};
}

core::Json build_sidebar_snapshot(App& app)
{
    const Tab* tab = app.active();
    const std::string cluster = tab_cluster(app, tab);
    // The published wallet, never the wallet itself: a job may hold it for
    // seconds while it signs or sends.
    const std::shared_ptr<const core::WalletSnapshot> wallet = app.wallet ? app.wallet->snapshot() : nullptr;
    // A cluster without a usable client does not stop the snapshot: `endpoint` is then an empty
    // text.
    auto primary = core::primary_rpc_client(*app.resolver, cluster);
    const core::BlobCacheStats cache = app.resolver->blob_cache_stats();
    const core::Json& recipients = core::json_member(app.prefs.document, "recipients");

    core::Json snapshot = core::Json::object();
    // The members live in one vector whose pairs have a constant key, so a
    // growing vector copies them, the whole wallet overview included:
    // room for all eighteen is made first.
    snapshot.get_ref<core::Json::object_t&>().reserve(kSnapshotMembers);
    snapshot["section"] = app.sidebar_section;
    snapshot["cluster"] = cluster;
    snapshot["endpoint"] = primary ? (*primary)->url() : std::string();
    snapshot["tab"] = tab_member(tab);
    snapshot["site"] = active_site_json(app);
    snapshot["chain"] = chain_member(app, cluster);
    snapshot["wallet"] = wallet_member(app, cluster);
    snapshot["activity"] = app.activities;
    snapshot["programNames"] = program_names();
    snapshot["explorer"] = explorer_member(app, cluster);
    snapshot["cache"] = core::Json{{"blobs", cache.entries}, {"bytes", cache.total_bytes}};
    snapshot["rpc"] = rpc_member(app);
    snapshot["connect"] = connect_request_json(app);
    snapshot["connections"] = connections_member(app);
    snapshot["vault"] = vault_member(app, wallet.get());
    snapshot["recipients"] = recipients;
    snapshot["receive"] = receive_member(app, wallet.get());
    snapshot["still"] = motion_reduced(app);
    return snapshot;
}

void emit_sidebar_snapshot(App& app)
{
    app.shell->emit_to_ui(UiWebviewId::Sidebar, "sidebar:snapshot", build_sidebar_snapshot(app));
}

void sidebar_tick(App& app, bool immediate)
{
    if (!app.sidebar_open)
        return;
    if (!immediate) {
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
        return;
    }
    // Erased before sending, so a delayed request made earlier is answered by this snapshot.
    // Requests made afterwards schedule a timer of their own.
    std::erase_if(app.timers, [](const AppTimer& timer) { return timer.kind == TimerKind::SidebarSnapshot; });
    emit_sidebar_snapshot(app);
}

void fill_sidebar_slots(App& app)
{
    app.slots.emit_sidebar_snapshot = emit_sidebar_snapshot;
    app.slots.sidebar_tick = sidebar_tick;
    app.slots.refresh_wallet_overview = refresh_wallet_overview;
    app.slots.start_chain_metrics = start_chain_metrics;
    app.slots.refresh_tab_status = refresh_tab_status;
    app.slots.load_site_storage = load_site_storage;
}

} // namespace vorlen::browser
