/*
 * Checks the App's state as a profile directory leaves it at startup, and the helpers that work on
 * that state: tab_cluster, schedule_timer and take_id. Tests that need a profile file write it
 * into a temporary directory first and only then build the TestApp, because the profile is read
 * while the App is being constructed. The larger tests are tables whose rows each give an input
 * and the full result expected. Timer tests move a test clock and read the wake-ups recorded by a
 * test shell, so deadlines compare exactly.
 */
#include "browser/src/app/app.h"


#include <gtest/gtest.h>

#include "browser/src/embedded/ui_files.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

TEST(AppState, LoadsFromProfile)
{
    // The expected text is taken from the embedded asset itself, so a change to the template needs
    // no change in the rows.
    const std::string template_css(*lookup_ui_asset("styles/user-template.css"));
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        bool open;
        std::string section;
        double width;
        std::string appearance;
        std::string user_css;
        // Empty means that no record may be loaded; biometry is then not compared at all.
        std::optional<std::string> touch_id_vault;
        bool biometry = false;
    };
    // A bad preference falls back by itself and leaves its neighbours alone. The Touch ID record
    // is stricter: a missing vault or a key that is not base64 ("AAE" lacks its padding) drops the
    // whole record, while bad biometry drops only that member.
    const Case cases[] = {
        {"empty profile", {}, true, "site", 410, "system", template_css, {}},
        {"open as a text still opens", {{"prefs.json", R"({"sidebar": {"open": "no"}})"}}, true, "site", 410,
            "system", template_css, {}},
        {"stored view",
            {{"prefs.json", R"({"sidebar": {"open": false, "section": "wallet", "width": 250.5}, "appearance": "dark"})"}},
            false, "wallet", 250.5, "dark", template_css, {}},
        {"members of the wrong type",
            {{"prefs.json", R"({"sidebar": {"section": 3, "width": "wide"}, "appearance": 7})"}}, true, "site", 410,
            "system", template_css, {}},
        {"sidebar not an object", {{"prefs.json", R"({"sidebar": 5})"}}, true, "site", 410, "system", template_css, {}},
        {"own style sheet", {{"user.css", "p { color: red }"}}, true, "site", 410, "system", "p { color: red }", {}},
        {"touch id record",
            {{"wallet-touchid.json", R"({"vault": "salt", "key": "AAE=", "wrapped": "AgM=", "biometry": "BA=="})"}},
            true, "site", 410, "system", template_css, "salt", true},
        {"touch id biometry not base64",
            {{"wallet-touchid.json", R"({"vault": "salt", "key": "AAE=", "wrapped": "AgM=", "biometry": "B"})"}},
            true, "site", 410, "system", template_css, "salt", false},
        {"touch id key not base64",
            {{"wallet-touchid.json", R"({"vault": "salt", "key": "AAE", "wrapped": "AgM="})"}}, true, "site", 410,
            "system", template_css, {}},
        {"touch id vault missing", {{"wallet-touchid.json", R"({"key": "AAE=", "wrapped": "AgM="})"}}, true, "site",
            410, "system", template_css, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        for (const auto& [name, text] : c.files)
            testing::write_file(dir.path() / name, text);
        // Must come after the files are written, since a file added later would not be seen by
        // this App.
        testing::TestApp test(dir.path());
        const App& app = test.app;
        EXPECT_EQ(app.sidebar_open, c.open);
        EXPECT_EQ(app.sidebar_section, c.section);
        EXPECT_EQ(app.sidebar_width, c.width);
        EXPECT_EQ(app.appearance, c.appearance);
        // The sidebar starts at the end of its movement, 1.0 open or 0.0 closed, never in between.
        // Comparing the whole map also rules out further entries.
        EXPECT_EQ(app.progress, (std::map<std::string, double>{{"find", 0.0}, {"sidebar", c.open ? 1.0 : 0.0}}));
        EXPECT_EQ(app.user_css, c.user_css);
        // A profile without a style sheet gets the template written to disk, and a user's own
        // sheet must survive startup unchanged.
        EXPECT_EQ(testing::read_file(dir.path() / "user.css"), c.user_css);
        EXPECT_EQ(app.touch_id_record.has_value(), c.touch_id_vault.has_value());
        if (app.touch_id_record) {
            EXPECT_EQ(app.touch_id_record->vault, *c.touch_id_vault);
            // "AAE=" decodes to the bytes 0, 1 and "AgM=" to 2, 3.
            EXPECT_EQ(app.touch_id_record->key, (core::Bytes{0, 1}));
            EXPECT_EQ(app.touch_id_record->wrapped, (core::Bytes{2, 3}));
            EXPECT_EQ(app.touch_id_record->biometry.has_value(), c.biometry);
        }
        EXPECT_EQ(app.touch_id_note, "Touch ID is only on macOS.");
        // Reading a profile, even one with members that were ignored, must not count as a change
        // to it.
        EXPECT_FALSE(app.prefs.dirty);
        EXPECT_FALSE(app.history.dirty);
        EXPECT_EQ(app.next_id, 1u);
        EXPECT_EQ(app.next_tab_id, 1u);
        EXPECT_TRUE(app.tabs.empty());
        EXPECT_TRUE(app.timers.empty());
        EXPECT_TRUE(app.history_cache && app.token_facts_cache);
    }
}

TEST(AppState, UnreadableStyleSheetIsEmpty)
{
    testing::TempDir dir;
    // A directory in the file's place can be neither read nor overwritten as a file, so the result
    // is empty text and not the template.
    std::filesystem::create_directories(dir.path() / "user.css");
    testing::TestApp test(dir.path());
    EXPECT_EQ(test.app.user_css, "");
}

TEST(AppState, CreatesTheProfileForTheStyleSheet)
{
    testing::TempDir dir;
    // Neither "a" nor "vorlen" exists yet, so startup has to create both levels before it can
    // write the sheet.
    testing::TestApp test(dir.path() / "a" / "vorlen");
    EXPECT_EQ(testing::read_file(dir.path() / "a/vorlen/user.css"), *lookup_ui_asset("styles/user-template.css"));
}

TEST(AppState, AppliesSavedEndpoints)
{
    testing::TempDir dir;
    // Covers each way a list can be bad: devnet loses the 5 but keeps its one string, while an
    // empty list and a bare string leave the defaults in place.
    testing::write_file(dir.path() / "prefs.json", R"({"rpc": {"devnet": [5, "https://d.example"], "localnet": [],
        "mainnet": "https://m.example", "testnet": ["https://t.example"]}})");
    {
        // The block ends this App before a second one opens the same profile.
        testing::TestApp test(dir.path());
        auto endpoints = test.app.resolver->cluster_endpoints();
        EXPECT_EQ(endpoints["devnet"], std::vector<std::string>{"https://d.example"});
        EXPECT_EQ(endpoints["localnet"], core::default_endpoint_map()["localnet"]);
        EXPECT_EQ(endpoints["mainnet"], core::default_endpoint_map()["mainnet"]);
        // Uses contains because operator[] would insert the missing key.
        EXPECT_FALSE(endpoints.contains("testnet"));
        // Ignored members stay in the preferences.
        EXPECT_TRUE(test.app.prefs.document["rpc"].contains("testnet"));
    }
    // A list the environment locks is not replaced.
    ::setenv("VORLEN_RPC_DEVNET", "https://env.example", 1);
    // The variable has to be set while the App is constructed.
    testing::TestApp locked(dir.path());
    ::unsetenv("VORLEN_RPC_DEVNET");
    EXPECT_EQ(locked.app.resolver->cluster_endpoints()["devnet"], core::default_endpoint_map()["devnet"]);
}

TEST(AppState, TabCluster)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path(), "devnet");
    struct Case {
        const char* url;
        core::Json info;
        std::string cluster;
    };
    // The cluster in the info wins, but only for kind "sol" and only as a string. Next comes the
    // address: a plain alice.sol means mainnet, a suffix names its own cluster. Whatever gives
    // neither, such as an invalid name or an upper-case scheme, falls back to the App's devnet.
    const Case cases[] = {
        {"sol://alice.sol/", {{"kind", "loading"}}, "mainnet"},
        {"sol://alice.sol.localnet/x", {{"kind", "loading"}}, "localnet"},
        {"sol://alice.sol.devnet/", {{"kind", "loading"}}, "devnet"},
        {"sol://alice.sol/", {{"kind", "sol"}, {"info", {{"cluster", "localnet"}}}}, "localnet"},
        {"https://example.org/", {{"kind", "sol"}, {"info", {{"cluster", "mainnet"}}}}, "mainnet"},
        {"sol://alice.sol.localnet/", {{"kind", "sol"}, {"info", {{"cluster", 5}}}}, "localnet"},
        {"sol://alice.sol.localnet/", {{"kind", "web"}, {"info", {{"cluster", "mainnet"}}}}, "localnet"},
        {"sol://not a name/", {{"kind", "loading"}}, "devnet"},
        {"SOL://alice.sol/", {{"kind", "loading"}}, "devnet"},
        {"https://example.org/", {{"kind", "loading"}}, "devnet"},
        {"vorlen://newtab/", core::Json(), "devnet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.info.dump());
        Tab& tab = test.add_tab(c.url);
        tab.info = c.info;
        EXPECT_EQ(tab_cluster(test.app, &tab), c.cluster);
    }
    EXPECT_EQ(tab_cluster(test.app, nullptr), "devnet");

    // A cluster the core has no endpoints for is not named by a tab.
    core::ResolverOptions devnet_only;
    // With devnet alone configured, the localnet suffix is passed over and the fallback applies.
    devnet_only.endpoints = {{"devnet", {"https://d.example"}}};
    test.app.resolver = core::Resolver::create(std::move(devnet_only));
    EXPECT_EQ(tab_cluster(test.app, &test.add_tab("sol://alice.sol.localnet/")), "devnet");
}

TEST(AppState, TimersKeepOnePerKindAndTheEarlierDeadline)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    const auto t0 = test.clock.now();

    schedule_timer(app, 5ms, TimerKind::ChromeSnapshot);
    // Merges into the timer above although its payload differs: the earlier 5ms and payload 0
    // stay.
    schedule_timer(app, 16ms, TimerKind::ChromeSnapshot, 9);
    schedule_timer(app, 12s, TimerKind::WalletRefresh);
    // Seconds and nanoseconds are given apart: 1 s + 200'000'000 ns = 1200ms, which is earlier
    // than 12s and replaces it.
    schedule_timer(app, 1, 200'000'000, TimerKind::WalletRefresh);
    // Signature watches are kept one per payload, so 7 and 4 stand side by side, and the later 2s
    // for 4 changes nothing.
    schedule_timer(app, 1500ms, TimerKind::SignatureWatch, 7);
    schedule_timer(app, 1200ms, TimerKind::SignatureWatch, 4);
    schedule_timer(app, 2s, TimerKind::SignatureWatch, 4);
    test.clock.advance(100ms);
    // Counts from the advanced clock: 100ms + 400ms puts it 500ms after t0.
    schedule_timer(app, 400ms, TimerKind::StoreSave);

    struct Expected {
        TimerKind kind;
        uint64_t payload;
        std::chrono::steady_clock::duration at;
    };
    // Timers stay in the order first requested, not by deadline: 1500ms stands before 1200ms.
    const Expected expected[] = {
        {TimerKind::ChromeSnapshot, 0, 5ms},
        {TimerKind::WalletRefresh, 0, 1200ms},
        {TimerKind::SignatureWatch, 7, 1500ms},
        {TimerKind::SignatureWatch, 4, 1200ms},
        {TimerKind::StoreSave, 0, 500ms},
    };
    // Stops the test on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(app.timers.size(), std::size(expected));
    for (size_t i = 0; i < app.timers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(app.timers[i].kind, expected[i].kind);
        EXPECT_EQ(app.timers[i].payload, expected[i].payload);
        EXPECT_EQ(app.timers[i].deadline - t0, expected[i].at);
    }
    // Every request is told to the shell with its own deadline.
    ASSERT_EQ(test.shell->wake_ups.size(), 8u);
    // The second request was merged away, yet its 16ms still reached the shell: eight requests,
    // five timers.
    EXPECT_EQ(test.shell->wake_ups[1] - t0, 16ms);
    EXPECT_EQ(test.shell->wake_ups[7] - t0, 500ms);
}

TEST(AppState, OneCounterNumbersEverything)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    EXPECT_EQ(test.app.take_id(), 1u);
    EXPECT_EQ(test.app.take_id(), 2u);
    EXPECT_EQ(test.app.take_id(), 3u);
    // next_id holds the number the next call will hand out, so it stands at 4 after 1, 2 and 3.
    EXPECT_EQ(test.app.next_id, 4u);
}

} // namespace
} // namespace vorlen::browser
