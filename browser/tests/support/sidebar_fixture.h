#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::testing {

// Runs every job the fake shell holds that has not ended, each on this
// thread and then its continuation, until none is left.
void run_spawned_jobs(TestApp& test);

// An App with the sidebar's slots filled, its jobs kept by the fake shell
// for the test to finish with results of its choosing, and a wall clock the
// test sets.
struct SidebarFixture {
    explicit SidebarFixture(std::string cluster = "devnet");

    // A tab on a resolved sol:// site: trust {"kind": "sol", "info": ...}
    // with the given cluster, site address, manifest hash, newest version
    // and manifest, and a resolution standing in for the real one.
    browser::Tab& site_tab(const std::string& cluster, const std::string& address, const std::string& hash = "h1",
        uint64_t latest = 1, core::Json manifest = core::Json::object());
    // The tab made active, without the tab machinery's side effects.
    void activate(const browser::Tab& tab) { test.app.active_tab = tab.id; }

    // The sidebar snapshots sent so far.
    std::vector<core::Json> emitted() const;
    // Runs every due timer, as the event loop does after each event.
    void wake();
    bool timer_pending(browser::TimerKind kind) const;

    // Spawned jobs not yet finished, by task id, oldest first.
    std::vector<browser::TaskId> pending_jobs() const;
    // Runs the continuation of the task with `result` (the job is dropped).
    template <class T>
    void finish(browser::TaskId id, T result)
    {
        finish_boxed(id, std::make_unique<browser::TaskValue<T>>(std::move(result)));
    }
    void finish_boxed(browser::TaskId id, browser::BoxedResult result);
    // Runs the task's own job on this thread, then its continuation.
    void run_job(browser::TaskId id);

    TempDir dir;
    TestApp test;
    uint64_t wall_ms = 1'700'000'000'000;
};

} // namespace vorlen::testing
