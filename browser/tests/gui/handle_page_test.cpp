// The drag handle page in the interface page harness, driven by real
// pointer input through the X server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "support/gui_ui_page.h"
#include "support/gui_ui_page_eval.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;

// The handle at rest: an 8 pixel strip as tall as the sidebar.
UiPageOptions handle_page(std::string theme = "light")
{
    return UiPageOptions{.page = "handle/index.html",
        .width = 8,
        .height = 600,
        .theme = std::move(theme),
        .role = browser::UiWebviewId::Handle,
        .files = {}};
}

const core::Json none;

TEST(HandlePage, DocumentAndLook)
{
    UiPage page(handle_page());
    ASSERT_EQ(page.error(), "");
    EXPECT_EQ(eval_ok(page, R"(return {
        policy: document.querySelector('meta[http-equiv="content-security-policy"]').content,
        title: document.title, tooltip: document.body.title,
        elements: [...document.body.children].map((e) => e.id),
        cursor: getComputedStyle(document.body).cursor,
        select: getComputedStyle(document.body).webkitUserSelect,
        background: getComputedStyle(document.body).backgroundColor,
        line: [getComputedStyle(line).width, getComputedStyle(line).opacity],
      })"),
        core::Json::parse(R"json({
        "policy": "default-src 'none'; script-src 'self'; style-src 'self'",
        "title": "resize", "tooltip": "Drag to resize; double-click to reset",
        "elements": ["line"], "cursor": "col-resize", "select": "none",
        "background": "rgba(0, 0, 0, 0)", "line": ["2px", "0"]})json"));
    // The pointer over the strip shows the line, 85 % opaque, fading in over
    // 0.15 s after 0.08 s.
    page.move(4, 300);
    EXPECT_TRUE(page.wait_true("getComputedStyle(line).opacity === '0.85'"));
    EXPECT_EQ(eval_ok(page, "const s = getComputedStyle(line); return [s.transitionDuration, s.transitionDelay]"),
        core::Json::parse(R"(["0.15s", "0.08s"])"));
    EXPECT_EQ(page.violations(), core::Json::array());
}

// A press 2 pixels into the strip, a move while the strip is still narrow
// (nothing is sent), the stretch over the window, a move to 500 pixels from
// its right edge (width 498), the release.
TEST(HandlePage, DragSendsTheWidthThePointerAsksFor)
{
    UiPage page(handle_page());
    ASSERT_EQ(page.error(), "");
    page.move(2, 300);
    page.press();
    auto start = page.wait_for("sidebar:resize-start");
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, core::Json::parse(R"({"channel": "sidebar:resize-start", "data": null})"));
    EXPECT_EQ(eval_ok(page, "return document.documentElement.classList.contains('dragging')"), true);
    EXPECT_TRUE(page.wait_true("getComputedStyle(line).opacity === '0'"));
    // No tooltip in the middle of the window while the strip covers it.
    EXPECT_EQ(eval_ok(page, "return document.body.hasAttribute('title')"), false);

    page.move(6, 320);
    EXPECT_EQ(page.quiet_for(300ms), 0u);

    page.resize(1000, 600);
    page.move(500, 320);
    auto resize = page.wait_for("sidebar:resize");
    ASSERT_TRUE(resize);
    EXPECT_EQ(*resize, core::Json::parse(R"({"channel": "sidebar:resize", "data": {"width": 498}})"));

    page.release();
    ASSERT_TRUE(page.wait_for("sidebar:resize-end"));
    EXPECT_EQ(page.channels(),
        (std::vector<std::string>{"sidebar:resize-start", "sidebar:resize", "sidebar:resize-end"}));
    EXPECT_EQ(eval_ok(page, "return document.documentElement.classList.contains('dragging')"), false);
    EXPECT_EQ(eval_ok(page, "return document.body.title"), "Drag to resize; double-click to reset");
    EXPECT_EQ(page.violations(), core::Json::array());
}

TEST(HandlePage, FocusLostWhileGrabbingEndsTheDrag)
{
    UiPage page(handle_page());
    ASSERT_EQ(page.error(), "");
    page.move(4, 300);
    page.press();
    ASSERT_TRUE(page.wait_for("sidebar:resize-start"));
    page.focus_elsewhere();
    auto end = page.wait_for("sidebar:resize-end");
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, core::Json::parse(R"({"channel": "sidebar:resize-end", "data": null})"));
    EXPECT_EQ(eval_ok(page, "return document.documentElement.classList.contains('dragging')"), false);
    // The release that follows ends nothing more.
    page.release();
    EXPECT_EQ(page.quiet_for(300ms), 0u);
    EXPECT_EQ(page.violations(), core::Json::array());
}

TEST(HandlePage, DoubleClickResetsTheWidth)
{
    UiPage page(handle_page());
    ASSERT_EQ(page.error(), "");
    page.click(4, 300, 2);
    auto reset = page.wait_for("sidebar:reset-width");
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, core::Json::parse(R"({"channel": "sidebar:reset-width", "data": null})"));
    // Each press of the two is a drag that ends at once, and nothing moves.
    EXPECT_EQ(page.channels(), (std::vector<std::string>{"sidebar:resize-start", "sidebar:resize-end",
                                   "sidebar:resize-start", "sidebar:resize-end", "sidebar:reset-width"}));
    EXPECT_EQ(page.violations(), core::Json::array());
}

TEST(HandlePage, OtherButtonsDoNotGrab)
{
    UiPage page(handle_page());
    ASSERT_EQ(page.error(), "");
    page.move(4, 300);
    page.press(2);
    page.release(2);
    EXPECT_EQ(page.quiet_for(400ms), 0u);
    EXPECT_EQ(page.violations(), core::Json::array());
}

} // namespace
} // namespace vorlen::testing
