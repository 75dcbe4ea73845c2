// The browser program in a window of its own, as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/window_launch.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;

#ifdef VORLEN_PROGRAM
// A home page that needs no network; the window is named after its title.
const std::string kHome = "VORLEN_HOME=data:text/html,<title>Start</title><body style=\"background:rgb(1,2,3)\">";

TEST(WindowProgram, OpensItsWindowAndEndsWhenClosed)
{
    WindowLaunch launch(VORLEN_PROGRAM, {.environment = {kHome}});
    ASSERT_TRUE(launch.started());
    const std::string window = launch.find_window("Start · vorlen");
    ASSERT_FALSE(window.empty());
    const ProgramRun geometry = launch.on_display({"xdotool", "getwindowgeometry", window});
    EXPECT_NE(geometry.out.find("Geometry: 1360x880"), std::string::npos) << geometry.out;

    const ProgramRun close = launch.on_display({VORLEN_CLOSE_WINDOW, window});
    EXPECT_EQ(close.status, 0) << close.err;
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.leftovers, std::vector<std::string>{});
    // Each web context keeps its data in the profile.
    EXPECT_TRUE(std::filesystem::is_directory(launch.profile() / "webview-ui"));
    EXPECT_TRUE(std::filesystem::is_directory(launch.profile() / "webview"));
}

// The first sol:// argument opens as the only tab, named by its address
// until the page says otherwise, and the session saved holds only it.
TEST(WindowProgram, OpensTheFirstLaunchUrlOnly)
{
    WindowLaunch launch(VORLEN_PROGRAM, {.environment = {kHome}, .arguments = {"--x", "sol://a.sol/", "sol://b.sol/"}});
    ASSERT_TRUE(launch.started());
    const std::string window = launch.find_window("sol://a.sol/ · vorlen");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(launch.on_display({VORLEN_CLOSE_WINDOW, window}).status, 0);
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read_file(launch.profile() / "session.json"), R"({"tabs":["sol://a.sol/"],"active":0})");
}

// A profile folder others may read is closed to them, with one line that
// says so, and every file the browser writes there is its user's alone.
TEST(WindowProgram, KeepsTheProfileToItsUser)
{
    using std::filesystem::perms;
    WindowLaunch launch(VORLEN_PROGRAM, {.environment = {kHome}, .profile_mode = perms(0755)});
    ASSERT_TRUE(launch.started());
    const std::string window = launch.find_window("Start · vorlen");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(launch.on_display({VORLEN_CLOSE_WINDOW, window}).status, 0);
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    EXPECT_EQ(std::filesystem::status(launch.profile()).permissions() & perms::all, perms::owner_all);
    const std::string note = "profile folder " + launch.profile().string() + " was open to other users (mode 0755)";
    const size_t first = outcome.err.find(note);
    EXPECT_NE(first, std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(note, first + 1), std::string::npos) << outcome.err;
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(launch.profile()))
        if (entry.is_regular_file()) {
            written.push_back(entry.path().filename().string());
            EXPECT_EQ(entry.status().permissions() & perms::all, perms::owner_read | perms::owner_write)
                << entry.path();
        }
    std::ranges::sort(written);
    EXPECT_EQ(written, (std::vector<std::string>{"history.json", "session.json", "user.css"}));
}
#endif

TEST(WindowLaunch, TimeLimitEndsTheWholeProcessGroup)
{
    TempDir dir;
    const auto script = dir.path() / "hang";
    write_file(script, "#!/bin/sh\nsleep 100 &\nexec sleep 100\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    WindowLaunch launch(script.string(), {{}, 2s});
    ASSERT_TRUE(launch.started());
    // The limit counts from here: the X server is up.
    const auto start = std::chrono::steady_clock::now();
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.status, -1);
    // A group left alive would hold the wait for the sleeps' 100 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(outcome.leftovers, std::vector<std::string>{});
}

TEST(WindowLaunch, ReportsProcessesThatOutliveTheProgram)
{
    TempDir dir;
    const auto script = dir.path() / "escape";
    // A helper in a session of its own escapes the group, as a stray
    // WebKit process would outlive the browser.
    write_file(script, "#!/bin/sh\nsetsid sleep 77 >/dev/null 2>&1 &\necho started\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    WindowLaunch launch(script.string(), {{"EXTRA=1"}, 20s});
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "started\n");
    ASSERT_EQ(outcome.leftovers.size(), 1u);
    EXPECT_NE(outcome.leftovers[0].find("sleep 77"), std::string::npos);
}

} // namespace
} // namespace vorlen::testing
