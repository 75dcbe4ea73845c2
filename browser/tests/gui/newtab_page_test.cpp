// The new-tab page in the interface page harness, fed snapshots as the
// browser builds them: what it draws from each, what it does with a failed
// one, what a click and the search field ask the browser for, and how it
// looks at a wide and a small window in either appearance.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "browser/src/app/settings.h"
#include "browser/src/embedded/ui_files.h"
#include "core/src/base64.h"
#include "core/src/bytes.h"
#include "support/gui_ui_page.h"
#include "support/gui_ui_page_eval.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

// In a tab the page script gives the page its internal API, and the vorlen
// scheme serves the kit's files beside the page by bare name. The harness
// serves its files by path only, so the kit's files are added under the
// page's folder, the script behind a stand-in of that API which asks the
// test through the interface bridge. The stand-in also keeps the page's
// refresh timer for the test to fire, so every render is one the test asks
// for.
constexpr std::string_view internal_api = R"JS((() => {
  const timers = [];
  window.setInterval = (callback, delay) => { timers.push({ callback, delay }); return timers.length; };
  Object.defineProperty(window, '__refresh', { value: () => { for (const t of timers) t.callback(); } });
  Object.defineProperty(window, '__timers', { value: () => timers.map((t) => t.delay) });
  Object.defineProperty(window, 'vorlenInternal', { value: Object.freeze({
    snapshot: () => vorlen.invoke('internal:snapshot'),
    go: (input) => vorlen.send('internal:go', input),
  }) });
})();
)JS";

std::string embedded(std::string_view name) { return std::string(browser::lookup_ui_asset(name).value_or("")); }

UiPageOptions newtab_page(int width = 1360, int height = 880, std::string theme = "light")
{
    return UiPageOptions{.page = "pages/newtab/index.html",
        .width = width,
        .height = height,
        .theme = std::move(theme),
        .role = browser::UiWebviewId::Sidebar,
        .files = {{"pages/newtab/base.css", embedded("ui/base.css")},
            {"pages/newtab/panel.css", embedded("ui/panel.css")},
            {"pages/newtab/kit.js", std::string(internal_api) + embedded("ui/kit.js")}}};
}

// Answers the page's next snapshot request with `outcome` (a snapshot or an
// error text): the one it makes at load, or with `refresh` one the refresh
// timer makes. The page draws only the answer to its newest request.
bool answer(UiPage& page, const std::expected<core::Json, std::string>& outcome, bool refresh)
{
    if (refresh)
        eval_ok(page, "__refresh()");
    auto request = page.wait_for("internal:snapshot");
    if (!request)
        return false;
    page.settle(core::json_member(*request, "id").get<uint64_t>(), outcome);
    page.settle();
    return true;
}

uint64_t now_ms()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// A snapshot as the browser builds it, with no history, no wallet and the
// registry's sites given.
core::Json snapshot(std::string cluster, core::Json featured = core::Json::array())
{
    return {{"cluster", cluster}, {"home", "sol://home.sol/"}, {"featured", std::move(featured)},
        {"sites", core::Json::array()}, {"wallet", nullptr}, {"cache", {{"blobs", 0}, {"bytes", 0}}}, {"openTabs", 1}};
}

// What the page shows, read as a user would: headings, entries and their
// parts, the footer.
constexpr const char* shown = R"JS(
  const part = (node, selector) => { const p = node.querySelector(selector); return p ? p.textContent : null; };
  const badge = (node) => { const p = node.querySelector('.pill'); return p ? [...p.classList].filter((c) => c !== 'pill').join(' ') + ' ' + p.textContent : null; };
  const icon = (node) => { const box = node.querySelector('.recent-icon'); const img = box.querySelector('img');
    return img ? 'image ' + img.getAttribute('src') : (box.querySelector('[data-icon]') || { dataset: { icon: '?' } }).dataset.icon; };
  const links = (list) => [...document.querySelectorAll(list + ' > li > a')];
  return {
    featuredShown: !document.getElementById('featured-section').hidden,
    featuredTitle: document.getElementById('featured-title').textContent,
    featured: links('#featured').map((a) => ({ go: a.dataset.go, title: part(a, '.entry-title'), badge: badge(a),
      note: part(a, '.entry-note'), address: part(a, '.entry-address') })),
    recentShown: !document.getElementById('recent-section').hidden,
    recent: links('#recent').map((a) => ({ go: a.dataset.go, icon: icon(a), title: part(a, '.entry-title'),
      sub: part(a, '.entry-sub'), badge: badge(a), ago: part(a, '.ago') })),
    stats: document.getElementById('stats').textContent,
    markup: document.querySelectorAll('main b, main i, main script, main iframe, footer *').length,
  };)JS";

const std::string joiner = "\u2002\u00b7\u2002";

TEST(NewTabPage, DemoEntriesFollowTheCluster)
{
    UiPage page(newtab_page());
    ASSERT_EQ(page.error(), "");
    const std::string demo(browser::kDemoSiteName);
    struct Case {
        std::string cluster;
        std::string suffix;
    };
    bool refresh = false;
    for (const Case& c : {Case{"mainnet", ""}, Case{"localnet", ".localnet"}, Case{"devnet", ".devnet"}}) {
        SCOPED_TRACE(c.cluster);
        ASSERT_TRUE(answer(page, snapshot(c.cluster), std::exchange(refresh, true)));
        const core::Json seen = eval_ok(page, shown);
        EXPECT_EQ(seen["featuredShown"], true);
        EXPECT_EQ(seen["featuredTitle"], "Demo \u00b7 " + c.cluster);
        const std::string d = demo + c.suffix;
        EXPECT_EQ(seen["featured"],
            core::Json::parse(fmt::format(R"([
              {{"go":"sol://home.sol/","title":"vorlen demo","badge":null,
               "note":"Static pages, program routes and a wallet that exercises the firewall.","address":"{0}"}},
              {{"go":"sol://{0}/how-it-works.html","title":"How sol:// works","badge":null,
               "note":"The protocol in brief, served from chain.","address":"how-it-works.html"}},
              {{"go":"sol://v1.{0}/","title":"Version 1, pinned","badge":null,
               "note":"The demo as it was first published.","address":"v1.{0}"}}])",
                d)));
        // Nothing read yet: no recent section.
        EXPECT_EQ(seen["recentShown"], false);
    }
    // The page asked at load and at each refresh, and refreshes every five
    // seconds.
    EXPECT_EQ(eval_ok(page, "return __timers()"), core::Json::array({5000}));
    EXPECT_EQ(page.violations(), core::Json::array());
}

TEST(NewTabPage, RegistrySitesWithTheirBadges)
{
    UiPage page(newtab_page());
    ASSERT_EQ(page.error(), "");
    const std::string long_address = "SysvarRecentB1ockHashes11111111111111111111";
    const core::Json featured = core::Json::parse(fmt::format(R"([
      {{"title":"Frozen","url":"sol://f.sol.devnet/","frozen":true,"versions":4,"description":"Never changes.","address":"Fz1"}},
      {{"title":"Many","url":"sol://m.sol.devnet/","frozen":false,"versions":3,"address":"{}"}},
      {{"title":"One","url":"sol://o.sol.devnet/","frozen":false,"versions":1,"description":"<b>bold</b><script>x()</script>"}},
      {{"title":"<i>Bare</i>","url":"https://bare.example/"}}])",
        long_address));
    ASSERT_TRUE(answer(page, snapshot("devnet", featured), false));
    const core::Json seen = eval_ok(page, shown);
    EXPECT_EQ(seen["featuredTitle"], "On the dravik \u00b7 devnet");
    EXPECT_EQ(seen["featured"], core::Json::parse(R"([
      {"go":"sol://f.sol.devnet/","title":"Frozen","badge":"green immutable","note":"Never changes.","address":"Fz1"},
      {"go":"sol://m.sol.devnet/","title":"Many","badge":"purple 3 versions","note":null,"address":"Sysv…1111"},
      {"go":"sol://o.sol.devnet/","title":"One","badge":"green verified","note":"<b>bold</b><script>x()</script>","address":null},
      {"go":"https://bare.example/","title":"<i>Bare</i>","badge":"green verified","note":null,"address":null}])"));
    // Outside text stayed text, and the cut address keeps its whole text as
    // its tooltip.
    EXPECT_EQ(seen["markup"], 0);
    EXPECT_EQ(eval_ok(page, "return document.querySelector('#featured li:nth-child(2) .entry-address').title"),
        long_address);
    EXPECT_EQ(page.violations(), core::Json::array());
}

// A history entry as the snapshot's sites hold it, read two hours ago.
core::Json site(std::string title, std::string url, core::Json extra = core::Json::object())
{
    core::Json record = {{"url", url}, {"visits", 1}, {"at", now_ms() - 2 * 3600 * 1000}, {"title", title},
        {"favicon", nullptr}, {"display", url}};
    record.update(extra);
    return record;
}

TEST(NewTabPage, RecentSitesAndTheFooter)
{
    UiPage page(newtab_page());
    ASSERT_EQ(page.error(), "");
    const std::string icon = "data:image/svg+xml;base64,"
        + core::base64_encode(core::as_bytes(std::string_view(
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4" fill="#e33"/></svg>)")));
    core::Json s = snapshot("mainnet");
    s["sites"] = core::Json::array({
        site("Frozen site", "sol://f.sol/", {{"name", "f.sol"}, {"frozen", true}, {"verified", true}, {"favicon", icon}}),
        site("", "sol://v.sol/a", {{"verified", true}, {"frozen", false}}),
        site("<b>x</b>", "https://web.example/", {{"favicon", "sol://v.sol/icon.png"}}),
    });
    for (int i = 4; i <= 13; ++i)
        s["sites"].push_back(site(fmt::format("Site {}", i), fmt::format("https://s{}.example/", i)));
    ASSERT_TRUE(answer(page, s, false));
    const core::Json seen = eval_ok(page, shown);
    EXPECT_EQ(seen["recentShown"], true);
    ASSERT_EQ(seen["recent"].size(), 8u) << seen;
    EXPECT_EQ(seen["recent"][0], core::Json({{"go", "sol://f.sol/"}, {"icon", "image " + icon}, {"title", "Frozen site"},
                                     {"sub", "f.sol"}, {"badge", "green immutable"}, {"ago", "2h ago"}}));
    // No title: the address; verified: the shield.
    EXPECT_EQ(seen["recent"][1], core::Json::parse(R"({"go":"sol://v.sol/a","icon":"shield","title":"sol://v.sol/a",
        "sub":"sol://v.sol/a","badge":"green verified","ago":"2h ago"})"));
    // An icon the page may not load gives the globe; a title with markup is
    // its text.
    EXPECT_EQ(seen["recent"][2], core::Json::parse(R"({"go":"https://web.example/","icon":"globe","title":"<b>x</b>",
        "sub":"https://web.example/","badge":null,"ago":"2h ago"})"));
    EXPECT_EQ(seen["recent"][7]["title"], "Site 8");
    EXPECT_EQ(seen["markup"], 0);

    // The footer, one snapshot after another; an empty history hides the
    // section again.
    struct Case {
        const char* name;
        core::Json changes;
        std::string stats;
    };
    const std::vector<Case> cases = {
        {"one tab", {{"sites", core::Json::array()}},
            "1 tab open" + joiner + "0 verified blobs cached (0 B)" + joiner + "cluster mainnet"},
        {"two tabs, a cache", {{"openTabs", 2}, {"cache", {{"blobs", 12}, {"bytes", 1048576}}}},
            "2 tabs open" + joiner + "12 verified blobs cached (1.00 MiB)" + joiner + "cluster mainnet"},
        {"a wallet", {{"wallet", {{"address", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"}, {"balance", 1234567891}, {"cluster", "mainnet"}}}},
            "1 tab open" + joiner + "0 verified blobs cached (0 B)" + joiner + "wallet 7xKX\u2026gAsU \u00b7 \u25ce 1.235"
                + joiner + "cluster mainnet"},
        {"a wallet whose balance could not be read",
            {{"openTabs", 0}, {"wallet", {{"address", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"}, {"balance", nullptr}, {"cluster", "mainnet"}}}},
            "0 tabs open" + joiner + "0 verified blobs cached (0 B)" + joiner + "wallet 7xKX\u2026gAsU \u00b7 \u25ce \u2013"
                + joiner + "cluster mainnet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Json next = snapshot("mainnet");
        next.update(c.changes);
        ASSERT_TRUE(answer(page, next, true));
        const core::Json now = eval_ok(page, shown);
        EXPECT_EQ(now["stats"], c.stats);
        EXPECT_EQ(now["recentShown"], false);
        EXPECT_EQ(now["markup"], 0);
    }
    EXPECT_EQ(page.violations(), core::Json::array());
}

// A refused or failed request leaves everything drawn as it was; the next
// refresh asks again and draws its answer.
TEST(NewTabPage, AFailedSnapshotLeavesThePageAsItWas)
{
    UiPage page(newtab_page());
    ASSERT_EQ(page.error(), "");
    core::Json first = snapshot("mainnet");
    first["sites"] = core::Json::array({site("Kept", "https://kept.example/")});
    first["openTabs"] = 3;
    ASSERT_TRUE(answer(page, first, false));
    const std::string body = "return document.body.innerHTML";
    const core::Json drawn = eval_ok(page, body);
    ASSERT_TRUE(eval_ok(page, shown)["recentShown"].get<bool>());

    ASSERT_TRUE(answer(page, std::unexpected(std::string("not available yet")), true));
    EXPECT_EQ(eval_ok(page, body), drawn);
    // An answer that is no snapshot at all changes nothing either.
    ASSERT_TRUE(answer(page, core::Json(nullptr), true));
    EXPECT_EQ(eval_ok(page, body), drawn);

    ASSERT_TRUE(answer(page, snapshot("localnet"), true));
    const core::Json seen = eval_ok(page, shown);
    EXPECT_EQ(seen["featuredTitle"], "Demo \u00b7 localnet");
    EXPECT_EQ(seen["recentShown"], false);
}

// Real input: a click on an entry and on a part of it, the search field with
// spaces around the text, an empty field.
TEST(NewTabPage, ClicksAndTheSearchFieldAskTheBrowser)
{
    UiPage page(newtab_page());
    ASSERT_EQ(page.error(), "");
    core::Json s = snapshot("mainnet");
    s["sites"] = core::Json::array({site("Recent", "https://recent.example/")});
    ASSERT_TRUE(answer(page, s, false));
    const std::string demo(browser::kDemoSiteName);

    const auto centre = [&](const std::string& selector) {
        const core::Json box = eval_ok(page, "const e = document.querySelector('" + selector
                + "'); e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();"
                  " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]");
        return std::pair(box[0].get<int>(), box[1].get<int>());
    };
    struct Case {
        std::string selector;
        std::string go;
    };
    for (const Case& c : {Case{"#featured li:nth-child(2) a", "sol://" + demo + "/how-it-works.html"},
             Case{"#featured li:nth-child(3) .entry-note", "sol://v1." + demo + "/"},
             Case{"#recent li:first-child .ago", "https://recent.example/"}}) {
        SCOPED_TRACE(c.selector);
        const auto [x, y] = centre(c.selector);
        page.click(x, y);
        auto go = page.wait_for("internal:go");
        ASSERT_TRUE(go);
        EXPECT_EQ((*go)["data"], c.go);
    }
    // The page itself went nowhere.
    EXPECT_EQ(eval_ok(page, "return location.pathname"), "/pages/newtab/index.html");

    const auto [x, y] = centre("#q");
    page.click(x, y);
    EXPECT_EQ(page.quiet_for(200ms), 0u);
    // Until the field has the focus, Return would follow the entry clicked last.
    ASSERT_TRUE(page.wait_true("document.activeElement === document.getElementById('q')"));
    page.key("Return");
    EXPECT_EQ(page.quiet_for(500ms), 0u);
    eval_ok(page, "document.getElementById('q').value = '   '");
    page.key("Return");
    EXPECT_EQ(page.quiet_for(500ms), 0u);
    eval_ok(page, "document.getElementById('q').value = '  name.sol/a b  '");
    page.key("Return");
    auto go = page.wait_for("internal:go");
    ASSERT_TRUE(go);
    EXPECT_EQ((*go)["data"], "name.sol/a b");
    EXPECT_EQ(page.channels().size(), 5u);
    EXPECT_EQ(page.violations(), core::Json::array());
}

// Nine recent sites with long, right-to-left and markup titles, icons of
// each kind, a registry with every badge, and a wallet.
core::Json busy_snapshot()
{
    const std::string icon = "data:image/svg+xml;base64,"
        + core::base64_encode(core::as_bytes(std::string_view(
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16" rx="4" fill="#f5a623"/><path d="M4 11l4-6 4 6z" fill="#fff"/></svg>)")));
    core::Json s = snapshot("devnet", core::Json::parse(browser::kBuiltinRegistry)["sites"]);
    s["featured"][1]["versions"] = 3;
    s["sites"] = core::Json::array({
        site("vorlen demo", "sol://vorlen-demo.sol.devnet/", {{"name", "vorlen-demo.sol"}, {"verified", true}, {"favicon", icon}}),
        site("A very long title of a page that goes on and on about the history of on-chain storage and its costs",
            "https://long.example/a/very/long/path/that/does/not/end/soon?with=query&and=more"),
        site("\u202eevil\u202c <b>bold</b> <script>alert(1)</script>", "https://markup.example/"),
        site("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", "https://rtl.example/", {{"verified", false}}),
        site("The sol:// protocol", "sol://sol-protocol.sol.devnet/", {{"name", "sol-protocol.sol"}, {"frozen", true}, {"verified", true}}),
        site("", "https://untitled.example/"),
        site("Dravik explorer", "sol://dravik.sol.devnet/tx", {{"name", "dravik.sol"}, {"verified", true}, {"at", now_ms() - 40000}}),
        site("News", "https://news.example/", {{"at", now_ms() - 3 * 86400 * 1000}}),
        site("Ninth", "https://ninth.example/"),
    });
    s["openTabs"] = 4;
    s["cache"] = {{"blobs", 37}, {"bytes", 2411724}};
    s["wallet"] = {{"address", "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"}, {"balance", 4217500000}, {"cluster", "devnet"}};
    return s;
}

// The page is dark whatever the appearance: its ground low on the left is
// black and the hero's middle shows the picture; pictures of each state at
// a wide and a small window for the developer to look at.
TEST(NewTabPage, AlwaysDarkAtEverySize)
{
    struct Size {
        int width, height;
    };
    for (const std::string theme : {"light", "dark"}) {
        for (const Size size : {Size{1360, 880}, Size{760, 480}}) {
            SCOPED_TRACE(fmt::format("{} {}x{}", theme, size.width, size.height));
            UiPage page(newtab_page(size.width, size.height, theme));
            ASSERT_EQ(page.error(), "");
            ASSERT_TRUE(answer(page, snapshot("mainnet"), false));
            const int hero = std::clamp(int(0.64 * size.height), 320, 680);
            EXPECT_TRUE(page.wait_pixel(20, size.height - 10, [](const Rgb& c) { return c == Rgb{0, 0, 0}; }));
            EXPECT_TRUE(page.wait_pixel(size.width / 2, hero / 2, [](const Rgb& c) { return c[0] + c[1] + c[2] > 150; }))
                << fmt::format("{},{},{}", page.pixel(size.width / 2, hero / 2)[0],
                       page.pixel(size.width / 2, hero / 2)[1], page.pixel(size.width / 2, hero / 2)[2]);
            EXPECT_EQ(eval_ok(page, R"(return [getComputedStyle(document.body).backgroundColor,
                getComputedStyle(document.body).color, getComputedStyle(document.documentElement).colorScheme])"),
                core::Json::parse(R"json(["rgb(0, 0, 0)", "rgb(239, 235, 248)", "dark"])json"));
            const std::string name = fmt::format("newtab-{}x{}-{}", size.width, size.height, theme);
            page.shot(name + "-empty");
            core::Json busy = busy_snapshot();
            ASSERT_TRUE(answer(page, busy, true));
            page.shot(name + "-recent");
            eval_ok(page, "document.scrollingElement.scrollTop = 1e6");
            page.shot(name + "-recent-end");
            busy["wallet"] = nullptr;
            busy["featured"] = core::Json::array();
            ASSERT_TRUE(answer(page, busy, true));
            page.shot(name + "-demo-end");
            EXPECT_EQ(page.violations(), core::Json::array());
        }
    }
}

} // namespace
} // namespace vorlen::testing
