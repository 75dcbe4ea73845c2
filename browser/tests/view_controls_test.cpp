/*
 * Drives zoom, the sidebar, the find bar, animations and appearance on a test app, and checks what
 * they leave behind. A test builds a View, calls one control, then reads the app's state, its
 * stored preferences, its pending timers or the lines the shell logged. Animations move on when
 * the test advances its clock and then calls step_animations, so times and positions are exact.
 */
#include "browser/src/app/view_controls.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/animation.h"
#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/timers.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// An app with one active tab that has a webview. The directory is declared before the app because
// the app is constructed from its path, and is destroyed after it.
struct View {
    View()
        : test(dir.path())
    {
        fill_layout_slots(test.app);
        Tab& tab = test.add_tab("https://a.example/");
        // The token's value becomes part of the page function names, as in __vorlenFind_tk, which
        // the find tests expect.
        tab.token->value = "tk";
        tab.webview = test.app.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
        test.app.active_tab = tab.id;
        // Drops the lines logged by the setup, so that a test can expect an empty log.
        test.shell->log()->clear();
    }
    bool logged(const std::string& line) const
    {
        const auto& log = *test.shell->log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // Looks at the kind alone, not at when the timer is due.
    bool timer(TimerKind kind) const
    {
        return std::ranges::any_of(test.app.timers, [&](const AppTimer& t) { return t.kind == kind; });
    }
    testing::TempDir dir;
    testing::TestApp test;
};

TEST(ViewControls, ZoomSteps)
{
    struct Case {
        double from;
        int step;
        double to;
    };
    // A step of 0 returns to 1.0, and the ends hold: 2.0 stays when stepping up, 0.5 when stepping
    // down.
    const Case cases[] = {
        {2.0, 1, 2.0}, {0.5, -1, 0.5}, {1.0, -1, 0.9}, {1.0, 1, 1.1}, {1.75, 0, 1.0}, {0.67, 1, 0.75},
        // Between levels: the first level not below it is the current one.
        {1.3, 1, 1.75}, {1.3, -1, 1.25}, {0.6669, 1, 0.75},
        // Beyond the largest level the default stands for it.
        {3.0, 1, 1.1}, {3.0, -1, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} by {}", c.from, c.step));
        View v;
        v.test.app.tabs[0].zoom = c.from;
        zoom_step(v.test.app, c.step);
        EXPECT_EQ(v.test.app.tabs[0].zoom, c.to);
        // Holds for the rows at the ends too: a step that changes nothing still sets the webview's
        // zoom and leaves a snapshot timer.
        EXPECT_TRUE(v.logged(fmt::format("tab-1.set_zoom({})", c.to)));
        EXPECT_TRUE(v.timer(TimerKind::ChromeSnapshot));
    }
    // With no active tab a step does nothing to the shell.
    View none;
    none.test.app.active_tab.reset();
    zoom_step(none.test.app, 1);
    EXPECT_TRUE(none.test.shell->log()->empty());
}

TEST(ViewControls, TheStoredSidebarWidthIsAWholeNumber)
{
    // Halves round away from zero, NaN becomes 0, and widths beyond int64_t stop at its limits,
    // where a plain cast would be undefined.
    const std::pair<double, int64_t> cases[] = {
        {250.5, 251}, {250.4, 250}, {-250.5, -251}, {std::nan(""), 0}, {410, 410},
        {1e300, std::numeric_limits<int64_t>::max()}, {-1e300, std::numeric_limits<int64_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
    };
    for (const auto& [width, stored] : cases)
        EXPECT_EQ(stored_sidebar_width(width), stored) << width;

    View v;
    v.test.app.sidebar_width = 250.5;
    save_sidebar_prefs(v.test.app);
    // The document has the rounded width at once; writing the store is left to the timer checked
    // next.
    EXPECT_EQ(core::dump_json(v.test.app.prefs.document["sidebar"]), R"({"open":true,"section":"site","width":251})");
    EXPECT_TRUE(v.timer(TimerKind::StoreSave));
}

TEST(ViewControls, TheSidebarOpensClosesAndStartsItsWork)
{
    // An empty open or section leaves that part as it was; calls lists the expected slot calls in
    // order.
    struct Case {
        const char* name;
        bool open_before;
        const char* section_before;
        std::optional<bool> open;
        std::optional<std::string> section;
        std::vector<std::string> calls;
        double target;
    };
    // Opening starts both the metrics and the overview, whichever of these sections shows.
    // Changing section while open starts only what the new one needs, and choosing the same
    // section again just ticks without urgency and refreshes the status.
    const Case cases[] = {
        {"opening", false, "site", true, std::nullopt,
            {"tick true", "status 1", "metrics", "overview"}, 1},
        {"opening on storage", false, "site", true, "storage",
            {"tick true", "status 1", "storage 1", "metrics", "overview"}, 1},
        {"to the wallet while open", true, "site", std::nullopt, "wallet", {"tick true", "status 1", "overview"}, 1},
        {"to the chain while open", true, "site", true, "chain", {"tick true", "status 1", "metrics"}, 1},
        {"the same section while open", true, "site", true, "site", {"tick false", "status 1"}, 1},
        {"closing", true, "wallet", false, std::nullopt, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        App& app = v.test.app;
        app.sidebar_open = c.open_before;
        app.sidebar_section = c.section_before;
        // Starts at rest at the matching end, so only a real opening or closing has a way to go.
        app.progress["sidebar"] = c.open_before ? 1 : 0;
        std::vector<std::string> calls;
        app.slots.sidebar_tick = [&](App&, bool immediate) { calls.push_back(fmt::format("tick {}", immediate)); };
        app.slots.refresh_tab_status = [&](App&, uint32_t tab, bool) { calls.push_back(fmt::format("status {}", tab)); };
        app.slots.load_site_storage = [&](App&, uint32_t tab) { calls.push_back(fmt::format("storage {}", tab)); };
        app.slots.start_chain_metrics = [&](App&) { calls.push_back("metrics"); };
        app.slots.refresh_wallet_overview = [&](App&, bool) { calls.push_back("overview"); };
        set_sidebar(app, c.open, c.section);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(app.sidebar_open, c.open.value_or(c.open_before));
        EXPECT_EQ(core::dump_json(app.prefs.document["sidebar"]["section"]),
            core::json_quote(c.section.value_or(c.section_before)));
        // The clock has not moved since the call, so progress still holds its starting value: it
        // differs from the target just when an animation is due.
        const bool moves = app.progress["sidebar"] != c.target;
        EXPECT_EQ(app.animations.contains("sidebar"), moves);
        if (moves) {
            EXPECT_EQ(app.animations["sidebar"].to, c.target);
        }
    }
}

TEST(ViewControls, EasingAndAnimationTimes)
{
    // The values fit fourth-power curves: 1 - 0.5^4 = 0.9375 for the first, and 8 * 0.25^4 =
    // 0.03125 for the start of the second.
    EXPECT_DOUBLE_EQ(eased_progress(0.5, true), 0.9375);
    EXPECT_DOUBLE_EQ(eased_progress(0.25, false), 0.03125);
    EXPECT_DOUBLE_EQ(eased_progress(0.75, false), 0.96875);
    EXPECT_DOUBLE_EQ(eased_progress(1, false), 1);

    View v;
    App& app = v.test.app;
    // The find bar opens over 170 ms, the page moving from 84 to 124.
    set_find_open(app, true);
    EXPECT_EQ(app.animations["find"].duration_ms, 170u);
    v.test.clock.advance(85ms);
    step_animations(app);
    EXPECT_DOUBLE_EQ(app.progress["find"], 0.9375);
    // Half the time gives 0.9375 of the way: 40 * 0.9375 = 37.5 rounds to 38, so the page starts
    // at 122.
    EXPECT_EQ(compute_layout(app).page_top, 84 + std::round(40 * 0.9375));
    v.test.clock.advance(85ms);
    step_animations(app);
    EXPECT_EQ(app.progress["find"], 1);
    // A finished animation is removed, not kept at its end value.
    EXPECT_FALSE(app.animations.contains("find"));
    EXPECT_EQ(compute_layout(app).page_top, 124);

    // Closing clears the page's find; reopening from half way takes 85 ms.
    v.test.shell->log()->clear();
    set_find_open(app, false);
    EXPECT_TRUE(v.logged("tab-1.eval_isolated_script(window.__vorlenFindStop_tk?.())"));
    app.progress["find"] = 0.5;
    set_find_open(app, true);
    // The duration shrinks with the distance left: half of 170 ms.
    EXPECT_EQ(app.animations["find"].duration_ms, 85u);
    // The sidebar takes 260 ms for its whole way.
    app.progress["sidebar"] = 0;
    animate_to(app, "sidebar", 1);
    EXPECT_EQ(app.animations["sidebar"].duration_ms, 260u);

    // With reduced motion the value jumps and the window is laid out once.
    app.launch.automation = true;
    v.test.shell->log()->clear();
    animate_to(app, "sidebar", 0);
    EXPECT_FALSE(app.animations.contains("sidebar"));
    EXPECT_EQ(app.progress["sidebar"], 0);
    // The top is 104 because the find bar still stands at 0.5: 84 + 40 * 0.5.
    EXPECT_TRUE(v.logged("tab-1.set_bounds(true, 0 104 1360 776)"));
}

TEST(ViewControls, FindGoesToTheActivePage)
{
    View v;
    find_in_page(v.test.app, "a \"b\"", false, true);
    // The text is quoted as a string literal, so its own quotes cannot end the argument early.
    EXPECT_TRUE(v.logged(R"(tab-1.eval_isolated_script(window.__vorlenFind_tk?.("a \"b\"", false, true)))"));
}

TEST(ViewControls, Appearance)
{
    // An unknown or empty choice changes nothing: the appearance stays "system", and neither the
    // theme, the stored preference nor the menu is touched.
    for (const char* choice : {"dark", "sepia", ""}) {
        SCOPED_TRACE(choice);
        View v;
        set_appearance(v.test.app, choice);
        const bool taken = std::string_view(choice) == "dark";
        EXPECT_EQ(v.test.app.appearance, taken ? "dark" : "system");
        EXPECT_EQ(v.logged("set_theme(dark)"), taken);
        EXPECT_EQ(v.test.app.prefs.document.contains("appearance"), taken);
        EXPECT_EQ(v.logged("set_menu_checked(dark)"), taken);
    }
}

} // namespace
} // namespace vorlen::browser
