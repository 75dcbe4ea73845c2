// The confirmation watch of an activity entry's signed transactions,
// polling the local cluster on an injected clock: statuses taken over, the
// never-landed limit, the entry's summary, and the end of the watch.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/flows/activity.h"
#include "browser/src/flows/signature_watch.h"
#include "browser/src/ipc/activity_status.h"
#include "core/src/base64.h"
#include "core/src/resolver.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/review_fixtures.h"
#include "core/tests/support/token_fixtures.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

// A resolver whose clusters are these endpoint lists only.
std::shared_ptr<core::Resolver> resolver_over(core::EndpointMap endpoints)
{
    core::ResolverOptions options;
    options.endpoints = std::move(endpoints);
    return core::Resolver::create(std::move(options));
}

using namespace std::chrono_literals;

// Lamports in one SOL, the unit in which the cluster counts amounts.
constexpr uint64_t kSol = 1'000'000'000;

// Ties an App to a local cluster and gives the tests their steps: watched() records an entry and
// starts its watch, poll() asks the cluster once and applies the answer, and statuses() reads what
// that left in the entry. Nothing polls by itself, so a test decides at which clock time each
// question is asked.
class ConfirmationWatch : public testing::ClusterSuite<ConfirmationWatch, 1> {
protected:
    void SetUp() override
    {
        ClusterSuite::SetUp();
        // A fatal failure in the base's SetUp only returns from that function. Without this check
        // the next lines would use a cluster that may not have started.
        if (HasFatalFailure())
            return;
        // Makes the name "localnet" lead to this suite's own node.
        app.resolver = resolver_over({{"localnet", cluster().endpoint_urls()}});
        fill_signature_watch_slots(app);
        // Set after the other slots, so that filling them cannot replace it. It records the forced
        // flag of each call and fetches nothing.
        app.slots.refresh_wallet_overview = [this](App&, bool forced) { refreshes.push_back(forced); };
    }

    // The signature of an airdrop that landed.
    std::string landed()
    {
        auto signature = cluster().call_result(
            0, "requestAirdrop", core::Json::array({testing::fresh_address(), kSol}));
        EXPECT_TRUE(signature) << testing::error_text(signature);
        return signature ? signature->get<std::string>() : "";
    }

    // A transfer of more than the payer holds, sent past the preflight
    // check: it lands as a failed transaction.
    std::string failed()
    {
        const auto payer = core::Keypair::from_seed(core::Bytes(32, 91)).value();
        // The payer needs some balance to pay the fee, or the transaction would not get into a
        // block at all. It receives 1 SOL and then tries to send 50, so it is the transfer that
        // fails.
        EXPECT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({payer.public_key().to_base58(), kSol})));
        const auto hash = cluster().call_result(0, "getLatestBlockhash", core::Json::array());
        // A blockhash is 32 bytes in base58, the same form as an address, so the address parser
        // can read it.
        const auto blockhash = core::parse_builtin_address((*hash)["value"]["blockhash"].get<std::string>()).bytes;
        const core::Instruction transfer
            = testing::system_transfer(payer.public_key(), core::parse_builtin_address(testing::fresh_address()), 50 * kSol);
        core::Transaction tx = core::serialize_message(*core::compile_message(payer.public_key(), std::span(&transfer, 1), blockhash));
        // The payer is the only signer and fills the first slot. The signature covers the message
        // bytes, so it has to come after the message is compiled.
        tx.signatures[0] = core::ed25519_sign(payer, tx.message_bytes);
        auto signature = cluster().call_result(0, "sendTransaction",
            core::Json::array({core::base64_encode(core::serialize_transaction(tx)),
                {{"encoding", "base64"}, {"skipPreflight", true}}}));
        EXPECT_TRUE(signature) << testing::error_text(signature);
        return signature ? signature->get<std::string>() : "";
    }

    // A well-formed signature no transaction has.
    static std::string unknown() { return core::base58_encode(core::Bytes(64, 9)); }

    // An entry listing one signed transaction per signature, watched.
    uint64_t watched(const std::vector<std::string>& signatures)
    {
        // Transactions begin as "signed", the state before the cluster has said anything. Their
        // index counts from 1.
        core::Json transactions = core::Json::array();
        for (size_t i = 0; i < signatures.size(); ++i)
            transactions.push_back({{"index", i + 1}, {"signature", signatures[i]}, {"status", "signed"},
                {"title", "Transfer"}, {"instructions", {{{"program", "11111111111111111111111111111111"}}}}});
        // The entry must be recorded first, as the watch refers to it by the number returned here.
        const uint64_t seq = record_activity(app, {{"kind", "sign"}, {"transactions", std::move(transactions)}});
        start_confirmation_watch(app, seq, "localnet");
        return seq;
    }

    // The watch timer's action and the poll it starts.
    void poll(uint64_t seq)
    {
        // This only starts the request. The answer reaches the entry when the job is run on the
        // next line.
        poll_signature_statuses(app, seq);
        f.run_jobs();
    }

    // The entry has to exist, as the pointer is not checked. The reference points into the App's
    // activities, so it should not be kept across a change to that list.
    const core::Json& entry(uint64_t seq) { return *find_activity(app.activities, seq); }
    std::vector<std::string> statuses(uint64_t seq)
    {
        std::vector<std::string> list;
        for (const core::Json& transaction : entry(seq)["transactions"])
            list.push_back(transaction["status"].get<std::string>());
        return list;
    }
    // Compares the payload as well as the kind, so a timer of another entry's watch does not
    // count.
    bool poll_pending(uint64_t seq) const
    {
        return std::ranges::any_of(
            app.timers, [&](const AppTimer& t) { return t.kind == TimerKind::SignatureWatch && t.payload == seq; });
    }

    // Declared before the two references below, which are bound to parts of it. Members are
    // initialised in the order of their declaration.
    testing::FlowsFixture f;
    App& app = f.app;
    testing::FakeClock& clock = f.test.clock;
    std::vector<bool> refreshes;
};

// Three polls around the limit: at the start, at exactly kNeverLandedAfter, and 1 ms later. Only
// the last gives up on the unknown signature.
TEST_F(ConfirmationWatch, ATransactionTheNodeDoesNotKnowNeverLandsOnlyPastTheLimit)
{
    const uint64_t seq = watched({landed(), unknown()});
    EXPECT_EQ(entry(seq)["status"], "pending");
    EXPECT_TRUE(poll_pending(seq));
    // Drops the timer set by the start, so that the check after the poll proves that the poll set
    // a new one.
    app.timers.clear();

    poll(seq);
    EXPECT_EQ(statuses(seq), (std::vector<std::string>{"confirmed", "signed"}));
    // One status per transaction, counted by name: one confirmed and one still signed keep the
    // entry open.
    EXPECT_EQ(entry(seq)["counts"], (core::Json{{"confirmed", 1}, {"signed", 1}}));
    EXPECT_TRUE(poll_pending(seq));

    // At the limit exactly it still waits.
    clock.advance(kNeverLandedAfter);
    poll(seq);
    EXPECT_EQ(statuses(seq)[1], "signed");
    // The overview is refreshed when the watch ends, not at each poll, although one transaction is
    // confirmed already.
    EXPECT_TRUE(refreshes.empty());

    clock.advance(1ms);
    // The timer of the previous poll must go, or it would look as if this one had asked for
    // another.
    app.timers.clear();
    poll(seq);
    EXPECT_EQ(statuses(seq), (std::vector<std::string>{"confirmed", "never landed"}));
    // Nothing failed, yet not everything landed, so the entry is neither "failed" nor "confirmed".
    EXPECT_EQ(entry(seq)["status"], "incomplete");
    EXPECT_FALSE(poll_pending(seq));
    EXPECT_FALSE(app.signature_watches.contains(seq));
    // Exactly one refresh, and a forced one.
    EXPECT_EQ(refreshes, std::vector<bool>{true});
}

// Both transactions reach a final state in the first poll, so the watch ends there. A single
// failure decides the entry, even beside a confirmed transaction.
TEST_F(ConfirmationWatch, AFailedTransactionNamesWhyAndFailsTheEntry)
{
    const uint64_t seq = watched({failed(), landed()});
    poll(seq);
    EXPECT_EQ(statuses(seq), (std::vector<std::string>{"failed", "confirmed"}));
    const core::Json& error = entry(seq)["transactions"][0]["error"];
    ASSERT_TRUE(error.is_string()) << entry(seq);
    // Only the program's name is looked for, which leaves the rest of the message free to change.
    EXPECT_NE(error.get<std::string>().find("System"), std::string::npos) << error;
    EXPECT_EQ(entry(seq)["status"], "failed");
    // The counts are listed in the order in which the statuses first appear in the entry, here the
    // failed one first.
    EXPECT_EQ(core::dump_json(entry(seq)["counts"]), R"({"failed":1,"confirmed":1})");
    EXPECT_FALSE(app.signature_watches.contains(seq));
}

// Once the entry is gone there is nowhere to write a status. The next poll removes the watch and
// does not refresh the overview.
TEST_F(ConfirmationWatch, AWatchWhoseEntryIsGoneEndsAtItsNextTimer)
{
    const uint64_t seq = watched({landed()});
    app.activities.clear();
    poll(seq);
    EXPECT_FALSE(app.signature_watches.contains(seq));
    EXPECT_TRUE(f.test.shell->spawned.empty());
    EXPECT_TRUE(refreshes.empty());
}

// After the second start the clock stands 1 ms past the limit counted from the first start, but
// only 1 ms into the second. The transaction would be given up here if the old start time were
// kept.
TEST_F(ConfirmationWatch, StartingAgainRestartsTheLimit)
{
    const uint64_t seq = watched({unknown()});
    clock.advance(kNeverLandedAfter);
    start_confirmation_watch(app, seq, "localnet");
    clock.advance(1ms);
    poll(seq);
    EXPECT_EQ(statuses(seq), std::vector<std::string>{"signed"});
    EXPECT_TRUE(app.signature_watches.contains(seq));
}

// The transaction did land, but the node answers the status question with an error. Such an answer
// leaves the status alone, and the limit applies all the same, so a watch cannot run for ever
// against a broken node.
TEST_F(ConfirmationWatch, AnUnreachableClusterEndsInNeverLanded)
{
    const uint64_t seq = watched({landed()});
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "rpcError"}, {"method", "getSignatureStatuses"}}));
    poll(seq);
    EXPECT_EQ(statuses(seq), std::vector<std::string>{"signed"});
    // One jump past the limit is enough, since the age is taken from the clock and not from the
    // number of polls.
    clock.advance(kNeverLandedAfter + 1ms);
    poll(seq);
    EXPECT_EQ(statuses(seq), std::vector<std::string>{"never landed"});
}

TEST(ConfirmationSummary, TheEntrysStatusFollowsItsTransactions)
{
    struct Case {
        // Held as JSON and not as strings, so that a null status can be among them.
        std::vector<core::Json> statuses;
        const char* status;
        const char* counts;
    };
    // A failure decides even while another transaction is still signed. One that is only processed
    // keeps the entry pending, and one that never landed beside a confirmed one makes it
    // incomplete. With nothing left to hold it back the entry is confirmed, which includes an
    // empty list and a null status; the null is counted under the empty name.
    const std::vector<Case> cases{
        {{"confirmed", "failed", "signed"}, "failed", R"({"confirmed":1,"failed":1,"signed":1})"},
        {{"confirmed", "processed"}, "pending", R"({"confirmed":1,"processed":1})"},
        {{"never landed", "confirmed"}, "incomplete", R"({"never landed":1,"confirmed":1})"},
        {{"confirmed", "confirmed"}, "confirmed", R"({"confirmed":2})"},
        {{nullptr}, "confirmed", R"({"":1})"},
        {{}, "confirmed", R"({})"},
    };
    for (const Case& c : cases) {
        core::Json entry{{"transactions", core::Json::array()}};
        for (const core::Json& status : c.statuses)
            entry["transactions"].push_back({{"status", status}});
        // Writes both status and counts into the entry it is given, and reads only the
        // transactions.
        tx_status_counts(entry);
        EXPECT_EQ(entry["status"], c.status) << entry;
        EXPECT_EQ(core::dump_json(entry["counts"]), c.counts);
    }
}

// Both entries have the signature S and the history reports it as finalized. The plain one takes
// that over, while the one with a list of transactions keeps the status its watch maintains.
TEST(ConfirmationSummary, TheHistoryLeavesAWatchedEntryAlone)
{
    std::vector<core::Json> activities{{{"signature", "S"}, {"status", "sent"}},
        {{"signature", "S"}, {"status", "pending"}, {"transactions", core::Json::array()}}};
    apply_history_statuses(activities, core::Json::array({{{"signature", "S"}, {"status", "finalized"}}}));
    EXPECT_EQ(activities[0]["status"], "finalized");
    EXPECT_EQ(activities[1]["status"], "pending");
}

} // namespace
} // namespace vorlen::browser
