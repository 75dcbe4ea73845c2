/*
 * Checks which tabs a start opens, from the command line, the saved session.json and the
 * automation flag, and which of them is active. Each case writes the session file, reads the first
 * tabs from it, asks which page may be read ahead, and only then restores. The page read ahead has
 * to be the one the active tab ends up showing.
 */
#include "browser/src/app/session_restore.h"

#include <gtest/gtest.h>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/nav/address.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

TEST(SessionRestore, LaunchUrl)
{
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"vorlen"}, std::nullopt},
        {{"vorlen", "--x", "sol://a.sol/", "sol://b.sol/"}, "sol://a.sol/"},
        {{"vorlen", "SOL://a.sol/"}, std::nullopt},
        {{"sol://self.sol/"}, "sol://self.sol/"},
    };
    for (const auto& [arguments, url] : cases)
        EXPECT_EQ(launch_url(arguments), url);
}

TEST(SessionRestore, OpensTheFirstTabs)
{
    struct Case {
        const char* name;
        // No value means that no file is written at all, which differs from a file that can't be
        // used.
        std::optional<std::string> session;
        std::vector<std::string> arguments;
        bool automation;
        std::vector<std::string> urls;
        std::string active;
    };
    const std::string home = "sol://home.sol.devnet/";
    const Case cases[] = {
        {"no session", std::nullopt, {"vorlen"}, false, {home}, home},
        {"texts and a number", R"({"tabs": ["https://a.example/", 5, "https://b.example/"], "active": 2})", {}, false,
            {"https://a.example/", "https://b.example/"}, "https://b.example/"},
        {"active beyond the tabs", R"({"tabs": ["https://a.example/", "https://b.example/"], "active": 9})", {},
            false, {"https://a.example/", "https://b.example/"}, "https://a.example/"},
        {"negative active", R"({"tabs": ["https://a.example/", "https://b.example/"], "active": -1})", {}, false,
            {"https://a.example/", "https://b.example/"}, "https://a.example/"},
        {"empty tabs", R"({"tabs": [], "active": 0})", {}, false, {home}, home},
        {"no texts", R"({"tabs": [1, null]})", {}, false, {home}, home},
        {"not an object", R"(["https://a.example/"])", {}, false, {home}, home},
        {"malformed", R"({"tabs": ["https://a.example/")", {}, false, {home}, home},
        {"launch url", R"({"tabs": ["https://a.example/"]})", {"vorlen", "--x", "sol://a.sol/", "sol://b.sol/"}, false,
            {"sol://a.sol/"}, "sol://a.sol/"},
        {"saved clusters kept", R"({"tabs": ["sol://a.sol.localnet/x", "sol://b.sol/"], "active": 1})", {}, false,
            {"sol://a.sol.localnet/x", "sol://b.sol/"}, "sol://b.sol/"},
        {"automation", R"({"tabs": ["https://a.example/"]})", {}, true, {home}, home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        if (c.session)
            testing::write_file(dir.path() / "session.json", *c.session);
        testing::TestApp test(dir.path());
        test.app.launch.automation = c.automation;
        fill_tab_slots(test.app);
        fill_navigation_slots(test.app);
        // What start-up reads ahead, before the restore: the page the first
        // tab shows, or nothing when saved tabs may open instead.
        const FirstTabs first = read_first_tabs(test.app.launch, c.arguments);
        const std::optional<std::string> ahead = launch_page_url(first, test.app.launch);
        restore_session(test.app, first);
        std::vector<std::string> urls;
        for (const auto& tab : test.app.tabs)
            urls.push_back(tab.url);
        EXPECT_EQ(urls, c.urls);
        ASSERT_TRUE(test.app.active());
        EXPECT_EQ(test.app.active()->url, c.active);
        // Without a session file there is always a page to read ahead. With one it may be missing,
        // even when the file turns out to be malformed.
        EXPECT_TRUE(ahead || c.session);
        if (ahead) {
            EXPECT_EQ(*ahead, c.active);
        }
        // The previous run's file stays until this run's first save.
        if (c.session) {
            EXPECT_EQ(testing::read_file(dir.path() / "session.json"), *c.session);
        }
    }
}

} // namespace
} // namespace vorlen::browser
