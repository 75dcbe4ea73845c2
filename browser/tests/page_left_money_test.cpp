// A page's request that moves money, answered after its page was left: the
// approve reaches nothing, and the chain says no lamport moved. The same
// approve while the page stays moves the money, so the reading can fail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app_events.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/approval_queue.h"
#include "core/src/base64.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/transfer.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/cluster_suite.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

// One SOL in lamports, the unit in which the chain counts balances.
constexpr uint64_t kSol = 1'000'000'000;

class PageLeftMoney : public testing::ClusterSuite<PageLeftMoney, 1> {
protected:
    // Reads the balance from the chain, not from browser state. A failed call gives 0, which could
    // pass for "nothing moved", but the expectation has then already failed the test.
    uint64_t balance(const core::Address& account)
    {
        auto answer = cluster().call_result(0, "getBalance", core::Json::array({account.to_base58()}));
        EXPECT_TRUE(answer) << answer.error().message();
        return answer ? core::json_member(*answer, "value").get<uint64_t>() : 0;
    }

    // Pays `lamports` from the payer to the recipient in one transaction
    // sent to the cluster; the signature, or the error's text.
    std::string pay(const core::Keypair& payer, const core::Address& recipient, uint64_t lamports)
    {
        // The chain accepts a transaction only with a recent blockhash, so each payment fetches
        // its own.
        auto latest = cluster().call_result(0, "getLatestBlockhash", core::Json::array());
        if (!latest)
            return latest.error().message();
        // A blockhash is 32 bytes written in base58, the same form as an address, so the address
        // parser reads it.
        const core::Hash32 blockhash
            = core::parse_builtin_address((*latest)["value"]["blockhash"].get<std::string>()).bytes;
        auto message = core::compile_message(payer.public_key(),
            core::transfer_instructions(payer.public_key(), recipient, std::nullopt, lamports, false), blockhash);
        if (!message)
            return message.error().message();
        core::Transaction tx = core::serialize_message(std::move(*message));
        // The signature covers the serialized message, so it can only be made after that step.
        // Slot 0 belongs to the fee payer, here the payer.
        tx.signatures[0] = core::ed25519_sign(payer, tx.message_bytes);
        auto sent = cluster().call_result(0, "sendTransaction",
            core::Json::array({core::base64_encode(core::serialize_transaction(tx)), {{"encoding", "base64"}}}));
        return sent ? sent->get<std::string>() : sent.error().message();
    }
};

TEST_F(PageLeftMoney, AnApproveAfterThePageWasLeftMovesNothing)
{
    struct Case {
        const char* name;
        std::function<void(App&, uint32_t)> leave;
        bool moves;
    };
    const std::vector<Case> cases{
        {"the page stays", [](App&, uint32_t) {}, true},
        {"page reloaded",
            [](App& app, uint32_t tab) {
                handle_app_event(app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Started, "https://a.example/", 0})));
            },
            false},
        {"tab sent elsewhere", [](App& app, uint32_t tab) { navigate_tab(app, tab, "https://c.example/"); }, false},
        {"tab closed", [](App& app, uint32_t tab) { close_tab(app, tab); }, false},
        {"page's process ended",
            [](App& app, uint32_t tab) {
                handle_app_event(app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Gone, "https://a.example/", 0})));
            },
            false},
    };
    // Each case takes two new seeds, 1 and 2 for the first, 3 and 4 for the second. Fresh accounts
    // let a case expect exactly 2 SOL before and nothing at the recipient, whatever earlier cases
    // moved.
    uint8_t seed_byte = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Keypair payer = *core::Keypair::from_seed(core::Bytes(32, seed_byte++));
        const core::Keypair recipient = *core::Keypair::from_seed(core::Bytes(32, seed_byte++));
        ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({payer.public_key().to_base58(), 2 * kSol})));
        const uint64_t before = balance(payer.public_key());
        ASSERT_EQ(before, 2 * kSol);

        testing::FlowsFixture f(testing::WalletState::Unlocked);
        App& app = f.app;
        open_tab(app, "https://a.example/", true);
        open_tab(app, "https://b.example/", false);
        const uint32_t tab = app.tabs[0].id;
        app.tabs[0].token->committed("https://a.example/");
        // The page's payment request: approved, it pays.
        std::vector<std::string> sent;
        Approval approval;
        approval.id = app.take_id();
        approval.tab = tab;
        approval.payload = {{"kind", "transaction"}, {"id", approval.id}, {"tabId", tab}};
        // The closure holds this iteration's locals by reference, so it may run only before the
        // iteration ends.
        approval.callbacks.push_back([&](App&, bool approved) {
            if (approved)
                sent.push_back(pay(payer, recipient.public_key(), kSol / 2));
        });
        // Copied out first, because the approval is moved into the queue and the answer below
        // still needs its id.
        const uint64_t id = approval.id;
        queue_approval(app, std::move(approval));

        // Shows that the request was really waiting. Without this, a request that was never queued
        // would pass every case that expects no payment.
        ASSERT_EQ(app.approvals.size(), 1u);
        c.leave(app, tab);
        // The approve comes with the old id although the page may be gone. Whether the request was
        // withdrawn on leaving or is turned down here makes no difference to the test.
        answer_approval(app, id, true, std::nullopt);
        // Work still queued is run before the balances are read, so a late payment cannot go
        // unnoticed.
        f.run_jobs();

        // Counts approved callbacks, not successful payments, since pay returns an error's text
        // too; the balances decide that. A callback told "not approved" leaves the list empty.
        EXPECT_EQ(sent.size(), c.moves ? 1u : 0u);
        EXPECT_EQ(balance(recipient.public_key()), c.moves ? kSol / 2 : 0);
        // Only compared as smaller, because the transaction fee comes off as well: the payer keeps
        // a little less than 1.5 SOL.
        EXPECT_EQ(balance(payer.public_key()) < before, c.moves);
    }
}

} // namespace
} // namespace vorlen::browser
