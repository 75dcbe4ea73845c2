/*
 * Checks how tabs are opened, activated, closed, reopened, cycled, moved and turned into JSON.
 * Apart from the JSON test, each builds the fixture, calls the tab functions on its App, then
 * reads the app's state and often the shell's log of calls. Ids are handed out from 1 in opening
 * order, so a tab keeps its id whatever its place in the list.
 */
#include "browser/src/app/tabs.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/nav/address.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

struct Tabs {
    Tabs()
        : test(dir.path())
    {
        fill_tab_slots(test.app);
        fill_navigation_slots(test.app);
    }

    // Opens the URLs in order, the first activated.
    void open(std::initializer_list<const char*> urls)
    {
        // False asks for a background tab; the first still becomes active because no other tab is.
        for (const char* url : urls)
            open_tab(test.app, url, false);
    }

    std::vector<std::string> urls() const
    {
        std::vector<std::string> out;
        for (const auto& tab : test.app.tabs)
            out.push_back(tab.url);
        return out;
    }

    std::string active_url() { return test.app.active() ? test.app.active()->url : ""; }

    // Matches a whole log line, wherever it stands: neither order nor repetition is checked.
    bool logged(const std::string& line) const
    {
        const auto& log = *test.shell->log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // Declared before `test`, which is constructed from its path and must be destroyed first.
    testing::TempDir dir;
    testing::TestApp test;
};

TEST(Tabs, OpenGivesEachTabItsTokenAndLoadsTheClassifiedUrl)
{
    Tabs t;
    t.open({"https://a.example/", "alice.sol"});
    // Goes in at index 1 and is activated: the places then hold ids 1, 3, 2, which is why the
    // active id is 3 and `alice.sol` is still tab 2.
    open_tab(t.test.app, "b.example", true, 1);
    App& app = t.test.app;
    EXPECT_EQ(t.urls(), (std::vector<std::string>{"https://a.example/", "https://b.example", "sol://alice.sol.devnet/"}));
    EXPECT_EQ(app.active_tab, 3u);
    EXPECT_EQ(app.next_tab_id, 4u);
    std::set<std::string> tokens;
    for (const auto& tab : app.tabs) {
        const std::string token = tab.token->get();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        tokens.insert(token);
        EXPECT_TRUE(tab.loading);
    }
    EXPECT_EQ(tokens.size(), 3u);
    EXPECT_TRUE(t.logged(
        fmt::format("create_tab_webview(2, {}, {:06x})", app.find_tab(2)->token->get(), tab_background(false))));
    EXPECT_TRUE(t.logged("tab-2.load_url(sol://alice.sol.devnet/)"));
    EXPECT_TRUE(t.logged("set_window_title(b.example · vorlen)"));
}

TEST(Tabs, CloseAndReopen)
{
    struct Case {
        const char* name;
        std::vector<const char*> open;
        // Activated before the closes.
        size_t active;
        // Indexes into the list as it stands at each close, not as it was opened: {2, 1} on a, b,
        // c closes c, then b.
        std::vector<size_t> close;
        bool reopen;
        std::vector<std::string> urls;
        std::string active_url;
    };
    // Closing the only tab leaves a new tab page, and closing the active last tab activates its
    // left neighbour. A reopen takes the latest close: after {2, 1} that is b, which returns at
    // the end of a list holding just a.
    const Case cases[] = {
        {"only tab", {"https://a.example/"}, 0, {0}, false, {"vorlen://newtab/"}, "vorlen://newtab/"},
        {"active last of three", {"https://a.example/", "https://b.example/", "https://c.example/"}, 2, {2}, false,
            {"https://a.example/", "https://b.example/"}, "https://b.example/"},
        {"not active", {"https://a.example/", "https://b.example/", "https://c.example/"}, 0, {1}, false,
            {"https://a.example/", "https://c.example/"}, "https://a.example/"},
        {"reopen at its place", {"https://a.example/", "https://b.example/", "https://c.example/"}, 0, {1}, true,
            {"https://a.example/", "https://b.example/", "https://c.example/"}, "https://b.example/"},
        {"reopen past the end", {"https://a.example/", "https://b.example/", "https://c.example/"}, 0, {2, 1}, true,
            {"https://a.example/", "https://b.example/"}, "https://b.example/"},
        {"internal pages are not kept", {"https://a.example/", "vorlen://settings/"}, 0, {1}, true,
            {"https://a.example/"}, "https://a.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tabs t;
        for (const char* url : c.open)
            open_tab(t.test.app, url, false);
        activate_tab(t.test.app, t.test.app.tabs[c.active].id);
        for (size_t index : c.close)
            close_tab(t.test.app, t.test.app.tabs[index].id);
        if (c.reopen)
            reopen_tab(t.test.app);
        EXPECT_EQ(t.urls(), c.urls);
        EXPECT_EQ(t.active_url(), c.active_url);
    }
}

TEST(Tabs, ClosedTabStackKeepsTheNewest)
{
    Tabs t;
    App& app = t.test.app;
    // Five closes more than the stack holds push out hosts 0 to 4, so 5 is the oldest left.
    for (size_t i = 0; i < kClosedTabLimit + 5; ++i) {
        open_tab(app, fmt::format("https://{}.example/", i), true);
        close_tab(app, app.active_tab.value());
    }
    ASSERT_EQ(app.closed_tabs.size(), kClosedTabLimit);
    EXPECT_EQ(app.closed_tabs.front().url, "https://5.example/");
    EXPECT_EQ(app.closed_tabs.back().url, fmt::format("https://{}.example/", kClosedTabLimit + 4));
    // An id meant to match no open tab: closing it must leave the stack as it was.
    close_tab(app, 999);
    EXPECT_EQ(app.closed_tabs.size(), kClosedTabLimit);
}

TEST(Tabs, CycleAndMove)
{
    Tabs t;
    App& app = t.test.app;
    t.open({"https://a.example/", "https://b.example/", "https://c.example/"});
    // Steps wrap at both ends, each from where the last one stopped. From index 1 a step of 7
    // gives 8, and 8 modulo 3 is index 2, the third tab.
    const std::pair<int64_t, std::string> steps[] = {
        {-1, "https://c.example/"}, {1, "https://a.example/"}, {1, "https://b.example/"}, {7, "https://c.example/"}};
    for (const auto& [step, url] : steps) {
        cycle_tab(app, step);
        EXPECT_EQ(t.active_url(), url) << step;
    }
    move_tab(app, 1, 2);
    EXPECT_EQ(t.urls(), (std::vector<std::string>{"https://b.example/", "https://c.example/", "https://a.example/"}));
    // Index 3 is past the end of three tabs; tab 1 stays last. The active tab is held by id, so
    // moves don't change it.
    move_tab(app, 1, 3);
    EXPECT_EQ(app.tabs[2].id, 1u);
    EXPECT_EQ(app.active_tab, 3u);
}

TEST(Tabs, ActivatingAnotherTabClosesFind)
{
    Tabs t;
    App& app = t.test.app;
    t.open({"https://a.example/", "https://b.example/"});
    app.find_open = true;
    app.progress["find"] = 1;
    // Tab 1 is active already, so this is no switch and find stays open.
    activate_tab(app, 1);
    EXPECT_TRUE(app.find_open);
    activate_tab(app, 2);
    EXPECT_FALSE(app.find_open);
    EXPECT_EQ(app.progress["find"], 0);
    // The stop script runs in the tab being left, under a name that carries that tab's token.
    EXPECT_TRUE(t.logged(fmt::format("tab-1.eval_isolated_script(window.__vorlenFindStop_{}?.())", app.find_tab(1)->token->get())));
}

TEST(Tabs, TabJson)
{
    Tab tab;
    tab.id = 7;
    tab.url = "vorlen://newtab/";
    // Comparing the dumped text pins the order of the keys too. A fresh Tab counts as loading, and
    // that decides its kind while there is no info.
    EXPECT_EQ(tab_json(tab).dump(), R"({"id":7,"title":"New tab","favicon":null,"loading":true,"kind":"loading",)"
                                    R"("frozen":false,"pinned":false,"version":null,"url":"vorlen://newtab/","display":""})");
    tab.url = "sol://25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena.devnet/";
    tab.favicon = "data:,";
    tab.loading = false;
    // `frozen` is read from `site`, `version` from `served`. A `pinned` that is the string "yes"
    // rather than a boolean comes out as false.
    tab.info = {{"kind", "sol"}, {"info", {{"site", {{"frozen", true}}}, {"served", {{"pinned", "yes"}, {"version", 3}}}}}};
    const std::string shown = "sol://FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z.devnet/";
    EXPECT_EQ(tab_json(tab).dump(),
        fmt::format(R"({{"id":7,"title":"{0}","favicon":"data:,","loading":false,"kind":"sol","frozen":true,)"
                    R"("pinned":false,"version":3,"url":"{1}","display":"{0}"}})",
            shown, tab.url));
    // A title of the tab's own replaces the address that stood in for it.
    tab.title = "Home";
    tab.info = nullptr;
    EXPECT_EQ(tab_json(tab)["title"], "Home");
    EXPECT_EQ(tab_json(tab)["kind"], nullptr);
}

} // namespace
} // namespace vorlen::browser
