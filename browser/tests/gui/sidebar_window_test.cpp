// The sidebar in the browser's own window, driven by a person's clicks
// through the X server: the chrome's badge opens it, its switcher changes
// the section (the chrome's snapshot follows), its close button closes it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/tabs.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/gui_window_input.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

struct SidebarWindow {
    testing::GuiWindow w;

    SidebarWindow()
    {
        App& app = w.app();
        testing::fill_interface_slots(app);
        fill_sidebar_slots(app);
        open_tab(app, "data:text/html,<title>Start</title><body style=\"background:rgb(1,2,3)\">", true);
    }

    App& app() { return w.app(); }

    core::Json eval(UiWebviewId view, const std::string& expression) { return testing::eval_ui(w, view, expression); }
    bool holds(UiWebviewId view, const std::string& expression) { return testing::ui_holds(w, view, expression); }
    // A press of the primary button in the middle of the element the
    // expression finds in the view, whose top left corner is at (left,
    // top) in the window.
    void click(UiWebviewId view, const std::string& element, double left, double top)
    {
        testing::click_in_view(w, view, element, static_cast<int>(left), static_cast<int>(top));
    }
    // The switcher's button of that name, in the sidebar.
    static std::string segment(const std::string& name)
    {
        return "[...document.querySelectorAll('#switcher .seg')].find((s) => s.textContent === '" + name + "')";
    }
    void click_in_sidebar(const std::string& element)
    {
        // Once the sidebar has slid fully open.
        ASSERT_TRUE(testing::run_until(
            [&] {
                const Layout now = compute_layout(app());
                return now.sidebar_width > 0 && now.sidebar_width == now.sidebar_full_width;
            },
            20s));
        const Layout layout = compute_layout(app());
        click(UiWebviewId::Sidebar, element, layout.width - layout.sidebar_width, layout.page_top);
    }
};

TEST(SidebarWindow, TheBadgeTheSwitcherAndTheCloseButtonUnderRealClicks)
{
    SidebarWindow window;
    App& app = window.app();
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, 30s)) << window.w.load_story();
    const Rgb page{1, 2, 3};
    // A new profile opens with the sidebar: it starts closed here.
    call(app.slots.set_sidebar, app, false, std::string("site"));
    window.w.loop().wake_now();
    ASSERT_TRUE(testing::run_until([&] { return window.w.pixel(1300, 400) == page; }, 20s))
        << ::testing::PrintToString(window.w.pixel(1300, 400));
    ASSERT_FALSE(app.sidebar_open);
    // What the chrome's snapshots say of the sidebar, as the chrome
    // receives them.
    window.eval(UiWebviewId::Chrome,
        "vorlen.on('chrome:snapshot', (s) => { window.__sidebarSeen = s.sidebar.open ? s.sidebar.section : 'closed'; }), 1");

    window.click(UiWebviewId::Chrome, "document.getElementById('badge')", 0, 0);
    ASSERT_TRUE(testing::run_until([&] { return app.sidebar_open; }, 20s));
    EXPECT_EQ(app.sidebar_section, "site");
    ASSERT_TRUE(testing::run_until([&] { return window.w.pixel(1300, 400) != page; }, 20s));
    EXPECT_TRUE(window.holds(UiWebviewId::Chrome, "window.__sidebarSeen === 'site'"));

    // The thumb under the button that shows, the body of its section.
    const std::string shown = R"JS((() => {
        const on = document.querySelector('#switcher .seg.on');
        const thumb = document.getElementById('thumb').getBoundingClientRect();
        const b = on.getBoundingClientRect();
        return [on.textContent, Math.abs(thumb.left - b.left) < 1 && Math.abs(thumb.width - b.width) < 1];
      })())JS";
    ASSERT_TRUE(window.holds(UiWebviewId::Sidebar, "document.querySelector('#switcher .seg.on')"));
    EXPECT_EQ(window.eval(UiWebviewId::Sidebar, shown)[0], "Site");
    window.w.save_shot("sidebar-window-site");

    for (const auto& [name, section] : {std::pair{"Page", "page"}, {"Storage", "storage"}, {"Site", "site"}}) {
        SCOPED_TRACE(name);
        window.click_in_sidebar(SidebarWindow::segment(name));
        ASSERT_TRUE(testing::run_until([&] { return app.sidebar_section == section; }, 20s)) << app.sidebar_section;
        EXPECT_TRUE(app.sidebar_open);
        EXPECT_TRUE(window.holds(UiWebviewId::Chrome, std::string("window.__sidebarSeen === '") + section + "'"));
        // The thumb moves with a short bounce: it is read once it rests.
        EXPECT_TRUE(window.holds(UiWebviewId::Sidebar,
            "(() => { const r = " + shown + "; return r[0] === '" + name + "' && r[1]; })()"))
            << window.eval(UiWebviewId::Sidebar, shown);
        window.w.save_shot(std::string("sidebar-window-") + section);
    }

    window.click_in_sidebar("document.getElementById('close')");
    ASSERT_TRUE(testing::run_until([&] { return !app.sidebar_open; }, 20s));
    EXPECT_TRUE(window.holds(UiWebviewId::Chrome, "window.__sidebarSeen === 'closed'"));
    EXPECT_TRUE(testing::run_until([&] { return window.w.pixel(1300, 400) == page; }, 20s))
        << ::testing::PrintToString(window.w.pixel(1300, 400));
}

} // namespace
} // namespace vorlen::browser
