/*
 * Checks the JSON behind the new-tab page, from the test for a title that is really an address up
 * to the whole document. A history, newest entry first, is condensed by recent_sites to one record
 * per site, and build_newtab_snapshot puts that list beside the App's cluster, home, featured
 * sites, wallet, cache and tab count. Results are mostly compared as dumped text, so the order of
 * members counts as well as their values. Tests that need an App make one in a temporary directory
 * and set its fields directly before they take a snapshot.
 */
#include "browser/src/ipc/newtab_snapshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "browser/src/app/settings.h"
#include "core/src/address.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

// A text that does not parse is reported together with its content, and the test goes on with a
// null value. EXPECT is used because gtest's ASSERT macros need a function that returns void.
core::Json parse(std::string_view text)
{
    auto value = core::parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(core::Json());
}

TEST(NewTabSnapshot, TitlesThatAreAddresses)
{
    struct Case {
        std::string_view title;
        bool address;
    };
    const Case cases[] = {
        {"https://example.com/a", true},
        {"sol://vorlen-demo.sol/", true},
        {"HTTP://X", true},
        {"x://", true},
        {"://nothing-before", false},
        {"a1://digit", false},
        {"see https://example.com", false},
        {"ünï://code", false},
        {"Example page", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(title_looks_like_url(c.title), c.address);
    }
}

// Histories are newest first; each case shows the records that come out.
TEST(NewTabSnapshot, GroupsTheHistoryBySite)
{
    // Base58 tells upper from lower case, which URL hosts commonly lose, so the address stands in
    // the url as base32. The literal must be a valid address, since the result is dereferenced
    // unchecked.
    const std::string b32 = core::parse_base58_address("8x59pZdg4gBKS9eVapF38V7u2MW12HCV7FG52KCh4PP5")->to_base32();
    struct Case {
        const char* name;
        std::string history;
        std::string sites;
    };
    // A record starts as the group's newest entry; url and title are then replaced in place by
    // those of the newest entry with a real title. In the first case at 9 and visits 2 stay, while
    // "Alpha" and its url come from the entry at 5. Members the newest entry lacks are appended,
    // with display last. Other members of older entries, such as name or verified, are not carried
    // over. A cluster that is not text (5) counts as missing, so it shares a group with an entry
    // that has none.
    const Case cases[] = {
        {"the newer title is its own address: title and url from the older entry, the newer icon",
            R"([{"url":"https://a.example/x","visits":2,"favicon":"data:image/png;base64,TkVX","at":9,"title":"https://a.example/x"},
                {"url":"https://a.example/","visits":1,"favicon":"data:image/png;base64,T0xE","at":5,"title":"Alpha"}])",
            R"([{"url":"https://a.example/","visits":2,"favicon":"data:image/png;base64,TkVX","at":9,"title":"Alpha","display":"https://a.example/"}])"},
        {"the newest entry has no icon: the chosen entry's",
            R"([{"url":"https://a.example/x","at":9,"title":""},
                {"url":"https://a.example/","favicon":"data:image/png;base64,T0xE","at":5,"title":"Alpha"}])",
            R"([{"url":"https://a.example/","at":9,"title":"Alpha","favicon":"data:image/png;base64,T0xE","display":"https://a.example/"}])"},
        {"no real title anywhere: the newest entry as it is",
            R"([{"url":"https://b.example/2","title":"https://b.example/2","favicon":null},{"url":"https://B.example/1"}])",
            R"([{"url":"https://b.example/2","title":"https://b.example/2","favicon":null,"display":"https://b.example/2"}])"},
        {"one origin, other paths; other ports and schemes apart",
            R"([{"url":"https://c.example/a?q"},{"url":"HTTPS://C.EXAMPLE/b"},{"url":"http://c.example/"},{"url":"https://c.example:8443/"}])",
            R"([{"url":"https://c.example/a?q","title":null,"favicon":null,"display":"https://c.example/a?q"},
                {"url":"http://c.example/","title":null,"favicon":null,"display":"http://c.example/"},
                {"url":"https://c.example:8443/","title":null,"favicon":null,"display":"https://c.example:8443/"}])"},
        {"versions of one site share a group through their site; another cluster is another site",
            R"([{"url":"sol://v2.demo.sol.devnet/","cluster":"devnet","title":"Two","site":"S1"},
                {"url":"sol://demo.sol.devnet/","cluster":"devnet","title":"One","site":"S1","name":"demo.sol","frozen":false,"verified":true},
                {"url":"sol://demo.sol/","cluster":"mainnet","title":"Main","site":"S1"}])",
            R"([{"url":"sol://v2.demo.sol.devnet/","cluster":"devnet","title":"Two","site":"S1","favicon":null,"display":"sol://v2.demo.sol.devnet/"},
                {"url":"sol://demo.sol/","cluster":"mainnet","title":"Main","site":"S1","favicon":null,"display":"sol://demo.sol/"}])"},
        {"a site entry and an unresolved entry of its host stay apart",
            R"([{"url":"sol://demo.sol.devnet/","cluster":"devnet","site":"S1"},{"url":"sol://demo.sol.devnet/a"}])",
            R"([{"url":"sol://demo.sol.devnet/","cluster":"devnet","site":"S1","title":null,"favicon":null,"display":"sol://demo.sol.devnet/"},
                {"url":"sol://demo.sol.devnet/a","title":null,"favicon":null,"display":"sol://demo.sol.devnet/a"}])"},
        {"a sol:// host label shows as its base58 address",
            fmt::format(R"([{{"url":"sol://{}.devnet/p","title":"B"}}])", b32),
            fmt::format(R"([{{"url":"sol://{}.devnet/p","title":"B","favicon":null,"display":"sol://8x59pZdg4gBKS9eVapF38V7u2MW12HCV7FG52KCh4PP5.devnet/p"}}])", b32)},
        {"entries of no site: no origin, not an object, a url that is not text",
            R"([{"url":"data:text/html,x"},5,null,{"url":7},{"title":"T"},{"url":"://x"},{"url":"1a://x"}])", "[]"},
        {"a site member that is not text: grouped by origin",
            R"([{"url":"sol://demo.sol.devnet/","site":7,"title":"T"}])",
            R"([{"url":"sol://demo.sol.devnet/","site":7,"title":"T","favicon":null,"display":"sol://demo.sol.devnet/"}])"},
        {"the site key's cluster may be missing",
            R"([{"url":"sol://x.sol/","site":"S"},{"url":"sol://y.sol/","cluster":5,"site":"S","title":"Y"}])",
            R"([{"url":"sol://y.sol/","site":"S","title":"Y","favicon":null,"display":"sol://y.sol/"}])"},
        {"no history", "[]", "[]"},
        {"a history that is not a list", R"({"url":"https://a.example/"})", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing and dumping the expected text drops the line breaks of the literals but keeps
        // their member order, so a member in the wrong place fails the case.
        EXPECT_EQ(core::dump_json(recent_sites(parse(c.history))), core::dump_json(parse(c.sites)));
    }
}

TEST(NewTabSnapshot, KeepsTwelveSitesInOrderOfTheirNewestVisits)
{
    core::Json history = core::Json::array();
    for (int i = 1; i <= 13; ++i) {
        const std::string url = fmt::format("https://s{}.example/", i);
        // Site 2 starts with its own address as title, which is no real title, so its group still
        // waits for one when twelve sites have been found.
        history.push_back({{"url", url}, {"title", i == 2 ? url : fmt::format("S{}", i)}});
    }
    // The second site's title is an older visit's, behind the thirteenth
    // site; the thirteenth's older visit gives it no place.
    history.push_back({{"url", "https://s2.example/old"}, {"title", "S2"}});
    // If scanning stopped at the twelfth site, the entry before this one would never be read and
    // site 2 would keep its address as title.
    history.push_back({{"url", "https://s13.example/old"}, {"title", "Old"}});
    const core::Json sites = recent_sites(history);
    // Stops the test on a shorter list, because indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(sites.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(sites[i]["title"], fmt::format("S{}", i + 1));
    // The url moves together with the title: both come from the older visit, while the site keeps
    // the place of its newest one.
    EXPECT_EQ(sites[1]["url"], "https://s2.example/old");
}

// The members in order, from the App: its cluster and home, the registry's
// sites, the wallet overview, the blob cache and the tabs.
TEST(NewTabSnapshot, BuildsFromTheApp)
{
    // Declared before the TestApp, so the directory is removed only after the app that uses it is
    // gone.
    testing::TempDir dir;
    testing::TestApp test(dir.path(), "mainnet");
    App& app = test.app;
    // The first snapshot below is taken through this slot, the later ones by calling the function
    // directly.
    fill_newtab_slots(app);
    test.add_tab("vorlen://newtab/");
    app.history.document = parse(R"([{"url":"https://a.example/","title":"A"}])");

    // With nothing loaded yet, featured is an empty list and wallet is null; the members are
    // present all the same.
    const core::Json bare = *app.slots.build_newtab_snapshot(app);
    EXPECT_EQ(core::dump_json(bare),
        R"({"cluster":"mainnet","home":"sol://home.sol.devnet/","featured":[],)"
        R"("sites":[{"url":"https://a.example/","title":"A","favicon":null,"display":"https://a.example/"}],)"
        R"("wallet":null,"cache":{"blobs":0,"bytes":0},"openTabs":1})");

    const std::string b32 = core::parse_base58_address("D8hQmGnuKNKqpUTwRG8kr3PEqqykqdVjJj1SXz5gaDEU")->to_base32();
    // Four entries for three results: "odd" is no object and is dropped, the stale display is
    // overwritten where it stands, and the url 5 stays as it is but gives an empty display.
    app.launch.registry = parse(fmt::format(
        R"({{"cluster":"mainnet","sites":[{{"title":"A","url":"sol://a.sol/","frozen":true}},"odd",
            {{"title":"B","url":"sol://{}/x","display":"stale"}},{{"title":"C","url":5}}]}})",
        b32));
    app.wallet_overview = parse(R"({"address":"Addr","balance":1500000000,"signatures":[],"cluster":"mainnet"})");
    // Sizes 700 and 300 must come out as two blobs and 1000 bytes, so bytes is the sum of the blob
    // sizes.
    app.resolver->blob_cache().insert("h1", std::make_shared<const core::Bytes>(700, 1));
    app.resolver->blob_cache().insert("h2", std::make_shared<const core::Bytes>(300, 2));
    test.add_tab("https://b.example/");
    const core::Json full = build_newtab_snapshot(app);
    EXPECT_EQ(core::dump_json(full["featured"]),
        core::dump_json(parse(R"([{"title":"A","url":"sol://a.sol/","frozen":true,"display":"sol://a.sol/"},
            {"title":"B","url":"sol://)" + b32 + R"(/x","display":"sol://D8hQmGnuKNKqpUTwRG8kr3PEqqykqdVjJj1SXz5gaDEU/x"},
            {"title":"C","url":5,"display":""}])")));
    EXPECT_EQ(core::dump_json(full["wallet"]), R"({"address":"Addr","balance":1500000000,"cluster":"mainnet"})");
    EXPECT_EQ(core::dump_json(full["cache"]), R"({"blobs":2,"bytes":1000})");
    EXPECT_EQ(full["openTabs"], 2);

    // The error form of the overview has no balance; the registry's sites
    // member may be anything.
    app.wallet_overview = parse(R"({"cluster":"mainnet","address":"Addr","balance":null,"signatures":[],"error":"x"})");
    app.launch.registry = parse(R"({"cluster":"mainnet","sites":{"a":1}})");
    const core::Json odd = build_newtab_snapshot(app);
    // The three members come in a fixed order, whatever the order in the overview (here cluster
    // was first), and signatures and error are left out.
    EXPECT_EQ(core::dump_json(odd["wallet"]), R"({"address":"Addr","balance":null,"cluster":"mainnet"})");
    EXPECT_EQ(odd["featured"], core::Json::array());
}

// The built-in registry, for the cluster it is written for.
TEST(NewTabSnapshot, FeaturesTheBuiltInRegistry)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path(), "devnet");
    test.app.launch.registry = parse(kBuiltinRegistry);
    const core::Json featured = build_newtab_snapshot(test.app)["featured"];
    // An entry added to the built-in registry or taken from it changes this count.
    ASSERT_EQ(featured.size(), 3u);
    for (const core::Json& site : featured) {
        SCOPED_TRACE(site.dump());
        // None of the built-in urls carries a base32 label, so display repeats the url.
        EXPECT_EQ(site["display"], site["url"]);
        std::vector<std::string> keys;
        for (const auto& [key, value] : site.items())
            keys.push_back(key);
        // The registry's own members pass through in their written order, and display is appended
        // behind them.
        EXPECT_EQ(keys, (std::vector<std::string>{"slug", "title", "description", "address", "url", "versions",
                            "frozen", "display"}));
    }
}

} // namespace
} // namespace vorlen::browser
