/*
 * Reads a site's storage figures on a task and writes them into the inspection the App already
 * holds for that site. load_site_storage starts the read under the tab's site key, and
 * on_storage_stats takes the result under the same key, whatever the tab shows by then.
 * app.storage_jobs joins the two: a key stays in it from start to finish, so no second read of
 * that site starts meanwhile.
 */
#include "browser/src/ipc/site_storage.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/site_inspector.h"
#include "core/src/metrics.h"
#include "core/src/resolver.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

core::Result<core::Json> storage_stats_job(core::Resolver& resolver, const core::SiteResolution& resolution)
{
    auto client = core::primary_rpc_client(resolver, resolution.cluster);
    if (!client)
        return std::unexpected(client.error());
    return core::site_storage_stats(**client, resolution, resolver.site_program_id());
}

} // namespace

void load_site_storage(App& app, uint32_t tab_id)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab || !tab->resolved_site)
        return;
    auto key = site_cache_key(*tab);
    if (!key || app.storage_jobs.contains(*key))
        return;
    auto entry = app.site_inspections.find(*key);
    if (entry == app.site_inspections.end())
        return;
    const core::Json& data = core::json_member(entry->second, "data");
    if (data.is_null() || !core::json_member(data, "storage").is_null())
        return;
    app.storage_jobs.insert(*key);
    std::shared_ptr<core::Resolver> resolver = app.resolver;
    start_task<core::Result<core::Json>>(
        app, TaskClass::Browser,
        [resolver, resolution = tab->resolved_site] { return storage_stats_job(*resolver, *resolution); },
        [key = *key](App& target, std::expected<core::Result<core::Json>, std::string> done) {
            // Two kinds of failure become one Result: the task's own error text is wrapped in a
            // CoreError, while a failed read inside it passes through as it is.
            on_storage_stats(target, key,
                done ? std::move(*done) : std::unexpected(core::CoreError(core::ErrorKind::Error, done.error())));
        });
}

void on_storage_stats(App& app, const std::string& key, core::Result<core::Json> stats)
{
    // Erased before anything else, on failure too, or the site could not be read again.
    app.storage_jobs.erase(key);
    auto entry = app.site_inspections.find(key);
    if (entry != app.site_inspections.end()) {
        if (!stats) {
            // Written beside `data`, whose `storage` stays null, so a later load_site_storage can
            // try again.
            entry->second["storageError"] = stats.error().message();
        } else if (core::Json& data = entry->second["data"]; data.is_object()) {
            data["storage"] = std::move(*stats);
        }
    }
    if (app.sidebar_open)
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
}

} // namespace vorlen::browser
