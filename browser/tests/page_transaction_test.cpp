// Page transactions on the local cluster: a page's "wallet:sign" and
// "wallet:signBatch" reviewed, approved or rejected, signed with exactly the
// reviewed bytes, sent, and followed until the chain settles them; money
// paths end with balances read from the chain.
#include <algorithm>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/connect.h"
#include "browser/src/flows/page_chain.h"
#include "browser/src/flows/page_signature.h"
#include "browser/src/flows/page_transaction.h"
#include "browser/src/flows/sign_batch.h"
#include "browser/src/flows/signature_watch.h"
#include "browser/src/flows/transaction_summary.h"
#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/resolver.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/wallet_errors.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/review_fixtures.h"
#include "core/tests/support/token_fixtures.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/automation_fixture.h"
#include "support/page_calls.h"
#include "support/test_wallet.h"

namespace vorlen::browser {
namespace {

// A resolver whose clusters are these endpoint lists only.
std::shared_ptr<core::Resolver> resolver_over(core::EndpointMap endpoints)
{
    core::ResolverOptions options;
    // The map is taken by value and moved on, so each caller can build it in place.
    options.endpoints = std::move(endpoints);
    return core::Resolver::create(std::move(options));
}

using testing::Pages;
using testing::refused;

// Lamports in one SOL; amounts below are fractions of it, so kSol / 10 is 100,000,000 lamports.
constexpr uint64_t kSol = 1'000'000'000;
// Names the site both in its trust record and in its recorded connection. site_page() has to pass
// the same value to both.
const std::string kSite = "Site1111111111111111111111111111111111111111";

// Each test acts as a page that calls the wallet: sign() queues the call, review() runs its jobs,
// answer() settles the approval and follow() polls the activity entry. Node 0 of the cluster is
// the one asked for balances, blockhashes and the log of requests.
class PageTransactions : public testing::ClusterSuite<PageTransactions, 1> {
protected:
    void SetUp() override
    {
        ClusterSuite::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone, so without this
        // check the setup would go on with no usable cluster.
        if (HasFatalFailure())
            return;
        const auto urls = cluster().endpoint_urls();
        // Both names lead to the same nodes. A request for devnet can therefore be reviewed with a
        // blockhash read from the local cluster.
        app.resolver = resolver_over({{"localnet", urls}, {"devnet", urls}});
        fill_signature_watch_slots(app);
        // A wallet of its own for each test: an account derived anew.
        {
            // The guard lives until the end of this block, so it is released before active_key()
            // and the jobs of the test use the wallet.
            auto wallet = app.wallet->lock();
            auto added = core::add_derived_account(*wallet, s_next_account);
            ASSERT_TRUE(added);
            // The new account is the last in the list. Account 0 stays a different one, which the
            // test that switches accounts after the review relies on.
            ASSERT_TRUE(wallet->set_active(wallet->accounts().size() - 1));
        }
        // The counter is static because GoogleTest builds a new fixture object for every test. The
        // first test derives account 1, the next account 2, so balances and signatures are not
        // shared between tests.
        ++s_next_account;
        me = p.active_key();
        // Ten SOL cover the largest spending here, a batch of 0.6 SOL, and the fees. An unfunded
        // payer would fail in simulation before the case under test is reached.
        ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({me.to_base58(), 10 * kSol})));
    }

    // A web page connected on the local cluster.
    uint32_t web_page()
    {
        const uint32_t tab = p.open("https://a.example/");
        // The grant is stored for the origin of the address just opened and for localnet. A page
        // without one is refused before its review, as the b.example page below shows.
        record_connection(app, "https://a.example", "A", "https://a.example", "localnet");
        return tab;
    }
    // An on-chain site of the local cluster whose manifest declares the
    // System program only.
    uint32_t site_page()
    {
        const uint32_t tab = p.open("sol://shop.sol/",
            testing::site_trust(kSite, "localnet", {{"programs", {std::string(core::kSystemProgramId)}}}));
        record_connection(app, kSite, "Shop", "shop.sol", "localnet");
        return tab;
    }

    core::Hash32 blockhash()
    {
        auto value = cluster().call_result(0, "getLatestBlockhash", core::Json::array());
        // A blockhash is 32 bytes in base58, the same form as an address, so the address parser
        // serves to decode it.
        return core::parse_builtin_address((*value)["value"]["blockhash"].get<std::string>()).bytes;
    }

    core::Bytes transaction(std::vector<core::Instruction> instructions)
    {
        // The active account pays the fee and is the first signer. With one signer the wire form
        // starts with a count byte and a 64-byte signature slot, which signing fills without
        // changing the length.
        return testing::unsigned_wire(*core::compile_message(me, instructions, blockhash()));
    }
    core::Bytes transfer(uint64_t lamports, const core::Address& to)
    {
        return transaction({testing::system_transfer(me, to, lamports)});
    }

    uint64_t balance(const core::Address& key)
    {
        // The node answers 0 for an account that does not exist, so a fresh address can be read
        // before anything reaches it.
        auto value = cluster().call_result(0, "getBalance", core::Json::array({key.to_base58()}));
        return (*value)["value"].get<uint64_t>();
    }

    uint64_t sign(uint32_t tab, const core::Bytes& bytes, bool send, std::string chain = "solana:localnet")
    {
        // Returns the id of the call, with which p.settled() later finds its answer. Nothing has
        // been reviewed yet when this returns.
        return p.send(tab, "wallet:sign", {{"bytes", bytes}, {"chain", chain}, {"send", send}});
    }

    // The page's call once its review ran: the approval it queued, or its
    // settlement.
    void review() { p.f.run_jobs(); }
    void answer(bool approve)
    {
        // The front approval is the one answered. A failed ASSERT leaves only this helper, and the
        // test goes on to its own checks.
        ASSERT_FALSE(app.approvals.empty());
        answer_approval(app, app.approvals.front().id, approve, std::nullopt);
        p.f.run_jobs();
    }

    std::vector<std::string> methods_asked()
    {
        std::vector<std::string> methods;
        const auto requests = cluster().requests(0);
        EXPECT_TRUE(requests);
        // A log that could not be read counts as empty here, but the EXPECT above has then already
        // failed the test, so "nothing was sent" cannot pass by mistake.
        for (const core::Json& request : requests.value_or(core::Json::array()))
            methods.push_back(request["method"].get<std::string>());
        return methods;
    }
    bool sent_any() { return std::ranges::count(methods_asked(), "sendTransaction") > 0; }

    // The watch's polls until it ends, the clock moved on by each pause.
    void follow(uint64_t seq)
    {
        // Five rounds at most: a watch that does not end leaves the loop, and the caller's check
        // of the status fails instead of the test hanging.
        for (int i = 0; i < 5 && app.signature_watches.contains(seq); ++i) {
            poll_signature_statuses(app, seq);
            p.f.run_jobs();
        }
    }

    core::Json sent_signature_bytes(const std::string& signature)
    {
        // An activity entry holds the signature as base58 text while the page receives raw bytes,
        // so the text is decoded before the two are compared.
        return byte_array(*core::base58_decode(signature));
    }

    Pages p;
    // Bound to a member of p, so p has to stay declared above it: members are initialised in the
    // order of their declaration.
    App& app = p.app;
    core::Address me;
    static inline uint32_t s_next_account = 1;
};

// The full path of a sent transfer: the dialog's data, the answer to the page, the activity entry
// and the chain itself have to agree on one signature and one amount.
TEST_F(PageTransactions, SignAndSendMovesTheReviewedAmountAndIsConfirmed)
{
    const uint32_t tab = web_page();
    const core::Address to = core::parse_builtin_address(testing::fresh_address());
    const uint64_t before = balance(me);
    const uint64_t call = sign(tab, transfer(kSol / 2, to), true);
    review();
    // A review that fails settles the call instead of queueing an approval, so the settlement is
    // printed to show the reason.
    ASSERT_EQ(app.approvals.size(), 1u) << p.settled(call);
    const core::Json head = p.f.head();
    EXPECT_EQ(head["kind"], "transaction");
    EXPECT_EQ(head["cluster"], "localnet");
    EXPECT_EQ(head["send"], true);
    EXPECT_EQ(head["crossCluster"], false);
    EXPECT_EQ(head["wallet"], me.to_base58());
    EXPECT_EQ(head["analysis"]["simulation"]["ok"], true);

    answer(true);
    const core::Json settled = p.settled(call);
    ASSERT_EQ(settled[0], true) << settled;
    const core::Json& entry = app.activities.front();
    EXPECT_EQ(entry["kind"], "sign-and-send");
    // The delta comes from the simulation and may include the fee, hence at most -500,000,000
    // rather than exactly that.
    EXPECT_LE(entry["delta"].get<int64_t>(), -static_cast<int64_t>(kSol / 2));
    const std::string signature = entry["signature"].get<std::string>();
    EXPECT_EQ(settled[1], sent_signature_bytes(signature));
    EXPECT_EQ(settled[1].size(), 64u);
    auto landed = cluster().call_result(0, "getTransaction", core::Json::array({signature, {{"encoding", "json"}}}));
    ASSERT_TRUE(landed) << testing::error_text(landed);
    EXPECT_EQ((*landed)["transaction"]["signatures"][0], signature);
    const uint64_t fee = (*landed)["meta"]["fee"].get<uint64_t>();
    // The fee is read from the landed transaction, not assumed. The sender loses the 500,000,000
    // lamports and that fee, while the receiver gains the amount alone.
    EXPECT_EQ(balance(me), before - kSol / 2 - fee);
    EXPECT_EQ(balance(to), kSol / 2);

    follow(entry["seq"].get<uint64_t>());
    EXPECT_EQ(app.activities.front()["status"], "confirmed");
    EXPECT_EQ(app.activities.front()["transactions"][0]["title"], "Transfer");
}

// With send off, the wallet returns signed bytes and leaves the sending to the page. The entry has
// to wait, then end as confirmed if the bytes land, or as never landed once enough time has
// passed.
TEST_F(PageTransactions, SignedBytesLandWhenTheTestSendsThemAndOnesNeverSentNeverLand)
{
    const uint32_t tab = web_page();
    const core::Address to = core::parse_builtin_address(testing::fresh_address());
    const core::Bytes unsigned_bytes = transfer(kSol / 4, to);
    const uint64_t sent_call = sign(tab, unsigned_bytes, false);
    review();
    answer(true);
    const core::Json signed_bytes = p.settled(sent_call);
    ASSERT_EQ(signed_bytes[0], true) << signed_bytes;
    EXPECT_FALSE(sent_any());
    const uint64_t seq = app.activities.front()["seq"].get<uint64_t>();
    EXPECT_EQ(app.activities.front()["status"], "pending");

    // The page's own bytes: only the signature differs from what was
    // reviewed.
    const core::Bytes page_bytes = signed_bytes[1].get<core::Bytes>();
    // The sizes must match before the comparison below, since std::equal takes its length from the
    // first range alone.
    ASSERT_EQ(page_bytes.size(), unsigned_bytes.size());
    // Skips 65 bytes, the signature count of 1 and one signature of 64 bytes. All that follows is
    // the message that was reviewed.
    EXPECT_TRUE(std::equal(page_bytes.begin() + 65, page_bytes.end(), unsigned_bytes.begin() + 65));
    // The encoding has to be named, because a node reads transaction text as base58 by default.
    ASSERT_TRUE(cluster().call_result(
        0, "sendTransaction", core::Json::array({core::base64_encode(page_bytes), {{"encoding", "base64"}}})));
    follow(seq);
    EXPECT_EQ(find_activity(app.activities, seq)->at("status"), "confirmed");
    EXPECT_EQ(balance(to), kSol / 4);

    // Another signed and never sent.
    const uint64_t kept_call = sign(tab, transfer(kSol / 4, to), false);
    review();
    answer(true);
    ASSERT_EQ(p.settled(kept_call)[0], true);
    const uint64_t kept = app.activities.front()["seq"].get<uint64_t>();
    // A poll before the time limit finds no such signature on the chain, and this alone must not
    // end the wait.
    poll_signature_statuses(app, kept);
    p.f.run_jobs();
    EXPECT_EQ(find_activity(app.activities, kept)->at("status"), "pending");
    // One millisecond past the limit, so the next poll is the first that may give up. The
    // transaction then reads "never landed" and its entry "incomplete".
    p.f.test.clock.advance(kNeverLandedAfter + std::chrono::milliseconds(1));
    poll_signature_statuses(app, kept);
    p.f.run_jobs();
    EXPECT_EQ(find_activity(app.activities, kept)->at("transactions")[0]["status"], "never landed");
    EXPECT_EQ(find_activity(app.activities, kept)->at("status"), "incomplete");
}

TEST_F(PageTransactions, AnUndeclaredProgramIsShownAndARejectionSendsNothing)
{
    const uint32_t tab = site_page();
    // A memo with no accounts and the data "hi". The manifest declares the System program alone,
    // so the transfer counts as declared and this instruction as the one undeclared.
    const core::Instruction memo{core::parse_builtin_address(core::kMemoV1ProgramId), {}, core::Bytes{'h', 'i'}};
    const core::Address to = core::parse_builtin_address(testing::fresh_address());
    const uint64_t call = sign(tab, transaction({testing::system_transfer(me, to, kSol / 10), memo}), true);
    review();
    ASSERT_EQ(app.approvals.size(), 1u) << p.settled(call);
    // Copied while the approval is still queued; the answer below takes it off the queue.
    const core::Json analysis = p.f.head()["analysis"];
    EXPECT_EQ(analysis["undeclared"], 1);
    EXPECT_EQ(p.f.head()["requester"]["label"], "shop.sol");
    answer(false);
    EXPECT_EQ(p.settled(call), refused(kRejectedText));
    const core::Json& entry = app.activities.front();
    EXPECT_EQ(entry["approved"], false);
    EXPECT_EQ(entry["undeclared"], 1);
    const core::Json memo_summary{{"address", core::kMemoV1ProgramId}, {"name", "Memo v1"}, {"declared", false},
        {"depth", "top"}};
    // Compares the whole summary object but not its place in the list, so the order of the
    // programs is left open.
    EXPECT_NE(std::ranges::find(entry["programs"], memo_summary), entry["programs"].end()) << entry["programs"];
    EXPECT_FALSE(sent_any());
    EXPECT_EQ(balance(to), 0u);
}

// The review is made for one account and the wallet then switches to another. Approval must not
// sign with the newly active account, nor quietly go back to the one shown.
TEST_F(PageTransactions, TheAccountTheDialogShowedSignsOrNothingDoes)
{
    const uint32_t tab = web_page();
    const uint64_t call = sign(tab, transfer(kSol / 10, core::parse_builtin_address(testing::fresh_address())), true);
    review();
    {
        // Scoped so that the guard is gone before answer() runs the jobs that need the wallet.
        auto wallet = app.wallet->lock();
        ASSERT_TRUE(wallet->set_active(0));
    }
    answer(true);
    EXPECT_EQ(p.settled(call), refused(kAccountChangedText));
    EXPECT_EQ(app.activities.front()["status"], "failed");
    EXPECT_FALSE(sent_any());
}

TEST_F(PageTransactions, ANodesRefusalReachesThePageAndTheEntryAsItWasSent)
{
    const uint32_t tab = web_page();
    // The fault is limited to sendTransaction, so the simulation during the review still succeeds
    // and the refusal comes after approval.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "rpcError"}, {"method", "sendTransaction"}, {"code", -32002},
        {"message", "<b>no</b>"}, {"data", {{"logs", {"<script>x</script>", "Program log: \u202e"}}}}}));
    const uint64_t call = sign(tab, transfer(kSol / 10, core::parse_builtin_address(testing::fresh_address())), true);
    review();
    answer(true);
    // The node's message and its log lines are joined by line breaks. Markup and the right-to-left
    // override stay as they came, both for the page and in the entry.
    const std::string text = "<b>no</b>\n<script>x</script>\nProgram log: \u202e";
    EXPECT_EQ(p.settled(call), refused(text));
    EXPECT_EQ(app.activities.front()["status"], "failed");
    EXPECT_EQ(app.activities.front()["error"], text);
}

TEST_F(PageTransactions, RequestsThatCannotBeSignedAreAnsweredBeforeAnyDialog)
{
    const uint32_t tab = web_page();
    // A fixed seed gives the same key on every run. The wallet does not hold it, so its signature
    // stays missing.
    const core::Address other = core::Keypair::from_seed(core::Bytes(32, 3))->public_key();
    // A second signer the page has not signed for yet.
    core::Instruction both = testing::system_transfer(other, me, 1);
    // The other key is the source of the transfer and the active account pays the fee, so the
    // message needs two signatures and the wallet can give one.
    const core::Bytes cosigned = transaction({both});
    struct Case {
        const char* name;
        core::Json params;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"no transaction", {{"bytes", {1, 2, 3}}, {"send", false}}, "could not decode the transaction"},
        {"no bytes", {{"bytes", "text"}, {"send", true}}, "could not decode the transaction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t call = p.send(tab, "wallet:sign", c.params);
        review();
        EXPECT_TRUE(app.approvals.empty());
        EXPECT_EQ(p.settled(call)[0], false);
        EXPECT_NE(p.settled(call)[1].get<std::string>().find(c.answer), std::string::npos) << p.settled(call);
    }
    // Signed only, another party's signature may stay missing; sent, it may
    // not.
    const uint64_t partly = sign(tab, cosigned, false);
    review();
    answer(true);
    EXPECT_EQ(p.settled(partly)[0], true);
    // The same bytes with send on: the dialog still opens, and after approval the call fails with
    // the name of the signer that is missing.
    const uint64_t incomplete = sign(tab, cosigned, true);
    review();
    answer(true);
    EXPECT_EQ(p.settled(incomplete)[0], false);
    EXPECT_NE(p.settled(incomplete)[1].get<std::string>().find("missing signatures for " + other.to_base58()),
        std::string::npos)
        << p.settled(incomplete);
    EXPECT_FALSE(sent_any());

    // Without a grant for the page's cluster nothing is reviewed.
    const uint32_t stranger = p.open("https://b.example/");
    // Read without running any jobs, so the refusal has to be given while the call itself is
    // handled.
    EXPECT_EQ(p.settled(sign(stranger, cosigned, false)), refused(kNotConnectedText));
    EXPECT_TRUE(p.f.test.shell->spawned.empty());
}

TEST_F(PageTransactions, ASiteAskingForAnotherClusterSignsThereAndSaysSo)
{
    struct Case {
        bool site;
        std::string chain;
        std::string cluster;
        bool cross;
    };
    // The site belongs to localnet. Devnet is known to the resolver and is used, marked as
    // crossing; mainnet is not known, so the site's own cluster stays. For a web page the same
    // devnet request is not marked.
    const std::vector<Case> cases{
        {true, "solana:devnet", "devnet", true},
        {true, "solana:mainnet", "localnet", false},
        {true, "", "localnet", false},
        {false, "solana:devnet", "devnet", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        const uint32_t tab = c.site ? site_page() : web_page();
        sign(tab, transfer(1000, core::parse_builtin_address(testing::fresh_address())), false, c.chain);
        review();
        ASSERT_EQ(app.approvals.size(), 1u);
        EXPECT_EQ(p.f.head()["cluster"], c.cluster);
        EXPECT_EQ(p.f.head()["crossCluster"], c.cross);
        // The rejection empties the queue, which the next round needs for its count of exactly one
        // approval.
        answer(false);
    }
}

TEST_F(PageTransactions, ABatchIsApprovedOnceAndAnsweredInListOrder)
{
    const uint32_t tab = web_page();
    std::vector<core::Address> to;
    core::Json list = core::Json::array();
    for (int i = 0; i < 3; ++i) {
        to.push_back(core::parse_builtin_address(testing::fresh_address()));
        // Amounts of 0.1, 0.2 and 0.3 SOL, each to its own address, so answers given in the wrong
        // order would show in the balances.
        list.push_back(transfer(kSol / 10 * (i + 1), to.back()));
    }
    const uint64_t call = p.send(tab, "wallet:signBatch", {{"list", list}, {"chain", "solana:localnet"}});
    review();
    ASSERT_EQ(app.approvals.size(), 1u) << p.settled(call);
    const core::Json analysis = p.f.head()["analysis"];
    EXPECT_EQ(analysis["batch"], 3);
    EXPECT_EQ(analysis["transactions"].size(), 3u);
    EXPECT_EQ(p.f.head()["send"], false);
    // Copied before the answer, because the approval it comes from leaves the queue then.
    const std::string analysis_label = p.f.head()["requester"]["label"].get<std::string>();
    answer(true);
    const core::Json settled = p.settled(call);
    ASSERT_EQ(settled[0], true) << settled;
    ASSERT_EQ(settled[1].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const core::Bytes bytes = settled[1][i].get<core::Bytes>();
        // In list order: each answer is its own transaction, signed.
        EXPECT_TRUE(std::equal(bytes.begin() + 65, bytes.end(), list[i].get<core::Bytes>().begin() + 65));
        ASSERT_TRUE(cluster().call_result(
            0, "sendTransaction", core::Json::array({core::base64_encode(bytes), {{"encoding", "base64"}}})));
        EXPECT_EQ(balance(to[i]), kSol / 10 * (i + 1));
    }
    const core::Json& entry = app.activities.front();
    EXPECT_EQ(entry["label"], analysis_label + " \u00b7 3 transactions");
    follow(entry["seq"].get<uint64_t>());
    EXPECT_EQ(app.activities.front()["status"], "confirmed");
    // The whole object is compared, so a count under another status would fail the test as well.
    EXPECT_EQ(app.activities.front()["counts"], (core::Json{{"confirmed", 3}}));
}

TEST_F(PageTransactions, EveryTransactionOfABatchIsSimulatedOnItsOwn)
{
    const uint32_t tab = web_page();
    const std::string spl(core::kTokenProgramId);
    const std::string mint = *testing::create_mint(cluster(), spl, 6);
    // The account holds 1000 base units of the new mint and belongs to the active account, which
    // can therefore name a delegate for it.
    const std::string source = *testing::create_token_account(cluster(), spl, mint, me.to_base58(), "1000");
    const core::Address delegate = core::parse_builtin_address(testing::fresh_address());
    // An SPL Token Approve: tag 4, then the amount as eight little-endian bytes, 244 + 1 * 256 =
    // 500 units. The source is writable, the delegate is neither signer nor writable, and the
    // owner signs.
    core::Instruction approve{core::parse_builtin_address(spl),
        {{core::parse_builtin_address(source), false, true}, {delegate, false, false}, {me, true, false}},
        {4, 244, 1, 0, 0, 0, 0, 0, 0}};
    const core::Json list = core::Json::array(
        {transfer(1000, core::parse_builtin_address(testing::fresh_address())), transaction({approve})});
    p.send(tab, "wallet:signBatch", {{"list", list}});
    review();
    ASSERT_EQ(app.approvals.size(), 1u);
    const core::Json analysis = p.f.head()["analysis"];
    std::vector<std::string> risks;
    for (const core::Json& risk : analysis["risks"])
        risks.push_back(risk["text"].get<std::string>());
    // Risks carry the place in the list counted from 1, so "Transaction 2" is the approval at
    // index 1. Its effect shows although the first transaction is a plain transfer.
    EXPECT_TRUE(std::ranges::any_of(risks, [](const std::string& text) { return text.starts_with("Transaction 2: Afterwards "); }))
        << analysis["risks"];
    EXPECT_EQ(analysis["transactions"][1]["simulation"]["ok"], true);
    // The batch's own simulation field repeats that of the first transaction; the others are found
    // under "transactions".
    EXPECT_EQ(analysis["simulation"], analysis["transactions"][0]["simulation"]);
}

TEST_F(PageTransactions, BatchesOfNoneOrTooManyAreAnsweredAtOnce)
{
    const uint32_t tab = web_page();
    const core::Json one = transfer(1, core::parse_builtin_address(testing::fresh_address()));
    EXPECT_EQ(p.settled(p.send(tab, "wallet:signBatch", {{"list", core::Json::array()}})), refused(kNothingToSignText));
    // One more than the limit. The vector is built with a count, and the Json made from it is an
    // array of equal transactions.
    const core::Json seventeen(std::vector<core::Json>(kBatchLimit + 1, one));
    EXPECT_EQ(p.settled(p.send(tab, "wallet:signBatch", {{"list", seventeen}})), refused(kTooManyText));
    EXPECT_TRUE(p.f.test.shell->spawned.empty());
    const core::Json sixteen(std::vector<core::Json>(kBatchLimit, one));
    p.send(tab, "wallet:signBatch", {{"list", sixteen}});
    // A batch of exactly the limit is accepted and starts one review, the first job of this test;
    // the two refused batches started none.
    EXPECT_EQ(p.f.test.shell->spawned.size(), 1u);
}

TEST_F(PageTransactions, AnalyzeReviewsWithoutHoldingTheWallet)
{
    testing::AutomationFixture a;
    testing::FakeBootClock boot;
    testing::install_wallet(a.test, a.dir, boot, testing::WalletState::Unencrypted);
    a.test.app.launch.cluster = "localnet";
    // The automation fixture has its own wallet but shares this resolver, so its reviews reach the
    // cluster that funds the payer below.
    a.test.app.resolver = app.resolver;
    const core::Address payer = *a.test.app.wallet->snapshot()->active_key;
    ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({payer.to_base58(), kSol})));
    const core::Instruction transfer = testing::system_transfer(payer, core::parse_builtin_address(testing::fresh_address()), kSol / 100);
    const std::string text
        = core::base64_encode(testing::unsigned_wire(*core::compile_message(payer, std::span(&transfer, 1), blockhash())));

    ASSERT_TRUE(a.step(core::dump_json(core::Json{{"analyze", text}})));
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_EQ(a.lines[0]["step"], "analyze");
    EXPECT_EQ(a.lines[0]["simulation"], true) << a.lines[0];
    EXPECT_TRUE(a.lines[0]["risks"].is_array()) << a.lines[0];
    // The '*' is outside the base64 alphabet, so the step fails while reading its input.
    const auto refused_step = a.step(R"({"analyze": "not*base64"})");
    ASSERT_FALSE(refused_step);
    EXPECT_EQ(std::get<std::string>(refused_step.error()), "analyze: not base64");

    // A wallet job started while the review waits on a slow node runs at
    // once: the review holds no guard of the wallet. Were it held, the job
    // would wait out most of the review.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "delay"}, {"ms", 300}}));
    // Clears the log so that the first entry in it is from the review in the thread below, not
    // from the steps above.
    ASSERT_TRUE(cluster().clear_requests());
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    Clock::duration review_took{};
    // The review runs on a second thread while this one plays the wallet job. review_took is
    // written there and read here only after join(), so the two threads do not race on it.
    std::thread automation([&] {
        (void)a.step(core::dump_json(core::Json{{"analyze", text}}));
        review_took = Clock::now() - started;
    });
    // The review waits on its first answer.
    while (cluster().requests(0)->empty())
        std::this_thread::yield();
    // The node has logged a request whose answer it still delays, so the review is under way when
    // the lock is taken.
    const auto asked = Clock::now();
    { auto guard = a.test.app.wallet->lock(); }
    const auto job_waited = Clock::now() - asked;
    automation.join();
    // Compared with the review's own length rather than a fixed time, so a slow machine stretches
    // both. A guard held throughout would make the job wait for nearly all of it.
    EXPECT_LT(job_waited, review_took / 2);
    EXPECT_EQ(a.lines.back()["simulation"], true);
}

TEST(PageTransactionRecords, TheChainNamesTheClusterOnlyWhenTheBrowserHasIt)
{
    auto resolver = resolver_over({{"localnet", {"http://127.0.0.1:1"}}});
    struct Case {
        std::string chain;
        std::string cluster;
    };
    // The prefix must be "solana:" and the rest a cluster the resolver has. "solana:devnet" is
    // well formed but not in this resolver, and "localnet" lacks the prefix, so both give the
    // fallback.
    const std::vector<Case> cases{{"solana:localnet", "localnet"}, {"solana:devnet", "fallback"},
        {"solana:", "fallback"}, {"localnet", "fallback"}, {"", "fallback"}, {"ethereum:localnet", "fallback"}};
    for (const Case& c : cases)
        EXPECT_EQ(check_page_chain(*resolver, c.chain, "fallback"), c.cluster) << c.chain;
}

TEST(PageTransactionRecords, TheTitleNamesEachInstructionButComputeBudget)
{
    const std::string budget(core::kComputeBudgetProgramId);
    const std::string memo(core::kMemoProgramId);
    struct Case {
        core::Json instructions;
        std::string title;
    };
    const std::vector<Case> cases{
        {{{{"program", budget}, {"name", "Set compute unit limit"}}, {{"program", "11111111111111111111111111111111"}, {"name", "Transfer"}},
             {{"program", memo}, {"name", nullptr}}},
            "Transfer + Memo call"},
        {{{{"program", "Zz\u00e9\u00e9\u00e9xyz"}, {"name", nullptr}}}, "Zz\u00e9\u00e9 call"},
        {{{{"program", budget}, {"name", nullptr}}}, ""},
        {core::Json::array(), ""},
        {"not a list", ""},
    };
    for (const Case& c : cases) {
        const core::Json review{{"instructions", c.instructions}};
        EXPECT_EQ(transaction_title(review), c.title) << c.instructions;
    }
    const core::Json review{{"instructions", {{{"program", budget}}, {{"program", memo}}}}};
    // Unlike the title, this list keeps the compute budget program, and a missing name adds no
    // key.
    EXPECT_EQ(instruction_program_list(review), (core::Json{{{"program", budget}}, {{"program", memo}}}));
}

TEST(PageTransactionRecords, TheDeltaNeedsBothEndsOfTheSimulation)
{
    struct Case {
        core::Json simulation;
        core::Json delta;
    };
    // The delta is after minus before, 4 - 10 = -6. It is null when a balance is missing or not an
    // integer, when one is beyond int64 such as 2^63, and when the difference itself would
    // overflow.
    const std::vector<Case> cases{
        {{{"balanceBefore", 10}, {"balanceAfter", 4}}, -6},
        {{{"balanceBefore", 4}, {"balanceAfter", 10}}, 6},
        {{{"balanceAfter", 10}}, nullptr},
        {{{"balanceBefore", 1.5}, {"balanceAfter", 10}}, nullptr},
        {{{"balanceBefore", 0}, {"balanceAfter", uint64_t{1} << 63}}, nullptr},
        {{{"balanceBefore", INT64_MIN}, {"balanceAfter", INT64_MAX}}, nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simulated_delta({{"simulation", c.simulation}}), c.delta) << c.simulation;
}

TEST(PageTransactionRecords, ABatchsProgramsKeepTheirFirstPlaceAndTheirWorstLook)
{
    auto program = [](const char* address, bool declared, const char* depth) {
        return core::Json{{"address", address}, {"name", nullptr}, {"declared", declared}, {"depth", depth}};
    };
    // Three reviews that disagree on purpose: A and B change their declared state or depth, one
    // simulation fails, and some costs, sizes and texts are missing or of the wrong kind.
    const std::vector<core::Json> reviews{
        {{"programs", {program("A", true, "inner"), program("B", true, "top")}}, {"warnings", {"w1"}},
            {"risks", {{{"level", "warn"}, {"text", "one"}}}}, {"simulation", {{"ok", true}}}, {"tokenChanges", {"t"}},
            {"cost", {{"fee", 5000}, {"deposits", 0}, {"transfers", 7}, {"total", 5007}}}, {"size", 200}},
        {{"programs", {program("B", false, "inner"), program("A", true, "top")}}, {"warnings", {"w1", "w2"}},
            {"risks", core::Json::array()}, {"simulation", {{"ok", false}, {"error", "no funds"}}},
            {"cost", {{"fee", 5000}, {"deposits", "x"}, {"transfers", 3}, {"total", 5003}}}, {"size", 100}},
        {{"programs", {program("C", true, "top"), program("B", true, "top")}}, {"risks", {{{"level", "critical"}}}},
            {"simulation", {{"ok", true}}}, {"size", -1}},
    };
    const core::Json analysis = batch_analysis(reviews);
    // A is declared both times and moves from "inner" to "top". The undeclared B replaces the
    // declared one, depth included, and the declared B of the third review does not bring it back.
    EXPECT_EQ(analysis["programs"], (core::Json{program("A", true, "top"), program("B", false, "inner"), program("C", true, "top")}));
    EXPECT_EQ(analysis["undeclared"], 1);
    EXPECT_EQ(analysis["warnings"], (core::Json{"w1", "w2"}));
    // Each text gets its transaction's number. The failed simulation of the second review adds a
    // warning of its own, and a risk without text keeps the bare prefix.
    EXPECT_EQ(analysis["risks"],
        (core::Json{{{"level", "warn"}, {"text", "Transaction 1: one"}},
            {{"level", "warn"}, {"text", "Transaction 2: could not be simulated on its own (no funds)"}},
            {{"level", "critical"}, {"text", "Transaction 3: "}}}));
    // Sums field by field: 5000 + 5000, 7 + 3 and 5007 + 5003. The deposits of "x" add nothing,
    // and the third review, which has no cost, is passed over.
    EXPECT_EQ(analysis["cost"], (core::Json{{"fee", 10000}, {"deposits", 0}, {"transfers", 10}, {"total", 10010}}));
    // 200 + 100; the size of -1 is left out of the sum.
    EXPECT_EQ(analysis["size"], 300);
    EXPECT_EQ(analysis["batch"], 3);
    EXPECT_EQ(analysis["simulation"], reviews[0]["simulation"]);
    EXPECT_EQ(analysis["tokenChanges"], reviews[0]["tokenChanges"]);
    // The index is counted from 1, so the second element carries 2, matching the numbers in the
    // risk texts.
    EXPECT_EQ(analysis["transactions"][1]["index"], 2);
    EXPECT_EQ(analysis["transactions"][1]["simulation"], reviews[1]["simulation"]);
    std::vector<std::string> names;
    // Collects the keys as they are iterated. The expected list is not alphabetical, so the order
    // in which batch_analysis adds its fields is part of what is checked.
    for (const auto& [name, value] : analysis.items())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"programs", "warnings", "risks", "tokenChanges", "simulation",
                         "undeclared", "batch", "cost", "size", "transactions"}));
}

} // namespace
} // namespace vorlen::browser
