/*
 * Checks, as tables of inputs and results, which addresses a tab and an interface view may
 * navigate to, and where the three interface views are placed in the window. The functions under
 * test are given plain values and their results compared directly, so no window is opened and the
 * cases do not depend on each other.
 */
#include "browser/src/shell/navigation_rules.h"

#include <gtest/gtest.h>

#include "browser/src/shell/ui_placement.h"

namespace vorlen::browser {
namespace {

TEST(NavigationRules, TabsReachInternalPagesOnlyFromInside)
{
    struct Case {
        const char* url;
        bool back_forward;
        const char* guard_url;
        bool requested;
        bool allowed;
    };
    // A vorlen-ui address is refused in each case here, even when requested or reached by back and
    // forward. A vorlen address passes if internal_requested is set, if guard.url is itself a
    // vorlen page, or on back and forward. Upper or lower case in the scheme makes no difference,
    // in the target or in the guard.
    const Case cases[] = {
        {"sol://demo.sol/", false, "", false, true},
        {"https://example.com/", false, "sol://demo.sol/", false, true},
        {"data:text/html,x", false, "", false, true},
        {"vorlen-ui://app/chrome/index.html", false, "vorlen://newtab/", true, false},
        {"VORLEN-UI://APP/CHROME/INDEX.HTML", false, "", false, false},
        {"vorlen-ui://app/chrome/index.html", true, "", false, false},
        {"vorlen://newtab/", false, "sol://demo.sol/", false, false},
        {"Vorlen://NewTab/", false, "https://example.com/", false, false},
        {"vorlen://newtab/", false, "sol://demo.sol/", true, true},
        {"vorlen://newtab/", false, "vorlen://settings/", false, true},
        {"vorlen://newtab/", false, "VORLEN://settings/", false, true},
        // Back to the tab's own new-tab page.
        {"vorlen://newtab/", true, "https://example.com/", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        NavigationGuard guard;
        guard.url = c.guard_url;
        guard.internal_requested = c.requested;
        EXPECT_EQ(tab_navigation_allowed(c.url, c.back_forward, guard), c.allowed);
    }
}

TEST(NavigationRules, InterfaceViewsStayOnTheInterfaceFiles)
{
    EXPECT_TRUE(ui_navigation_allowed("vorlen-ui://app/sidebar/index.html"));
    EXPECT_TRUE(ui_navigation_allowed("Vorlen-UI://app/x"));
    // vorlen and vorlen-ui are separate schemes: the internal pages a tab may reach are closed to
    // interface views.
    EXPECT_FALSE(ui_navigation_allowed("vorlen://newtab/"));
    EXPECT_FALSE(ui_navigation_allowed("https://example.com/"));
    EXPECT_FALSE(ui_navigation_allowed(""));
}

TEST(UiPlacement, PlacesTheInterfaceViews)
{
    using Bounds = std::array<std::optional<Rect>, 3>;
    auto text = [](const Bounds& b) {
        std::string out;
        // An empty optional means the view is not shown; coordinates are cut to whole numbers for
        // the text.
        for (const auto& r : b)
            out += r ? std::to_string(int(r->x)) + "," + std::to_string(int(r->y)) + "," + std::to_string(int(r->width))
                    + "," + std::to_string(int(r->height)) + " "
                     : "hidden ";
        return out;
    };
    struct Case {
        const char* name;
        Layout layout;
        const char* bounds; // chrome, sidebar, handle
    };
    // The sidebar sits at the right edge, so x is 1360 - 410 = 950, and its height below the
    // chrome is 880 - 84 = 796. The handle, 8 wide, is centred on that edge: 950 - 4 = 946. While
    // animating, x follows the current width (1360 - 205 = 1155) but the view stays 410 wide.
    // During a drag the handle covers the whole window; with the overlay the chrome does. In the
    // last case 50 - 84 is held at 0, not left negative.
    const Case cases[] = {
        {"open", {{}, 1360, 880, 84, 410, 410, 0, false, false, true}, "0,0,1360,84 950,84,410,796 946,84,8,796 "},
        {"animating: full width, sliding", {{}, 1360, 880, 84, 205, 410, 0, false, false, false},
            "0,0,1360,84 1155,84,410,796 hidden "},
        {"closed with a handle", {{}, 1360, 880, 84, 0, 410, 0, false, false, true}, "0,0,1360,84 hidden 1356,84,8,796 "},
        {"dragging", {{}, 1360, 880, 84, 500, 500, 0, false, true, true}, "0,0,1360,84 860,84,500,796 0,0,1360,880 "},
        {"overlay", {{}, 1360, 880, 124, 410, 410, 1, true, false, true},
            "0,0,1360,880 950,124,410,756 946,124,8,756 "},
        {"shorter than the chrome", {{}, 800, 50, 84, 300, 300, 0, false, false, true},
            "0,0,800,84 500,84,300,0 496,84,8,0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(ui_webview_bounds(c.layout)), c.bounds);
    }
}

} // namespace
} // namespace vorlen::browser
