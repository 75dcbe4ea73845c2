/*
 * Gives sidebar tests control over background jobs, timers and the clock, and reads snapshots back
 * from the shell's log. Spawned jobs stay in the shell's list even when done; a task counts as
 * pending while the app still holds its continuation. Finishing a task removes that continuation
 * and calls it with either the job's own result or one the test chose.
 */
#include "support/sidebar_fixture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "core/src/resolution.h"

namespace vorlen::testing {

void run_spawned_jobs(TestApp& test)
{
    // Indexed, with the size read on each pass, because a continuation may spawn further jobs;
    // those are run too.
    for (size_t i = 0; i < test.shell->spawned.size(); ++i) {
        auto& [id, job] = test.shell->spawned[i];
        auto continuation = test.app.continuations.find(id);
        if (continuation == test.app.continuations.end())
            continue;
        browser::BoxedResult result = job();
        // Moved out and erased before the call, so the continuation finds its task already over
        // and may change the map freely.
        browser::Continuation next = std::move(continuation->second);
        test.app.continuations.erase(id);
        next(test.app, std::move(result));
    }
}

SidebarFixture::SidebarFixture(std::string cluster)
    : test(dir.path(), std::move(cluster))
{
    browser::fill_sidebar_slots(test.app);
    // Reads `wall_ms` through this fixture at each call, so a test's change counts at once, and
    // the fixture must stay where it was built.
    test.app.wall_clock_ms = [this] { return wall_ms; };
}

browser::Tab& SidebarFixture::site_tab(
    const std::string& cluster, const std::string& address, const std::string& hash, uint64_t latest, core::Json manifest)
{
    browser::Tab& tab = test.add_tab("sol://" + address + "." + cluster + "/");
    tab.loading = false;
    // `latest` fills both the newest and the served version, so the site starts out up to date.
    tab.info = {{"kind", "sol"},
        {"info", {{"url", tab.url}, {"cluster", cluster}, {"site", {{"address", address}, {"latestVersion", latest}}},
                     {"served", {{"version", latest}, {"manifestHash", hash}}}, {"manifest", std::move(manifest)}}}};
    tab.resolved_site = std::make_shared<core::SiteResolution>();
    return tab;
}

std::vector<core::Json> SidebarFixture::emitted() const
{
    const std::string prefix = "emit_to_ui(sidebar, sidebar:snapshot, ";
    std::vector<core::Json> snapshots;
    // The prefix and the closing bracket are cut off, leaving the JSON between them. A snapshot
    // that does not parse throws instead of being skipped.
    for (const std::string& line : *test.shell->log())
        if (line.starts_with(prefix))
            snapshots.push_back(core::parse_json(line.substr(prefix.size(), line.size() - prefix.size() - 1)).value());
    return snapshots;
}

void SidebarFixture::wake() { browser::handle_app_wake(test.app); }

bool SidebarFixture::timer_pending(browser::TimerKind kind) const
{
    return std::ranges::any_of(test.app.timers, [&](const browser::AppTimer& timer) { return timer.kind == kind; });
}

std::vector<browser::TaskId> SidebarFixture::pending_jobs() const
{
    std::vector<browser::TaskId> ids;
    for (const auto& [id, job] : test.shell->spawned)
        if (test.app.continuations.contains(id))
            ids.push_back(id);
    return ids;
}

void SidebarFixture::finish_boxed(browser::TaskId id, browser::BoxedResult result)
{
    auto found = test.app.continuations.find(id);
    // A failed assertion leaves only this function; the calling test goes on unless it checks for
    // the failure.
    ASSERT_NE(found, test.app.continuations.end()) << "no task " << id;
    browser::Continuation continuation = std::move(found->second);
    test.app.continuations.erase(found);
    continuation(test.app, std::move(result));
}

void SidebarFixture::run_job(browser::TaskId id)
{
    // A finished job is still found here, so a second run calls the job again and then fails on
    // the missing continuation.
    auto job = std::ranges::find_if(test.shell->spawned, [id](const auto& spawned) { return spawned.first == id; });
    ASSERT_NE(job, test.shell->spawned.end()) << "no job " << id;
    finish_boxed(id, job->second());
}

} // namespace vorlen::testing
