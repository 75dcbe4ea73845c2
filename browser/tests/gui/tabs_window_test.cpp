// Tabs in the real window: what shows after menu commands close and reopen
// them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "browser/src/app/app.h"
#include "browser/src/app/session_restore.h"
#include "browser/src/app/tabs.h"
#include "browser/src/commands/commands.h"
#include "browser/src/nav/address.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/gui_window_input.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

std::string page(std::string_view title, std::string_view rgb)
{
    return fmt::format("data:text/html,<title>{}</title><body style=\"background:rgb({})\">", title, rgb);
}

std::string window_title(testing::GuiWindow& w) { return gtk_window_get_title(GTK_WINDOW(w.shell().window())); }

// A home page that needs no network opens as the only tab, laid out below
// the chrome beside the open sidebar.
TEST(TabsWindow, OpensTheHomePageLaidOut)
{
    testing::GuiWindow w;
    App& app = w.app();
    fill_tab_slots(app);
    fill_navigation_slots(app);
    app.launch.home = "data:text/html,<body style=\"background:rgb(1,2,3)\">";
    restore_session(app, read_first_tabs(app.launch, std::vector<std::string>{"vorlen"}));
    ASSERT_TRUE(testing::run_until([&] { return w.pixel(400, 400) == Rgb{1, 2, 3}; }, testing::kWindowWait));
    EXPECT_EQ(app.tabs.size(), 1u);
    EXPECT_TRUE(app.sidebar_open);
    EXPECT_EQ(w.pixel(400, 84), (Rgb{1, 2, 3}));
    EXPECT_NE(w.pixel(400, 83), (Rgb{1, 2, 3}));
    EXPECT_EQ(window_title(w), display_url(app.launch.home) + " · vorlen");
}

TEST(TabsWindow, MenuCommandsCloseAndReopenTabs)
{
    testing::GuiWindow w;
    App& app = w.app();
    fill_tab_slots(app);
    fill_navigation_slots(app);
    fill_command_slots(app);
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    const auto shows = [&](const Rgb& colour, const std::string& title) {
        return testing::run_until([&] { return w.pixel(400, 400) == colour && window_title(w) == title; }, testing::kWindowWait);
    };

    open_tab(app, page("A", "1,2,3"), true);
    ASSERT_TRUE(shows({1, 2, 3}, "A · vorlen")) << window_title(w);
    open_tab(app, page("B", "4,5,6"), false);
    open_tab(app, page("C", "7,8,9"), true);
    ASSERT_TRUE(shows({7, 8, 9}, "C · vorlen")) << window_title(w);

    const auto command = [&](std::string id) { w.loop().poster().post(UserEvent(MenuCommand{std::move(id)})); };
    command("close-tab");
    EXPECT_TRUE(shows({4, 5, 6}, "B · vorlen")) << window_title(w);
    EXPECT_EQ(app.tabs.size(), 2u);
    command("reopen-tab");
    EXPECT_TRUE(shows({7, 8, 9}, "C · vorlen")) << window_title(w);
    ASSERT_EQ(app.tabs.size(), 3u);
    EXPECT_EQ(app.tabs[2].url, page("C", "7,8,9"));
    EXPECT_EQ(app.active_tab, app.tabs[2].id);
}

// A page that asks for 40 windows at each click it gets, then names itself
// after the clicks it has had. A window's page cannot be reached at the port,
// so the tabs opened stay as they are.
constexpr const char* kOpeningPage
    = "data:text/html,<body style=\"background:rgb(1,2,3)\"><script>let clicks = 0;"
      " addEventListener('click', () => { clicks += 1;"
      " for (let i = 0; i < 40; i += 1) window.open('http://127.0.0.1:9/' + clicks + '/' + i);"
      " document.title = 'clicked ' + clicks; });</script>";

// However many windows a page asks for in one click, that click opens one;
// the next click opens one more.
TEST(TabsWindow, AClickOpensOneWindowHoweverManyThePageAsksFor)
{
    testing::GuiWindow w;
    App& app = w.app();
    fill_tab_slots(app);
    fill_navigation_slots(app);
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    open_tab(app, kOpeningPage, true);
    const uint32_t opener = app.active_tab.value_or(0);
    testing::focus_window(w);
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        activate_tab(app, opener);
        ASSERT_TRUE(testing::run_until([&] { return w.pixel(400, 400) == Rgb{1, 2, 3}; }, testing::kWindowWait));
        testing::xdotool({"mousemove", "--window", std::to_string(w.xid()), "400", "400"});
        testing::xdotool({"click", "1"});
        // The page names itself after its asks, which WebKit hands over in
        // order before the new name: each ask heard is an event the App has
        // handled by the time it has the name.
        const std::string named = "clicked " + std::to_string(click);
        ASSERT_TRUE(testing::run_until(
            [&] { return app.find_tab(opener) && app.find_tab(opener)->title == named; }, testing::kWindowWait));
        EXPECT_EQ(app.tabs.size(), size_t(1 + click));
    }
}

} // namespace
} // namespace vorlen::browser
