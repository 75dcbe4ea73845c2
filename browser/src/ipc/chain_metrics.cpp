/*
 * Reads the figures of the active tab's cluster on a task thread and stores them on the App for
 * the sidebar. `start_chain_metrics` sets a running flag, the job works only on its own cluster
 * name and resolver, and `on_chain_metrics` clears the flag and keeps either the figures or an
 * error record.
 */
#include "browser/src/ipc/chain_metrics.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "core/src/metrics.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"

namespace vorlen::browser {

using namespace std::chrono_literals;

void start_chain_metrics(App& app)
{
    if (app.chain_metrics_running || !app.sidebar_open || app.sidebar_section != "chain")
        return;
    app.chain_metrics_running = true;
    // Both are taken before the task starts, so the job never touches the App and a later tab
    // switch cannot change which cluster the result is filed under.
    std::string cluster = tab_cluster(app, app.active());
    std::shared_ptr<core::Resolver> resolver = app.resolver;
    start_task<std::expected<core::Json, std::string>>(
        app, TaskClass::Browser, [cluster, resolver] { return chain_metrics_job(cluster, *resolver); },
        [cluster](App& target, std::expected<std::expected<core::Json, std::string>, std::string> done) {
            // Two layers of failure become one: the outer error means the task gave no result, the
            // inner one comes from the job itself.
            on_chain_metrics(target, cluster, done ? std::move(*done) : std::unexpected(std::move(done.error())));
        });
}

std::expected<core::Json, std::string> chain_metrics_job(const std::string& cluster, core::Resolver& resolver)
{
    auto pool = core::build_cluster_clients(resolver, cluster);
    if (!pool)
        return std::unexpected(pool.error().message());
    auto stats = core::cluster_stats(**pool);
    if (!stats)
        return std::unexpected(stats.error().message());
    core::Json endpoint_stats = core::Json::array();
    for (const auto& client : **pool)
        endpoint_stats.push_back(core::rpc_stats_json(client->stats_snapshot(), client->url(), true));
    core::Json figures = std::move(*stats);
    figures["cluster"] = cluster;
    figures["endpointStats"] = std::move(endpoint_stats);
    return figures;
}

void on_chain_metrics(App& app, const std::string& cluster, std::expected<core::Json, std::string> figures)
{
    // Cleared on failure too, otherwise one failed read would block every later one.
    app.chain_metrics_running = false;
    if (figures)
        app.chain_metrics = std::move(*figures);
    else
        app.chain_metrics = core::Json{{"cluster", cluster}, {"error", std::move(figures.error())}, {"at", app.now_ms()}};
    // The sidebar may have closed during the read; the figures are kept, but no redraw is
    // scheduled.
    if (app.sidebar_open)
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
}

} // namespace vorlen::browser
