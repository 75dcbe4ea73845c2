/*
 * Runs commands by their text ids through run_command and checks the tabs, the shell's log and the
 * slots that were called. The fixture uses the real tab and navigation slots, but replaces those
 * for appearance, sidebar and zoom with recorders that write to calls. The cases of a table share
 * one App and run in order, so a case starts from the state the one before it left.
 */
#include "browser/src/commands/commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/nav/address.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

struct Commands : ::testing::Test {
    Commands()
        : test(dir.path())
    {
        fill_tab_slots(test.app);
        fill_navigation_slots(test.app);
        test.app.slots.set_appearance = [this](App&, std::string choice) { calls.push_back("appearance " + choice); };
        // A missing open is recorded as false and a missing section as "-", so "sidebar false -"
        // can stand for a request to close or for one without an open value.
        test.app.slots.set_sidebar = [this](App&, std::optional<bool> open, std::optional<std::string> section) {
            calls.push_back(fmt::format("sidebar {} {}", open.value_or(false), section.value_or("-")));
        };
        test.app.slots.zoom_step = [this](App&, int step) { calls.push_back(fmt::format("zoom {}", step)); };
        // The first tab becomes the active one even though false is passed, and the four after it
        // stay in the background; the log lines for tab-1 below depend on that.
        for (int i = 1; i <= 5; ++i)
            open_tab(test.app, fmt::format("https://{}.example/", i), false);
        test.shell->log()->clear();
    }

    size_t active_index()
    {
        for (size_t i = 0; i < test.app.tabs.size(); ++i)
            if (test.app.tabs[i].id == test.app.active_tab)
                return i;
        // An index none of the tests expects, so a missing active tab fails the comparison.
        return 99;
    }

    // Must stay before test: members are built in this order, and test takes its path from dir.
    testing::TempDir dir;
    testing::TestApp test;
    std::vector<std::string> calls;
};

TEST_F(Commands, SelectTabs)
{
    // The index is where the selection stands after the command. With five tabs, tab:9 means the
    // last one (4), while tab:6 and malformed numbers leave the selection alone. Stepping wraps
    // around: previous from 0 gives 4, next from 4 gives 0.
    const std::pair<const char*, size_t> cases[] = {{"tab:9", 4}, {"tab:2", 1}, {"tab:6", 1}, {"tab:+3", 2},
        {"tab:0", 2}, {"tab:-1", 2}, {"tab:x", 2}, {"tab:", 2}, {"tab:1 ", 2}, {"previous-tab", 1},
        {"show-next-tab", 2}, {"tab:1", 0}, {"previous-tab", 4}, {"next-tab", 0}};
    for (const auto& [id, index] : cases) {
        run_command(test.app, id);
        EXPECT_EQ(active_index(), index) << id;
    }
}

TEST_F(Commands, ActOnTheActiveTab)
{
    // An empty list means that nothing reached the shell. 4294967296 is 2 to the 32nd, which a
    // 32-bit int cannot hold; it must be refused and not wrap to 0.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"reload", {"tab-1.reload_page()"}},
        {"devtools", {"tab-1.open_inspector()"}},
        {"back", {"tab-1.go_back_forward(false)"}},
        {"forward", {"tab-1.go_back_forward(true)"}},
        {"history:-2", {"tab-1.history_go(-2)"}},
        {"history:+3", {"tab-1.history_go(3)"}},
        {"history:", {}},
        {"history:x", {}},
        {"history:+-2", {}},
        {"history:4294967296", {}},
        {"find", {"focus_ui_webview(chrome)", "emit_to_ui(chrome, chrome:find-open, null)"}},
        {"open-location", {"focus_ui_webview(chrome)", "emit_to_ui(chrome, chrome:focus-address, null)"}},
        {"home", {"tab-1.load_url(vorlen://newtab/)"}},
        {"no-such-command", {}},
    };
    for (const auto& [id, log] : cases) {
        test.shell->log()->clear();
        run_command(test.app, id);
        EXPECT_EQ(*test.shell->log(), log) << id;
    }
}

TEST_F(Commands, OpenCloseAndReopen)
{
    App& app = test.app;
    run_command(app, "open:");
    EXPECT_EQ(app.tabs.back().url, "vorlen://newtab/");
    EXPECT_EQ(app.active_tab, app.tabs.back().id);
    run_command(app, "close-tab");
    run_command(app, "reopen-tab");
    // Six tabs became five on closing, and reopening adds none: a closed new tab page is not
    // brought back.
    EXPECT_EQ(app.tabs.size(), 5u);
    run_command(app, "tab:2");
    run_command(app, "close-tab");
    EXPECT_EQ(app.tabs.size(), 4u);
    run_command(app, "reopen-tab");
    // The reopened tab returns to its old place, index 1, and not to the end.
    EXPECT_EQ(app.tabs[1].url, "https://2.example/");
    EXPECT_EQ(active_index(), 1u);
    run_command(app, "new-tab");
    EXPECT_EQ(app.tabs.size(), 6u);
}

TEST_F(Commands, SidebarZoomAndAppearance)
{
    for (const char* id : {"toggle-sidebar", "site-info", "zoom-in", "zoom-out", "zoom-reset", "toggle-theme",
             "appearance:light"})
        run_command(test.app, id);
    // The theme toggle goes by what the shell shows: it asked for dark above and asks for light
    // now.
    test.shell->dark = true;
    run_command(test.app, "toggle-theme");
    EXPECT_EQ(calls, (std::vector<std::string>{"sidebar false -", "sidebar true site", "zoom 1", "zoom -1", "zoom 0",
                         "appearance dark", "appearance light", "appearance light"}));
}

TEST(CommandsWithoutTabs, DoNothing)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    for (const char* id : {"reload", "close-tab", "devtools", "back", "home", "history:1", "tab:9", "next-tab",
             "reopen-tab"})
        run_command(test.app, id);
    EXPECT_TRUE(test.app.tabs.empty());
    EXPECT_TRUE(test.shell->log()->empty());
}

} // namespace
} // namespace vorlen::browser
