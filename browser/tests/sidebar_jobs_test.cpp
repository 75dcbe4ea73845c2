// The sidebar's background jobs on the main thread's side: when they start,
// and what their results leave in the App. The jobs themselves are not run:
// each test finishes them with the result it needs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/activity_status.h"
#include "browser/src/ipc/chain_metrics.h"
#include "browser/src/ipc/site_inspector.h"
#include "browser/src/ipc/site_storage.h"
#include "browser/src/ipc/wallet_overview.h"
#include "core/src/wallet/wallet.h"
#include "support/sidebar_fixture.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

const std::string kSite = "5GNY3RRmRuaF9RctNUnY3jAsmJv3ZHznXfurK2cPPUbs";

// Gives the App an unlocked account. The seed is fixed at 32 bytes of 9, so the address is the
// same on each run.
void give_wallet(App& app, const std::filesystem::path& profile)
{
    core::Wallet wallet(profile / "wallet.json", std::nullopt, core::WalletSource::Env);
    const core::Keypair keypair = core::Keypair::from_seed(core::Bytes(32, 9)).value();
    // On failure this returns from the helper only, leaving app.wallet unset while the calling
    // test goes on.
    ASSERT_TRUE(core::wallet_from_keypair(wallet, keypair.to_bytes().span()));
    app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
}

// Needs give_wallet first: the wallet and its active key are dereferenced unchecked.
std::string active_address(const App& app) { return app.wallet->snapshot()->active_key->to_base58(); }

// A successful read as the job would deliver it. The JSON carries no cluster; that travels beside
// it in the outcome, and on_wallet_overview adds it when storing. The cluster is devnet in every
// case, also when the fixture runs on localnet.
OverviewOutcome overview_of(const App& app, core::Json signatures = core::Json::array())
{
    return {"devnet", active_address(app),
        core::Json{{"address", active_address(app)}, {"balance", 5}, {"signatures", std::move(signatures)}}};
}

// The wallet-refresh timer as the session arms it: starts are counted at
// each tick, and every started overview is finished at once.
std::vector<int64_t> overview_starts(testing::SidebarFixture& f, int64_t seconds)
{
    App& app = f.test.app;
    std::vector<int64_t> starts;
    schedule_timer(app, 12s, TimerKind::WalletRefresh);
    for (int64_t t = 1; t <= seconds; ++t) {
        // One second at a time, with a wake after each, so t is the exact second at which a start
        // is seen.
        f.test.clock.advance(1s);
        f.wake();
        for (TaskId id : f.pending_jobs()) {
            starts.push_back(t);
            // Finishing at once clears the running flag, so a job still under way never blocks the
            // next tick and the cadence rules alone decide the starts.
            f.finish(id, overview_of(app));
        }
    }
    return starts;
}

TEST(SidebarJobs, TheWalletRefreshTimersCadence)
{
    struct Case {
        const char* name;
        std::string cluster;
        bool open;
        std::string section;
        std::vector<int64_t> starts;
    };
    // With the wallet hidden, a tick starts a read only if 30 s have passed since the last one. On
    // devnet the ticks come every 12 s: after the start at 12, those at 24 and 36 are 12 and 24 s
    // later and are skipped, and 48 is 36 s later and starts. On localnet the ticks after the
    // first come every 6 s, so 42 is exactly 30 s after 12 and already counts. The first tick is
    // at 12 on both, as armed above.
    const Case cases[] = {
        {"sidebar closed: at most every 30 s", "devnet", false, "wallet", {12, 48, 84}},
        {"sidebar on another section", "devnet", true, "chain", {12, 48, 84}},
        {"sidebar on the wallet: every tick", "devnet", true, "wallet", {12, 24, 36, 48, 60, 72, 84, 96}},
        {"a localnet session ticks every 6 s", "localnet", true, "wallet",
            {12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78, 84, 90, 96}},
        {"a localnet session, sidebar closed", "localnet", false, "site", {12, 42, 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SidebarFixture f(c.cluster);
        give_wallet(f.test.app, f.dir.path());
        f.test.app.sidebar_open = c.open;
        f.test.app.sidebar_section = c.section;
        EXPECT_EQ(overview_starts(f, 100), c.starts);
    }
}

TEST(SidebarJobs, OneOverviewAndOneChainReadAtATime)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    give_wallet(app, f.dir.path());
    // start_chain_metrics does nothing on another section, so the test has to be on this one.
    app.sidebar_section = "chain";
    refresh_wallet_overview(app, false);
    refresh_wallet_overview(app, false);
    // Forcing skips the waiting time but not the running check: this third call must not add a
    // job.
    refresh_wallet_overview(app, true);
    start_chain_metrics(app);
    start_chain_metrics(app);
    // One overview and one chain read. An ASSERT, because the lines below index into the list.
    ASSERT_EQ(f.pending_jobs().size(), 2u);
    EXPECT_TRUE(app.overview_running);
    EXPECT_TRUE(app.chain_metrics_running);

    // Finished, each may start again; the forced overview does not wait for
    // the 30 seconds.
    f.finish(f.pending_jobs()[0], overview_of(app));
    // Index 0 again: the finished overview has left the list, so the chain read is now first. The
    // two jobs take different result types, so they must be finished in the order they were
    // started.
    f.finish(f.pending_jobs()[0], std::expected<core::Json, std::string>(core::Json{{"slot", 1}, {"cluster", "devnet"}}));
    EXPECT_FALSE(app.overview_running);
    EXPECT_FALSE(app.chain_metrics_running);
    refresh_wallet_overview(app, true);
    start_chain_metrics(app);
    EXPECT_EQ(f.pending_jobs().size(), 2u);
}

TEST(SidebarJobs, NoOverviewWithoutAnAccount)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    app.wallet_overview = core::Json{{"address", "old"}};
    // Even a forced refresh starts nothing without a wallet, and the overview already held is left
    // alone, not cleared.
    refresh_wallet_overview(app, true);
    EXPECT_TRUE(f.pending_jobs().empty());
    EXPECT_FALSE(app.overview_running);
    EXPECT_EQ(*app.wallet_overview, (core::Json{{"address", "old"}}));
}

TEST(SidebarJobs, ChainFiguresOnlyWhileTheSidebarShowsTheChain)
{
    struct Case {
        bool open;
        const char* section;
        bool starts;
    };
    // The sidebar must be open and on the chain section; each of the last two cases breaks one of
    // the two conditions.
    for (const Case& c : {Case{true, "chain", true}, Case{false, "chain", false}, Case{true, "wallet", false}}) {
        SCOPED_TRACE(c.section);
        testing::SidebarFixture f;
        f.test.app.sidebar_open = c.open;
        f.test.app.sidebar_section = c.section;
        start_chain_metrics(f.test.app);
        EXPECT_EQ(f.pending_jobs().size(), c.starts ? 1u : 0u);
    }
}

TEST(SidebarJobs, StoredOverviewsAndTheActivitiesTheyUpdate)
{
    // S1 and S2 are in the history below and S3 is not. The fourth has no signature and the fifth
    // has a number for one, which must neither match the string "7" nor throw.
    const std::vector<core::Json> activities = {
        {{"seq", 1}, {"signature", "S1"}, {"status", "sent"}},
        {{"seq", 2}, {"signature", "S2"}, {"status", "sent"}},
        {{"seq", 3}, {"signature", "S3"}, {"status", "sent"}},
        {{"seq", 4}, {"status", "sent"}},
        {{"seq", 5}, {"signature", 7}, {"status", "sent"}},
    };
    // S1 is finalized but failed, so the failure must win over the status. S2 comes twice with
    // conflicting results, which shows whether the first entry or the last is used.
    const core::Json history = core::Json::array({
        {{"signature", "S1"}, {"failed", true}, {"status", "finalized"}},
        {{"signature", "S2"}, {"failed", false}, {"status", "finalized"}},
        {{"signature", "S2"}, {"failed", true}, {"status", "confirmed"}},
        {{"signature", "7"}, {"failed", true}},
    });

    testing::SidebarFixture f;
    App& app = f.test.app;
    give_wallet(app, f.dir.path());
    app.activities = activities;
    const std::string address = active_address(app);

    // A failed read: the error form, and the activities as they were.
    on_wallet_overview(app, {"devnet", address, std::unexpected(std::string("getSignaturesForAddress is down"))});
    // Compared as text, so the key order and the explicit null balance and empty signatures are
    // checked: the failed form keeps the fields of a good one and adds the error.
    EXPECT_EQ(core::dump_json(*app.wallet_overview),
        R"({"cluster":"devnet","address":")" + address
            + R"(","balance":null,"signatures":[],"error":"getSignaturesForAddress is down"})");
    EXPECT_EQ(app.activities, activities);
    EXPECT_TRUE(f.timer_pending(TimerKind::ChromeSnapshot));
    EXPECT_TRUE(f.timer_pending(TimerKind::SidebarSnapshot));

    // A read: its cluster added, and each activity found in the history
    // takes its first entry's status, "failed" for a failure.
    on_wallet_overview(app, overview_of(app, history));
    EXPECT_EQ((*app.wallet_overview)["cluster"], "devnet");
    EXPECT_EQ((*app.wallet_overview)["signatures"], history);
    std::vector<std::string> statuses;
    for (const core::Json& activity : app.activities)
        statuses.push_back(activity["status"].get<std::string>());
    // S1 becomes failed despite "finalized", S2 takes finalized from its first entry and ignores
    // the later failure, and the three without a match stay sent.
    EXPECT_EQ(statuses, (std::vector<std::string>{"failed", "finalized", "sent", "sent", "sent"}));

    // A closed sidebar gets no snapshot.
    app.timers.clear();
    // The timers were cleared just before because the earlier calls had armed both snapshots; a
    // leftover one would hide the result checked here.
    app.sidebar_open = false;
    on_wallet_overview(app, overview_of(app));
    EXPECT_TRUE(f.timer_pending(TimerKind::ChromeSnapshot));
    EXPECT_FALSE(f.timer_pending(TimerKind::SidebarSnapshot));
}

TEST(SidebarJobs, StoredChainFigures)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    // Set by hand, as no job was started; the handler has to clear it on a failure too, or no
    // later read could start.
    app.chain_metrics_running = true;
    on_chain_metrics(app, "devnet", std::unexpected(std::string("no endpoint answered")));
    EXPECT_FALSE(app.chain_metrics_running);
    // A failure is stored as a record of its own with the cluster, the message and the time, which
    // can be compared exactly because the fixture's clock is fake.
    EXPECT_EQ(core::dump_json(*app.chain_metrics),
        R"({"cluster":"devnet","error":"no endpoint answered","at":1700000000000})");
    const core::Json figures = {{"slot", 4}, {"cluster", "devnet"}, {"endpointStats", core::Json::array()}};
    on_chain_metrics(app, "devnet", figures);
    // Good figures are stored just as they came, replacing the error record; nothing is merged
    // from it.
    EXPECT_EQ(*app.chain_metrics, figures);
    EXPECT_TRUE(f.timer_pending(TimerKind::SidebarSnapshot));
}

TEST(SidebarJobs, PendingSignaturesInListOrder)
{
    // Signed and processed count as pending, confirmed and failed do not. Records with no
    // signature, a signature that is a number, or no status are passed over.
    const std::vector<core::Json> records = {
        {{"signature", "A"}, {"status", "signed"}},
        {{"signature", "B"}, {"status", "confirmed"}},
        {{"status", "signed"}},
        {{"signature", 3}, {"status", "processed"}},
        {{"signature", "C"}, {"status", "processed"}},
        {{"signature", "D"}, {"status", "failed"}},
        {{"signature", "E"}},
        {{"signature", "F"}, {"status", "signed"}},
    };
    std::vector<std::string> yielded;
    size_t position = 0;
    // The position is the caller's cursor: each call resumes there and moves it past the record it
    // yields, so A, C and F come out once each. When nothing is left it stands at the end of the
    // list, and a further call yields nothing again.
    while (auto signature = next_pending_signature(records, position))
        yielded.push_back(*signature);
    EXPECT_EQ(yielded, (std::vector<std::string>{"A", "C", "F"}));
    EXPECT_EQ(position, records.size());
    EXPECT_FALSE(next_pending_signature(records, position));
}

TEST(SidebarJobs, StorageIsReadOncePerSiteAndOnlyWhenMissing)
{
    struct Case {
        const char* name;
        core::Json entry;
        bool resolved;
        bool starts;
    };
    // A read starts only when the tab is resolved and its entry has data whose storage is null.
    // The other cases each take away one of these.
    const Case cases[] = {
        {"data without storage", {{"status", "ready"}, {"data", {{"storage", nullptr}}}}, true, true},
        {"no entry", nullptr, true, false},
        {"no data yet", {{"status", "loading"}, {"data", nullptr}}, true, false},
        {"storage read already", {{"status", "ready"}, {"data", {{"storage", {{"totals", 1}}}}}}, true, false},
        {"no resolution", {{"status", "ready"}, {"data", {{"storage", nullptr}}}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SidebarFixture f;
        App& app = f.test.app;
        Tab& tab = f.site_tab("devnet", kSite);
        if (!c.resolved)
            tab.resolved_site.reset();
        // The key is still available after the resolution is reset, so the last case fails for the
        // missing resolution and not for a missing entry.
        const std::string key = *site_cache_key(tab);
        if (!c.entry.is_null())
            app.site_inspections[key] = c.entry;
        load_site_storage(app, tab.id);
        // The repeat comes while the first read is still running; the key held in storage_jobs
        // must keep it from starting a second job.
        load_site_storage(app, tab.id);
        EXPECT_EQ(f.pending_jobs().size(), c.starts ? 1u : 0u);
        EXPECT_EQ(app.storage_jobs.contains(key), c.starts);
    }
}

TEST(SidebarJobs, AStorageReadWritesIntoTheEntryStillHeld)
{
    testing::SidebarFixture f;
    App& app = f.test.app;
    Tab& tab = f.site_tab("devnet", kSite);
    const std::string key = *site_cache_key(tab);
    const core::Json entry = {{"status", "ready"}, {"at", 1}, {"data", {{"versions", 1}, {"storage", nullptr}}}};

    app.site_inspections[key] = entry;
    load_site_storage(app, tab.id);
    // at(0) throws if no job was started, where plain indexing would be undefined behaviour.
    f.finish(f.pending_jobs().at(0), core::Result<core::Json>(core::Json{{"totals", 3}}));
    EXPECT_FALSE(app.storage_jobs.contains(key));
    // The result replaces the null inside data; the status, the time and the versions stay as they
    // were.
    EXPECT_EQ(core::dump_json(app.site_inspections[key]),
        R"({"status":"ready","at":1,"data":{"versions":1,"storage":{"totals":3}}})");

    // Back to null storage, since with the totals just stored load_site_storage would start
    // nothing.
    app.site_inspections[key] = entry;
    load_site_storage(app, tab.id);
    f.finish(f.pending_jobs().at(0),
        core::Result<core::Json>(std::unexpected(core::CoreError(core::ErrorKind::RpcError, "blobs unreadable"))));
    // The error goes on the entry, beside data and not inside it, so data still has null storage
    // and the site's other figures remain.
    EXPECT_EQ(app.site_inspections[key]["storageError"], "blobs unreadable");
    EXPECT_EQ(app.site_inspections[key]["data"], entry["data"]);

    // The entry gone meanwhile: the result is dropped.
    app.site_inspections[key] = entry;
    load_site_storage(app, tab.id);
    // Cleared after the job has started, so the result comes back to a key that is no longer
    // there.
    app.site_inspections.clear();
    f.finish(f.pending_jobs().at(0), core::Result<core::Json>(core::Json{{"totals", 3}}));
    // Writing through operator[] would bring the entry back with nothing but storage in it. The
    // job's key must be released all the same, or this site's storage could not be read again.
    EXPECT_TRUE(app.site_inspections.empty());
    EXPECT_TRUE(app.storage_jobs.empty());
}

} // namespace
} // namespace vorlen::browser
