/*
 * Builds the sidebar's JSON snapshot from an App filled by hand and compares its members with the
 * state they came from, then checks when sidebar_tick sends such a snapshot. State flows one way:
 * a test writes the App's fields, preferences, wallet or connect queue, and build_sidebar_snapshot
 * turns them into one object. What is set must be in place before the build, since later changes
 * show only in the next snapshot. Time comes from the fixture's clock, and due timers run when the
 * fixture is woken, so the coalescing checks advance the clock first and wake afterwards.
 */
#include "browser/src/ipc/sidebar_snapshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/ipc/receive_code.h"
#include "browser/src/ipc/site_inspector.h"
#include "core/src/wallet/wallet.h"
#include "support/sidebar_fixture.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

const std::string kSite = "5GNY3RRmRuaF9RctNUnY3jAsmJv3ZHznXfurK2cPPUbs";

// Reads the names by iterating the object, so the result has the order in which core::Json holds
// its members. The expected list below is not alphabetical, so the comparison relies on the
// insertion order being kept.
std::vector<std::string> keys_of(const core::Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Two entries, with the explorer second, so that code taking simply the first site would give the
// demo's address and fail. The cluster is a parameter because the snapshot offers the explorer
// only where the registry's cluster matches the shown one.
core::Json registry_for(const std::string& cluster)
{
    return {{"cluster", cluster},
        {"sites", core::Json::array({{{"slug", "demo"}, {"url", "sol://demo.sol.devnet/"}},
                      {{"slug", "explorer"}, {"url", "sol://dravik.sol.devnet/"}}})}};
}

// A wallet with one account, from a fixed 64-byte keypair.
std::shared_ptr<core::SharedWallet> one_account_wallet(const std::filesystem::path& profile)
{
    core::Wallet wallet(profile / "wallet.json", std::nullopt, core::WalletSource::Env);
    // A constant seed gives the same key and address on every run.
    const core::Bytes seed(32, 7);
    const core::Keypair keypair = core::Keypair::from_seed(seed).value();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(core::wallet_from_keypair(wallet, keypair.to_bytes().span()));
    // The wallet is moved in, so from here on it is reached only through the SharedWallet, by its
    // lock or its published snapshot.
    return std::make_shared<core::SharedWallet>(std::move(wallet));
}

// Gives the sources distinct values and then checks each against its member, so that a member
// filled from the wrong source shows up.
TEST(SidebarSnapshot, MembersInOrderCopiedFromWhatTheAppHolds)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    Tab& tab = f.site_tab("devnet", kSite);
    // The snapshot describes the active tab. Without this step there would be a tab in the App but
    // none in the snapshot.
    f.activate(tab);
    // The optional is dereferenced unchecked: site_tab must give a tab with a resolved site, as
    // only such a tab has a key. The snapshot finds the inspection under this same key.
    const std::string key = *site_cache_key(tab);
    app.site_inspections[key] = {{"status", "ready"}, {"at", 5}, {"data", {{"versions", core::Json::array()}}}};
    app.chain_metrics = core::Json{{"slot", 9}, {"cluster", "devnet"}};
    app.wallet_overview = core::Json{{"address", "A"}, {"balance", 3}, {"cluster", "devnet"}};
    app.activities = {{{"seq", 1}, {"status", "sent"}}};
    app.launch.registry = registry_for("devnet");
    app.prefs.document["recipients"] = core::Json::array({"R1"});
    // A null list counts as no custom list, an array as one. The port 1 address is deliberately
    // unlike the endpoint expected below: the snapshot still lists port 8899 for localnet, so here
    // the preference decides the custom flag and not the endpoints shown.
    app.prefs.document["rpc"] = {{"devnet", nullptr}, {"localnet", core::Json::array({"http://127.0.0.1:1/"})}};

    // Kept const, because operator[] on a mutable JSON object inserts null for a name it does not
    // find, and the checks against null would then pass for a member that is missing.
    const core::Json snapshot = build_sidebar_snapshot(app);
    // Pins both the set of members and their order. A member added to the snapshot has to be added
    // here at the same place.
    EXPECT_EQ(keys_of(snapshot),
        (std::vector<std::string>{"section", "cluster", "endpoint", "tab", "site", "chain", "wallet", "activity",
            "programNames", "explorer", "cache", "rpc", "connect", "connections", "vault", "recipients", "receive",
            "still"}));
    EXPECT_EQ(snapshot["section"], "site");
    EXPECT_EQ(snapshot["cluster"], "devnet");
    EXPECT_EQ(snapshot["endpoint"], "https://api.devnet.solana.com");
    const std::vector<std::string> tab_keys = keys_of(snapshot["tab"]);
    // Guards the iterator arithmetic of the next check: with fewer than two keys, end() - 2 would
    // point before the beginning.
    ASSERT_GE(tab_keys.size(), 2u);
    // The tab's own members come first and these two are appended after them. Only the tail is
    // compared, so the tab's description can grow without touching this check.
    EXPECT_EQ(std::vector<std::string>(tab_keys.end() - 2, tab_keys.end()), (std::vector<std::string>{"trust", "page"}));
    EXPECT_EQ(snapshot["tab"]["id"], tab.id);
    EXPECT_EQ(snapshot["tab"]["trust"], tab.info);
    EXPECT_EQ(snapshot["tab"]["page"]["requests"], 0);
    EXPECT_EQ(snapshot["site"], app.site_inspections[key]);
    EXPECT_EQ(snapshot["chain"], *app.chain_metrics);
    EXPECT_EQ(snapshot["wallet"], *app.wallet_overview);
    EXPECT_EQ(snapshot["activity"], core::Json::array({app.activities[0]}));
    ASSERT_EQ(snapshot["programNames"].size(), 18u);
    // The first key is checked apart from the look-ups by name, because it depends on the order of
    // the table and not only on its content.
    EXPECT_EQ(snapshot["programNames"].begin().key(), "11111111111111111111111111111111");
    EXPECT_EQ(snapshot["programNames"]["11111111111111111111111111111111"], "System");
    EXPECT_EQ(snapshot["programNames"]["VorLenSites11111111111111111111111111111111"], "vorlen");
    EXPECT_EQ(snapshot["explorer"], "sol://dravik.sol.devnet/");
    EXPECT_EQ(snapshot["cache"], (core::Json{{"blobs", 0}, {"bytes", 0}}));
    // Compared as text, which fixes the order of the clusters and of the members within each,
    // along with the exact values.
    EXPECT_EQ(core::dump_json(snapshot["rpc"]),
        R"({"devnet":{"endpoints":["https://api.devnet.solana.com"],"locked":false,"custom":false},)"
        R"("localnet":{"endpoints":["http://127.0.0.1:8899"],"locked":false,"custom":true},)"
        R"("mainnet":{"endpoints":["https://api.mainnet-beta.solana.com"],"locked":false,"custom":false}})");
    EXPECT_EQ(snapshot["connect"], nullptr);
    EXPECT_EQ(snapshot["connections"], core::Json::array());
    EXPECT_EQ(snapshot["vault"]["state"], "none");
    // The reason text is present while the App holds a Touch ID note. The last part of the
    // wallet's vault test removes the note and gets null here.
    EXPECT_EQ(core::dump_json(snapshot["vault"]["touchId"]),
        R"({"ready":false,"why":"Touch ID is only on macOS.","enabled":false})");
    EXPECT_EQ(snapshot["recipients"], core::Json::array({"R1"}));
    EXPECT_EQ(snapshot["receive"], nullptr);
    EXPECT_EQ(snapshot["still"], false);
}

// The tab's cluster decides the endpoint, the chain figures, the explorer
// and whether the overview is stale; without a tab the browser's cluster
// does.
TEST(SidebarSnapshot, MembersFollowTheTabsCluster)
{
    // An empty tab_cluster means that no tab is opened. The flags chain and explorer say whether
    // those members are filled or null, and stale whether the wallet's copy carries the mark.
    struct Case {
        const char* name;
        std::optional<std::string> tab_cluster;
        core::Json overview;
        std::string cluster;
        bool chain;
        bool explorer;
        bool stale;
    };
    const core::Json devnet_overview = {{"address", "A"}, {"balance", 1}, {"cluster", "devnet"}};
    // The form an overview takes when its fetch failed: a null balance and an error beside the
    // cluster. It is here to show that staleness depends on the cluster alone and not on whether
    // the fetch worked.
    const core::Json error_form
        = {{"cluster", "devnet"}, {"address", "A"}, {"balance", nullptr}, {"signatures", core::Json::array()},
            {"error", "down"}};
    // The chain figures and the registry are for devnet in each case, so a mainnet tab turns both
    // to null. An overview is stale unless its cluster is text equal to the shown cluster:
    // "devnet" under a mainnet tab is stale, and so are a missing cluster and the number 1, even
    // under a devnet tab.
    const Case cases[] = {
        {"no tab", std::nullopt, devnet_overview, "devnet", true, true, false},
        {"a devnet site", "devnet", devnet_overview, "devnet", true, true, false},
        {"a mainnet site", "mainnet", devnet_overview, "mainnet", false, false, true},
        {"the error form on a mainnet site", "mainnet", error_form, "mainnet", false, false, true},
        {"the error form on devnet", "devnet", error_form, "devnet", true, true, false},
        {"an overview without a cluster", "devnet", {{"address", "A"}}, "devnet", true, true, true},
        {"an overview whose cluster is no text", "devnet", {{"cluster", 1}}, "devnet", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SidebarFixture f;
        App& app = f.test.app;
        if (c.tab_cluster) {
            Tab& tab = f.site_tab(*c.tab_cluster, kSite);
            f.activate(tab);
        }
        app.wallet_overview = c.overview;
        app.chain_metrics = core::Json{{"slot", 9}, {"cluster", "devnet"}};
        app.launch.registry = registry_for("devnet");
        const core::Json snapshot = build_sidebar_snapshot(app);
        EXPECT_EQ(snapshot["cluster"], c.cluster);
        EXPECT_EQ(snapshot["tab"].is_null(), !c.tab_cluster);
        EXPECT_EQ(snapshot["chain"].is_null(), !c.chain);
        EXPECT_EQ(snapshot["explorer"].is_null(), !c.explorer);
        // The expected value starts as a plain copy, so a case that is not stale also proves that
        // no "stale": false is added.
        core::Json expected = c.overview;
        if (c.stale)
            expected["stale"] = true;
        EXPECT_EQ(snapshot["wallet"], expected);
        // The stored overview itself is never marked.
        EXPECT_EQ(*app.wallet_overview, c.overview);
    }
}

// The snapshot shows one request: the earliest one of the active tab, otherwise the front of the
// queue, otherwise null.
TEST(SidebarSnapshot, TheConnectRequestOfTheActiveTabComesFirst)
{
    // The numbers in tabs are the queue in order, each naming the tab that asked. The request at
    // position i gets the id 10 + i, so {1, 2, 2} queues the ids 10, 11 and 12. With tab 2 active,
    // 11 is expected: the first match, neither the front nor the last.
    struct Case {
        const char* name;
        std::vector<uint32_t> tabs;
        std::optional<uint32_t> active;
        core::Json expected;
    };
    // The expected form of a request. The texts contain the id and manifest follows its parity,
    // true for 10 and false for 11, so members mixed from two requests cannot pass. The flag here
    // tells whether the request belongs to the active tab.
    auto shown = [](uint64_t id, bool here) {
        return core::Json{{"id", id}, {"title", "Site " + std::to_string(id)}, {"label", "site" + std::to_string(id)},
            {"cluster", "devnet"}, {"here", here}, {"pageTitle", "Own " + std::to_string(id)}, {"verified", true},
            {"manifest", id % 2 == 0}};
    };
    const Case cases[] = {
        {"an empty queue", {}, 2, nullptr},
        {"the second from the active tab", {1, 2, 2}, 2, shown(11, true)},
        {"only other tabs", {1, 3}, 2, shown(10, false)},
        {"no active tab", {2}, std::nullopt, shown(10, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SidebarFixture f;
        App& app = f.test.app;
        // Only the number is set and no tab with it is opened. The choice compares tab numbers,
        // and the snapshot must still build when the active tab cannot be found.
        app.active_tab = c.active;
        for (size_t i = 0; i < c.tabs.size(); ++i) {
            const uint64_t id = 10 + i;
            ConnectRequest request;
            request.origin = "sol:" + std::to_string(id);
            request.label = "site" + std::to_string(id);
            request.title = "Site " + std::to_string(id);
            request.page_title = "Own " + std::to_string(id);
            request.verified = true;
            request.manifest = id % 2 == 0;
            request.cluster = "devnet";
            request.id = id;
            request.tab = c.tabs[i];
            app.connect_requests.push_back(std::move(request));
        }
        EXPECT_EQ(build_sidebar_snapshot(app)["connect"], c.expected);
    }
}

TEST(SidebarSnapshot, GrantsRecipientsAndCustomEndpointsFromThePreferences)
{
    struct Case {
        const char* name;
        core::Json prefs;
        core::Json connections;
        core::Json recipients;
        bool custom_devnet;
    };
    // Each grant becomes an object with its stored members plus its key. One that is no object,
    // like 7, leaves just the key, and a stored "key" is overwritten, so "forged" gives way to
    // "sol:c". The order is the stored one, hence sol:b before sol:a. Recipients are passed
    // through in whatever shape they have.
    const Case cases[] = {
        {"none of them", core::Json::object(), core::Json::array(), nullptr, false},
        {"grants in stored order", {{"connections", {{"sol:b", {{"label", "B"}, {"at", 2}}}, {"sol:a", 7}}}},
            core::Json::array({{{"label", "B"}, {"at", 2}, {"key", "sol:b"}}, {{"key", "sol:a"}}}), nullptr, false},
        {"a grant naming its own key", {{"connections", {{"sol:c", {{"key", "forged"}, {"label", "C"}}}}}},
            core::Json::array({{{"key", "sol:c"}, {"label", "C"}}}), nullptr, false},
        {"grants that are no object", {{"connections", core::Json::array({1})}}, core::Json::array(), nullptr, false},
        {"recipients of any shape", {{"recipients", "odd"}}, core::Json::array(), "odd", false},
        {"a devnet list", {{"rpc", {{"devnet", core::Json::array({"https://x.example/"})}}}}, core::Json::array(),
            nullptr, true},
        {"a devnet list of null", {{"rpc", {{"devnet", nullptr}}}}, core::Json::array(), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SidebarFixture f;
        // Members are set one by one, so whatever else the fixture's preferences hold stays in
        // place.
        for (const auto& [key, value] : c.prefs.items())
            f.test.app.prefs.document[key] = value;
        const core::Json snapshot = build_sidebar_snapshot(f.test.app);
        EXPECT_EQ(snapshot["connections"], c.connections);
        EXPECT_EQ(snapshot["recipients"], c.recipients);
        EXPECT_EQ(snapshot["rpc"]["devnet"]["custom"], c.custom_devnet);
    }
}

TEST(SidebarSnapshot, TheVaultAndTheReceiveCodeOfThePublishedWallet)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    // No wallet: a vault all the same, no code.
    core::Json snapshot = build_sidebar_snapshot(app);
    EXPECT_EQ(snapshot["vault"]["state"], "none");
    EXPECT_EQ(snapshot["receive"], nullptr);

    app.wallet = one_account_wallet(f.dir.path());
    // Keeps hold of the published state, so that the expected values come from the same source as
    // the snapshot's.
    const auto published = app.wallet->snapshot();
    const std::string address = published->active_key->to_base58();
    snapshot = build_sidebar_snapshot(app);
    // A copy of the published status with touchId appended is the whole expected vault: the
    // snapshot may add nothing else to it.
    core::Json vault = *published->status;
    vault["touchId"] = {{"ready", false}, {"why", "Touch ID is only on macOS."}, {"enabled", false}};
    EXPECT_EQ(snapshot["vault"], vault);
    EXPECT_EQ(snapshot["receive"], *encode_receive_code(address));
    // A QR code of version v has 4 * v + 17 modules on a side, so version 4 gives 33.
    EXPECT_EQ(snapshot["receive"]["size"], 4 * 4 + 17);

    // The Touch ID part follows the App's note and the record's check.
    app.touch_id_note.reset();
    // Stands in for the check of the stored record. With the note gone there is no reason left to
    // show, and with this answer the part is both ready and enabled.
    app.slots.touch_id_matches_wallet = [](App&) { return true; };
    EXPECT_EQ(core::dump_json(build_sidebar_snapshot(app)["vault"]["touchId"]),
        R"({"ready":true,"why":null,"enabled":true})");
}

// The pending timer holds the deadline of the first request, and later requests join it without
// moving it.
TEST(SidebarSnapshot, RequestsCoalesceIntoOneEmit)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    // Two requests within 60 ms: one snapshot, at the first deadline.
    sidebar_tick(app, false);
    f.test.clock.advance(30ms);
    sidebar_tick(app, false);
    f.wake();
    // 30 ms after the first request, nothing is due yet.
    EXPECT_EQ(f.emitted().size(), 0u);
    f.test.clock.advance(30ms);
    f.wake();
    // At 60 ms the first deadline is reached. Had the second request moved it, it would be at 90
    // ms and the count would still be 0.
    EXPECT_EQ(f.emitted().size(), 1u);
    // Goes past 90 ms, where a timer of the second request's own would have fired.
    f.test.clock.advance(60ms);
    f.wake();
    EXPECT_EQ(f.emitted().size(), 1u);

    // An immediate request during a pending one: sent at once, not again.
    sidebar_tick(app, false);
    sidebar_tick(app, true);
    EXPECT_EQ(f.emitted().size(), 2u);
    // The immediate request has to cancel the pending timer as well as send, otherwise the same
    // state would go out a second time at the old deadline.
    EXPECT_FALSE(f.timer_pending(TimerKind::SidebarSnapshot));
    f.test.clock.advance(100ms);
    f.wake();
    EXPECT_EQ(f.emitted().size(), 2u);

    // A closed sidebar asks for nothing.
    app.sidebar_open = false;
    // Both kinds of request are tried, since the immediate one does not pass through the timer.
    // The count stays at the 2 sent before.
    sidebar_tick(app, true);
    sidebar_tick(app, false);
    EXPECT_EQ(f.emitted().size(), 2u);
    EXPECT_FALSE(f.timer_pending(TimerKind::SidebarSnapshot));
}

} // namespace
} // namespace vorlen::browser
