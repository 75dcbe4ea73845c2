// The site inspector on the main thread: which tabs have a key, when an
// inspection starts, and what its result leaves in the cache. Jobs are
// finished by the tests; the job itself reads a real chain in
// sidebar_chain_test.
#include "browser/src/ipc/site_inspector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "support/sidebar_fixture.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

const std::string kSite = "5GNY3RRmRuaF9RctNUnY3jAsmJv3ZHznXfurK2cPPUbs";
const std::string kHost = "VorLenSites11111111111111111111111111111111";

using Inspection = std::expected<core::Json, std::string>;

// The shape of a finished inspection. A null storage means that storage was not read, which is
// different from storage that is empty.
core::Json data_with(core::Json storage)
{
    return {{"versions", core::Json::array()}, {"storage", std::move(storage)}, {"programs", core::Json::array()}};
}

// The key joins cluster, site address, manifest hash and latest version with colons, as in
// devnet:A:H:3. A change in any of the four therefore leads to another cache entry.
TEST(SiteInspector, OnlyAResolvedSiteHasAKey)
{
    struct Case {
        const char* name;
        core::Json info;
        std::optional<std::string> key;
    };
    const core::Json site = {{"cluster", "devnet"}, {"site", {{"address", "A"}, {"latestVersion", 3}}},
        {"served", {{"manifestHash", "H"}}}};
    // Changes one member in a copy of the good site, so that each case differs from it in a single
    // point.
    auto with = [&](const char* group, const char* member, core::Json value) {
        core::Json info = site;
        info[group][member] = std::move(value);
        return core::Json{{"kind", "sol"}, {"info", std::move(info)}};
    };
    // The version is written into the key as JSON text, so a number, an object or null will do.
    // The address and the hash must be strings, and without them there is no key.
    const Case cases[] = {
        {"a resolved site", {{"kind", "sol"}, {"info", site}}, "devnet:A:H:3"},
        {"a version of any JSON", with("site", "latestVersion", {{"n", "x"}}), R"(devnet:A:H:{"n":"x"})"},
        {"no version", with("site", "latestVersion", nullptr), "devnet:A:H:null"},
        {"an address of no text", with("site", "address", 1), std::nullopt},
        {"a hash of no text", with("served", "manifestHash", nullptr), std::nullopt},
        {"a web page", {{"kind", "web"}, {"secure", true}, {"origin", "https://a.example"}}, std::nullopt},
        {"an internal page", {{"kind", "internal"}}, std::nullopt},
        {"a failed site", {{"kind", "error"}, {"message", "m"}, {"error", "NotFoundError"}}, std::nullopt},
        {"a site still loading", {{"kind", "loading"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare tab with nothing but its info, which shows that the key is computed from the info
        // alone.
        Tab tab;
        tab.info = c.info;
        EXPECT_EQ(site_cache_key(tab), c.key);
    }
}

// An inspection starts when nothing usable is cached or when it is forced. An entry that is still
// loading is left to finish, however old it is, unless the refresh is forced.
TEST(SiteInspector, WhenAnInspectionStarts)
{
    constexpr uint64_t kNow = 1'700'000'000'000;
    struct Case {
        const char* name;
        core::Json entry;
        bool forced;
        bool starts;
    };
    const core::Json data = data_with(nullptr);
    auto entry = [&](const char* status, core::Json at) {
        return core::Json{{"status", status}, {"at", std::move(at)}, {"data", data}};
    };
    // An entry lasts 20,000 ms: at an age of 19,999 it is kept, at 20,000 it is read again. This
    // holds for errors too, so a failing site is not asked again at once. A time in the future
    // counts as fresh, so the age must not wrap around to a huge number, while text or a negative
    // number counts as expired.
    const Case cases[] = {
        {"nothing cached", nullptr, false, true},
        {"ready and fresh", entry("ready", kNow - 19'999), false, false},
        {"ready and 20 s old", entry("ready", kNow - 20'000), false, true},
        {"failed and fresh", entry("error", kNow - 1000), false, false},
        {"written in the future", entry("ready", kNow + 60'000), false, false},
        {"a time that is no count", entry("ready", "yesterday"), false, true},
        {"a negative time", entry("ready", -5), false, true},
        {"loading, long ago", entry("loading", kNow - 60'000), false, false},
        {"forced while fresh", entry("ready", kNow - 10), true, true},
        {"forced while loading", entry("loading", kNow - 10), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SidebarFixture f;
        // Set before the refresh, because the new entry is stamped with this wall time and the age
        // of the old one is measured against it.
        f.wall_ms = kNow;
        App& app = f.test.app;
        Tab& tab = f.site_tab("devnet", kSite);
        const std::string key = *site_cache_key(tab);
        // Null stands for no entry at all, so it must not be stored as one.
        if (!c.entry.is_null())
            app.site_inspections[key] = c.entry;
        refresh_tab_status(app, tab.id, c.forced);
        EXPECT_EQ(f.pending_jobs().size(), c.starts ? 1u : 0u);
        if (c.starts) {
            // Loading, with what was there before shown meanwhile.
            const core::Json kept = c.entry.is_null() ? core::Json(nullptr) : data;
            EXPECT_EQ(app.site_inspections[key], (core::Json{{"status", "loading"}, {"at", kNow}, {"data", kept}}));
            // The change to loading must reach the sidebar too, so a snapshot is asked for before
            // the job has ended.
            EXPECT_TRUE(f.timer_pending(TimerKind::SidebarSnapshot));
        } else if (!c.entry.is_null()) {
            // When nothing starts, the entry stays exactly as it was, its time included.
            EXPECT_EQ(app.site_inspections[key], c.entry);
        }
    }
}

TEST(SiteInspector, NoInspectionWithoutAResolvedSite)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    Tab& web = f.test.add_tab("https://a.example/");
    web.info = {{"kind", "web"}, {"secure", true}, {"origin", "https://a.example"}};
    Tab& internal = f.test.add_tab("vorlen://newtab/");
    internal.info = {{"kind", "internal"}};
    Tab& unresolved = f.site_tab("devnet", kSite);
    // The info still describes a resolved site, but the tab no longer has the resolved site
    // itself. That alone must prevent an inspection.
    unresolved.resolved_site.reset();
    for (const Tab* tab : {&web, &internal, &unresolved}) {
        // Forced, to show that forcing overrides the age of an entry but not the need for a site.
        refresh_tab_status(app, tab->id, true);
        f.activate(*tab);
        EXPECT_EQ(build_sidebar_snapshot(app)["site"], nullptr);
    }
    // No tab has this number. A refresh may arrive after its tab was closed and must then do
    // nothing.
    refresh_tab_status(app, 99, true);
    EXPECT_TRUE(f.pending_jobs().empty());
    // No entry may be left in the loading state, since no job would ever finish it.
    EXPECT_TRUE(app.site_inspections.empty());
}

// The cache belongs to the key and not to the tab, so two tabs on one version are served by a
// single job.
TEST(SiteInspector, TwoTabsOfOneSiteVersionShareOneEntry)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    Tab& first = f.site_tab("devnet", kSite);
    Tab& second = f.site_tab("devnet", kSite);
    const uint32_t first_id = first.id;
    const uint32_t second_id = second.id;
    refresh_tab_status(app, first_id, false);
    // Finds the loading entry of the first tab under the same key and therefore starts nothing.
    refresh_tab_status(app, second_id, false);
    ASSERT_EQ(f.pending_jobs().size(), 1u);
    f.finish(f.pending_jobs()[0], Inspection(data_with(nullptr)));
    refresh_tab_status(app, second_id, false);
    EXPECT_TRUE(f.pending_jobs().empty());
    // The second tab shows the result although its own refreshes never started a job.
    f.activate(*app.find_tab(second_id));
    EXPECT_EQ(build_sidebar_snapshot(app)["site"]["status"], "ready");
    // Another version of the site is another entry.
    Tab& newer = f.site_tab("devnet", kSite, "h2", 2);
    // A different hash and version give a different key, so the ready entry of the older version
    // does not count and stays beside the new one.
    refresh_tab_status(app, newer.id, false);
    EXPECT_EQ(f.pending_jobs().size(), 1u);
    EXPECT_EQ(app.site_inspections.size(), 2u);
}

TEST(SiteInspector, ResultsKeepWhatTheyDoNotReplace)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    Tab& tab = f.site_tab("devnet", kSite);
    const uint32_t id = tab.id;
    const std::string key = *site_cache_key(tab);
    // Runs one whole inspection, from the forced refresh to its result, and returns a copy of the
    // entry. A copy is needed because the next run changes the entry itself.
    auto inspect = [&](Inspection result) {
        // Moves the time on, so that each run has its own stamp.
        f.wall_ms += 1;
        refresh_tab_status(app, id, true);
        f.finish(f.pending_jobs().at(0), std::move(result));
        return app.site_inspections[key];
    };
    const core::Json stored = {{"totals", {{"files", 2}}}};

    // With storage, then without: the older storage stays.
    EXPECT_EQ(inspect(data_with(stored))["status"], "ready");
    core::Json entry = inspect(data_with(nullptr));
    // The storage from the first run outlives a result without any. The other parts of the data
    // are replaced.
    EXPECT_EQ(entry["data"]["storage"], stored);
    // A failure keeps the data, storage included, beside the error.
    entry = inspect(std::unexpected(std::string("getMultipleAccounts is down")));
    // Checks the whole entry as text, with its order: the error stands before the data. The time
    // is still f.wall_ms, as the clock does not move between the start and the end of a run.
    EXPECT_EQ(core::dump_json(entry), R"({"status":"error","at":)" + std::to_string(f.wall_ms)
                                          + R"(,"error":"getMultipleAccounts is down","data":)"
                                          + core::dump_json(data_with(stored)) + "}");
    // A forced refresh of a ready entry shows it loading with its old data.
    inspect(data_with(nullptr));
    // Calls the refresh directly and not through the helper, because the entry has to be seen
    // before its job ends.
    refresh_tab_status(app, id, true);
    EXPECT_EQ(app.site_inspections[key]["status"], "loading");
    EXPECT_EQ(app.site_inspections[key]["data"]["storage"], stored);
}

TEST(SiteInspector, AnOlderInspectionNeverReplacesANewerOne)
{
    core::Json newer = data_with(nullptr);
    // Makes the two answers differ, so that the check at the end can tell which one was kept.
    newer["versions"] = core::Json::array({{{"version", 2}}});
    // Whichever of two inspections ends first, the one started last is
    // what the entry ends with; the older one's answer is dropped.
    for (const bool older_first : {false, true}) {
        SCOPED_TRACE(older_first);
        testing::SidebarFixture f;
        App& app = f.test.app;
        Tab& tab = f.site_tab("devnet", kSite);
        const std::string key = *site_cache_key(tab);
        // Two forced refreshes give two jobs for one entry. The second makes the first one
        // outdated.
        refresh_tab_status(app, tab.id, true);
        refresh_tab_status(app, tab.id, true);
        // A copy of the list, since finishing a job changes what is pending.
        const std::vector<TaskId> jobs = f.pending_jobs();
        ASSERT_EQ(jobs.size(), 2u);
        if (older_first) {
            f.finish(jobs[0], Inspection(data_with(nullptr)));
            // The older answer came first but is not taken. The entry goes on loading until the
            // newer job ends.
            EXPECT_EQ(app.site_inspections[key]["status"], "loading");
            f.finish(jobs[1], Inspection(newer));
        } else {
            f.finish(jobs[1], Inspection(newer));
            // A late failure is dropped like a late result and must not turn the ready entry into
            // an error.
            f.finish(jobs[0], Inspection(std::unexpected(std::string("late"))));
        }
        EXPECT_EQ(app.site_inspections[key]["status"], "ready");
        EXPECT_EQ(app.site_inspections[key]["data"], newer);
    }
}

// The storage section needs data that an inspection does not bring, so a second job follows the
// first there. On the site section nothing follows.
TEST(SiteInspector, OnTheStorageSectionAReadyInspectionReadsStorage)
{
    for (const std::string section : {"storage", "site"}) {
        SCOPED_TRACE(section);
        testing::SidebarFixture f;
        App& app = f.test.app;
        // Chosen before the job is finished, because the end of the inspection looks at it to
        // decide on the storage read.
        app.sidebar_section = section;
        Tab& tab = f.site_tab("devnet", kSite);
        refresh_tab_status(app, tab.id, false);
        f.finish(f.pending_jobs().at(0), Inspection(data_with(nullptr)));
        EXPECT_EQ(f.pending_jobs().size(), section == "storage" ? 1u : 0u);
    }
}

// What this cluster holds is shown as soon as it is read; programs missing
// here are then looked for on mainnet by a second job, whose answer ends the
// inspection.
TEST(SiteInspector, ProgramsMissingHereAreShownBeforeTheLookUpOnMainnet)
{
    const core::Json here = core::Json::array({{{"address", "P1"}, {"exists", true}, {"roles", {"declared"}}},
        {{"address", "P2"}, {"exists", false}, {"roles", {"declared"}}}});
    // The answer expected from mainnet: P2 now exists and names the cluster it was found on, while
    // P1 is unchanged.
    core::Json there = here;
    there[1] = {{"address", "P2"}, {"exists", true}, {"cluster", "mainnet"}, {"roles", {"declared"}}};
    struct Case {
        const char* name;
        std::string cluster;
        core::Json programs;
        bool looks_on_mainnet;
    };
    // A look-up needs both a missing program and a cluster other than mainnet. On mainnet itself
    // there is no other place to ask, so the inspection is ready with P2 still missing.
    const Case cases[] = {
        {"a program missing on devnet", "devnet", here, true},
        {"none missing", "devnet", core::Json::array({here[0]}), false},
        {"a program missing on mainnet itself", "mainnet", here, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SidebarFixture f;
        App& app = f.test.app;
        // On this section a storage read follows a finished inspection, which makes it visible
        // when the inspection counts as finished.
        app.sidebar_section = "storage";
        Tab& tab = f.site_tab(c.cluster, kSite);
        const std::string key = *site_cache_key(tab);
        refresh_tab_status(app, tab.id, false);
        core::Json data = data_with(nullptr);
        data["programs"] = c.programs;
        f.finish(f.pending_jobs().at(0), Inspection(data));
        const core::Json& entry = app.site_inspections[key];
        // What was read here is stored at once and unchanged, whether or not a look-up follows.
        EXPECT_EQ(entry["data"], data);
        if (!c.looks_on_mainnet) {
            EXPECT_EQ(entry["status"], "ready");
            continue;
        }
        // Shown while the look-up runs; storage waits for its end.
        EXPECT_EQ(entry["status"], "loading");
        EXPECT_TRUE(f.timer_pending(TimerKind::SidebarSnapshot));
        ASSERT_EQ(f.pending_jobs().size(), 1u);
        // The look-up's result is the list of programs alone. It replaces that list and leaves the
        // other data as it was.
        f.finish(f.pending_jobs()[0], there);
        EXPECT_EQ(app.site_inspections[key]["status"], "ready");
        EXPECT_EQ(app.site_inspections[key]["data"]["programs"], there);
        EXPECT_EQ(f.pending_jobs().size(), 1u) << "the storage read";

        // A look-up that a newer inspection overtook is dropped.
        f.wall_ms += 1;
        refresh_tab_status(app, tab.id, true);
        // The storage read is still pending in front, so the job just started is taken from the
        // back. Its end starts another look-up, which is then the last one.
        f.finish(f.pending_jobs().back(), Inspection(data));
        const TaskId look_up = f.pending_jobs().back();
        // Starts a newer inspection while the look-up is still running, which makes the look-up
        // outdated.
        refresh_tab_status(app, tab.id, true);
        f.finish(look_up, there);
        EXPECT_EQ(app.site_inspections[key]["status"], "loading");
        // The entry still shows the list with P2 missing: the late answer changed neither the
        // programs nor the loading status of the newer inspection.
        EXPECT_EQ(app.site_inspections[key]["data"]["programs"], here);
    }
}

// Opening the tab starts no job by itself, so the job counted here comes from the activation. With
// the sidebar closed nobody would see the result, and the chain is not asked.
TEST(SiteInspector, ActivatingATabInspectsItsSiteOnlyWithTheSidebarOpen)
{
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open);
        testing::SidebarFixture f;
        App& app = f.test.app;
        fill_tab_slots(app);
        app.sidebar_open = open;
        Tab& tab = f.site_tab("devnet", kSite);
        activate_tab(app, tab.id);
        EXPECT_EQ(f.pending_jobs().size(), open ? 1u : 0u);
    }
}

TEST(SiteInspector, ProgramsAndTheirRoles)
{
    // Holds the odd inputs on purpose: a number among the programs, P1 declared twice, a path that
    // is no text, and routes without a path or without a program.
    const core::Json info = {{"manifest",
        {{"programs", core::Json::array({"P1", "P2", 7, "P1"})},
            {"routes", core::Json::array({{{"path", "/api"}, {"program", "P1"}}, {{"path", "/feed"}, {"program", "R"}},
                           {{"path", 5}, {"program", "P2"}}, {{"program", "Q"}}, {{"path", "/x"}}, {{"path", "/y"}, {"program", kHost}}})}}}};
    // Declared programs come first, then those of the routes, then the hosting program, each once
    // and in order of appearance. The 7 is skipped. Q is listed although its route has no path, as
    // the list needs only the program.
    EXPECT_EQ(site_program_list(info, kHost), (std::vector<std::string>{"P1", "P2", "R", "Q", kHost}));
    // A role needs a path as text, so P2 gains none from the path 5 and Q does not appear at all.
    // P1 is declared once despite being named twice. The hosting program keeps its route and gets
    // the hosting role after it.
    EXPECT_EQ(core::dump_json(program_roles(info, kHost)),
        R"({"P1":["declared","route /api"],"P2":["declared"],"R":["route /feed"],)"
        R"("VorLenSites11111111111111111111111111111111":["route /y","hosts this site"]})");
    // A manifest of odd shape names only the site-hosting program.
    const core::Json odd = {{"manifest", {{"programs", "P1"}, {"routes", {{"path", "/api"}}}}}};
    EXPECT_EQ(site_program_list(odd, kHost), std::vector<std::string>{kHost});
    EXPECT_EQ(core::dump_json(program_roles(odd, kHost)), R"({"VorLenSites11111111111111111111111111111111":["hosts this site"]})");

    // A record counts as missing only if its address is text and exists is the boolean false. C
    // lacks the flag, 4 is no text and "no" is no boolean, which leaves B and E.
    const core::Json records = core::Json::array({{{"address", "A"}, {"exists", true}}, {{"address", "B"}, {"exists", false}},
        {{"address", "C"}}, {{"address", 4}, {"exists", false}}, {{"address", "D"}, {"exists", "no"}},
        {{"address", "E"}, {"exists", false}}});
    std::vector<std::string> missing;
    // The position is passed by reference and moved past each hit, so the next call goes on from
    // there: first B at index 1, then E at index 5, then nothing. If it did not move, the loop
    // would find B for ever.
    size_t position = 0;
    while (auto address = first_missing_program(records, position))
        missing.push_back(*address);
    EXPECT_EQ(missing, (std::vector<std::string>{"B", "E"}));
}

} // namespace
} // namespace vorlen::browser
