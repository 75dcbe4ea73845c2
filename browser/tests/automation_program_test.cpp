// The browser program driven by a script, as another program drives it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/automation_launch.h"
#include "support/files.h"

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

// How long a script lets the window repaint after a drag before it ends;
// the test stops looking as soon as the page shows. A window on a busy
// machine (the whole suite beside other builds) has been seen to take more
// than four seconds.
constexpr int kPaintWait = 10000;

// The sidebar's edge dragged as the handle page drags it, in a window of
// 1360 by 880 whose sidebar starts open at 410, over a page painted
// rgb(1, 2, 3).
struct DragRun {
    core::Json script;
    std::vector<std::string> lines;
    // A point that shows the page while the wait after the drag runs.
    std::optional<std::pair<int, int>> page_point;
    // The sidebar's width and open state saved at the end.
    int64_t saved_width;
    bool saved_open;
};

TEST(AutomationProgram, DragsTheSidebarsEdge)
{
    // Each script begins once the page is there, so the page shows where the
    // sidebar was.
    const core::Json loaded = {{"waitForText", {{"selector", "title"}, {"includes", "Drag"}}}};
    const std::string page = "data:text/html,<title>Drag</title><style>html{background:rgb(1,2,3)}</style>";
    const std::vector<DragRun> runs{
        {{loaded, {{"dragSidebar", -110}}, {{"wait", kPaintWait}}},
            {R"({"step":"dragSidebar","dx":-110.0,"open":true,"width":300.0,"bounds":{"x":0.0,"y":0.0,"width":300.0,"height":796.0}})"},
            std::pair{1000, 400}, 300, true},
        {{loaded, {{"dragSidebar", -110}}, {{"resetSidebar", true}}},
            {R"({"step":"dragSidebar","dx":-110.0,"open":true,"width":300.0,"bounds":{"x":0.0,"y":0.0,"width":300.0,"height":796.0}})",
                R"({"step":"resetSidebar","width":410.0,"bounds":{"x":0.0,"y":0.0,"width":410.0,"height":796.0}})"},
            std::nullopt, 410, true},
        {{loaded, {{"dragSidebar", 600}}},
            {R"({"step":"dragSidebar","dx":600.0,"open":true,"width":843.0,"bounds":{"x":0.0,"y":0.0,"width":843.0,"height":796.0}})"},
            std::nullopt, 843, true},
        {{loaded, {{"dragSidebar", -250}}, {{"wait", kPaintWait}}},
            {R"({"step":"dragSidebar","dx":-250.0,"open":false,"width":410.0,"bounds":null})"}, std::pair{1300, 400},
            410, false},
    };
    for (const DragRun& run : runs) {
        SCOPED_TRACE(core::dump_json(run.script));
        AutomationLaunch launch(VORLEN_PROGRAM, {.script = run.script, .environment = {"VORLEN_HOME=" + page}});
        ASSERT_TRUE(launch.window().started());
        if (run.page_point) {
            // The window is found while the drag runs, so the pixel is read
            // soon after the drag's line, while the wait after it runs.
            ASSERT_EQ(launch.await_lines(1, 180s).size(), 1u);
            const std::string window = launch.window().find_window("Drag · vorlen");
            ASSERT_FALSE(window.empty());
            ASSERT_EQ(launch.await_lines(2, 180s).size(), 2u);
            // The page repaints at its new size while the wait runs.
            const auto [x, y] = *run.page_point;
            std::array<int, 3> seen = launch.window().pixel(window, x, y);
            while (seen != std::array<int, 3>{1, 2, 3} && launch.await_lines(3, 0ms).size() < 3)
                seen = launch.window().pixel(window, x, y);
            EXPECT_EQ(seen, (std::array<int, 3>{1, 2, 3}));
        }
        const auto outcome = launch.wait();
        EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
        std::vector<std::string> expected{R"({"step":"waitForText","selector":"title","includes":"Drag"})"};
        expected.insert(expected.end(), run.lines.begin(), run.lines.end());
        expected.push_back(kDone);
        EXPECT_EQ(dump_lines(outcome.lines), expected);
        // The settled sidebar is what the preferences keep.
        auto prefs = core::parse_json(read_file(launch.window().profile() / "prefs.json"));
        ASSERT_TRUE(prefs.has_value());
        const core::Json& sidebar = core::json_member(*prefs, "sidebar");
        EXPECT_EQ(core::json_member(sidebar, "width"), run.saved_width);
        EXPECT_EQ(core::json_member(sidebar, "open"), run.saved_open);
        EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
    }
}

#endif

} // namespace
} // namespace vorlen::testing
