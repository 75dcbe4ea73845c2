// The interface page harness itself: what a page posts is recorded, what
// the native side pushes and answers reaches the page through the bridge,
// and the policy recorder sees what the interface pages' policies refuse.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/gui_ui_page.h"
#include "support/gui_ui_page_eval.h"

namespace vorlen::testing {
namespace {

// A page under the chrome's policy (styles and scripts only from the page's
// own origin, images only as data or from secure addresses) that listens on
// "probe:data" and asks "probe:ask" when told to.
UiPageOptions probe_page()
{
    return UiPageOptions{.page = "test/probe.html",
        .width = 400,
        .height = 300,
        .files = {{"test/probe.html",
                      R"(<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="content-security-policy" content="default-src 'none'; script-src 'self'; style-src 'self'; img-src data: https:">
<title>probe</title><script src="probe.js"></script></head><body><p id="p">probe</p></body></html>)"},
            {"test/probe.js", R"(window.received = [];
vorlen.on('probe:data', (d) => received.push(['first', d]));
vorlen.on('probe:data', (d) => received.push(['second', d]));
window.ask = (data) => vorlen.invoke('probe:ask', data).then((v) => ({ ok: v }), (e) => ({ error: e.message }));)"}}};
}

TEST(UiPageHarness, RecordsMessagesAndDeliversEmitsAndAnswers)
{
    UiPage page(probe_page());
    ASSERT_EQ(page.error(), "");
    EXPECT_EQ(eval_ok(page, "return [document.title, navigator.language]"), core::Json::parse(R"(["probe", "en-US"])"));

    page.emit("probe:data", core::Json::parse(R"({"text": "</script>\u2028", "n": 5})"));
    EXPECT_TRUE(page.wait_true("received.length === 2"));
    EXPECT_EQ(eval_ok(page, "return received"),
        core::Json::parse(R"([["first", {"text": "</script>\u2028", "n": 5}], ["second", {"text": "</script>\u2028", "n": 5}]])"));

    eval_ok(page, "window.one = ask({ a: 1 }); window.two = ask(null)");
    const auto first = page.wait_for("probe:ask");
    const auto second = page.wait_for("probe:ask");
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["data"], core::Json::parse(R"({"a": 1})"));
    EXPECT_EQ((*second)["data"], nullptr);
    page.settle((*second)["id"].get<uint64_t>(), std::unexpected(std::string("no \"probe:ask\"\n")));
    page.settle((*first)["id"].get<uint64_t>(), core::Json::parse(R"({"answer": [1, 2]})"));
    EXPECT_EQ(eval_ok(page, "return Promise.all([one, two])"),
        core::Json::parse(R"([{"ok": {"answer": [1, 2]}}, {"error": "no \"probe:ask\"\n"}])"));
    EXPECT_EQ(page.channels(), (std::vector<std::string>{"probe:ask", "probe:ask"}));
    EXPECT_EQ(page.violations(), core::Json::array());
}

// What the interface pages' policies refuse, and the ways around a style
// attribute that they allow.
TEST(UiPageHarness, RecordsWhatThePolicyRefuses)
{
    UiPage page(probe_page());
    ASSERT_EQ(page.error(), "");
    eval_ok(page, R"(
        const p = document.getElementById('p');
        p.style.color = 'rgb(1, 2, 3)';
        p.style.setProperty('margin-left', '3px');
        const sheet = new CSSStyleSheet(); sheet.replaceSync('#p { padding-left: 4px; }');
        document.adoptedStyleSheets = [sheet];)");
    EXPECT_EQ(eval_ok(page, R"(const s = getComputedStyle(document.getElementById('p'));
        return [s.color, s.marginLeft, s.paddingLeft])"),
        core::Json::parse(R"json(["rgb(1, 2, 3)", "3px", "4px"])json"));
    EXPECT_EQ(page.violations(), core::Json::array());

    eval_ok(page, R"(
        document.getElementById('p').setAttribute('style', 'color: red');
        const style = document.createElement('style'); style.textContent = 'p { color: red; }';
        document.head.append(style);)");
    ASSERT_TRUE(page.wait_true("window.__uiTestViolations.length >= 2"));
    const core::Json seen = page.violations();
    for (const core::Json& violation : seen)
        EXPECT_EQ(violation["directive"].get<std::string>().rfind("style-src", 0), 0u) << violation.dump();
    EXPECT_EQ(eval_ok(page, "return getComputedStyle(document.getElementById('p')).color"), "rgb(1, 2, 3)");
}

} // namespace
} // namespace vorlen::testing
