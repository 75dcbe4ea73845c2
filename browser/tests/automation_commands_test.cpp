// The automation commands on an App with a fake clock: what each makes the
// browser do, how long it waits, and the line it prints.
#include "browser/src/automation/automation_commands.h"

#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/tabs.h"
#include "browser/src/automation/automation_queries.h"
#include "support/automation_fixture.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using testing::AutomationFixture;

// A success gives an empty string, so one comparison covers both outcomes. An error is a variant,
// and std::get throws if it does not hold text, so a different kind of error cannot pass as a
// message.
std::string failure(const StepOutcome& outcome)
{
    return outcome ? "" : std::get<std::string>(outcome.error());
}

// The tab count and active tab id of a tab line.
std::string tabs_summary(const core::Json& line)
{
    // The active tab comes in three shapes: an object with an id, a bare id, or null. A line
    // without the member also counts as null, which is why the closeTab lines read "none".
    const core::Json& active = core::json_member(line, "active");
    const std::string id = active.is_null() ? "none" : core::dump_json(active.is_object() ? active["id"] : active);
    // The tabs member is either a count or the list itself. A list is reduced to its size, so an
    // empty list gives "0", while a line with no such member gives "-".
    return fmt::format("{} {}", line.contains("tabs") ? core::dump_json(line["tabs"].is_array() ? core::Json(line["tabs"].size()) : line["tabs"]) : "-", id);
}

TEST(AutomationCommands, TabsOpenSwitchAndClose)
{
    struct Case {
        const char* step;
        std::string line;
        // The clock's pause before the report.
        int64_t waited_ms;
    };
    // The cases share one browser, so their order matters. Tabs 1, 2 and 3 exist after the second
    // step. Index -1 picks the last, id 3, and 7 over three tabs lands on index 1, id 2. The text
    // "first" closes nothing and the count stays 3. Closing the active tab then removes 2, and -1
    // removes 3.
    const std::vector<Case> cases{
        {R"({"newTab": true})", R"(newTab 2 2)", 200},
        {R"({"newTab": "", "background": true})", R"(newTab 3 2)", 0},
        {R"({"switchTab": -1})", R"(switchTab - 3)", 300},
        {R"({"switchTab": 7})", R"(switchTab - 2)", 300},
        {R"({"closeTab": "first"})", R"(closeTab 3 none)", 300},
        {R"({"closeTab": "active"})", R"(closeTab 2 none)", 300},
        {R"({"switchTab": 0})", R"(switchTab - 1)", 300},
        {R"({"closeTab": -1})", R"(closeTab 1 none)", 300},
        {R"({"tabs": true})", R"(tabs 1 1)", 0},
    };
    AutomationFixture f;
    f.open_loaded_tab("vorlen://newtab/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // step_ok gives the time this step waited and leaves only this step's lines, unlike plain
        // step calls, whose lines pile up in the fixture.
        EXPECT_EQ(f.step_ok(c.step), c.waited_ms);
        ASSERT_EQ(f.lines.size(), 1u);
        EXPECT_EQ(f.lines[0]["step"].get<std::string>() + " " + tabs_summary(f.lines[0]), c.line);
    }
    // The background tab opened the new-tab page too, and the closed ones
    // were the active and the last.
    EXPECT_EQ(f.test.app.tabs.size(), 1u);
    EXPECT_EQ(f.test.app.tabs[0].url, "vorlen://newtab/");
}

TEST(AutomationCommands, WithoutTabsNothingIsPickedAndNothingEvaluated)
{
    AutomationFixture f;
    // No tab is opened first, so each step meets a null active tab. Indexes 3 and 2 have nothing
    // to pick from, and the steps still succeed with a line that says so.
    for (const char* step : {R"({"switchTab": 3})", R"({"closeTab": 2})", R"({"closeTab": "active"})",
             R"({"tabs": true})", R"({"trust": true})", R"({"page": true})", R"({"eval": "1"})",
             R"({"click": "a"})", R"({"go": "vorlen://newtab/"})"}) {
        SCOPED_TRACE(step);
        const auto outcome = f.step(step);
        // Only "go" waits for a load, and with no tab none can finish, so it is the one step here
        // that fails.
        if (std::string_view(step).starts_with(R"({"go")"))
            EXPECT_EQ(failure(outcome), "timed out waiting for load of vorlen://newtab/");
        else
            EXPECT_EQ(failure(outcome), "");
    }
    // Nine steps leave eight lines, in the order they ran, because the failed "go" prints none.
    EXPECT_EQ(f.printed(),
        (std::vector<std::string>{R"({"step":"switchTab","active":null})", R"({"step":"closeTab","tabs":0})",
            R"({"step":"closeTab","tabs":0})", R"({"step":"tabs","tabs":[],"active":null})",
            R"({"step":"trust","trust":null})", R"({"step":"page","page":null,"log":[]})",
            R"({"step":"eval","code":"1","result":null})", R"({"step":"click","selector":"a"})"}));
}

TEST(AutomationCommands, GoWaitsForTheLoadAndTheTrustState)
{
    struct Case {
        const char* name;
        bool loads;
        bool resolves;
        std::string failure;
        int64_t elapsed_ms;
    };
    // The successful case costs 200 ms. Taking that from the other two leaves 30000 ms as the
    // limit for the load and 10000 ms for the trust state, which has its own message.
    const std::vector<Case> cases{
        {"loaded and resolved", true, true, "", 200},
        {"never loads", false, true, "timed out waiting for load of sol://site.sol.localnet/", 30200},
        {"never resolves", true, false, "timed out waiting for trust state", 10200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutomationFixture f;
        f.open_loaded_tab("vorlen://newtab/");
        // The switches are set after the first tab has opened, so they affect only the navigation
        // under test.
        f.loads_finish = c.loads;
        f.trust_resolves = c.resolves;
        EXPECT_EQ(failure(f.step(R"({"go": "sol://site.sol.localnet/"})")), c.failure);
        EXPECT_EQ(f.elapsed_ms(), c.elapsed_ms);
        // A step that times out prints no line, so there is nothing further to read in these
        // cases.
        if (!c.failure.empty()) {
            EXPECT_TRUE(f.lines.empty());
            continue;
        }
        ASSERT_EQ(f.lines.size(), 1u);
        EXPECT_EQ(f.lines[0]["url"], "sol://site.sol.localnet/");
        EXPECT_EQ(f.lines[0]["status"], "sol");
        EXPECT_EQ(f.lines[0]["title"], "Title of sol://site.sol.localnet/");
    }
}

TEST(AutomationCommands, GoToTextThatIsNoAddressReportsTheError)
{
    AutomationFixture f;
    f.open_loaded_tab("vorlen://newtab/");
    // An address that cannot be used is not a failed step: the outcome is a success, the line
    // carries the status "error", and the tab keeps the URL it had.
    EXPECT_EQ(failure(f.step(R"({"go": "localhost:8080"})")), "");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0]["status"], "error");
    EXPECT_EQ(f.lines[0]["url"], "vorlen://newtab/");
}

TEST(AutomationCommands, NewTabLabelsItsLoadWithItsValue)
{
    // The label is the value's JSON text, so a string keeps its quotes. Null opens a tab too,
    // since its load is waited for like the others.
    for (const auto& [step, label] : std::vector<std::pair<const char*, const char*>>{
             {R"({"newTab": true})", "true"}, {R"({"newTab": null})", "null"},
             {R"({"newTab": "vorlen://newtab/"})", R"("vorlen://newtab/")"}}) {
        AutomationFixture f;
        // The label appears only in the timeout message, so the load must never finish.
        f.loads_finish = false;
        EXPECT_EQ(failure(f.step(step)), fmt::format("timed out waiting for load of {}", label));
    }
}

// This text is the key under which the page's answer is stored, so it must match the command's
// script character for character. A missing element gives an empty string rather than an
// exception, which is why waiting for empty text succeeds at once.
const std::string kTextScript = R"(document.querySelector("#nope")?.textContent ?? "")";

TEST(AutomationCommands, WaitForText)
{
    struct Case {
        const char* name;
        std::string step;
        // The answer is JSON text, so an empty string is written with its quotes. No value means
        // the page never answers.
        std::optional<std::string> answer;
        std::string failure;
        int64_t elapsed_ms;
    };
    // The limit is 45000 ms, but it does not cut an evaluation short. The last case fits rounds of
    // 10000 ms without an answer plus a 100 ms pause: four rounds reach 40400, still under the
    // limit, so a fifth starts and ends at 50500. A number never counts as text, even when the
    // wanted text is empty.
    const std::vector<Case> cases{
        {"nothing matches, empty text", R"({"waitForText": {"selector": "#nope", "includes": ""}})", R"("")", "", 0},
        {"nothing matches", R"({"waitForText": {"selector": "#nope", "includes": "x"}})", R"("")",
            "timed out waiting for #nope to include x", 45000},
        {"the text is there", R"({"waitForText": {"selector": "#nope", "includes": "b"}})", R"("abc")", "", 0},
        {"not a text", R"({"waitForText": {"selector": "#nope", "includes": ""}})", "5",
            "timed out waiting for #nope to include ", 45000},
        {"the page never answers", R"({"waitForText": {"selector": "#nope", "includes": ""}})", std::nullopt,
            "timed out waiting for #nope to include ", 50500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutomationFixture f;
        testing::ScriptedWebview& page = f.open_scripted_tab("https://a.example/");
        if (c.answer)
            page.answers[kTextScript] = *c.answer;
        EXPECT_EQ(failure(f.step(c.step)), c.failure);
        EXPECT_EQ(f.elapsed_ms(), c.elapsed_ms);
        ASSERT_FALSE(page.evaluated.empty());
        // Checked for failing cases as well: a mistyped key would otherwise look just like a page
        // that never answers.
        EXPECT_EQ(page.evaluated[0], kTextScript);
        if (c.failure.empty()) {
            ASSERT_EQ(f.lines.size(), 1u);
            // The expected line repeats the step's own selector and text, and not the text found
            // on the page.
            EXPECT_EQ(f.lines[0], core::Json({{"step", "waitForText"}, {"selector", "#nope"},
                                      {"includes", (*core::parse_json(c.step))["waitForText"]["includes"]}}));
        } else {
            EXPECT_TRUE(f.lines.empty());
        }
    }
}

TEST(AutomationCommands, EvaluationsReportTheirResultOrNull)
{
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        std::string result;
        int64_t elapsed_ms;
    };
    // An empty answer and text that does not parse both become null at once, while silence becomes
    // null only after 10000 ms. None of them fails the step.
    const std::vector<Case> cases{
        {"a number", "2", "2", 0},
        {"an object", R"({"a":[1,"x"]})", R"({"a":[1,"x"]})", 0},
        {"undefined or a throw", "", "null", 0},
        {"not JSON", "{", "null", 0},
        {"never answers", std::nullopt, "null", 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutomationFixture f;
        testing::ScriptedWebview& page = f.open_scripted_tab("https://a.example/");
        if (c.answer)
            page.answers["f()"] = *c.answer;
        // The js delimiter is needed because the code ends in a parenthesis followed by a quote,
        // which would close a plain raw string early.
        EXPECT_EQ(failure(f.step(R"js({"eval": "f()"})js")), "");
        EXPECT_EQ(f.printed(), std::vector<std::string>{fmt::format(R"js({{"step":"eval","code":"f()","result":{}}})js", c.result)});
        EXPECT_EQ(f.elapsed_ms(), c.elapsed_ms);
    }
}

// Before an interface page has loaded, an evaluation in it waits for the
// load, a while at most; once it has, the evaluation runs at once.
TEST(AutomationCommands, InterfaceEvaluationsWaitForTheirPagesFirstLoad)
{
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded);
        AutomationFixture f;
        // The third flag stays false in both rounds, and the loaded round must still wait 0 ms, so
        // these two evaluations do not depend on it.
        f.test.app.ui_pages_loaded = {loaded, loaded, false};
        EXPECT_EQ(failure(f.step(R"({"chromeEval": "1+1", "sidebarEval": "2+2"})")), "");
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(browser::kPageLoadLimit).count();
        // The waits follow one another and each has its full limit, so two pages that have not
        // loaded cost twice the limit.
        EXPECT_EQ(f.elapsed_ms(), loaded ? 0 : 2 * waited);
    }
}

TEST(AutomationCommands, InterfaceEvaluationsAndClicksReachTheirViews)
{
    AutomationFixture f;
    testing::ScriptedWebview& page = f.open_scripted_tab("https://a.example/");
    // One step may hold several commands. The click is written last but reported first, so the
    // order of the lines is the commands' own and not that of the keys.
    EXPECT_EQ(failure(f.step(R"({"chromeEval": "1+1", "sidebarEval": "2+2", "click": "a[href=\"x\"]"})")), "");
    EXPECT_EQ(f.printed(),
        (std::vector<std::string>{R"({"step":"click","selector":"a[href=\"x\"]"})",
            R"({"step":"chromeEval","result":null})", R"({"step":"sidebarEval","result":null})"}));
    // The selector goes into the script as a quoted string with its inner quotes escaped. The page
    // sees only the click, because the interface evaluations go through the shell.
    EXPECT_EQ(page.evaluated, std::vector<std::string>{R"(document.querySelector("a[href=\"x\"]").click())"});
    const auto& log = *f.test.shell->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "eval_ui_with_result(chrome, 1+1)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "eval_ui_with_result(sidebar, 2+2)"), log.end());
}

TEST(AutomationCommands, PageShowsFiveEntriesAndCountsThemAll)
{
    AutomationFixture f;
    f.open_loaded_tab("sol://site.sol.localnet/");
    Tab& tab = *f.test.app.active();
    // Entries 0, 3, 6 and 9 are files, which makes 4 files and 8 programs.
    for (int i = 0; i < 12; ++i)
        tab.request_log.push_back({{"path", fmt::format("/{}", i)}, {"kind", i % 3 == 0 ? "file" : "program"}});
    // The total is kept apart from the log, so entries pushed by hand must be counted by hand.
    tab.log_totals.requests = 12;
    EXPECT_EQ(failure(f.step(R"({"page": true})")), "");
    ASSERT_EQ(f.lines.size(), 1u);
    const core::Json& line = f.lines[0];
    EXPECT_EQ(core::dump_json(line["page"]["kinds"]), R"({"file":4,"program":8})");
    EXPECT_EQ(line["page"]["requests"], 12);
    EXPECT_FALSE(line["page"].contains("log"));
    ASSERT_EQ(line["log"].size(), 5u);
    // The five entries shown are the first ones, 0 to 4. The kinds above still cover all twelve.
    EXPECT_EQ(line["log"][4]["path"], "/4");
}

TEST(AutomationCommands, SidebarZoomAndMenuChangeTheBrowserWithoutALineOrWithTheirOwn)
{
    struct Case {
        const char* step;
        // Sidebar open and section, the active tab's zoom, the tab count.
        std::string state;
        std::vector<std::string> lines;
        int64_t waited_ms;
    };
    // Each case starts from the state the one before left. Closing the sidebar keeps its section,
    // and values other than false or a section name just open it. Zoom moves by steps, stops at 2
    // and 0.5 even for the smallest 64-bit number, and 0 resets it. The new tab shows zoom 1 after
    // 0.5 because zoom belongs to a tab. An unknown menu id changes nothing but is still reported.
    const std::vector<Case> cases{
        {R"({"sidebar": false})", "closed site 1 1", {}, 350},
        {R"({"sidebar": "storage"})", "open storage 1 1", {}, 350},
        {R"({"sidebar": true})", "open storage 1 1", {}, 350},
        {R"({"sidebar": false})", "closed storage 1 1", {}, 350},
        {R"({"sidebar": 3})", "open storage 1 1", {}, 350},
        {R"({"zoom": 1})", "open storage 1.1 1", {}, 200},
        {R"({"zoom": 1000})", "open storage 2 1", {}, 200},
        {R"({"zoom": -1})", "open storage 1.75 1", {}, 200},
        {R"({"zoom": 0})", "open storage 1 1", {}, 200},
        {R"({"zoom": -9223372036854775808})", "open storage 0.5 1", {}, 200},
        {R"({"menu": "new-tab"})", "open storage 1 2", {R"({"step":"menu","id":"new-tab"})"}, 300},
        {R"({"menu": "no-such-command"})", "open storage 1 2", {R"({"step":"menu","id":"no-such-command"})"}, 300},
    };
    AutomationFixture f;
    f.open_loaded_tab("https://a.example/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(f.step_ok(c.step), c.waited_ms);
        const App& app = f.test.app;
        EXPECT_EQ(fmt::format("{} {} {} {}", app.sidebar_open ? "open" : "closed", app.sidebar_section,
                      f.test.app.active()->zoom, app.tabs.size()),
            c.state);
        EXPECT_EQ(f.printed(), c.lines);
    }
}

TEST(AutomationCommands, StyleReportsTheStyleTheActiveTabShows)
{
    struct Case {
        const char* step;
        const char* line;
    };
    // An unknown style leaves "paper" in place, and the line tells what is shown rather than what
    // was asked for. A scope that is not text is accepted. The "all" case must stay last, because
    // the preferences are checked after it.
    const std::vector<Case> cases{
        {R"({"style": "paper"})", R"({"step":"style","style":"paper"})"},
        {R"({"style": "no-such-style"})", R"({"step":"style","style":"paper"})"},
        {R"({"style": "site", "scope": 5})", R"({"step":"style","style":"site"})"},
        {R"({"style": "newsprint", "scope": "all"})", R"({"step":"style","style":"newsprint"})"},
    };
    AutomationFixture f;
    f.open_loaded_tab("sol://site.sol.localnet/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(f.step_ok(c.step), 500);
        EXPECT_EQ(f.printed(), std::vector<std::string>{c.line});
    }
    // With scope "all" the style becomes the default, and no entry for a single site is left to
    // override it.
    EXPECT_EQ(core::dump_json(f.test.app.prefs.document["style"]), R"({"default":"newsprint","sites":{}})");
}

TEST(AutomationCommands, FindWaitsForThisSearchsCountOrReportsNull)
{
    AutomationFixture f;
    // No tab: nothing to wait for.
    EXPECT_EQ(failure(f.step(R"({"find": "word"})")), "");
    // The fixed wait of 600 ms is spent even with no tab. The clock is not reset between steps, so
    // the later totals add up.
    EXPECT_EQ(f.elapsed_ms(), 600);
    f.open_loaded_tab("https://a.example/");
    // A count left by an earlier search is not this one's: a page that
    // never answers is reported as null once the limit has passed.
    f.test.app.active()->find_result = FindResult{5, 5};
    EXPECT_EQ(failure(f.step(R"({"find": "word"})")), "");
    EXPECT_EQ(f.elapsed_ms(), 600 + 600 + 10'000);
    // A busy page answers after a few looks.
    int calls = 0;
    // The hook is set only now, so it counts this search's calls alone. It runs after a call, so
    // the count it stores is seen by the next one.
    f.invoker.after_each = [&calls](App& app) {
        if (++calls == 4)
            app.active()->find_result = FindResult{2000, 1};
    };
    EXPECT_EQ(failure(f.step(R"({"find": "word"})")), "");
    EXPECT_EQ(f.printed(),
        (std::vector<std::string>{R"({"step":"find","text":"word","result":null})",
            R"({"step":"find","text":"word","result":null})",
            R"({"step":"find","text":"word","result":{"matches":2000,"active":1}})"}));
    // The last 300 fits three pauses of 100 ms between looks before the count was there.
    EXPECT_EQ(f.elapsed_ms(), 600 + 600 + 10'000 + 600 + 300);
}

TEST(AutomationCommands, TrustCopiesTheActiveTabsInformation)
{
    AutomationFixture f;
    f.open_loaded_tab("sol://site.sol.localnet/");
    // The information is replaced after the load, so the line can match only if it copies this
    // whole value, nested parts included.
    f.test.app.active()->info = {{"kind", "sol"}, {"info", {{"site", {{"title", "S"}}}}}};
    EXPECT_EQ(failure(f.step(R"({"trust": true})")), "");
    EXPECT_EQ(f.printed(), std::vector<std::string>{R"({"step":"trust","trust":{"kind":"sol","info":{"site":{"title":"S"}}}})"});
}

TEST(AutomationCommands, WalletLockAsksAgainWhileAJobHoldsTheWallet)
{
    AutomationFixture f;
    // A job holds the wallet until the third request has found it busy.
    std::promise<void> release;
    // The test waits for this before its first request. Without it, that request could find the
    // wallet free and the count of four would depend on thread timing.
    std::promise<void> held;
    std::thread job([&] {
        auto guard = f.test.app.wallet->lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // Joining the job inside the hook guarantees that its guard is gone before the fourth request,
    // which therefore finds the wallet free.
    f.invoker.after_each = [&](App&) {
        if (f.invoker.posts == 3) {
            release.set_value();
            job.join();
        }
    };
    EXPECT_EQ(failure(f.step(R"({"walletLock": true})")), "");
    EXPECT_EQ(f.invoker.posts, 4u);
    // Three busy answers with 100 ms after each.
    EXPECT_EQ(f.elapsed_ms(), 300);
    EXPECT_EQ(f.printed(), std::vector<std::string>{R"({"step":"walletLock"})"});
    // If the third request never came, the job is still waiting. Destroying a joinable thread ends
    // the whole program, so it is released and joined here.
    if (job.joinable()) {
        release.set_value();
        job.join();
    }
}

// The drag is played as the handle page sends it: from a 420-pixel sidebar
// in a window 1000 wide, -120 moves through 400, 380, ... 300.
TEST(AutomationCommands, DragAndResetTheSidebar)
{
    struct Case {
        const char* step;
        // The sidebar's width the layout showed after each message.
        std::vector<double> shown;
        std::string line;
        int64_t waited_ms;
    };
    // A drag gives eight layouts: the start, six moves and the end. The width stays between 300
    // and 620 here, so 307 plus 334 shows 620. In the last case the moves reach 260 and 210, both
    // shown as 300, and at 160 the sidebar closes. The width from before that drag, 410, is kept.
    // The bounds do not follow the width in this setup.
    const std::vector<Case> cases{
        {R"({"dragSidebar": -120})", {420, 400, 380, 360, 340, 320, 300, 300},
            R"({"step":"dragSidebar","dx":-120.0,"open":true,"width":300.0,"bounds":{"x":0.0,"y":0.0,"width":410.0,"height":880.0}})",
            780},
        // Halves go away from zero: 7 / 6 × 3 = 3.5 becomes 4.
        {R"({"dragSidebar": 7})", {300, 301, 302, 304, 305, 306, 307, 307},
            R"({"step":"dragSidebar","dx":7.0,"open":true,"width":307.0,"bounds":{"x":0.0,"y":0.0,"width":410.0,"height":880.0}})",
            780},
        {R"({"dragSidebar": 1000.5})", {307, 474, 620, 620, 620, 620, 620, 620},
            R"({"step":"dragSidebar","dx":1000.5,"open":true,"width":620.0,"bounds":{"x":0.0,"y":0.0,"width":410.0,"height":880.0}})",
            780},
        {R"({"resetSidebar": true})", {410},
            R"({"step":"resetSidebar","width":410.0,"bounds":{"x":0.0,"y":0.0,"width":410.0,"height":880.0}})", 300},
        {R"({"dragSidebar": -300})", {410, 360, 310, 300, 300, 0, 0, 0},
            R"({"step":"dragSidebar","dx":-300.0,"open":false,"width":410.0,"bounds":null})", 780},
    };
    AutomationFixture f;
    fill_layout_slots(f.test.app);
    // The upper limit depends on the window: 620 is 62 percent of 1000, so another width here
    // changes the expected numbers.
    f.test.shell->size = {1000, 880};
    f.test.app.sidebar_width = 420;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Without this, the layouts of earlier steps would be counted as this one's.
        f.test.shell->log()->clear();
        EXPECT_EQ(f.step_ok(c.step), c.waited_ms);
        std::vector<double> shown;
        for (const std::string& line : *f.test.shell->log())
            if (line.starts_with("layout_ui_webviews(")) {
                // The numbers after the parenthesis are separated by spaces, and the fourth is the
                // sidebar's width. The three before it are read only to get there.
                std::istringstream fields(line.substr(line.find('(') + 1));
                double width = 0, height = 0, top = 0, sidebar = 0;
                fields >> width >> height >> top >> sidebar;
                shown.push_back(sidebar);
            }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(f.printed(), std::vector<std::string>{c.line});
    }
}

} // namespace
} // namespace vorlen::browser
