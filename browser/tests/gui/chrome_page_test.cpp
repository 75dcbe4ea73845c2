// The chrome page in the interface page harness: snapshots drawn as the
// native side pushes them, real input through the X server, and the
// messages the page posts in answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browser/src/app/reading_styles.h"
#include "support/approval_fixtures.h"
#include "support/gui_ui_page.h"
#include "support/loop_waits.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;

Json parse(std::string_view text) { return core::parse_json(text).value(); }

// Two tabs, the second active on a verified devnet site, the sidebar open,
// no wallet, no motion.
Json snapshot()
{
    Json snap = parse(R"({
      "appearance": {"source": "light", "dark": false},
      "tabs": [
        {"id": 1, "title": "New tab", "favicon": null, "loading": false, "kind": "internal", "frozen": false,
          "pinned": false, "version": null, "url": "vorlen://newtab/", "display": ""},
        {"id": 2, "title": "Shop", "favicon": null, "loading": false, "kind": "sol", "frozen": false,
          "pinned": false, "version": 3, "url": "sol://shop.sol.devnet/", "display": "sol://shop.sol.devnet/"}],
      "activeId": 2,
      "nav": {"url": "sol://shop.sol.devnet/", "display": "sol://shop.sol.devnet/", "loading": false,
        "canGoBack": true, "canGoForward": false, "zoom": 1.0, "internal": false},
      "trust": {"kind": "sol", "info": {"served": {"version": 3, "pinned": false}, "site": {"frozen": false}}},
      "cluster": "devnet",
      "wallet": null,
      "sidebar": {"open": true, "section": "site", "width": 410.0},
      "style": {"available": true, "id": "site", "own": false, "defaultId": null, "styles": [],
        "userPath": "/home/ada/.vorlen/user.css"},
      "find": null,
      "approval": null,
      "still": true,
      "queued": 0})");
    snap["style"]["styles"] = browser::reading_style_catalogue();
    return snap;
}

// `count` tabs with ids 1 to count, the last one active.
Json with_tabs(Json snap, int count)
{
    Json tabs = Json::array();
    for (int id = 1; id <= count; ++id)
        tabs.push_back({{"id", id}, {"title", "Tab " + std::to_string(id)}, {"favicon", nullptr}, {"loading", false},
            {"kind", "web"}, {"frozen", false}, {"pinned", false}, {"version", nullptr},
            {"url", "https://e.example/" + std::to_string(id)}, {"display", "https://e.example/" + std::to_string(id)}});
    snap["tabs"] = std::move(tabs);
    snap["activeId"] = count;
    return snap;
}

// The chrome as the browser shows it while a popup is up: the whole window.
struct Chrome {
    UiPage page;

    explicit Chrome(std::string theme = "light", int height = 640, bool reduced_motion = false)
        : page(UiPageOptions{.page = "chrome/index.html",
              .width = 1360,
              .height = height,
              .theme = std::move(theme),
              .role = browser::UiWebviewId::Chrome,
              .files = {},
              .reduced_motion = reduced_motion})
    {
    }

    Json eval(std::string_view body)
    {
        auto value = page.eval(body);
        EXPECT_TRUE(value.has_value()) << value.error();
        return value.value_or(Json());
    }
    // Draws a snapshot as the native side pushes it, and returns once the
    // page's listener ran.
    void draw(const Json& snap) { draw_then(snap, ""); }
    // Draws a snapshot and runs `script` in the same task, before the page's
    // clock moves on: a short animation the drawing started has not ended
    // by then, however busy the machine.
    Json draw_then(const Json& snap, std::string_view script)
    {
        return eval("window.__vorlenEmit('chrome:snapshot', " + core::dump_json(snap) + ");\n" + std::string(script));
    }
    void emit(std::string_view channel, const Json& data)
    {
        eval("window.__vorlenEmit(" + core::json_quote(channel) + ", " + core::dump_json(data) + ")");
    }
    // The middle of the first element `selector` matches, in view pixels.
    std::pair<int, int> centre(std::string_view selector)
    {
        const Json box = eval("const r = document.querySelector(" + core::json_quote(selector)
            + ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]");
        return {box[0].get<int>(), box[1].get<int>()};
    }
    // A press and release of `button` on the element, through the X server.
    void press_on(std::string_view selector, int button = 1)
    {
        const auto [x, y] = centre(selector);
        page.move(x, y);
        page.press(button);
        page.release(button);
    }
    // One key (an xdotool name), at a person's pace.
    void key(std::string_view name)
    {
        page.key(name);
        page.pump(40ms);
    }
    // Types ASCII text key by key.
    void type(std::string_view text)
    {
        for (const char c : text) {
            page.key(c == ' ' ? "space" : c == '.' ? "period" : c == '/' ? "slash" : c == ':' ? "colon" : std::string(1, c));
            page.pump(40ms);
        }
    }
    std::optional<Json> next(std::string_view channel) { return page.wait_for(channel); }
    // The window active and the view holding the keyboard focus, as the
    // native side gives it to the chrome.
    void focus()
    {
        page.focus();
        gtk_widget_grab_focus(GTK_WIDGET(page.web_view()));
    }
    // A press in the address field, once the field has the focus.
    void click_address()
    {
        press_on("#address");
        EXPECT_TRUE(page.wait_true("document.activeElement === address"));
    }
    // Ends every transition and animation that ends, so that what is read
    // is where they stop. (Under "still" they last a millisecond, but only
    // a painted frame moves them on.)
    void finish_motion()
    {
        eval(R"(for (const a of document.getAnimations())
            if (a.effect && a.effect.getComputedTiming().endTime !== Infinity) a.finish();)");
    }
};

TEST(ChromePage, DocumentAndSizes)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.draw(snapshot());
    EXPECT_EQ(chrome.eval(R"(
        const h = (id) => Math.round(document.getElementById(id).getBoundingClientRect().height);
        const tabs = [...document.querySelectorAll('#tabs .tab')];
        return {
          policy: document.querySelector('meta[http-equiv="content-security-policy"]').content,
          title: document.title,
          body: [...document.body.children].map((e) => e.id),
          top: [...document.getElementById('top').children].map((e) => e.id),
          hidden: ['findbar', 'scrim', 'suggest', 'styles', 'approval'].map((id) => document.getElementById(id).hidden),
          strip: h('tabstrip'), toolbar: h('toolbar'), omnibox: h('omnibox'), progress: h('progress'),
          tabs: tabs.map((t) => [Math.round(t.getBoundingClientRect().width), Math.round(t.getBoundingClientRect().height)]),
          placeholder: address.placeholder, spell: address.spellcheck, complete: address.autocomplete,
          approvalTheme: approval.classList.contains('panel-theme'),
        };)"),
        parse(R"({
          "policy": "default-src 'none'; script-src 'self'; style-src 'self'; img-src data: https:",
          "title": "vorlen",
          "body": ["top", "scrim", "suggest", "styles", "approval"],
          "top": ["tabstrip", "toolbar", "findbar"],
          "hidden": [true, true, true, true, true],
          "strip": 38, "toolbar": 46, "omnibox": 32, "progress": 2,
          "tabs": [[216, 31], [216, 32]],
          "placeholder": "Enter sol://name.sol, a site address, or https://", "spell": false, "complete": "off",
          "approvalTheme": true})"));
    // Titles of the controls, as the user reads them on hovering.
    EXPECT_EQ(chrome.eval(R"(return ['new-tab', 'back', 'forward', 'reload', 'home', 'badge', 'zoom', 'cluster', 'wallet',
        'sidebar-toggle', 'find-prev', 'find-next', 'find-close'].map((id) => document.getElementById(id).title))"),
        parse(R"j(["New tab (Ctrl+T)", "Back (Alt+Left)", "Forward (Alt+Right)", "Reload (Ctrl+R)",
          "Home: the new tab page (Alt+Home)", "On-chain info (Ctrl+I)", "Reset zoom (Ctrl+0)", "Cluster", "Dev wallet",
          "On-chain sidebar (Ctrl+B)", "Previous (Shift+Enter)", "Next (Enter)", "Close (Esc)"])j"));
    // Many tabs shrink to their least width and no further.
    chrome.draw(with_tabs(snapshot(), 60));
    EXPECT_EQ(chrome.eval("return Math.round(document.querySelector('#tabs .tab').getBoundingClientRect().width)"), 42);
    EXPECT_EQ(chrome.page.violations(), Json::array());
}

// Every trust the native side knows, as the badge shows it.
TEST(ChromePage, TrustBadge)
{
    const std::vector<std::pair<const char*, const char*>> rows = {
        {R"({"kind": "loading"})", R"(["loading", "resolving", true])"},
        {R"({"kind": "internal"})", R"(["internal", "vorlen", false])"},
        {R"({"kind": "error", "error": "no such site"})", R"(["error", "not verified", false])"},
        {R"({"kind": "web", "secure": true})", R"(["web", "web", false])"},
        {R"({"kind": "web", "secure": false})", R"(["insecure", "not secure", false])"},
        {R"({"kind": "sol", "info": {"served": {"version": 4, "pinned": true}, "site": {"frozen": true}}})",
            R"(["pinned", "version 4, pinned", false])"},
        {R"({"kind": "sol", "info": {"served": {"version": 4, "pinned": false}, "site": {"frozen": true}}})",
            R"(["frozen", "immutable", false])"},
        {R"({"kind": "sol", "info": {"served": {"version": 4, "pinned": false}, "site": {"frozen": false}}})",
            R"(["verified", "verified · v4", false])"},
        {R"({"kind": "something new"})", R"(["loading", "resolving", true])"},
    };
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    for (const auto& [trust, expected] : rows) {
        SCOPED_TRACE(trust);
        Json snap = snapshot();
        snap["trust"] = parse(trust);
        chrome.draw(snap);
        EXPECT_EQ(chrome.eval(R"(return [badge.className, badge.textContent,
            getComputedStyle(badge.querySelector('.icon')).animationName === 'spin'])"),
            parse(expected));
    }
    // Small capitals, in the colour the trust calls for.
    const std::vector<std::pair<const char*, const char*>> colours = {{"verified", "--ok"}, {"frozen", "--ok"},
        {"pinned", "--pin"}, {"error", "--bad"}, {"insecure", "--warn"}, {"web", "--muted"}, {"internal", "--muted"},
        {"loading", "--muted"}};
    for (const auto& [kind, token] : colours) {
        SCOPED_TRACE(kind);
        chrome.eval(std::string("badge.className = '") + kind + "'");
        chrome.finish_motion();
        EXPECT_EQ(chrome.eval(std::string(R"(
            const probe = document.body.appendChild(document.createElement('i'));
            probe.style.setProperty('color', 'var()") + token + R"()');
            for (const a of probe.getAnimations()) a.finish();
            const want = getComputedStyle(probe).color; probe.remove();
            const label = badge.querySelector('.badge-label');
            return [getComputedStyle(label).color === want, getComputedStyle(label).fontVariantCaps])"),
            Json::array({true, "all-small-caps"}));
    }
}

TEST(ChromePage, ClusterDotWalletPillAndSidebarButton)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    // The dots' colours, read from the tokens they stand for.
    const std::vector<std::pair<const char*, const char*>> clusters
        = {{"mainnet", "--ok"}, {"devnet", "--pin"}, {"localnet", "--warn"}, {"testnet", "--faint"}};
    for (const auto& [cluster, token] : clusters) {
        SCOPED_TRACE(cluster);
        Json snap = snapshot();
        snap["cluster"] = cluster;
        chrome.draw(snap);
        chrome.finish_motion();
        EXPECT_EQ(chrome.eval(std::string(R"(
            const probe = document.body.appendChild(document.createElement('i'));
            probe.style.setProperty('color', 'var()") + token + R"()');
            for (const a of probe.getAnimations()) a.finish();
            const want = getComputedStyle(probe).color; probe.remove();
            return [document.getElementById('cluster').textContent,
              getComputedStyle(document.querySelector('#cluster .dot')).backgroundColor === want];)"),
            Json::array({cluster, true}));
    }

    const std::vector<std::pair<const char*, const char*>> wallets = {
        {"null", "wallet"},
        {R"({"address": "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin", "balance": 1234567891, "cluster": "devnet"})",
            "◎ 1.235 · 9xQe…VFin"},
        // Beyond what a double holds exactly: every digit kept.
        {R"({"address": "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin", "balance": "18446744073709551615", "cluster": "devnet"})",
            "◎ 18,446,744,073.71 · 9xQe…VFin"},
        {R"({"address": "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin", "balance": null, "cluster": "devnet"})",
            "◎ – · 9xQe…VFin"},
        {R"({"address": null, "balance": null, "cluster": "devnet"})", "wallet"},
    };
    for (const auto& [wallet, expected] : wallets) {
        SCOPED_TRACE(wallet);
        Json snap = snapshot();
        snap["wallet"] = parse(wallet);
        chrome.draw(snap);
        EXPECT_EQ(chrome.eval("return document.getElementById('wallet').textContent"), expected);
    }

    Json snap = snapshot();
    for (const bool open : {true, false}) {
        snap["sidebar"]["open"] = open;
        chrome.draw(snap);
        EXPECT_EQ(chrome.eval("return document.getElementById('sidebar-toggle').classList.contains('on')"), open);
    }
}

TEST(ChromePage, AppearanceButton)
{
    struct Row {
        const char* source;
        bool dark;
        const char* title;
        const char* icon;
        bool dot;
    };
    const Row rows[] = {
        {"system", true, "Following the system (dark). Switch to light mode (Ctrl+Shift+L); right-click to choose", "moon", true},
        {"system", false, "Following the system (light). Switch to dark mode (Ctrl+Shift+L); right-click to choose", "sun", true},
        {"dark", true, "Switch to light mode (Ctrl+Shift+L); right-click to choose", "moon", false},
        {"light", false, "Switch to dark mode (Ctrl+Shift+L); right-click to choose", "sun", false},
    };
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        Json snap = snapshot();
        snap["appearance"] = {{"source", row.source}, {"dark", row.dark}};
        chrome.draw(snap);
        EXPECT_EQ(chrome.eval(R"(const b = document.getElementById('appearance');
            return [b.title, b.dataset.icon, !!b.querySelector('.source-dot')])"),
            Json::array({row.title, row.icon, row.dot}));
    }
    // Redrawn only when the appearance changed: other snapshots leave the
    // button's children alone.
    chrome.eval("window.__icon = document.getElementById('appearance').firstChild");
    Json snap = snapshot();
    snap["appearance"] = {{"source", "light"}, {"dark", false}};
    snap["tabs"][1]["title"] = "Another title";
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval("return document.getElementById('appearance').firstChild === window.__icon"), true);
}

TEST(ChromePage, ToolbarFollowsTheActiveTab)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    struct Row {
        const char* name;
        std::function<void(Json&)> change;
        const char* expected; // back, forward, reload title, zoom shown, zoom text, progress
    };
    const Row rows[] = {
        {"loaded", [](Json&) {}, R"j([false, true, "Reload (Ctrl+R)", false, "", false])j"},
        {"loading", [](Json& s) { s["nav"]["loading"] = true; }, R"j([false, true, "Stop", false, "", true])j"},
        {"forward only", [](Json& s) { s["nav"]["canGoBack"] = false; s["nav"]["canGoForward"] = true; },
            R"j([true, false, "Reload (Ctrl+R)", false, "", false])j"},
        {"zoom a hair off 1", [](Json& s) { s["nav"]["zoom"] = 1.0005; }, R"j([false, true, "Reload (Ctrl+R)", false, "", false])j"},
        {"zoomed in", [](Json& s) { s["nav"]["zoom"] = 1.25; }, R"j([false, true, "Reload (Ctrl+R)", true, "125%", false])j"},
        {"zoomed out", [](Json& s) { s["nav"]["zoom"] = 0.67; }, R"j([false, true, "Reload (Ctrl+R)", true, "67%", false])j"},
        // Without a tab the buttons keep what they showed.
        {"no tab", [](Json& s) { s["nav"] = nullptr; s["activeId"] = nullptr; s["tabs"] = Json::array(); },
            R"j([false, true, "Reload (Ctrl+R)", true, "67%", false])j"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json snap = snapshot();
        row.change(snap);
        chrome.draw(snap);
        EXPECT_EQ(chrome.eval(R"(const $ = (id) => document.getElementById(id);
            return [$('back').disabled, $('forward').disabled, $('reload').title, !$('zoom').hidden,
              $('zoom').hidden ? '' : $('zoom').textContent, $('progress').classList.contains('running')])"),
            parse(row.expected));
    }
    // The address shows the display form, and the badge the trust.
    chrome.draw(snapshot());
    EXPECT_EQ(chrome.eval("return address.value"), "sol://shop.sol.devnet/");
}

// The buttons and tabs, pressed through the X server, and what each posts.
TEST(ChromePage, MessagesFromRealInput)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.focus();
    struct Row {
        const char* what;
        const char* selector;
        int button;
        std::function<void(Json&)> change;
        const char* message;
    };
    auto none = [](Json&) {};
    const Row rows[] = {
        {"a tab", ".tab[data-id='1'] .tab-title", 1, none, R"({"channel": "tab:activate", "data": 1})"},
        {"the middle button on a tab", ".tab[data-id='1']", 2, none, R"({"channel": "tab:close", "data": 1})"},
        {"a close button", ".tab[data-id='2'] .close", 1, none, R"({"channel": "tab:close", "data": 2})"},
        {"new tab", "#new-tab", 1, none, R"({"channel": "tab:new", "data": null})"},
        {"back", "#back", 1, none, R"({"channel": "nav:back", "data": null})"},
        {"forward", "#forward", 1, [](Json& s) { s["nav"]["canGoForward"] = true; },
            R"({"channel": "nav:forward", "data": null})"},
        {"reload", "#reload", 1, none, R"({"channel": "nav:reload", "data": null})"},
        {"stop", "#reload", 1, [](Json& s) { s["nav"]["loading"] = true; }, R"({"channel": "nav:stop", "data": null})"},
        {"home", "#home", 1, none, R"({"channel": "nav:home", "data": null})"},
        {"the middle button on home", "#home", 2, none, R"({"channel": "tab:new", "data": null})"},
        {"appearance", "#appearance", 1, none, R"({"channel": "appearance:toggle", "data": null})"},
        {"appearance, right button", "#appearance", 3, none, R"({"channel": "appearance:menu", "data": null})"},
        {"badge", "#badge", 1, none, R"({"channel": "sidebar:toggle", "data": "site"})"},
        {"wallet", "#wallet", 1, none, R"({"channel": "sidebar:toggle", "data": "wallet"})"},
        {"sidebar button, open", "#sidebar-toggle", 1, none, R"({"channel": "sidebar:set", "data": {"open": false}})"},
        {"sidebar button, closed", "#sidebar-toggle", 1, [](Json& s) { s["sidebar"]["open"] = false; },
            R"({"channel": "sidebar:set", "data": {"open": true}})"},
        {"zoom", "#zoom", 1, [](Json& s) { s["nav"]["zoom"] = 1.1; }, R"({"channel": "zoom", "data": 0})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Json snap = snapshot();
        row.change(snap);
        chrome.draw(snap);
        chrome.page.settle();
        chrome.page.clear_messages();
        chrome.press_on(row.selector, row.button);
        ASSERT_TRUE(chrome.page.wait_true("true"));
        const Json expected = parse(row.message);
        const auto got = chrome.next(expected["channel"].get<std::string>());
        ASSERT_TRUE(got) << core::dump_json(Json(chrome.page.channels()));
        EXPECT_EQ(*got, expected);
        chrome.page.pump(150ms);
        // One press, one message: nothing else went out with it.
        EXPECT_EQ(chrome.page.messages().size(), 1u) << core::dump_json(Json(chrome.page.messages()));
    }
    // A disabled back button posts nothing; the right button's own menu never opens.
    Json snap = snapshot();
    snap["nav"]["canGoBack"] = false;
    chrome.draw(snap);
    chrome.page.clear_messages();
    chrome.press_on("#back");
    EXPECT_EQ(chrome.page.quiet_for(300ms), 0u);
}

// A tab dragged onto another, with the pointer as a user moves it.
TEST(ChromePage, DraggingATabMovesIt)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.draw(with_tabs(snapshot(), 4));
    chrome.page.settle();
    const auto [x0, y] = chrome.centre(".tab[data-id='1']");
    const auto [x1, unused] = chrome.centre(".tab[data-id='3']");
    // A busy machine may start the drag after the last move has passed: the
    // pointer keeps moving over the target until the page marks it, and the
    // button goes up only then. The window system can still refuse a drop
    // whose acceptance it has not heard of by then; the user drags again.
    std::optional<Json> moved;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        chrome.page.move(x0, y);
        chrome.page.press();
        chrome.page.drag_steps(x0, x1, y, 12);
        for (int i = 0; i < 300 && !chrome.page.wait_true("!!document.querySelector('.tab.drop-before')", 200ms); ++i)
            chrome.page.move(x1 + (i % 2 == 0 ? 1 : 0), y);
        chrome.page.move(x1, y);
        chrome.page.pump(300ms);
        chrome.page.release();
        moved = chrome.page.wait_for("tab:move", 10s);
    }
    ASSERT_TRUE(moved) << core::dump_json(Json(chrome.page.channels()));
    EXPECT_EQ((*moved)["data"], parse(R"({"id": 1, "to": 2})"));
    EXPECT_TRUE(chrome.page.wait_true("!document.querySelector('.tab.dragging, .tab.drop-before')"));
}

// More tabs than the strip holds at their least width: the active one and
// the new tab button stay in the window, wherever the active tab is.
TEST(ChromePage, ManyTabsKeepTheActiveOneInSight)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    const std::string in_sight = R"((() => {
        const strip = document.getElementById('tabs').getBoundingClientRect();
        const tab = document.querySelector('.tab.active').getBoundingClientRect();
        const add = document.getElementById('new-tab').getBoundingClientRect();
        return tab.left >= strip.left && tab.right <= strip.right && add.right <= innerWidth;
    })())";
    Json snap = with_tabs(snapshot(), 60);
    for (const int active : {60, 1, 33, 59, 2}) {
        SCOPED_TRACE(active);
        snap["activeId"] = active;
        chrome.draw(snap);
        EXPECT_TRUE(chrome.page.wait_true(in_sight, 5s));
        chrome.page.shot("many-tabs-" + std::to_string(active));
    }
    // A few tabs fit: nothing scrolls.
    chrome.draw(with_tabs(snapshot(), 12));
    chrome.page.settle();
    EXPECT_EQ(chrome.eval("return document.getElementById('tabs').scrollLeft"), 0);
    EXPECT_TRUE(chrome.page.wait_true(in_sight, 5s));
}

// With more tabs than the strip shows, a spinner turns only while its tab
// is in sight: spinners start and stop as the strip is drawn anew and
// scrolls, and one that stops and starts again follows the strip where it
// stands.
TEST(ChromePage, SpinnersTurnOnlyInSight)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    // [in sight and turning, in sight and still, out of sight and turning].
    chrome.eval(R"(window.spinners = () => {
        const strip = document.getElementById('tabs').getBoundingClientRect();
        const count = [0, 0, 0];
        for (const s of document.querySelectorAll('#tabs .spin')) {
          const at = s.getBoundingClientRect();
          const seen = at.right > strip.left && at.left < strip.right;
          const turning = getComputedStyle(s).animationName === 'spin';
          if (seen) count[turning ? 0 : 1]++;
          else if (turning) count[2]++;
        }
        return count;
      };)");
    const auto loading = [](int count, int first_id) {
        Json snap = with_tabs(snapshot(), count);
        for (Json& tab : snap["tabs"]) {
            tab["id"] = tab["id"].get<int>() + first_id - 1;
            tab.update(parse(R"({"loading": true, "kind": "loading"})"));
        }
        snap["activeId"] = first_id + count - 1;
        return snap;
    };
    const std::string settled = "(([seen, still, hidden]) => seen > 5 && still === 0 && hidden === 0)(spinners())";
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"drawn", [&] { chrome.draw(loading(60, 1)); }},
        {"all new", [&] { chrome.draw(loading(60, 101)); }},
        {"scrolled to the start", [&] {
             // Once the active tab has been brought into sight.
             chrome.page.settle();
             chrome.eval("document.getElementById('tabs').scrollLeft = 0");
         }},
        {"stopped and started", [&] {
             Json snap = loading(60, 101);
             for (Json& tab : snap["tabs"])
                 tab["loading"] = false;
             chrome.draw(snap);
             chrome.draw(loading(60, 101));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_TRUE(chrome.page.wait_true(settled, 5s)) << chrome.eval("return spinners()");
    }
    // The strip stayed at its start, past which the active tab stands.
    EXPECT_EQ(chrome.eval(R"(return [document.getElementById('tabs').scrollLeft,
        getComputedStyle(document.querySelector('.tab.active .spin')).animationName])"), parse(R"([0, "none"])"));
}

TEST(ChromePage, NarrowStripAfterNineTabs)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    for (const int count : {9, 10, 9}) {
        SCOPED_TRACE(count);
        chrome.draw(with_tabs(snapshot(), count));
        const bool narrow = count > 9;
        EXPECT_EQ(chrome.eval(R"(
            const tabs = [...document.querySelectorAll('#tabs .tab')];
            const shown = (e) => e !== null && getComputedStyle(e).display !== 'none';
            return [tabs.length, tabs.filter((t) => t.classList.contains('narrow')).length,
              tabs.filter((t) => shown(t.querySelector('.tab-title'))).length,
              tabs.filter((t) => shown(t.querySelector('.close'))).length,
              tabs.map((t) => t.dataset.id).join(',')])"),
            Json::array({count, narrow ? count : 0, narrow ? 0 : count, narrow ? 1 : count,
                count == 9 ? "1,2,3,4,5,6,7,8,9" : "1,2,3,4,5,6,7,8,9,10"}));
    }
    EXPECT_EQ(chrome.eval(R"(const t = document.querySelector('.tab[data-id="3"]');
        return [t.title, t.getAttribute('aria-selected'), document.querySelector('.tab.active').dataset.id])"),
        parse(R"(["Tab 3\nhttps://e.example/3", "false", "9"])"));

    // New tabs first drawn narrow, renamed and activated while narrow,
    // then widened: each shows its latest title, in order before its close
    // button, and the close buttons shown are the active tab's alone until
    // the strip widens.
    const char* seen = R"(
        const shown = (e) => e !== null && getComputedStyle(e).display !== 'none';
        const tabs = [...document.querySelectorAll('#tabs .tab')];
        return [tabs.filter((t) => shown(t.querySelector('.tab-title'))).map((t) => t.querySelector('.tab-title').textContent),
          tabs.filter((t) => shown(t.querySelector('.close'))).map((t) => Number(t.dataset.id)),
          tabs.every((t) => ['tab-icon', 'tab-icon,close', 'tab-icon,tab-title,close'].includes([...t.children]
            .map((c) => ['tab-icon', 'tab-title', 'close'].find((name) => c.classList.contains(name))).join(',')))])";
    Json snap = with_tabs(snapshot(), 12);
    for (Json& tab : snap["tabs"])
        tab["id"] = tab["id"].get<int>() + 100;
    struct Step {
        int count;
        int active;
        const char* expected; // titles shown, tabs whose close button shows, parts in order
    };
    const Step steps[] = {
        {12, 112, R"([[], [112], true])"},
        {12, 103, R"([[], [103], true])"},
        {5, 103, R"([["Tab 1", "Tab 2", "Renamed 3", "Tab 4", "Tab 5"], [101, 102, 103, 104, 105], true])"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.count * 1000 + step.active);
        Json tabs = Json::array();
        for (int i = 0; i < step.count; ++i)
            tabs.push_back(snap["tabs"][i]);
        Json drawn = snap;
        drawn["tabs"] = tabs;
        drawn["activeId"] = step.active;
        chrome.draw(drawn);
        EXPECT_EQ(chrome.eval(seen), parse(step.expected));
        snap["tabs"][2]["title"] = "Renamed 3";
    }
}

// A snapshot that changes one tab touches that tab alone, and of it only
// what changed: a new title keeps its icon, a new icon keeps its title.
// Order changes move elements, they do not remake them.
TEST(ChromePage, TabsAreReusedAndRedrawnOnlyWhenTheyChange)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    Json snap = with_tabs(snapshot(), 5);
    chrome.draw(snap);
    chrome.eval(R"(
        window.__kept = new Map([...document.querySelectorAll('#tabs .tab')].map((t) => [t.dataset.id, [t, [...t.children]]]));
        window.__changes = [];
        const tabOf = (n) => { const e = n.nodeType === 1 ? n : n.parentElement; const t = e && e.closest('.tab'); return t ? t.dataset.id : '?'; };
        new MutationObserver((list) => { for (const m of list) window.__changes.push(tabOf(m.target)); })
          .observe(document.getElementById('tabs'), { childList: true, subtree: true, characterData: true });)");
    const char* kept_parts = R"(
        const now = [...document.querySelectorAll('#tabs .tab')];
        return { sameNodes: now.every((t) => window.__kept.get(t.dataset.id)[0] === t),
          sameParts: now.map((t) => window.__kept.get(t.dataset.id)[1].every((c, i) => t.children[i] === c)),
          changed: [...new Set(window.__changes)], title: now[3].querySelector('.tab-title').textContent };)";
    snap["tabs"][3]["title"] = "Renamed";
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval(kept_parts),
        parse(R"({"sameNodes": true, "sameParts": [true, true, true, true, true], "changed": ["4"], "title": "Renamed"})"));
    // A tab that starts loading gets its spinner in the same icon box.
    chrome.eval("window.__changes = []");
    snap["tabs"][2]["loading"] = true;
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval(kept_parts),
        parse(R"({"sameNodes": true, "sameParts": [true, true, true, true, true], "changed": ["3"], "title": "Renamed"})"));
    EXPECT_EQ(chrome.eval("return [...document.querySelectorAll('#tabs .tab')][2].querySelectorAll('.tab-icon .spin').length"), 1);
    // The same snapshot again changes nothing at all.
    chrome.eval("window.__changes = []");
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval("return window.__changes.length"), 0);
    // Reordered and one closed: the rest are the same elements, in the new order.
    Json tabs = snap["tabs"];
    snap["tabs"] = Json::array({tabs[4], tabs[0], tabs[2], tabs[3]});
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval(R"(const now = [...document.querySelectorAll('#tabs .tab')];
        return [now.map((t) => t.dataset.id).join(','), now.every((t) => window.__kept.get(t.dataset.id)[0] === t)])"),
        parse(R"(["5,1,3,4", true])"));
}

// Tab icons by kind and loading state; the dot at their corner.
TEST(ChromePage, TabIcons)
{
    struct Row {
        const char* tab;
        const char* expected; // icon, spinning, dot
    };
    const Row rows[] = {
        {R"({"loading": true, "kind": "loading"})", R"(["spinner", true, ""])"},
        {R"({"loading": true, "kind": "sol"})", R"(["spinner", true, ""])"},
        {R"({"loading": false, "kind": "internal"})", R"(["sol", false, ""])"},
        {R"({"loading": false, "kind": "sol"})", R"(["shield", false, "tab-dot verified"])"},
        {R"({"loading": false, "kind": "sol", "pinned": true})", R"(["shield", false, "tab-dot pinned"])"},
        {R"({"loading": false, "kind": "error"})", R"(["alert", false, "tab-dot error"])"},
        {R"({"loading": false, "kind": "web"})", R"(["globe", false, ""])"},
        {R"({"loading": false, "kind": "web", "favicon": "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="})",
            R"(["img", false, ""])"},
    };
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tab);
        Json snap = snapshot();
        snap["tabs"][1].update(parse(row.tab));
        chrome.draw(snap);
        EXPECT_EQ(chrome.eval(R"(const box = document.querySelector('.tab[data-id="2"] .tab-icon');
            const first = box.firstElementChild; const dot = box.querySelector('.tab-dot');
            const name = first.tagName === 'IMG' ? 'img' : Object.keys(ICONS).find((k) =>
              first.classList.contains(`icon-${k}`)) || '?';
            return [name, first.classList.contains('spin'), dot ? dot.className : ''])"),
            parse(row.expected));
    }
}

// What a site sends as its title, its address or its icon is shown as text
// or not at all.
TEST(ChromePage, HostileTitlesAddressesAndIcons)
{
    std::string long_text;
    while (long_text.size() < 100000)
        long_text += "<b>&amp;</b>";
    long_text.resize(100000);
    const std::vector<std::string> texts = {
        R"(<img src=x onerror="document.title='x'">)",
        "</script><script>window.__hit=1</script>",
        "&amp; &lt;b&gt;",
        "\u202Egnp.exe\u202C trusted",
        "one\u2028two\u2029three",
        std::string("before\0after", 12),
        long_text,
    };
    const std::vector<std::string> icons = {"data:text/html,x", "data:image/svg+xml;x=<b>,", "javascript:alert(1)",
        "sol://shop.sol/favicon.ico"};
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        Json snap = snapshot();
        snap["tabs"][1]["title"] = texts[i];
        snap["tabs"][1]["display"] = texts[i];
        snap["tabs"][1]["favicon"] = icons[i % icons.size()];
        snap["nav"]["display"] = texts[i];
        chrome.draw(snap);
        const Json seen = chrome.eval(R"(const tab = document.querySelector('.tab[data-id="2"]');
            const title = tab.querySelector('.tab-title');
            return { title: title.textContent, tooltip: tab.title, address: address.value,
              elements: title.getElementsByTagName('*').length, images: document.querySelectorAll('#tabs img').length,
              hit: window.__hit === 1, docTitle: document.title };)");
        EXPECT_EQ(seen["title"], texts[i]);
        EXPECT_EQ(seen["tooltip"], texts[i] + "\n" + texts[i]);
        EXPECT_EQ(seen["address"], texts[i]);
        EXPECT_EQ(seen["elements"], 0);
        EXPECT_EQ(seen["images"], 0);
        EXPECT_EQ(seen["hit"], false);
        EXPECT_EQ(seen["docTitle"], "vorlen");
    }
    // A right-to-left override in the title cannot carry the close button
    // to the other side of it.
    Json snap = snapshot();
    snap["tabs"][1]["title"] = "\u202Eexe.gnp";
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval(R"(const tab = document.querySelector('.tab[data-id="2"]');
        return tab.querySelector('.close').getBoundingClientRect().left >= tab.querySelector('.tab-title').getBoundingClientRect().right - 1)"),
        true);
    EXPECT_EQ(chrome.page.violations(), Json::array());
}

// A reply to "nav:suggest" as the native side makes it.
Json suggest_reply(std::string_view typed)
{
    Json reply = parse(R"({"top": null, "matches": [
        {"url": "sol://alice.sol/", "display": "sol://alice.sol/", "title": "Alice's garden", "favicon": null, "verified": true, "frozen": false},
        {"url": "https://alina.example/", "display": "https://alina.example/", "title": "", "favicon": null, "verified": false, "frozen": false},
        {"url": "sol://v2.ali.sol/", "display": "sol://v2.ali.sol/", "title": "Ali's notes", "favicon": null, "verified": true, "frozen": true}]})");
    reply["top"] = {{"url", "sol://" + std::string(typed) + ".sol/"}, {"display", "sol://" + std::string(typed) + ".sol/"},
        {"label", "Open .sol name " + std::string(typed) + ".sol on mainnet"}, {"kind", "sol"}};
    return reply;
}

// The rows the list shows: title, subtitle, tag, selected.
constexpr const char* kRows = R"(return suggest.hidden ? null : [...suggest.querySelectorAll('.row')].map((r) =>
    [r.querySelector('.row-title').textContent, r.querySelector('.row-subtitle').textContent,
     r.querySelector('.row-tag') ? r.querySelector('.row-tag').textContent : '', r.classList.contains('selected')]))";

TEST(ChromePage, AddressSuggestionsFromTyping)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.draw(snapshot());
    chrome.focus();
    chrome.click_address();
    EXPECT_TRUE(chrome.page.wait_true("address.selectionEnd - address.selectionStart === address.value.length"));
    chrome.type("ali");
    std::vector<Json> asked;
    for (int i = 0; i < 3; ++i) {
        auto message = chrome.next("nav:suggest");
        ASSERT_TRUE(message);
        asked.push_back(*message);
    }
    EXPECT_EQ(asked[0]["data"], "a");
    EXPECT_EQ(asked[2]["data"], "ali");
    // The latest answer first, then an older one, which is dropped.
    chrome.page.settle(asked[2]["id"].get<uint64_t>(), suggest_reply("ali"));
    ASSERT_TRUE(chrome.page.wait_true("!suggest.hidden"));
    chrome.page.settle(asked[1]["id"].get<uint64_t>(), suggest_reply("al"));
    chrome.page.settle(asked[0]["id"].get<uint64_t>(), Json::parse(R"({"top": null, "matches": []})"));
    chrome.page.pump(100ms);
    EXPECT_EQ(chrome.eval(kRows), parse(R"([
        ["Open .sol name ali.sol on mainnet", "sol://ali.sol/", "", true],
        ["Alice's garden", "sol://alice.sol/", "on-chain", false],
        ["https://alina.example/", "https://alina.example/", "", false],
        ["Ali's notes", "sol://v2.ali.sol/", "immutable", false]])"));
    // The list lines up with the address field, 80 pixels from the top,
    // once it is placed (a frame later, which a busy machine delays).
    const std::string placed = R"((() => { const a = address.getBoundingClientRect(); const s = suggest.getBoundingClientRect();
        return [Math.round(s.left - a.left), Math.round(s.width - a.width), Math.round(s.top)]; })())";
    chrome.page.wait_true(placed + ".join() === '0,0,80'");
    EXPECT_EQ(chrome.eval("return " + placed), parse("[0, 0, 80]"));
    const auto overlay = chrome.next("chrome:overlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ((*overlay)["data"], true);

    // Up from the first row wraps to the last; Down twice from there lands
    // on the second.
    chrome.key("Up");
    chrome.key("Down");
    chrome.key("Down");
    EXPECT_TRUE(chrome.page.wait_true("suggest.querySelectorAll('.row')[1].classList.contains('selected')"));
    chrome.page.clear_messages();
    chrome.key("Return");
    const auto go = chrome.next("nav:go");
    ASSERT_TRUE(go);
    EXPECT_EQ((*go)["data"], "sol://alice.sol/");
    EXPECT_TRUE(chrome.page.wait_true("suggest.hidden && document.activeElement !== address"));
    const auto closed = chrome.next("chrome:overlay");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["data"], false);
    EXPECT_EQ(chrome.page.violations(), Json::array());
}

TEST(ChromePage, AddressEnterEscapeAndTabChanges)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.draw(snapshot());
    chrome.focus();

    // Enter on the typed row sends the text as typed, not the row's address.
    chrome.click_address();
    chrome.type("shop.sol");
    std::optional<Json> last;
    for (int i = 0; i < 8; ++i)
        last = chrome.next("nav:suggest");
    ASSERT_TRUE(last);
    chrome.page.settle((*last)["id"].get<uint64_t>(), suggest_reply("shop"));
    ASSERT_TRUE(chrome.page.wait_true("!suggest.hidden"));
    chrome.key("Return");
    auto go = chrome.next("nav:go");
    ASSERT_TRUE(go);
    EXPECT_EQ((*go)["data"], "shop.sol");

    // A press on a row goes there.
    chrome.click_address();
    chrome.type("x");
    last = chrome.next("nav:suggest");
    ASSERT_TRUE(last);
    chrome.page.settle((*last)["id"].get<uint64_t>(), suggest_reply("x"));
    ASSERT_TRUE(chrome.page.wait_true("!suggest.hidden"));
    chrome.press_on("#suggest .row:nth-child(4)");
    go = chrome.next("nav:go");
    ASSERT_TRUE(go);
    EXPECT_EQ((*go)["data"], "sol://v2.ali.sol/");

    // Escape puts the snapshot's address back and leaves the field.
    chrome.draw(snapshot());
    chrome.click_address();
    chrome.type("zz");
    for (int i = 0; i < 2; ++i)
        last = chrome.next("nav:suggest");
    chrome.key("Escape");
    EXPECT_TRUE(chrome.page.wait_true("address.value === 'sol://shop.sol.devnet/' && document.activeElement !== address"));

    // Another tab becoming active while the user types ends the editing.
    chrome.click_address();
    chrome.type("qq");
    for (int i = 0; i < 2; ++i)
        last = chrome.next("nav:suggest");
    ASSERT_TRUE(last);
    chrome.page.settle((*last)["id"].get<uint64_t>(), suggest_reply("qq"));
    ASSERT_TRUE(chrome.page.wait_true("!suggest.hidden"));
    Json other = snapshot();
    other["activeId"] = 1;
    other["nav"]["url"] = "https://other.example/";
    other["nav"]["display"] = "https://other.example/";
    chrome.draw(other);
    EXPECT_EQ(chrome.eval("return [suggest.hidden, address.value, document.activeElement === address]"),
        parse(R"([true, "https://other.example/", false])"));

    // Empty text is not asked about.
    chrome.page.clear_messages();
    chrome.press_on("#address");
    chrome.key("BackSpace");
    chrome.page.pump(300ms);
    EXPECT_EQ(chrome.page.channels(), std::vector<std::string>{});
}

// The reading-style popover: what it shows for each state of the site's
// choice, and the messages its row, box and link post.
TEST(ChromePage, ReadingStylePopover)
{
    struct Row {
        const char* name;
        const char* style; // id, own, defaultId
        const char* shown; // scope, box checked, box disabled, checked row, button title, button styled, label dimmed
        const char* action;
        const char* messages;
    };
    const Row rows[] = {
        {"the site's own look", R"({"id": "site", "own": false, "defaultId": null})",
            R"(["", false, true, "site", "Reading style: The site's own", false, true])", "row paper",
            R"([{"id": "paper", "scope": "site"}])"},
        {"paper everywhere", R"({"id": "paper", "own": false, "defaultId": "paper"})",
            R"(["every site", true, false, "paper", "Reading style: Paper", true, false])", "row newsprint",
            R"([{"id": "newsprint", "scope": "all"}])"},
        {"paper on this site only", R"({"id": "paper", "own": true, "defaultId": "grotesk"})",
            R"(["this site only", false, false, "paper", "Reading style: Paper", true, false])", "tick",
            R"([{"id": "paper", "scope": "all"}])"},
        {"unticking keeps this site's look", R"({"id": "grotesk", "own": false, "defaultId": "grotesk"})",
            R"(["every site", true, false, "grotesk", "Reading style: Grotesk", true, false])", "tick",
            R"([{"id": "site", "scope": "all"}, {"id": "grotesk", "scope": "site"}])"},
        {"a style the catalogue lacks", R"({"id": "gone", "own": true, "defaultId": null})",
            R"(["this site only", false, false, "", "Reading style: the site's own", true, false])", "edit", R"([])"},
    };
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.focus();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json snap = snapshot();
        snap["style"].update(parse(row.style));
        chrome.draw(snap);
        chrome.press_on("#style-button");
        ASSERT_TRUE(chrome.page.wait_true("!styles.hidden"));
        EXPECT_EQ(chrome.eval(R"(const box = document.getElementById('style-everywhere');
            const current = styles.querySelector('.style-row[aria-checked="true"]');
            const b = document.getElementById('style-button');
            const faint = document.createElement('span');
            faint.style.setProperty('color', 'var(--faint)');
            styles.append(faint);
            const dimmed = getComputedStyle(styles.querySelector('.everywhere')).color === getComputedStyle(faint).color;
            faint.remove();
            return [styles.querySelector('.styles-scope').textContent, box.checked, box.disabled,
              current ? current.dataset.id : '', b.title, b.classList.contains('styled'), dimmed])"),
            parse(row.shown));
        chrome.page.clear_messages();
        const std::string action = row.action;
        if (action.starts_with("row "))
            chrome.press_on(".style-row[data-id='" + action.substr(4) + "']");
        else if (action == "tick")
            chrome.press_on("#style-everywhere");
        else
            chrome.press_on("#styles .edit");
        // A press that posts is waited for; one that posts nothing has had
        // its time once the pause is over.
        const Json expected = parse(row.messages);
        Json posted;
        const auto collect = [&] {
            posted = Json::array();
            for (const Json& message : chrome.page.messages())
                if (message["channel"] == "style:choose")
                    posted.push_back(message["data"]);
            return posted.size() >= expected.size();
        };
        chrome.page.pump(200ms);
        testing::run_until(collect, testing::kWindowWait);
        EXPECT_EQ(posted, expected);
        if (action == "edit") {
            // The overlay is asked for after the edit, and on a busy machine
            // a while after it.
            testing::run_until([&] { return chrome.page.channels().size() >= 2; }, testing::kWindowWait);
            EXPECT_EQ(chrome.page.channels(), (std::vector<std::string>{"style:edit", "chrome:overlay"}));
            EXPECT_TRUE(chrome.page.wait_true("styles.hidden"));
        } else {
            chrome.key("Escape");
            EXPECT_TRUE(chrome.page.wait_true("styles.hidden"));
        }
    }
}

TEST(ChromePage, ReadingStylePopoverPlacementAndSpecimens)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.focus();
    chrome.draw(snapshot());
    chrome.press_on("#style-button");
    ASSERT_TRUE(chrome.page.wait_true("!styles.hidden"));
    chrome.finish_motion();
    EXPECT_EQ(chrome.eval(R"(const b = document.getElementById('style-button').getBoundingClientRect();
        const s = styles.getBoundingClientRect();
        const sample = (id) => { const e = styles.querySelector(`.style-row[data-id="${id}"] .specimen`); const c = getComputedStyle(e);
          return [e.textContent, Math.round(e.getBoundingClientRect().width), Math.round(e.getBoundingClientRect().height),
            c.backgroundColor, c.fontWeight, c.fontStyle, c.borderTopStyle]; };
        return { left: Math.round(s.left - (b.left - 4)), top: Math.round(s.top), width: Math.round(s.width),
          heading: styles.querySelector('.styles-heading').textContent,
          rows: styles.querySelectorAll('.style-row').length,
          userNote: styles.querySelector('.style-row[data-id="user"] .style-note').textContent,
          newsprint: sample('newsprint'), ostrand: sample('ostrand'), user: sample('user')[6] };)"),
        parse(R"j({"left": 0, "top": 80, "width": 330, "heading": "Read this site in", "rows": 10,
          "userNote": "/home/ada/.vorlen/user.css",
          "newsprint": ["Aa", 40, 30, "rgb(241, 237, 226)", "900", "normal", "solid"],
          "ostrand": ["Aa", 40, 30, "rgb(255, 255, 248)", "400", "italic", "solid"],
          "user": "dashed"})j"));
    // Kept inside the window when the window is narrow.
    chrome.page.resize(360, 640);
    EXPECT_TRUE(chrome.page.wait_true("Math.round(styles.getBoundingClientRect().left) === 360 - 338"));
    // The popover over the page asks for the overlay; a press on the scrim
    // closes it and gives it back.
    chrome.page.resize(1360, 640);
    chrome.page.clear_messages();
    chrome.press_on("#scrim");
    EXPECT_TRUE(chrome.page.wait_true("styles.hidden && scrim.hidden"));
    const auto overlay = chrome.next("chrome:overlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ((*overlay)["data"], false);
    EXPECT_EQ(chrome.page.violations(), Json::array());
}

TEST(ChromePage, FindBar)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.focus();
    chrome.draw(snapshot());
    chrome.emit("chrome:find-open", nullptr);
    auto opened = chrome.next("chrome:findbar");
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["data"], true);
    EXPECT_TRUE(chrome.page.wait_true("!findbar.hidden && document.activeElement === document.getElementById('find-input')"));
    // Each action's find is read before the next action: WebKit hands the
    // page keys and clicks in queues of their own, so on a busy machine a
    // click may overtake a key still on its way.
    std::vector<Json> finds;
    const auto read_finds = [&](size_t count) {
        while (finds.size() < count) {
            auto find = chrome.next("chrome:find");
            ASSERT_TRUE(find) << finds.size() << " " << core::dump_json(Json(chrome.page.messages()));
            finds.push_back((*find)["data"]);
        }
    };
    chrome.type("ab");
    read_finds(2);
    chrome.key("Return");
    read_finds(3);
    chrome.key("shift+Return");
    read_finds(4);
    chrome.press_on("#find-next");
    read_finds(5);
    chrome.press_on("#find-prev");
    read_finds(6);
    EXPECT_EQ(Json(finds), parse(R"([{"text": "a"}, {"text": "ab"},
        {"text": "ab", "forward": true, "findNext": true}, {"text": "ab", "forward": false, "findNext": true},
        {"text": "ab", "forward": true, "findNext": true}, {"text": "ab", "forward": false, "findNext": true}])"));
    Json snap = snapshot();
    snap["find"] = {{"matches", 5}, {"active", 2}};
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval("return document.getElementById('find-count').textContent"), "2/5");

    // Escape closes it and says so; the next opening searches the text at once.
    chrome.key("Escape");
    const auto closed = chrome.next("chrome:findbar");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["data"], false);
    EXPECT_TRUE(chrome.page.wait_true("findbar.hidden"));
    chrome.page.clear_messages();
    chrome.emit("chrome:find-open", nullptr);
    chrome.page.pump(100ms);
    EXPECT_EQ(chrome.page.messages(), parse(R"([{"channel": "chrome:findbar", "data": true},
        {"channel": "chrome:find", "data": {"text": "ab"}}])").get<std::vector<Json>>());
}

// A snapshot built before the native side heard of the opening has no
// "find": the bar stays open through it, and closes with one that comes
// well after the grace period.
TEST(ChromePage, FindBarGrace)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.draw(snapshot());
    // The opening and a snapshot without "find" in one go: no time passes
    // between them, however busy the machine.
    EXPECT_EQ(chrome.eval("window.__vorlenEmit('chrome:find-open', null); window.__vorlenEmit('chrome:snapshot', "
                  + core::dump_json(snapshot()) + "); return findbar.hidden"),
        false);
    const Json closed = snapshot();
    // Past the grace period as the page measures it.
    chrome.eval("await new Promise((r) => setTimeout(r, 600))");
    chrome.page.clear_messages();
    chrome.draw(closed);
    EXPECT_TRUE(chrome.page.wait_true("findbar.hidden"));
    // Closed by the native side: nothing to tell it.
    EXPECT_EQ(chrome.page.quiet_for(200ms), 0u);
}

// While an approval is up the native side owns the overlay: popups opened
// meanwhile do not ask for it, and the scrim dims the page below the
// toolbar.
TEST(ChromePage, ApprovalOwnsTheOverlay)
{
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    chrome.focus();
    Json snap = snapshot();
    snap["approval"] = parse(R"({"id": 4, "kind": "message", "message": "hello", "requester": null, "locked": false,
        "touchId": false, "busy": false, "error": null, "attempt": 0})");
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval(R"(return [approval.hidden, scrim.hidden, scrim.classList.contains('dim'),
        Math.round(scrim.getBoundingClientRect().top)])"),
        parse("[false, false, true, 84]"));
    chrome.page.clear_messages();
    chrome.press_on("#style-button");
    ASSERT_TRUE(chrome.page.wait_true("!styles.hidden"));
    chrome.press_on("#style-button");
    ASSERT_TRUE(chrome.page.wait_true("styles.hidden"));
    chrome.click_address();
    chrome.type("q");
    const auto asked = chrome.next("nav:suggest");
    ASSERT_TRUE(asked);
    chrome.page.settle((*asked)["id"].get<uint64_t>(), suggest_reply("q"));
    ASSERT_TRUE(chrome.page.wait_true("!suggest.hidden"));
    chrome.page.pump(200ms);
    for (const std::string& channel : chrome.page.channels())
        EXPECT_NE(channel, "chrome:overlay");
    // A press on the scrim during an approval leaves everything as it is.
    chrome.page.clear_messages();
    chrome.page.move(700, 500);
    chrome.page.press();
    chrome.page.release();
    EXPECT_EQ(chrome.page.quiet_for(200ms), 0u);
}

// The tab animations run through Element.animate, which the page's policy
// allows, and only after the first drawing and while motion is not reduced.
TEST(ChromePage, TabsAnimateInAndOut)
{
    // The page's own animations (not the style sheet's transitions), per
    // tab: [id, duration].
    constexpr const char* kTabMotion = R"(return [...document.querySelectorAll('#tabs .tab')].flatMap((t) =>
        t.getAnimations().filter((a) => a.constructor === Animation).map((a) => [t.dataset.id, a.effect.getTiming().duration])))";
    Chrome chrome;
    ASSERT_EQ(chrome.page.error(), "");
    Json snap = with_tabs(snapshot(), 3);
    snap["still"] = false;
    chrome.draw(snap);
    EXPECT_EQ(chrome.eval(kTabMotion), Json::array());
    EXPECT_EQ(chrome.draw_then(with_tabs(snap, 4), kTabMotion), parse(R"([["4", 240]])"));
    chrome.finish_motion();
    EXPECT_EQ(chrome.draw_then(with_tabs(snap, 2), kTabMotion), parse(R"([["3", 180], ["4", 180]])"));
    EXPECT_TRUE(chrome.page.wait_true("document.querySelectorAll('#tabs .tab').length === 2"));
    // Tabs that leave shrink where they stood: a tab that comes meanwhile
    // goes in beside the tab it follows, past them. Their motion is held,
    // so they are still there when the strip is read ("-" marks them).
    chrome.draw(with_tabs(snap, 4));
    chrome.finish_motion();
    Json thinned = with_tabs(snap, 4);
    thinned["tabs"] = Json::array({thinned["tabs"][0], thinned["tabs"][3]});
    chrome.draw_then(thinned, "for (const a of document.getAnimations()) a.pause()");
    Json grown = with_tabs(snap, 5);
    grown["tabs"] = Json::array({grown["tabs"][0], grown["tabs"][4], grown["tabs"][3]});
    chrome.draw(grown);
    EXPECT_EQ(chrome.eval(R"(return [...document.querySelectorAll('#tabs .tab')]
        .map((t) => (t.classList.contains('leaving') ? '-' : '') + t.dataset.id).join(','))"), "1,-2,-3,5,4");
    chrome.finish_motion();
    EXPECT_TRUE(chrome.page.wait_true("document.querySelectorAll('#tabs .tab').length === 3"));
    // With motion reduced, tabs come and go at once.
    Json still = with_tabs(snap, 5);
    still["still"] = true;
    chrome.draw(still);
    EXPECT_EQ(chrome.eval(kTabMotion), Json::array());
    still["tabs"].erase(4);
    chrome.draw(still);
    EXPECT_EQ(chrome.eval("return [document.querySelectorAll('#tabs .tab').length, document.documentElement.classList.contains('still')]"),
        parse("[4, true]"));
    EXPECT_EQ(chrome.page.violations(), Json::array());
}

// With motion switched off, by the snapshot or by the system, nothing on
// the chrome moves but a spinner: the pseudo-elements that move (the
// progress sweep, a batch block's arrow) included, and a tab's parts carry
// no animation or transition at all. Motion on is the row that shows the
// others read what moves.
TEST(ChromePage, NothingMovesButSpinnersWithMotionOff)
{
    // "animation-duration transition-duration" of each part.
    constexpr const char* kMotion = R"(const of = (selector, pseudo) => {
          const s = getComputedStyle(document.querySelector(selector), pseudo || null);
          return `${s.animationDuration} ${s.transitionDuration}`;
        };
        return [of('#progress', '::before'), of('#approval .tx > summary', '::before'), of('.tab.active'),
          of('.tab.active .tab-title'), of('.tab.active .close > .icon'), of('.tab-dot'), of('.tab .spin'), of('#reload')])";
    struct Row {
        const char* name;
        bool still;
        bool reduced;
        const char* expected; // sweep, arrow, tab, title, close, dot, spinner, tool
    };
    const char* off = R"(["0.001s 0s", "0s 0.001s", "0s 0s", "0s 0s", "0s 0s", "0s 0s", "0.9s 0s", "0.001s 0s"])";
    const Row rows[] = {
        {"moving", false, false,
            R"(["1.2s 0s", "0s 0.12s", "0s 0.12s, 0.12s", "0s 0s", "0s 0s", "0s 0s", "0.9s 0s", "0s 0.12s, 0.12s"])"},
        {"still", true, false, off},
        {"reduced", false, true, off},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Chrome chrome("light", 800, row.reduced);
        ASSERT_EQ(chrome.page.error(), "");
        Json snap = snapshot();
        snap["still"] = row.still;
        snap["tabs"][0].update(parse(R"({"loading": true, "kind": "loading"})"));
        snap["nav"]["loading"] = true;
        snap["approval"] = approval_payload("batch");
        chrome.draw(snap);
        EXPECT_EQ(chrome.eval(kMotion), parse(row.expected));
    }
}

// The chrome in both appearances, in the states a user meets most, saved
// as pictures to look at (VORLEN_TEST_SHOTS); the toolbar's ground is read
// at a point above its controls.
TEST(ChromePage, LooksInLightAndDark)
{
    struct Look {
        const char* name;
        std::function<void(Json&)> change;
    };
    const Json wallet = parse(R"({"address": "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin", "balance": 2417000000, "cluster": "devnet"})");
    const Look looks[] = {
        {"one-tab", [](Json& s) {
             s["tabs"].erase(1);
             s["activeId"] = 1;
             s["nav"] = parse(R"({"url": "vorlen://newtab/", "display": "", "loading": false, "canGoBack": false,
                 "canGoForward": false, "zoom": 1.0, "internal": true})");
             s["trust"] = {{"kind", "internal"}};
             s["style"]["available"] = false;
         }},
        {"ten-tabs", [&](Json& s) {
             s = with_tabs(s, 10);
             s["tabs"][9]["kind"] = "sol";
             s["tabs"][3]["kind"] = "error";
             s["tabs"][5]["kind"] = "internal";
             s["wallet"] = wallet;
         }},
        {"sixty-tabs", [&](Json& s) {
             s = with_tabs(s, 60);
             for (int i = 40; i < 60; i += 3)
                 s["tabs"][i].update(parse(R"({"loading": true, "kind": "loading"})"));
             s["tabs"][44]["kind"] = "sol";
             s["tabs"][50]["kind"] = "error";
             s["tabs"][55]["kind"] = "internal";
             s["wallet"] = wallet;
         }},
        {"loading", [](Json& s) {
             s["tabs"][1].update(parse(R"({"loading": true, "kind": "loading", "title": "sol://garden.sol.devnet/"})"));
             s["nav"].update(parse(R"({"loading": true, "url": "sol://garden.sol.devnet/", "display": "sol://garden.sol.devnet/"})"));
             s["trust"] = {{"kind", "loading"}};
         }},
        {"zoomed-pinned", [&](Json& s) {
             s["tabs"][1]["pinned"] = true;
             s["nav"]["zoom"] = 1.25;
             s["trust"]["info"]["served"]["pinned"] = true;
             s["cluster"] = "mainnet";
             s["style"]["id"] = "paper";
             s["wallet"] = wallet;
         }},
        {"error", [](Json& s) {
             s["tabs"][1].update(parse(R"({"kind": "error", "title": "Site not found"})"));
             s["trust"] = {{"kind", "error"}, {"error", "no such site"}};
             s["cluster"] = "localnet";
             s["sidebar"]["open"] = false;
         }},
    };
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        Chrome chrome(theme, 640);
        ASSERT_EQ(chrome.page.error(), "");
        chrome.focus();
        for (const Look& look : looks) {
            Json snap = snapshot();
            snap["appearance"] = {{"source", "system"}, {"dark", std::string(theme) == "dark"}};
            look.change(snap);
            chrome.draw(snap);
            chrome.finish_motion();
            chrome.page.settle();
            chrome.page.shot(std::string("chrome-") + theme + "-" + look.name);
        }
        // The toolbar's ground, above its controls.
        const std::array<int, 3> bar = std::string(theme) == "dark" ? std::array{29, 28, 25} : std::array{247, 245, 239};
        EXPECT_EQ(chrome.page.pixel(1000, 41), bar);

        Json snap = snapshot();
        snap["appearance"] = {{"source", "system"}, {"dark", std::string(theme) == "dark"}};
        snap["wallet"] = wallet;
        chrome.draw(snap);
        // A quiet tab under the pointer.
        const auto [x, y] = chrome.centre(".tab[data-id='1']");
        chrome.page.move(x, y);
        EXPECT_TRUE(chrome.page.wait_true("document.querySelector('.tab[data-id=\"1\"]').matches(':hover')"));
        chrome.finish_motion();
        chrome.page.settle();
        chrome.page.shot(std::string("chrome-") + theme + "-hovered-tab");
        chrome.click_address();
        chrome.type("ali");
        std::optional<Json> asked;
        for (int i = 0; i < 3; ++i)
            asked = chrome.next("nav:suggest");
        ASSERT_TRUE(asked);
        chrome.page.settle((*asked)["id"].get<uint64_t>(), suggest_reply("ali"));
        ASSERT_TRUE(chrome.page.wait_true("!suggest.hidden"));
        chrome.key("Down");
        chrome.page.move(1300, 600);
        chrome.finish_motion();
        chrome.page.settle();
        chrome.page.shot(std::string("chrome-") + theme + "-suggestions");
        chrome.key("Escape");

        snap["style"]["id"] = "newsprint";
        snap["style"]["own"] = true;
        chrome.draw(snap);
        chrome.press_on("#style-button");
        ASSERT_TRUE(chrome.page.wait_true("!styles.hidden"));
        chrome.page.move(1300, 600); // no tooltip over the picture
        chrome.finish_motion();
        chrome.page.settle();
        chrome.page.shot(std::string("chrome-") + theme + "-styles");
        chrome.key("Escape");

        chrome.emit("chrome:find-open", nullptr);
        chrome.type("garden");
        snap["find"] = {{"matches", 12}, {"active", 3}};
        chrome.draw(snap);
        chrome.finish_motion();
        chrome.page.settle();
        chrome.page.shot(std::string("chrome-") + theme + "-find");
        // The find bar under the toolbar, on the toolbar's ground.
        EXPECT_EQ(chrome.page.pixel(1000, 104), bar);
    }
}

} // namespace
} // namespace vorlen::testing
