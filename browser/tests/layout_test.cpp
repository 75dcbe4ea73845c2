/*
 * Checks the window geometry and theme through a TestApp whose fake shell records its calls as
 * lines of text. The first test sets the size, sidebar and find bar state and reads the Layout
 * that compute_layout returns. The others run layout_webviews, apply_theme or prepare_window and
 * compare the shell's log, where order matters. They clear the log just before that call, so that
 * setup does not count.
 */
#include "browser/src/app/layout.h"

#include <gtest/gtest.h>

#include "browser/src/app/app.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

TEST(Layout, ComputesTheWindowLayout)
{
    using State = SidebarDrag::State;
    struct Case {
        const char* name;
        std::pair<double, double> size;
        double user_width;
        bool open;
        // How far the sidebar and the find bar have opened, from 0 to 1, while open is the state
        // the sidebar is moving to.
        double sidebar;
        double find;
        State drag;
        double page_top;
        double width_now;
        double full_width;
        bool resizing;
        bool handle;
    };
    // The page starts at 84 plus 40 times the find progress, so half open gives 84 + 20 = 104. A
    // sidebar too wide for an 800-pixel window is cut to 62% of it, 496; the least width of 300
    // wins where that share is smaller, as with 248 of 400. The current width is the full width
    // times the progress, rounded: 0.5 of 410 is 205, and 0.999 of it comes back to 410. The
    // handle shows only once opening has finished.
    const Case cases[] = {
        {"open sidebar", {1360, 880}, 410, true, 1, 0, State::Idle, 84, 410, 410, false, true},
        {"the window's share caps a wide sidebar", {800, 600}, 1000, true, 1, 0, State::Idle, 84, 496, 496, false,
            true},
        {"a narrow sidebar widens to the least width", {800, 600}, 100, true, 1, 0, State::Idle, 84, 300, 300, false,
            true},
        {"the least width wins in a narrow window", {400, 600}, 410, true, 1, 0, State::Idle, 84, 300, 300, false,
            true},
        {"widths round half away from zero", {1360, 880}, 410.5, true, 1, 0, State::Idle, 84, 411, 411, false, true},
        {"an unusable width is the least one", {1360, 880}, std::nan(""), true, 1, 0, State::Idle, 84, 300, 300,
            false, true},
        {"opening: no handle until the end", {1360, 880}, 410, true, 0.5, 0, State::Idle, 84, 205, 410, false, false},
        {"closing", {1360, 880}, 410, false, 0.999, 0, State::Idle, 84, 410, 410, false, false},
        {"closed", {1360, 880}, 410, false, 0, 0, State::Idle, 84, 0, 410, false, false},
        {"find bar open", {1360, 880}, 410, true, 1, 1, State::Idle, 124, 410, 410, false, true},
        {"find bar half open", {1360, 880}, 410, true, 1, 0.5, State::Idle, 104, 410, 410, false, true},
        {"dragging the edge", {1360, 880}, 500, true, 1, 0, State::Dragging, 84, 500, 500, true, true},
        {"dragged past the collapse point", {1360, 880}, 500, true, 1, 0, State::Collapsing, 84, 0, 500, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new profile and app for each case keep its state from reaching the next.
        testing::TempDir profile;
        testing::TestApp t(profile.path());
        t.shell->size = c.size;
        t.app.sidebar_width = c.user_width;
        t.app.sidebar_open = c.open;
        t.app.progress = {{"sidebar", c.sidebar}, {"find", c.find}};
        t.app.sidebar_drag.state = c.drag;
        // These two must be carried into the Layout unchanged.
        t.app.active_tab = 7;
        t.app.overlay = true;
        const Layout layout = compute_layout(t.app);
        EXPECT_EQ(layout.active_tab, 7u);
        EXPECT_EQ(layout.width, c.size.first);
        EXPECT_EQ(layout.height, c.size.second);
        EXPECT_EQ(layout.page_top, c.page_top);
        EXPECT_EQ(layout.sidebar_width, c.width_now);
        EXPECT_EQ(layout.sidebar_full_width, c.full_width);
        EXPECT_EQ(layout.find_progress, c.find);
        EXPECT_TRUE(layout.overlay);
        EXPECT_EQ(layout.resizing, c.resizing);
        EXPECT_EQ(layout.handle_shown, c.handle);
    }
}

TEST(Layout, ShowsOnlyTheActiveTabBelowTheChromeAndBesideTheSidebar)
{
    testing::TempDir profile;
    testing::TestApp t(profile.path());
    t.shell->size = {1000, 100};
    for (int i = 0; i < 2; ++i) {
        Tab& tab = t.add_tab("https://example.com/");
        tab.webview = t.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
    }
    t.app.tabs.push_back(Tab{}); // a tab whose web view is not made yet
    t.app.active_tab = 2;
    t.app.progress["find"] = 1;
    t.shell->log()->clear();
    // Both pages get 1000 - 410 = 590 pixels of width, and their height of 100 - 124 is held at 0.
    // The inactive tab is placed too, only hidden, while the tab without a web view is passed over
    // and leaves no line.
    layout_webviews(t.app);
    // The page below a 124-pixel chrome in a 100-pixel window has no height.
    EXPECT_EQ(*t.shell->log(), (std::vector<std::string>{
        "tab-1.set_bounds(false, 0 124 590 0)",
        "tab-2.set_bounds(true, 0 124 590 0)",
        "layout_ui_webviews(1000 100 124 410 410 false false true)",
    }));
}

TEST(Layout, ThemeColoursTheWindowTabsAndMenu)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        testing::TempDir profile;
        testing::TestApp t(profile.path());
        t.shell->dark = dark;
        // The appearance stays light while the shell's dark flag changes: the colours must follow
        // the shell, and the menu mark the chosen appearance.
        t.app.appearance = "light";
        Tab& tab = t.add_tab("https://example.com/");
        tab.webview = t.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
        t.shell->log()->clear();
        apply_theme(t.app);
        EXPECT_EQ(*t.shell->log(), (std::vector<std::string>{
            dark ? "set_ui_background(true)" : "set_ui_background(false)",
            dark ? "tab-1.set_background(16191a)" : "tab-1.set_background(eff5f7)",
            "set_menu_checked(light)",
        }));
        // Applying the theme also leaves one timer, due 16 ms after the test clock's present time.
        // The size check is fatal because the next lines index the list.
        ASSERT_EQ(t.app.timers.size(), 1u);
        EXPECT_EQ(t.app.timers[0].kind, TimerKind::ChromeSnapshot);
        EXPECT_EQ(t.app.timers[0].deadline, t.clock.now() + std::chrono::milliseconds(16));
    }
}

TEST(Layout, TheStoredAppearanceHoldsFromTheStart)
{
    testing::TempDir profile;
    // The preference is on disk before the app is built, as at a launch with saved settings.
    testing::write_file(profile.path() / "prefs.json", R"({"appearance": "dark"})");
    testing::TestApp t(profile.path());
    t.shell->log()->clear();
    prepare_window(t.app);
    EXPECT_EQ(*t.shell->log(), (std::vector<std::string>{
        "set_theme(dark)",
        "set_ui_background(false)", // the fake's desktop answer
        "set_menu_checked(dark)",
        "layout_ui_webviews(1360 880 84 410 410 false false true)",
    }));
    // Checks only that the slots are set; neither is called here.
    EXPECT_TRUE(t.app.slots.layout_webviews);
    EXPECT_TRUE(t.app.slots.apply_theme);
}

} // namespace
} // namespace vorlen::browser
