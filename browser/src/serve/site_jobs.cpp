#include "browser/src/serve/site_jobs.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/profile/history.h"
#include "core/src/base64.h"
#include "core/src/resolution.h"
#include "core/src/site_info.h"
#include "core/src/site_request.h"
#include "core/src/store.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

struct ResolvedSite {
    std::shared_ptr<const core::SiteResolution> resolution;
    core::Json info;
};

// What the job hands back: the site, or the failure's kind name and text.
struct ResolveOutcome {
    std::optional<ResolvedSite> site;
    std::string error_kind;
    std::string message;
};

ResolveOutcome resolve(core::Resolver& resolver, const std::string& url)
{
    auto resolution = core::resolve_sol_address(resolver, url);
    if (!resolution)
        return {std::nullopt, std::string(core::error_kind_name(resolution.error().kind())), resolution.error().message()};
    core::Json info = core::site_info(resolver, **resolution);
    return {ResolvedSite{std::move(*resolution), std::move(info)}, {}, {}};
}

// A member at `group`.`key` of the site information, null when absent.
core::Json info_member(const core::Json& info, const char* group, const char* key)
{
    const core::Json& outer = core::json_member(info, group);
    return key ? core::Json(core::json_member(outer, key)) : core::Json(outer);
}

void apply_resolution(App& app, Tab& tab, const std::string& url, ResolveOutcome outcome)
{
    if (outcome.site) {
        const core::Json& info = outcome.site->info;
        tab.resolved_site = std::move(outcome.site->resolution);
        history_touch(app.history, url,
            {{"site", info_member(info, "site", "address")}, {"name", info_member(info, "via", "name")},
                {"cluster", info_member(info, "cluster", nullptr)}, {"version", info_member(info, "served", "version")},
                {"frozen", info_member(info, "site", "frozen")}, {"verified", true}});
        schedule_timer(app, 400ms, TimerKind::StoreSave);
        tab.info = {{"kind", "sol"}, {"info", std::move(outcome.site->info)}};
    } else {
        tab.info = {{"kind", "error"}, {"message", std::move(outcome.message)}, {"error", std::move(outcome.error_kind)}};
    }
    const uint32_t tab_id = tab.id;
    if (app.slots.tab_changed)
        app.slots.tab_changed(app, tab_id);
    if (app.active_tab == tab_id && app.sidebar_open && app.slots.refresh_tab_status)
        app.slots.refresh_tab_status(app, tab_id, false);
    run_held_wallet_calls(app, tab_id);
}

void start_resolution(App& app, Tab& tab);

void on_site_resolved(
    App& app, uint32_t tab_id, const std::string& url, std::expected<ResolveOutcome, std::string> outcome)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return;
    tab->resolving_site = false;
    // The page's process ended meanwhile: the tab trusts nothing until its
    // next load, which resolves the site anew.
    if (tab->page_gone)
        return;
    if (tab->url == url)
        apply_resolution(app, *tab, url,
            outcome ? std::move(*outcome) : ResolveOutcome{std::nullopt, "Error", std::move(outcome.error())});
    else if (tab->url.starts_with("sol://"))
        // The tab started another load while this one resolved.
        start_resolution(app, *tab);
}

void start_resolution(App& app, Tab& tab)
{
    tab.resolving_site = true;
    std::shared_ptr<core::Resolver> resolver = app.resolver;
    // The browser's own work, not a page's: one per tab at most, so a page
    // that loads again and again cannot pile jobs up, and a restored
    // session of many sites is never refused for want of room.
    start_task<ResolveOutcome>(
        app, TaskClass::Browser, [resolver, url = tab.url] { return resolve(*resolver, url); },
        [tab_id = tab.id, url = tab.url](App& target, std::expected<ResolveOutcome, std::string> outcome) {
            on_site_resolved(target, tab_id, url, std::move(outcome));
        });
}

} // namespace

void resolve_site_job(App& app, uint32_t tab_id, std::string url)
{
    Tab* tab = app.find_tab(tab_id);
    // A running resolution resolves the tab's newest URL when it ends.
    if (!tab || tab->url != url || tab->resolving_site)
        return;
    start_resolution(app, *tab);
}

std::optional<std::string> favicon_data_url(const core::SiteResponse& response)
{
    const std::string type = core::find_content_type(response.headers).value_or("");
    const std::string media = type.substr(0, type.find(';'));
    if (response.status != 200 || !media.starts_with("image/") || response.body.size() >= kFaviconLimit)
        return std::nullopt;
    return "data:" + media + ";base64," + core::base64_encode(response.body);
}

void fetch_favicon_job(App& app, uint32_t tab_id, std::string page_url, std::string icon_url)
{
    std::shared_ptr<core::Resolver> resolver = app.resolver;
    if (!app.find_tab(tab_id))
        return;
    start_task<std::optional<std::string>>(
        app, TaskClass::FaviconFetch,
        [resolver, icon_url = std::move(icon_url)] {
            core::BlobFetchStats stats;
            return favicon_data_url(core::serve_site_request(*resolver, icon_url, stats));
        },
        [tab_id, page_url = std::move(page_url)](App& target, std::expected<std::optional<std::string>, std::string> icon) {
            if (icon && *icon)
                set_tab_favicon(target, tab_id, page_url, std::move(**icon));
        });
}

void fill_site_job_slots(App& app)
{
    app.slots.resolve_site_job = resolve_site_job;
    app.slots.fetch_favicon_job = fetch_favicon_job;
}

} // namespace vorlen::browser
