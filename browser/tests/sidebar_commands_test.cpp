// The automation commands over the sidebar's figures and the interface
// state, run against an App on a fake clock.
#include "browser/src/automation/sidebar_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/chain_metrics.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "browser/src/ipc/site_inspector.h"
#include "support/automation_fixture.h"
#include "support/files.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// Turns an outcome into text so a test can compare it with the expected error in one EXPECT_EQ. A
// step that succeeds by mistake reads "(success)" in the failure output. The error is a variant:
// std::get throws if it holds something other than a string, so only use this where a plain
// message is expected.
std::string failure_text(const StepOutcome& outcome)
{
    return outcome ? std::string("(success)") : std::get<std::string>(outcome.error());
}

// Lists the keys in the order the object yields them. The interface state test relies on that
// order being the written one: it expects chrome, sidebar, layout, which is not alphabetical.
std::vector<std::string> keys_of(const core::Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// An active tab on a resolved site whose inspection the App holds.
void inspected_site(testing::AutomationFixture& f, core::Json entry)
{
    Tab& tab = f.test.add_tab("sol://site.localnet/");
    tab.loading = false;
    // Set before the cache key is asked for below: the key is an optional that is dereferenced
    // unchecked.
    tab.info = {{"kind", "sol"},
        {"info", {{"cluster", "localnet"}, {"site", {{"address", "S"}, {"latestVersion", 3}}},
                     {"served", {{"manifestHash", "H"}}}}}};
    f.test.app.active_tab = tab.id;
    // The entry is taken as it is, so a test can pass a loading, failed or oddly shaped
    // inspection. It must sit under this tab's own key for the wait commands to find it.
    f.test.app.site_inspections[*site_cache_key(tab)] = std::move(entry);
}

TEST(SidebarCommands, SiteAndStorageFiguresAsTheyAreReported)
{
    // Each version lacks something different. Version 3 has a whole diff, version 2 lists only
    // added files, version 1 has a null diff and no file count, and the last has no version
    // number. Program Q has no loader and no upgradeable flag.
    const core::Json data = {
        {"versions",
            core::Json::array({{{"version", 3}, {"files", 4}, {"diff", {{"added", core::Json::array()},
                                                                    {"removed", core::Json::array()},
                                                                    {"changed", core::Json::array({"/a"})}}}},
                {{"version", 2}, {"files", 4}, {"diff", {{"added", core::Json::array({"/b", "/c"})}}}},
                {{"version", 1}, {"diff", nullptr}}, {{"files", 1}}})},
        {"storage",
            {{"totals", {{"files", 4}, {"raw", 10}}}, {"rent", {{"blobs", 7}, {"site", 8}}},
                {"writers", core::Json::array({{{"address", "W"}}, {{"address", "V"}}})}}},
        {"programs",
            core::Json::array({{{"address", "P"}, {"exists", true}, {"loader", "upgradeable"}, {"upgradeable", true},
                                   {"roles", core::Json::array({"declared", "route /api"})}},
                {{"address", "Q"}, {"exists", false}, {"roles", core::Json::array()}}})},
    };
    testing::AutomationFixture f;
    inspected_site(f, {{"status", "ready"}, {"at", 1}, {"data", data}});
    f.step_ok(R"({"waitSiteMetrics": true, "waitStorage": true})");
    // Lists are reduced to counts: version 2's added ["/b","/c"] becomes 2, and its absent lists
    // become 0, while a null or absent diff stays null. Absent scalars are printed as null, not
    // left out. Two writers print as 2, but the programs' roles are kept in full. The strings are
    // compared exactly, so key order counts too, and the site's line comes before the storage
    // line.
    EXPECT_EQ(f.printed(),
        (std::vector<std::string>{
            R"({"step":"siteMetrics","versions":[{"version":3,"files":4,"diff":{"added":0,"removed":0,"changed":1}},)"
            R"({"version":2,"files":4,"diff":{"added":2,"removed":0,"changed":0}},{"version":1,"files":null,"diff":null},)"
            R"({"version":null,"files":1,"diff":null}],"programs":[{"address":"P","loader":"upgradeable",)"
            R"("upgradeable":true,"roles":["declared","route /api"]},{"address":"Q","loader":null,"upgradeable":null,)"
            R"("roles":[]}]})",
            R"({"step":"storage","totals":{"files":4,"raw":10},"rent":{"blobs":7,"site":8},"writers":2})"}));

    // Odd shapes report empty lists and nulls.
    testing::AutomationFixture odd;
    // A number where the versions list belongs, no programs at all, and writers as a string: none
    // of them may fail the step, and "many" counts as 0 writers.
    inspected_site(odd, {{"status", "ready"}, {"data", {{"versions", 3}, {"storage", {{"writers", "many"}}}}}});
    odd.step_ok(R"({"waitSiteMetrics": true, "waitStorage": true})");
    EXPECT_EQ(odd.printed(), (std::vector<std::string>{R"({"step":"siteMetrics","versions":[],"programs":[]})",
                                 R"({"step":"storage","totals":null,"rent":null,"writers":0})"}));
}

TEST(SidebarCommands, FiguresThatNeverComeTimeOutAfterAMinute)
{
    struct Case {
        const char* step;
        // Null means the case runs without a site tab or an inspection.
        core::Json entry;
        const char* error;
        // Has a default so that the site and storage cases can leave it out; nullopt leaves the
        // App without chain figures.
        std::optional<core::Json> chain = std::nullopt;
    };
    // Being present is not enough to end a wait. An inspection with status "error" runs out the
    // clock just as a loading one does, ready data with null storage does not satisfy waitStorage,
    // and neither a bare slot of 0 nor a record of a failed chain read satisfies waitChain.
    const Case cases[] = {
        {R"({"waitSiteMetrics": true})", nullptr, "timed out waiting for site metrics"},
        {R"({"waitSiteMetrics": true})", {{"status", "loading"}, {"data", nullptr}}, "timed out waiting for site metrics"},
        {R"({"waitSiteMetrics": true})", {{"status", "error"}, {"data", nullptr}}, "timed out waiting for site metrics"},
        {R"({"waitStorage": true})", {{"status", "ready"}, {"data", {{"storage", nullptr}}}},
            "timed out waiting for storage metrics"},
        {R"({"waitChain": true})", nullptr, "timed out waiting for chain metrics"},
        {R"({"waitChain": true})", nullptr, "timed out waiting for chain metrics", core::Json{{"slot", 0}}},
        {R"({"waitChain": true})", nullptr, "timed out waiting for chain metrics",
            core::Json{{"cluster", "devnet"}, {"error", "down"}, {"at", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        testing::AutomationFixture f;
        if (!c.entry.is_null())
            inspected_site(f, c.entry);
        f.test.app.chain_metrics = c.chain;
        EXPECT_EQ(failure_text(f.step(c.step)), c.error);
        // The limit is 60,000 ms on the fake clock. The upper bound leaves the polling less than
        // one second of overshoot.
        EXPECT_GE(f.elapsed_ms(), 60'000);
        EXPECT_LT(f.elapsed_ms(), 61'000);
    }
}

// The chain figures come from a read that starts only while the sidebar
// shows the chain: with it closed the wait runs out.
TEST(SidebarCommands, WaitChainNeedsTheSidebarOnTheChain)
{
    const core::Json figures = {{"at", 1}, {"slot", 77}, {"epoch", {{"epoch", 0}, {"slotIndex", 77}}},
        {"tps", core::Json::array({1.0, 2.0})},
        {"endpoints", core::Json::array({{{"endpoint", "http://a"}, {"ok", true}, {"slot", 77}, {"pingMs", 1}},
                          {{"endpoint", "http://b"}, {"ok", false}, {"error", "down"}}})},
        {"cluster", "devnet"}};
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open);
        testing::AutomationFixture f;
        App& app = f.test.app;
        fill_sidebar_slots(app);
        app.sidebar_open = open;
        app.sidebar_section = "chain";
        // Armed by hand, because the read under test is started by this timer when it fires, not
        // by the wait command itself.
        schedule_timer(app, 6s, TimerKind::ChainMetrics);
        // The fixture's own hook is kept and called first; replacing it outright would drop the
        // work it does after each call. The lambda refers to this local, which lives through the
        // step below.
        auto loads = std::move(f.invoker.after_each);
        f.invoker.after_each = [&](App& target) {
            loads(target);
            handle_app_wake(target);
            // Plays the part of the background read. Erasing the continuation succeeds once per
            // job, so each spawned job is answered a single time even though it stays in the
            // spawned list on later rounds. The figures are handed straight to on_chain_metrics.
            for (auto& [id, job] : f.test.shell->spawned) {
                if (target.continuations.erase(id) > 0)
                    on_chain_metrics(target, "devnet", figures);
            }
        };
        const StepOutcome outcome = f.step(R"({"waitChain": true})");
        if (open) {
            EXPECT_TRUE(outcome) << failure_text(outcome);
            // The two tps values become tpsSamples 2, and each endpoint keeps just its address and
            // ok flag: slot, pingMs and error are dropped, as is the cluster.
            EXPECT_EQ(f.printed(), std::vector<std::string>{R"({"step":"chain","slot":77,"epoch":{"epoch":0,"slotIndex":77},)"
                                                            R"("tpsSamples":2,"endpoints":[{"endpoint":"http://a","ok":true},)"
                                                            R"({"endpoint":"http://b","ok":false}]})"});
        } else {
            EXPECT_EQ(failure_text(outcome), "timed out waiting for chain metrics");
            // The timeout alone could also come from a read that was never answered; the empty
            // list shows that none was started.
            EXPECT_TRUE(f.test.shell->spawned.empty());
        }
    }
}

TEST(SidebarCommands, TheInterfaceStateFile)
{
    testing::AutomationFixture f;
    App& app = f.test.app;
    f.step_ok(R"({"ui": ")" + (f.dir.path() / "state.json").string() + R"("})");
    EXPECT_EQ(f.printed(), std::vector<std::string>{R"({"step":"ui","path":")" + (f.dir.path() / "state.json").string() + R"("})"});
    const std::string text = testing::read_file(f.dir.path() / "state.json");
    const core::Json report = core::parse_json(text).value();
    // Printing the parsed report again must give the same bytes, which pins the file to the pretty
    // form without spelling it all out.
    EXPECT_EQ(text, core::dump_json_pretty(report));
    // The first 14 characters: the brace, the newline, two spaces of indent, the quoted key, the
    // colon and a space.
    EXPECT_EQ(text.substr(0, 14), "{\n  \"chrome\": ");
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"chrome", "sidebar", "layout"}));
    EXPECT_EQ(report["chrome"], nullptr);
    // Built afresh after the step, so this holds only while nothing the snapshot reads has changed
    // since the file was written.
    EXPECT_EQ(report["sidebar"], build_sidebar_snapshot(app));
    // The sizes are floating point, so whole numbers print with ".0", even the 0.0 for find.
    // Making one an integer would change the text.
    EXPECT_EQ(core::dump_json(report["layout"]),
        R"({"width":1360.0,"height":880.0,"top":84.0,"side":410.0,"full":410.0,"find":0.0,"handle":true,"overlay":false})");

    // The chrome's snapshot when there is one; the file is replaced whole.
    app.slots.build_chrome_snapshot = [](App&) { return std::optional<core::Json>(core::Json{{"tabs", 0}}); };
    // Far longer than the report: if the old content were not cut off, the leftover x's would make
    // the parse below fail.
    testing::write_file(f.dir.path() / "state.json", std::string(100000, 'x'));
    f.step_ok(R"({"ui": ")" + (f.dir.path() / "state.json").string() + R"("})");
    const core::Json again = core::parse_json(testing::read_file(f.dir.path() / "state.json")).value();
    EXPECT_EQ(again["chrome"], (core::Json{{"tabs", 0}}));
}

TEST(SidebarCommands, AShotWritesOnlyTheInterfaceState)
{
    struct Case {
        std::string name;
        std::string written;
    };
    // The state file's name comes from the shot's. Trailing ".png" is removed, repeatedly for
    // b.png.png, and ".ui.json" is added. The match is case-sensitive, so d.PNG keeps its ending,
    // and a name without the extension is just extended.
    const Case cases[] = {{"a.png", "a.ui.json"}, {"b.png.png", "b.ui.json"}, {"c", "c.ui.json"}, {"d.PNG", "d.PNG.ui.json"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::AutomationFixture f;
        const auto dir = f.dir.path() / "shots";
        std::filesystem::create_directories(dir);
        f.step_ok(R"({"shot": ")" + (dir / c.name).string() + R"("})");
        // The printed path is the image asked for, not the state file, and skipped tells the
        // script that no image was made.
        EXPECT_EQ(f.printed(),
            std::vector<std::string>{R"({"step":"shot","path":")" + (dir / c.name).string() + R"(","skipped":true})"});
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            files.push_back(entry.path().filename().string());
        // The whole folder is compared, so a stray image would fail the test. With a single
        // expected file the unspecified order of directory_iterator does not matter.
        EXPECT_EQ(files, std::vector<std::string>{c.written});
    }
}

TEST(SidebarCommands, AnUnwritablePathFailsTheStep)
{
    testing::AutomationFixture f;
    const std::string missing = (f.dir.path() / "no-such-folder" / "b.json").string();
    EXPECT_EQ(failure_text(f.step(R"({"ui": ")" + missing + R"("})")),
        "could not write " + missing + ": No such file or directory");
    // The message names the derived a.ui.json, the file that was really being opened, and not the
    // image path in the step.
    EXPECT_EQ(failure_text(f.step(R"({"shot": ")" + f.dir.path().string() + R"(/no-such-folder/a.png"})")),
        "could not write " + (f.dir.path() / "no-such-folder" / "a.ui.json").string() + ": No such file or directory");
    EXPECT_EQ(failure_text(f.step(R"({"ui": ")" + f.dir.path().string() + R"("})")),
        "could not write " + f.dir.path().string() + ": Is a directory");
    // A failed step reports through its outcome alone; no result line may be printed for it.
    EXPECT_TRUE(f.lines.empty());
}

} // namespace
} // namespace vorlen::browser
