// The browser program driven by a script, as another program drives it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/automation_launch.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;

#ifdef VORLEN_PROGRAM

const std::string kDone = R"({"step":"done"})";

TEST(AutomationProgram, AnEmptyScriptEndsWithDone)
{
    AutomationLaunch launch(VORLEN_PROGRAM, {.script = core::Json::array()});
    const auto outcome = launch.wait();
    EXPECT_FALSE(outcome.run.timed_out);
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    EXPECT_EQ(dump_lines(outcome.lines), std::vector<std::string>{kDone});
    EXPECT_EQ(outcome.stray, std::vector<std::string>{});
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
    // Automation never writes the session.
    EXPECT_FALSE(std::filesystem::exists(launch.window().profile() / "session.json"));
}

TEST(AutomationProgram, AnEmptyPathCannotBeRead)
{
    AutomationLaunch launch(VORLEN_PROGRAM, {.script = nullptr, .empty_path = true});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 1) << outcome.run.err;
    EXPECT_EQ(dump_lines(outcome.lines),
        std::vector<std::string>{R"({"step":"fatal","error":"could not read : No such file or directory"})"});
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
}

// Pages that need no chain: each load is waited for, and evaluations make
// the round trip through the page.
TEST(AutomationProgram, DrivesTabsAndPages)
{
    const std::string page = "data:text/html,<title>First</title><p id=\"p\">hello there</p>";
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", page}}, {{"waitForText", {{"selector", "#p"}, {"includes", "there"}}}},
             {{"eval", "document.title + ':' + (1 + 1)"}}, {{"newTab", true}}, {{"switchTab", 0}},
             {{"closeTab", "active"}}, {{"tabs", true}}, {{"trust", true}}}});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.stray, std::vector<std::string>{});
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 9u) << outcome.run.out << outcome.run.err;
    EXPECT_EQ(outcome.lines[0]["step"], "go");
    EXPECT_EQ(outcome.lines[0]["title"], "First");
    EXPECT_EQ(outcome.lines[0]["status"], "web");
    EXPECT_EQ(lines[1], R"({"step":"waitForText","selector":"#p","includes":"there"})");
    EXPECT_EQ(lines[2], R"js({"step":"eval","code":"document.title + ':' + (1 + 1)","result":"First:2"})js");
    EXPECT_EQ(outcome.lines[3]["tabs"], 2);
    EXPECT_EQ(outcome.lines[3]["active"]["id"], 2);
    EXPECT_EQ(outcome.lines[4]["active"]["id"], 1);
    EXPECT_EQ(lines[5], R"({"step":"closeTab","tabs":1})");
    EXPECT_EQ(outcome.lines[6]["tabs"].size(), 1u);
    EXPECT_EQ(outcome.lines[6]["active"], 2);
    EXPECT_EQ(lines[7], R"({"step":"trust","trust":{"kind":"internal"}})");
    EXPECT_EQ(lines[8], kDone);
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
}

// Closing the window ends the run as failed: the script never got to its end.
TEST(AutomationProgram, ClosingTheWindowDuringAWaitFailsTheRun)
{
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"wait", 60000}}}, .environment = {"VORLEN_HOME=data:text/html,<title>Waiting</title>"}});
    ASSERT_TRUE(launch.window().started());
    const std::string window = launch.window().find_window("Waiting · vorlen");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(launch.window().on_display({VORLEN_CLOSE_WINDOW, window}).status, 0);
    const auto outcome = launch.wait();
    EXPECT_FALSE(outcome.run.timed_out);
    EXPECT_EQ(outcome.run.status, 1);
    EXPECT_EQ(outcome.lines, std::vector<core::Json>{});
    EXPECT_NE(outcome.run.err.find("the browser to answer"), std::string::npos) << outcome.run.err;
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
}

#endif

} // namespace
} // namespace vorlen::testing
