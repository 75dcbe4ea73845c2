// Airdrops on a real local cluster: the job's answers and waits, the
// refusals it puts in a sentence, and what the activity list and the
// request are given.
#include "browser/src/flows/airdrop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/local_cluster.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using testing::LocalCluster;

// getSignatureStatuses answers for the next `count` calls.
core::Json statuses(core::Json status, int count)
{
    // The status stands in a list of one because one signature is asked for. A null status is what
    // a node answers for a signature it does not know.
    return {{"mode", "answer"}, {"method", "getSignatureStatuses"}, {"count", count},
        {"result", {{"context", {{"slot", 1}}}, {"value", core::Json::array({std::move(status)})}}}};
}

// One local cluster serves all tests of a suite. Each test resets it first, so faults set and
// requests logged by one test do not reach the next.
class Airdrop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::start_suite_cluster(s_cluster); }
    // AirdropRequest inherits both suite functions, so GoogleTest runs them again for that suite;
    // the shared pointer is emptied in between.
    static void TearDownTestSuite() { s_cluster.reset(); }
    void SetUp() override
    {
        // Without a cluster each test fails here instead of going on to use a null pointer.
        ASSERT_TRUE(s_cluster);
        ASSERT_TRUE(s_cluster->reset());
    }
    // A random key has no lamports yet, so its balance after the job is what the airdrop gave.
    static core::Address fresh_key() { return core::Keypair::from_seed(core::system_random(32)).value().public_key(); }
    static uint64_t balance(const core::Address& key)
    {
        return s_cluster->call_result(0, "getBalance", core::Json::array({key.to_base58()})).value()["value"].get<uint64_t>();
    }
    // A client that asks once: the job's own handling is under test, not
    // the client's retries.
    static core::RpcClient client() { return core::RpcClient(s_cluster->endpoint_url(0), core::HttpAgent::create(10, {}), 0); }

    static inline std::unique_ptr<LocalCluster> s_cluster;
};

TEST_F(Airdrop, TheJobWaitsForTheNodesStatus)
{
    const core::Json processed{{"confirmationStatus", "processed"}, {"err", nullptr}, {"slot", 1}};
    const core::Json failed{{"confirmationStatus", "confirmed"}, {"err", {{"InstructionError", {0, "Custom"}}}}};
    struct Case {
        const char* name;
        std::vector<core::Json> faults;
        // "confirmed", "processed" or "signed"; or the failure.
        std::string outcome;
        // Status calls expected in all; the sleeps between them are one fewer.
        size_t polls;
    };
    // Each poll uses up one faulted answer, and once they are gone the node's own status comes
    // through: two processed answers and then the real one make three polls. A count of 100 is
    // more than the job's 40 polls, so in those cases the real status is never reached and the
    // last one seen decides the outcome.
    const Case cases[] = {
        {"confirmed at once", {}, "confirmed", 1},
        {"processed twice, then finalized", {statuses(processed, 2)}, "confirmed", 3},
        {"not seen for a while", {statuses(nullptr, 5)}, "confirmed", 6},
        {"status reads that fail count as not seen",
            {{{"mode", "rpcError"}, {"method", "getSignatureStatuses"}, {"count", 3}}}, "confirmed", 4},
        {"never seen", {statuses(nullptr, 100)}, "signed", 40},
        {"never past processed", {statuses(processed, 100)}, "processed", 40},
        {"failed", {statuses(failed, 1)}, "the airdrop transaction failed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case can leave faults behind, such as 60 of the 100 null answers, and its logged
        // requests would be counted in the next case.
        ASSERT_TRUE(s_cluster->reset());
        for (const core::Json& fault : c.faults)
            ASSERT_TRUE(s_cluster->set_fault(0, fault));
        const core::Address key = fresh_key();
        testing::FakeClock clock;
        core::RpcClient rpc = client();
        const auto result = airdrop_job("localnet", rpc, key, clock);
        // Half a second between polls, none before the first.
        EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>(c.polls - 1, 500ms));
        size_t asked = 0;
        const core::Json log = s_cluster->requests(0).value();
        for (const core::Json& request : log)
            asked += request["method"] == "getSignatureStatuses";
        EXPECT_EQ(asked, c.polls);
        // The node took the airdrop in every case: the chain has it.
        EXPECT_EQ(balance(key), kAirdropLamports);
        // An error text never equals a status word, so a job that failed where success was
        // expected, or the reverse, shows up in the comparison as well.
        if (!result) {
            EXPECT_EQ(result.error(), c.outcome);
            continue;
        }
        EXPECT_EQ(result->status, c.outcome);
        // A signature has 64 bytes, which base58 writes in 64 to 88 characters.
        EXPECT_GE(result->signature.size(), 64u) << result->signature;
    }
}

TEST_F(Airdrop, RefusalsReadAsASentence)
{
    struct Case {
        const char* cluster;
        const char* message;
        std::string failure;
    };
    // A message that speaks of a rate, a limit, the faucet or airdrops, in capitals or not, goes
    // into the sentence, cut at its first newline. Only the newline cuts, so the "\r" before it
    // stays. "Internal error" matches none of these and is passed on whole, second line included.
    const Case cases[] = {
        {"localnet", "429 Too Many Requests\nretry later", "the localnet RPC refused the airdrop (429 Too Many Requests)"},
        {"devnet", "Rate exceeded", "the devnet RPC refused the airdrop (Rate exceeded)"},
        {"devnet", "daily LIMIT reached", "the devnet RPC refused the airdrop (daily LIMIT reached)"},
        {"devnet", "the faucet is dry\r\nsee the docs", "the devnet RPC refused the airdrop (the faucet is dry\r)"},
        {"devnet", "Airdrops are off", "the devnet RPC refused the airdrop (Airdrops are off)"},
        {"localnet", "Internal error\nwith detail", "Internal error\nwith detail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "rpcError"}, {"method", "requestAirdrop"}, {"message", c.message}}));
        testing::FakeClock clock;
        core::RpcClient rpc = client();
        // The cluster's name is only used for the text here: the devnet cases ask the local
        // cluster too, as that is where rpc leads.
        const auto result = airdrop_job(c.cluster, rpc, fresh_key(), clock);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.failure);
        // A refusal ends the job before any wait for a status.
        EXPECT_TRUE(clock.sleeps().empty());
    }
}

TEST_F(Airdrop, AnAnswerThatIsNotASignaturePollsWithAnEmptyOne)
{
    ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "answer"}, {"method", "requestAirdrop"}, {"result", 7}}));
    testing::FakeClock clock;
    core::RpcClient rpc = client();
    const auto result = airdrop_job("localnet", rpc, fresh_key(), clock);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->signature, "");
    // The first request is the airdrop and the second its first status poll, whose parameters are
    // a list holding a list with the empty signature.
    const core::Json asked = s_cluster->requests(0).value();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[1]["params"], core::Json::parse(R"([[""]])"));
}

// Through the request: the checks, the job on the shell, its entry.
class AirdropRequest : public Airdrop {
protected:
    // What one request left behind: its answers as text, the front activity, null when the list is
    // empty, and the lamports the wallet gained.
    struct Run {
        std::vector<std::string> answers;
        core::Json entry;
        uint64_t lamports = 0;
    };
    // Asks from the sidebar with a key file wallet on the cluster, runs the
    // job, and reads what came of it.
    Run ask(testing::FlowsFixture& f, std::string tab)
    {
        App& app = f.app;
        core::ResolverOptions options;
        options.endpoints = core::default_endpoint_map();
        // Only localnet is redirected, to the suite's cluster; the other clusters keep their
        // default endpoints.
        options.endpoints["localnet"] = {s_cluster->endpoint_url(0)};
        app.resolver = core::Resolver::create(std::move(options));
        fill_airdrop_slots(app);
        app.sidebar_open = true;
        f.install_key_file_wallet();
        app.active_tab = f.test.add_tab(std::move(tab)).id;
        const core::Address key = *app.wallet->snapshot()->active_key;
        // Only the gain is reported, so the wallet's key need not start from zero.
        const uint64_t before = balance(key);
        const core::Json message{{"channel", "wallet:airdrop"}, {"data", nullptr}, {"id", 3}};
        // The last argument is the load of the sidebar's page that the message comes from; index 1
        // is the sidebar's, as in UiWebviewId.
        dispatch_ui_send(app, UiWebviewId::Sidebar, core::dump_json(message), f.test.shell->ui_loads[1]);
        // The answer and the activity come from the finished job, so they are read only after
        // this.
        f.run_jobs();
        Run run;
        for (const auto& settled : f.test.shell->settled)
            run.answers.push_back(settled.outcome ? core::dump_json(*settled.outcome) : "error: " + settled.outcome.error());
        run.entry = app.activities.empty() ? core::Json() : app.activities.front();
        run.lamports = balance(key) - before;
        return run;
    }
};

TEST_F(AirdropRequest, AConfirmedAirdropIsRecorded)
{
    testing::FlowsFixture f;
    std::vector<bool> refreshes;
    f.app.slots.refresh_wallet_overview = [&](App&, bool forced) { refreshes.push_back(forced); };
    const Run run = ask(f, "sol://alice.sol.localnet/");
    EXPECT_EQ(run.answers, std::vector<std::string>{"true"});
    EXPECT_EQ(run.lamports, kAirdropLamports);
    std::vector<std::string> members;
    for (const auto& [name, value] : run.entry.items())
        members.push_back(name);
    // The names are compared in order, which fixes the entry's layout as well as its content.
    EXPECT_EQ(members, (std::vector<std::string>{"kind", "label", "approved", "cluster", "signature", "status", "at", "seq"}));
    EXPECT_EQ(run.entry["label"], "2 SOL on localnet");
    EXPECT_EQ(run.entry["status"], "confirmed");
    EXPECT_EQ(run.entry["approved"], true);
    EXPECT_EQ(run.entry["cluster"], "localnet");
    // The node is asked about the recorded signature itself. For one it does not know, value[0]
    // would be null, and reading "err" from a const null throws.
    const core::Json status = s_cluster->call_result(0, "getSignatureStatuses",
        core::Json::array({core::Json::array({run.entry["signature"]})})).value();
    EXPECT_EQ(status["value"][0]["err"], nullptr);
    EXPECT_EQ(refreshes, std::vector<bool>{true});
    // A confirmed airdrop leaves nothing to follow.
    EXPECT_TRUE(f.app.signature_watches.empty());
}

TEST_F(AirdropRequest, AnUnconfirmedAirdropIsPendingAndWatched)
{
    // More null answers than the job has polls, so it gives up with the transaction still
    // unconfirmed.
    ASSERT_TRUE(s_cluster->set_fault(0, statuses(nullptr, 1000)));
    testing::FlowsFixture f;
    const Run run = ask(f, "sol://alice.sol.localnet/");
    // The request is answered as an error although the airdrop was sent: the lamports checked next
    // are on the chain all the same.
    EXPECT_EQ(run.answers, std::vector<std::string>{std::string("error: ") + kAirdropPendingText});
    EXPECT_EQ(run.lamports, kAirdropLamports);
    EXPECT_EQ(run.entry["status"], "pending");
    EXPECT_EQ(run.entry["label"], "2 SOL on localnet");
    // The transaction is the watch's to follow: the entry names it only in
    // its list, where the wallet overview does not write.
    EXPECT_FALSE(run.entry.contains("signature"));
    ASSERT_EQ(run.entry["transactions"].size(), 1u);
    const core::Json& sent = run.entry["transactions"][0];
    EXPECT_EQ(sent["signature"].get<std::string>().size() >= 64, true) << sent;
    // The signature differs in each run, so the expected value borrows it from the entry; its
    // length was checked above.
    EXPECT_EQ(sent, (core::Json{{"index", 1}, {"signature", sent["signature"]}, {"status", "signed"}, {"title", "airdrop"}}));
    // The confirmation watch has it, and its first look is due.
    const uint64_t seq = run.entry["seq"].get<uint64_t>();
    ASSERT_TRUE(f.app.signature_watches.contains(seq));
    EXPECT_EQ(f.app.signature_watches[seq].cluster, "localnet");
    // The timer's payload is the entry's seq, which ties it to this activity's watch and no other.
    EXPECT_TRUE(std::ranges::any_of(f.app.timers,
        [&](const AppTimer& t) { return t.kind == TimerKind::SignatureWatch && t.payload == seq; }));
}

TEST_F(AirdropRequest, ARefusalRecordsNothing)
{
    ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "rpcError"}, {"method", "requestAirdrop"}, {"message", "faucet closed"}}));
    testing::FlowsFixture f;
    const Run run = ask(f, "sol://alice.sol.localnet/");
    EXPECT_EQ(run.answers, std::vector<std::string>{"error: the localnet RPC refused the airdrop (faucet closed)"});
    // ask leaves the entry null only when no activity was recorded.
    EXPECT_TRUE(run.entry.is_null());
    EXPECT_EQ(run.lamports, 0u);
}

} // namespace
} // namespace vorlen::browser
