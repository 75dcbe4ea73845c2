// The drag handle in the browser a user runs: hovering it shows its accent
// line, and dragging it with the pointer resizes the sidebar, which the
// profile remembers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <thread>

#include "core/src/json.h"
#include "support/files.h"
#include "support/window_launch.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;

#ifdef VORLEN_PROGRAM
// A home page of one colour that needs no network; the window is named
// after its title.
const std::string kHome = "VORLEN_HOME=data:text/html,<title>Start</title><body style=\"background:rgb(1,2,3)\">";
const std::array<int, 3> kPage = {1, 2, 3};

// The accent line: clearly blue, whichever the theme.
bool accent(const std::array<int, 3>& rgb) { return rgb[2] - rgb[0] >= 60; }

// A window of 1360 by 880 with the sidebar open at 410: the handle's strip
// spans x 946 to 953, its line the middle columns 949 and 950. A press at
// x 950 (4 into the strip), moved to 700 and released, asks for
// 1360 - 700 + 4 - 4 = 660.
void drag_the_handle(const std::string& appearance)
{
    // A busy machine may take a while to start a browser and show its
    // window: the limits stay far from a quiet run's few seconds.
    WindowLaunch launch(VORLEN_PROGRAM,
        {.environment = {kHome},
            .time_limit = 180s,
            .profile_files = {{"prefs.json",
                R"({"sidebar": {"open": true, "section": "site", "width": 410}, "appearance": ")" + appearance
                    + R"("})"}}});
    ASSERT_TRUE(launch.started());
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = launch.find_window("Start · vorlen")).empty(); }, 90s));
    ASSERT_TRUE(eventually([&] { return launch.pixel(window, 720, 400) == kPage; }, 60s));
    // At rest the line is hidden: the column shows the sidebar behind it.
    EXPECT_FALSE(accent(launch.pixel(window, 950, 500)));
    launch.save_shot(window, "handle-" + appearance + "-rest");

    // The handle's page may still be loading when the pointer first arrives
    // (on a busy machine its process starts after the chrome's), and a page
    // that loads under a resting pointer shows no hover until the pointer
    // moves: every half second it leaves the strip and comes back.
    int polls = 0;
    EXPECT_TRUE(eventually([&] {
        if (polls++ % 12 == 0) {
            launch.on_display({"xdotool", "mousemove", "--sync", "900", "500"});
            launch.on_display({"xdotool", "mousemove", "--sync", "950", "500"});
        }
        return accent(launch.pixel(window, 950, 500));
    }, 60s))
        << "no accent line: " << ::testing::PrintToString(launch.pixel(window, 950, 500));
    launch.save_shot(window, "handle-" + appearance + "-hover");

    launch.on_display({"xdotool", "mousedown", "1"});
    for (int x = 930; x >= 700; x -= 10) {
        launch.on_display({"xdotool", "mousemove", "--sync", std::to_string(x), "500"});
        std::this_thread::sleep_for(15ms);
        if (x == 800)
            launch.save_shot(window, "handle-" + appearance + "-dragging");
    }
    launch.on_display({"xdotool", "mouseup", "1"});

    EXPECT_TRUE(eventually([&] { return launch.pixel(window, 720, 400) != kPage; }, 60s));
    EXPECT_EQ(launch.pixel(window, 690, 400), kPage);
    // The sidebar repaints at its new width, out to the window's right edge.
    EXPECT_TRUE(eventually([&] { return launch.pixel(window, 1355, 400) == launch.pixel(window, 1000, 400); }, 60s));
    launch.save_shot(window, "handle-" + appearance + "-dropped");
    core::Json sidebar;
    EXPECT_TRUE(eventually([&] {
        const auto prefs = core::parse_json(read_file(launch.profile() / "prefs.json"));
        sidebar = prefs ? core::json_member(*prefs, "sidebar") : core::Json();
        return core::json_member(sidebar, "width") == 660;
    })) << sidebar.dump();

    EXPECT_EQ(launch.on_display({VORLEN_CLOSE_WINDOW, window}).status, 0);
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(SidebarHandleProgram, DragResizesTheSidebarInLight) { drag_the_handle("light"); }

TEST(SidebarHandleProgram, DragResizesTheSidebarInDark) { drag_the_handle("dark"); }
#endif

} // namespace
} // namespace vorlen::testing
