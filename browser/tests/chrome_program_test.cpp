// The chrome of the browser program, driven by an automation script as
// another program drives it: a site of the local cluster whose title is
// hostile, the strip of ten tabs, the zoom button, and a window that stays
// quiet while nothing changes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "browser/src/nav/address.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/site_publisher.h"
#include "support/automation_launch.h"

namespace vorlen::testing {
namespace {

#ifdef VORLEN_PROGRAM

// Markup that would run if it were parsed, then a right-to-left override
// that would turn the end around if it were not isolated.
const std::string kHostileTitle = "<img src=x onerror=\"document.title='x'\">\u202Egnp.exe";

class ChromeProgram : public ClusterSuite<ChromeProgram, 1> {
protected:
    static void SetUpTestSuite()
    {
        ClusterSuite::SetUpTestSuite();
        if (HasFatalFailure())
            return;
        SiteContent content;
        content.files = {{"/index.html",
            "<!doctype html><meta charset=\"utf-8\"><title>&lt;img src=x onerror=\"document.title='x'\"&gt;\u202Egnp.exe</title><p>a page</p>"}};
        SitePublisher publisher(cluster());
        auto site = publisher.publish("hostile-title", content);
        ASSERT_TRUE(site) << site.error().message();
        s_site = new PublishedSite(std::move(*site));
    }
    static void TearDownTestSuite()
    {
        delete s_site;
        ClusterSuite::TearDownTestSuite();
    }
    static std::string site_url() { return "sol://" + s_site->site.to_base32() + ".localnet/"; }

    static inline PublishedSite* s_site = nullptr;
};

core::Json chrome_eval(std::string_view script) { return {{"chromeEval", script}}; }

// Far beyond a run on a quiet machine (about 15 s), for one several times
// as busy.
constexpr std::chrono::seconds kTimeLimit{240};

// An evaluation asked before the chrome's page has committed gets no answer
// (null): a script first asks, a while apart, until the chrome answers.
constexpr size_t kReadyTries = 16;
core::Json ready_prelude()
{
    core::Json steps = core::Json::array();
    for (size_t i = 0; i < kReadyTries; ++i) {
        steps.push_back(chrome_eval("typeof vorlen === 'object' && document.readyState === 'complete'"));
        steps.push_back({{"wait", 500}});
    }
    return steps;
}

// The results of the script's chromeEval steps after the prelude, which
// must have seen the chrome ready.
std::vector<core::Json> evaluations(const AutomationLaunch::Outcome& outcome)
{
    std::vector<core::Json> evaluated;
    for (const core::Json& line : outcome.lines)
        if (line["step"] == "chromeEval")
            evaluated.push_back(line["result"]);
    EXPECT_GE(evaluated.size(), kReadyTries);
    if (evaluated.size() < kReadyTries)
        return {};
    EXPECT_EQ(evaluated[kReadyTries - 1], true) << "the chrome never answered";
    return {evaluated.begin() + kReadyTries, evaluated.end()};
}

TEST_F(ChromeProgram, ShowsTheSiteTenTabsAndTheZoom)
{
    core::Json script = ready_prelude();
    for (const core::Json& step : core::Json::array({
        {{"go", site_url()}},
        // The snapshot of the resolved site is drawn within a frame or two.
        {{"wait", 500}},
        chrome_eval("document.querySelector('#tabs .tab.active .tab-title').textContent"),
        chrome_eval("document.querySelectorAll('#tabs img').length"),
        chrome_eval("document.querySelector('#badge').textContent"),
        chrome_eval("document.getElementById('address').value"),
    }))
        script.push_back(step);
    for (int i = 0; i < 9; ++i)
        script.push_back({{"newTab", true}});
    script.push_back({{"wait", 500}});
    script.push_back(chrome_eval("[document.querySelectorAll('#tabs .tab').length, "
                                 "document.querySelectorAll('#tabs .tab.narrow').length, "
                                 "[...document.querySelectorAll('#tabs .close')]"
                                 ".filter((c) => getComputedStyle(c).display !== 'none').length]"));
    script.push_back({{"zoom", 1}});
    script.push_back({{"zoom", 1}});
    script.push_back(chrome_eval("document.getElementById('zoom').textContent"));
    AutomationLaunch launch(VORLEN_PROGRAM, {.script = script, .localnet = cluster().endpoint_urls(), .time_limit = kTimeLimit});
    const auto outcome = launch.wait();
    ASSERT_EQ(outcome.run.status, 0) << outcome.run.out << outcome.run.err;
    const std::vector<core::Json> evaluated = evaluations(outcome);
    ASSERT_EQ(evaluated.size(), 6u) << outcome.run.out;
    EXPECT_EQ(evaluated[0], kHostileTitle);
    EXPECT_EQ(evaluated[1], 0);
    EXPECT_EQ(evaluated[2], "verified · v1");
    EXPECT_EQ(evaluated[3], browser::display_url(site_url()));
    EXPECT_EQ(evaluated[4], core::Json::parse("[10, 10, 1]"));
    EXPECT_EQ(evaluated[5], "125%");
}

// With nothing changing, the native side sends the chrome nothing: a
// listener the script adds counts no snapshot over five seconds.
TEST(ChromeProgramIdle, SendsNoSnapshotWhileNothingChanges)
{
    core::Json script = ready_prelude();
    for (const core::Json& step : core::Json::array({
        // A tab whose load has ended, and a moment for what followed it.
        {{"newTab", true}},
        {{"wait", 1000}},
        chrome_eval("(() => { window.__snapshots = 0; vorlen.on('chrome:snapshot', () => { window.__snapshots += 1; }); "
                    "return typeof vorlen.on; })()"),
        {{"wait", 5000}},
        chrome_eval("window.__snapshots"),
        // The count does move when something changes.
        {{"zoom", 1}},
        chrome_eval("window.__snapshots > 0"),
    }))
        script.push_back(step);
    AutomationLaunch launch(VORLEN_PROGRAM, {.script = script, .time_limit = kTimeLimit});
    const auto outcome = launch.wait();
    ASSERT_EQ(outcome.run.status, 0) << outcome.run.out << outcome.run.err;
    const std::vector<core::Json> evaluated = evaluations(outcome);
    ASSERT_EQ(evaluated.size(), 3u) << outcome.run.out;
    EXPECT_EQ(evaluated[0], "function");
    EXPECT_EQ(evaluated[1], 0);
    EXPECT_EQ(evaluated[2], true);
}

#endif

} // namespace
} // namespace vorlen::testing
