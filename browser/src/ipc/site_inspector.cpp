/*
 * Inspects the site in a tab and keeps the outcome in the App under a key made of cluster,
 * address, manifest hash and latest version. refresh_tab_status stores a "loading" entry and
 * starts a task; the task reads versions, programs and perhaps storage over RPC, and
 * on_site_inspected stores the answer as "ready" or "error". Programs missing on the site's
 * cluster lead to a second task that asks mainnet and completes the same entry. A start counter
 * per key ties both tasks together, so answers from a superseded inspection are dropped. Earlier
 * data is carried through each state, which keeps the page filled meanwhile.
 */
#include "browser/src/ipc/site_inspector.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/site_storage.h"
#include "core/src/address.h"
#include "core/src/metrics.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/together.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// The site information of a resolved sol:// tab; null for any other.
const core::Json& tab_site_info(const Tab& tab)
{
    // The function returns a reference, so its null needs an object that outlives the call.
    static const core::Json none;
    if (core::json_string(tab.info, "kind") != "sol")
        return none;
    return core::json_member(tab.info, "info");
}

// Uses the same timer kind as sidebar_tick, whose immediate form therefore cancels this request as
// well.
void sidebar_snapshot_soon(App& app)
{
    if (app.sidebar_open)
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
}

// Whether the entry is younger than the reuse time; an entry whose time is
// not a count of milliseconds counts as old.
bool inspection_fresh(const core::Json& entry, uint64_t now)
{
    const auto at = core::json_u64(core::json_member(entry, "at"));
    if (!at)
        return false;
    // A time ahead of `now`, as after the clock was set back, gives age 0 instead of wrapping
    // round to a huge unsigned number.
    const uint64_t age = *at > now ? 0 : now - *at;
    return age < kInspectionFreshMs;
}

void start_inspection(App& app, uint32_t tab_id, const std::string& key, InspectionRequest request,
    std::shared_ptr<const core::SiteResolution> resolution)
{
    // The first inspection of a key gets 1, the next 2; from then on newest_inspection rejects
    // whatever job 1 still delivers.
    const uint64_t generation = ++app.site_inspection_starts[key];
    // Worked out before `request` is moved into the job below. A site already on mainnet needs no
    // second look there.
    const bool on_mainnet_too
        = request.has_mainnet && core::json_string(request.info, "cluster").value_or("") != "mainnet";
    std::shared_ptr<core::Resolver> resolver = app.resolver;
    // The job holds its own request and shared pointers and does not touch the App, so closing the
    // tab meanwhile cannot take the resolution away. The App is reached again only in the second
    // function, which flattens a failed task and a failed inspection into one error.
    start_task<std::expected<core::Json, std::string>>(
        app, TaskClass::Browser,
        [request = std::move(request), resolver, resolution] {
            return site_inspector_job(request, *resolver, *resolution);
        },
        [key, tab_id, generation, on_mainnet_too](
            App& target, std::expected<std::expected<core::Json, std::string>, std::string> done) {
            on_site_inspected(target, key, tab_id, generation, flatten(std::move(done)), on_mainnet_too);
        });
}

// Stores a finished inspection as the entry's newest data, and reads the
// storage figures the storage section waits for.
void store_inspection(App& app, const std::string& key, uint32_t tab_id, core::Json data)
{
    app.site_inspections[key] = core::Json{{"status", "ready"}, {"at", app.now_ms()}, {"data", std::move(data)}};
    if (app.sidebar_section == "storage")
        load_site_storage(app, tab_id);
    sidebar_snapshot_soon(app);
}

// Whether the key's newest inspection is the one started as `generation`:
// an older job's answer is older news.
bool newest_inspection(const App& app, const std::string& key, uint64_t generation)
{
    auto newest = app.site_inspection_starts.find(key);
    return newest != app.site_inspection_starts.end() && newest->second == generation;
}

// The programs missing here looked for on mainnet, after the rest of the
// inspection is shown: the records come back with mainnet's where it has
// them.
void start_mainnet_look_up(App& app, const std::string& key, uint32_t tab_id, uint64_t generation, core::Json programs)
{
    std::shared_ptr<core::Resolver> resolver = app.resolver;
    start_task<core::Json>(
        app, TaskClass::Browser,
        [resolver, programs = std::move(programs)]() mutable {
            look_up_on_mainnet(*resolver, programs);
            return std::move(programs);
        },
        [key, tab_id, generation](App& target, std::expected<core::Json, std::string> looked_up) {
            // A forced refresh may have started another inspection during the look-up; storing now
            // would overwrite its entry with older data.
            if (!newest_inspection(target, key, generation))
                return;
            auto entry = target.site_inspections.find(key);
            if (entry == target.site_inspections.end())
                return;
            core::Json data = core::json_member(entry->second, "data");
            // If the look-up task failed, the data is stored as it was, so the entry still leaves
            // "loading" and becomes "ready".
            if (looked_up && data.is_object())
                data["programs"] = std::move(*looked_up);
            store_inspection(target, key, tab_id, std::move(data));
        });
}

} // namespace

// The tab's own identity is not part of the key, so two tabs showing the same version of a site
// share one inspection. A newly published version changes the last part, say from 3 to 4, and so
// leads to a new entry even while the served manifest is the same.
std::optional<std::string> site_cache_key(const Tab& tab)
{
    const core::Json& info = tab_site_info(tab);
    auto cluster = core::json_string(info, "cluster");
    auto address = core::json_string(core::json_member(info, "site"), "address");
    auto hash = core::json_string(core::json_member(info, "served"), "manifestHash");
    if (!cluster || !address || !hash)
        return std::nullopt;
    const core::Json& latest = core::json_member(core::json_member(info, "site"), "latestVersion");
    return fmt::format("{}:{}:{}:{}", *cluster, *address, *hash, core::dump_json(latest));
}

core::Json active_site_json(App& app)
{
    const Tab* tab = app.active();
    if (!tab)
        return nullptr;
    auto key = site_cache_key(*tab);
    if (!key)
        return nullptr;
    auto entry = app.site_inspections.find(*key);
    return entry != app.site_inspections.end() ? entry->second : core::Json(nullptr);
}

// Without `forced`, a recent entry or one still loading is left alone. A recent "error" entry
// counts as well, so a failure is not retried until it has aged. With `forced` a new inspection
// starts regardless, and the counter makes the running one obsolete.
void refresh_tab_status(App& app, uint32_t tab_id, bool forced)
{
    Tab* tab = app.find_tab(tab_id);
    // The job dereferences the resolution, so a tab without one must stop here.
    if (!tab || !tab->resolved_site)
        return;
    auto key = site_cache_key(*tab);
    if (!key)
        return;
    const uint64_t now = app.now_ms();
    core::Json kept = nullptr;
    if (auto entry = app.site_inspections.find(*key); entry != app.site_inspections.end()) {
        if (!forced && (inspection_fresh(entry->second, now) || core::json_string(entry->second, "status") == "loading"))
            return;
        kept = core::json_member(entry->second, "data");
    }
    InspectionRequest request{tab_site_info(*tab), app.resolver->has_cluster("mainnet"), app.sidebar_section == "storage"};
    std::shared_ptr<const core::SiteResolution> resolution = tab->resolved_site;
    // Stored before the task starts, so that a repeated unforced call finds "loading" and returns.
    // The old data goes along for the page to show in the meantime.
    app.site_inspections[*key] = core::Json{{"status", "loading"}, {"at", now}, {"data", std::move(kept)}};
    sidebar_snapshot_soon(app);
    start_inspection(app, tab_id, *key, std::move(request), std::move(resolution));
}

// Works from its arguments alone and waits for the network. A failure in any of the reads, storage
// included, fails the whole inspection; the caller then keeps the earlier data beside the error.
std::expected<core::Json, std::string> site_inspector_job(
    const InspectionRequest& request, core::Resolver& resolver, const core::SiteResolution& resolution)
{
    const core::Json& info = request.info;
    const std::string cluster = core::json_string(info, "cluster").value_or("");
    auto client = core::primary_rpc_client(resolver, cluster);
    if (!client)
        return std::unexpected(client.error().message());
    const std::string site_program = resolver.site_program_id().to_base58();
    const std::vector<std::string> programs = site_program_list(info, site_program);

    const core::Json& site = core::json_member(info, "site");
    auto address = core::parse_base58_address(core::json_string(site, "address").value_or(""));
    if (!address)
        return std::unexpected(std::string("bad site address"));
    const auto latest = core::json_u64(core::json_member(site, "latestVersion"));
    const auto version_count = static_cast<uint32_t>(latest.value_or(0));

    std::optional<core::Result<core::Json>> versions;
    std::optional<core::Result<core::Json>> records;
    // The two reads do not depend on each other and run together, each writing only its own
    // optional. One still empty afterwards produced no result, which is checked before its value
    // is opened.
    const std::array<std::function<void()>, 2> reads{
        [&] { versions = core::site_version_diff(resolver, **client, cluster, *address, version_count); },
        [&] { records = core::program_info(**client, programs); },
    };
    core::detail::run_together(reads);
    if (!versions)
        return std::unexpected(std::string("the version history could not be read"));
    if (!*versions)
        return std::unexpected(versions->error().message());
    if (!records)
        return std::unexpected(std::string("the programs could not be read"));
    if (!*records)
        return std::unexpected(records->error().message());
    core::Json program_records = std::move(**records);

    // Null means the figures were not asked for, and on_site_inspected then looks for earlier ones
    // to keep.
    core::Json storage = nullptr;
    if (request.storage) {
        auto stats = core::site_storage_stats(**client, resolution, resolver.site_program_id());
        if (!stats)
            return std::unexpected(stats.error().message());
        storage = std::move(*stats);
    }

    const core::Json roles = program_roles(info, site_program);
    // Roles come from the manifest, not from the chain, so they are joined to the records by
    // address here. A program named only by a route without a path has no role and gets an empty
    // list.
    for (core::Json& record : program_records) {
        auto found = roles.find(core::json_string(record, "address").value_or(""));
        record["roles"] = found != roles.end() ? *found : core::Json::array();
    }
    return core::Json{
        {"versions", std::move(**versions)}, {"storage", std::move(storage)}, {"programs", std::move(program_records)}};
}

void on_site_inspected(App& app, const std::string& key, uint32_t tab_id, uint64_t generation,
    std::expected<core::Json, std::string> result, bool on_mainnet_too)
{
    if (!newest_inspection(app, key, generation))
        return;
    core::Json old_data = nullptr;
    // Copied out now because the assignments below replace the entry that holds it.
    if (auto entry = app.site_inspections.find(key); entry != app.site_inspections.end())
        old_data = core::json_member(entry->second, "data");
    if (!result) {
        app.site_inspections[key] = core::Json{
            {"status", "error"}, {"at", app.now_ms()}, {"error", std::move(result.error())}, {"data", std::move(old_data)}};
        sidebar_snapshot_soon(app);
        return;
    }
    core::Json data = std::move(*result);
    // Storage figures read earlier stay until a new inspection reads them.
    const core::Json& old_storage = core::json_member(old_data, "storage");
    if (core::json_member(data, "storage").is_null() && !old_storage.is_null())
        data["storage"] = old_storage;
    // Only whether a program is missing matters here; the position is not used further.
    size_t position = 0;
    if (on_mainnet_too && first_missing_program(core::json_member(data, "programs"), position)) {
        // What this cluster holds is shown at once; the look-up on mainnet,
        // which may wait out a timeout, fills in the rest.
        core::Json programs = core::json_member(data, "programs");
        // The entry stays "loading" although its data can already be shown, which keeps unforced
        // refreshes from starting another inspection during the look-up.
        app.site_inspections[key] = core::Json{{"status", "loading"}, {"at", app.now_ms()}, {"data", std::move(data)}};
        sidebar_snapshot_soon(app);
        start_mainnet_look_up(app, key, tab_id, generation, std::move(programs));
        return;
    }
    store_inspection(app, key, tab_id, std::move(data));
}

// Changes `programs` in place and leaves it untouched when nothing is missing or mainnet gives no
// usable answer, so the caller needs no error path.
void look_up_on_mainnet(core::Resolver& resolver, core::Json& programs)
{
    std::vector<std::string> missing;
    size_t position = 0;
    while (auto address = first_missing_program(programs, position))
        missing.push_back(std::move(*address));
    if (missing.empty())
        return;
    auto primary = core::primary_rpc_client(resolver, "mainnet");
    if (!primary)
        return;
    // One request for all of them, sent once: an unreachable mainnet costs
    // one timeout at most, never one back-off after another as the pool's
    // retrying client would wait out.
    core::RpcClient once((*primary)->url(), core::build_http_agent(core::kPoolTimeoutSeconds), 0, resolver.clock());
    auto found = core::program_info(once, missing);
    if (!found || !found->is_array())
        return;
    for (core::Json& record : programs) {
        const core::Json& address = core::json_member(record, "address");
        for (const core::Json& other : *found) {
            const core::Json& exists = core::json_member(other, "exists");
            if (core::json_member(other, "address") == address && exists.is_boolean() && exists.get<bool>()) {
                // The roles describe this site's use of the program and are absent from mainnet's
                // record, so they are copied before the record is replaced.
                core::Json roles = core::json_member(record, "roles");
                record = other;
                record["cluster"] = "mainnet";
                if (!roles.is_null())
                    record["roles"] = std::move(roles);
                // Leaving the loop is required: `address` refers into the record that was just
                // overwritten.
                break;
            }
        }
    }
}

// Resumes at `position` and leaves it just past the record returned. For records whose `exists` is
// true, false, false, the calls return the second with position 2, the third with position 3, then
// nothing. A record without a boolean `exists` is unknown rather than missing and is passed over.
std::optional<std::string> first_missing_program(const core::Json& programs, size_t& position)
{
    if (!programs.is_array())
        return std::nullopt;
    while (position < programs.size()) {
        const core::Json& record = programs[position++];
        const core::Json& exists = core::json_member(record, "exists");
        auto address = core::json_string(record, "address");
        if (exists.is_boolean() && !exists.get<bool>() && address)
            return address;
    }
    return std::nullopt;
}

// Keeps the order of first mention: declared A and B, routes to B and C, and site program A give
// A, B, C. The site program is added last and unconditionally, so the list is never empty.
std::vector<std::string> site_program_list(const core::Json& info, std::string_view site_program)
{
    std::vector<std::string> list;
    auto add = [&list](const std::string& address) {
        if (std::ranges::find(list, address) == list.end())
            list.push_back(address);
    };
    const core::Json& manifest = core::json_member(info, "manifest");
    if (const core::Json& declared = core::json_member(manifest, "programs"); declared.is_array())
        for (const core::Json& program : declared)
            if (program.is_string())
                add(program.get<std::string>());
    if (const core::Json& routes = core::json_member(manifest, "routes"); routes.is_array())
        for (const core::Json& route : routes)
            if (auto program = core::json_string(route, "program"))
                add(*program);
    add(std::string(site_program));
    return list;
}

core::Json program_roles(const core::Json& info, std::string_view site_program)
{
    core::Json roles = core::Json::object();
    const core::Json& manifest = core::json_member(info, "manifest");
    // Must run before the routes, because it assigns a fresh list and would erase roles added
    // earlier. Assigning also keeps a program declared twice from getting "declared" twice.
    if (const core::Json& declared = core::json_member(manifest, "programs"); declared.is_array())
        for (const core::Json& program : declared)
            if (program.is_string())
                roles[program.get<std::string>()] = core::Json::array({"declared"});
    if (const core::Json& routes = core::json_member(manifest, "routes"); routes.is_array()) {
        for (const core::Json& route : routes) {
            auto program = core::json_string(route, "program");
            auto path = core::json_string(route, "path");
            // A program that was not declared starts as null here, and push_back turns that into a
            // list. A declared program with the route "/swap" ends up with "declared" and "route
            // /swap".
            if (program && path)
                roles[*program].push_back("route " + *path);
        }
    }
    roles[std::string(site_program)].push_back("hosts this site");
    return roles;
}

} // namespace vorlen::browser
