/*
 * Tests how text from the address bar becomes a navigation and how a URL is shown there again.
 * Three tests give tables of input straight to classify_input and display_url. The last sends a
 * tab through navigate_tab in a TestApp, whose shell writes the web view's calls to a log, so it
 * can compare what was loaded with what the tab, its guard and the tab_changed slot say.
 */
#include "browser/src/nav/address.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "browser/src/app/tabs.h"
#include "core/src/url.h"

#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::browser {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand outside the
// unnamed namespace. A failed comparison then prints the URL or the message instead of raw bytes.
void PrintTo(const NavUrl& target, std::ostream* out) { *out << "url " << target.url; }
void PrintTo(const NavInvalid& target, std::ostream* out) { *out << "invalid " << target.message; }

namespace {

// One key in two spellings. Base58 depends on upper and lower case, which a URL's host does not
// keep, so the host holds the lower-case form.
constexpr const char* kAddress = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";
constexpr const char* kAddressHost = "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena";

TEST(Address, ClassifiesInput)
{
    struct Case {
        std::string in;
        NavTarget out;
    };
    const std::string devnet_address = fmt::format("sol://{}.devnet/", kAddressHost);
    const Case cases[] = {
        {"   ", NavUrl{"vorlen://newtab/"}},
        {"", NavUrl{"vorlen://newtab/"}},
        {"HTTP://Example.com", NavUrl{"HTTP://Example.com"}},
        {"  about:blank \n", NavUrl{"about:blank"}},
        {"Vorlen://settings/", NavUrl{"Vorlen://settings/"}},
        {"data:text/html,<p>x", NavUrl{"data:text/html,<p>x"}},
        {"example.com/a?b=1", NavUrl{"https://example.com/a?b=1"}},
        {"127.0.0.1:8080/x", NavUrl{"https://127.0.0.1:8080/x"}},
        {"bücher.de/x", NavUrl{"https://bücher.de/x"}},
        {"my_host.example-site.org", NavUrl{"https://my_host.example-site.org"}},
        {"localhost:8080", NavInvalid{"\"localhost:8080\" is neither a .sol name nor an address"}},
        {"javascript:alert(1)", NavInvalid{"\"javascript:alert(1)\" is neither a .sol name nor an address"}},
        {"user@example.com", NavInvalid{"cannot resolve host \"user@example.com\""}},
        {"example.com:", NavInvalid{"cannot resolve host \"example.com:\""}},
        {"a..b", NavInvalid{"cannot resolve host \"a..b\""}},
        {"SOL://alice.sol", NavInvalid{"\"SOL:\" is neither a .sol name nor an address"}},
        {"alice.sol", NavUrl{"sol://alice.sol.devnet/"}},
        {"alice.sol/docs?x=1#y", NavUrl{"sol://alice.sol.devnet/docs?x=1#y"}},
        {"alice.sol.mainnet", NavUrl{"sol://alice.sol/"}},
        {"sol://alice.sol.localnet/a", NavUrl{"sol://alice.sol.localnet/a"}},
        {kAddress, NavUrl{devnet_address}},
        {std::string("sol://") + kAddress, NavUrl{devnet_address}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(classify_input(c.in, "devnet"), c.out);
    }
}

// The messages of rejected input are the sol:// parser's own: whatever it
// says, the address bar shows.
TEST(Address, RejectsWithTheParserMessage)
{
    for (const std::string in : {"sol://", "sol://a.b.c.d", "sol://v0.alice.sol", "sol://alice.sol.nowhere.devnet"}) {
        SCOPED_TRACE(in);
        const auto target = classify_input(in, "devnet");
        // Stops here on the other alternative, for which std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<NavInvalid>(target));
        const std::string prefixed = in.starts_with("sol://") ? in : "sol://" + in;
        auto parsed = core::parse_sol_url(prefixed, "devnet");
        ASSERT_FALSE(parsed);
        EXPECT_EQ(std::get<NavInvalid>(target).message, parsed.error().message());
    }
}

TEST(Address, DisplayUrl)
{
    // The new tab page leaves the bar empty. A key's host turns back into the address a user
    // knows, with cluster and path kept, and the rest is shown unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"vorlen://newtab/", ""},
        {"vorlen://settings/", "vorlen://settings/"},
        {"https://example.com/", "https://example.com/"},
        {fmt::format("sol://{}.devnet/a", kAddressHost), fmt::format("sol://{}.devnet/a", kAddress)},
        {"sol://alice.sol/", "sol://alice.sol/"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(display_url(url), shown) << url;
}

TEST(Address, NavigatesTab)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    std::vector<uint32_t> changed;
    app.slots.tab_changed = [&](App&, uint32_t id) { changed.push_back(id); };
    Tab& tab = test.add_tab("https://example.com/");
    tab.webview = test.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
    tab.loading = false;
    tab.info = {{"kind", "web"}};
    const uint32_t id = tab.id;
    // Emptied so that the exact comparisons below see navigate_tab's calls alone.
    test.shell->log()->clear();

    navigate_tab(app, id, "alice.sol");
    EXPECT_EQ(app.tabs[0].url, "sol://alice.sol.devnet/");
    EXPECT_TRUE(app.tabs[0].loading);
    EXPECT_EQ(app.tabs[0].info, (core::Json{{"kind", "loading"}}));
    EXPECT_FALSE(app.tabs[0].guard->internal_requested);
    EXPECT_EQ(*test.shell->log(), (std::vector<std::string>{"tab-1.load_url(sol://alice.sol.devnet/)"}));

    navigate_tab(app, id, " ");
    EXPECT_EQ(app.tabs[0].url, "vorlen://newtab/");
    EXPECT_TRUE(app.tabs[0].guard->internal_requested);

    // The navigation before left loading true, so it is reset to show that refused input does not
    // set it. Such input changes info alone: the URL stays that of the page shown and nothing
    // reaches the web view.
    app.tabs[0].loading = false;
    test.shell->log()->clear();
    navigate_tab(app, id, "javascript:alert(1)");
    EXPECT_EQ(app.tabs[0].url, "vorlen://newtab/");
    EXPECT_FALSE(app.tabs[0].loading);
    EXPECT_EQ(app.tabs[0].info, (core::Json{{"kind", "error"}, {"message", "\"javascript:alert(1)\" is neither a .sol name nor an address"},
                                    {"error", "InvalidAddress"}}));
    EXPECT_TRUE(test.shell->log()->empty());

    // No tab has this id, so nothing changes. The three recorded changes come from the three calls
    // before, the refused one included.
    navigate_tab(app, id + 1, "example.com");
    EXPECT_EQ(changed, (std::vector<uint32_t>{id, id, id}));
}

} // namespace
} // namespace vorlen::browser
