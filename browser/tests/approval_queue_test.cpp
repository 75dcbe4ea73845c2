// The approval queue on a test App: what is shown, who may answer, the
// wallet job an approval needs, and what happens to the requests of a page
// that goes away.
#include "browser/src/flows/approval_queue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/setup_prompt.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using testing::FlowsFixture;
using testing::WalletState;

DialogReplyFields fields(std::string_view password, std::string_view confirm = "", std::string_view text = "")
{
    return {core::secret_from_text(password), core::secret_from_text(confirm), core::secret_from_text(text)};
}

std::string member_text(const core::Json& payload, const char* name) { return core::dump_json(core::json_member(payload, name)); }

TEST(ApprovalQueue, OnlyTheHeadIsShownAndOnlyTheHeadIsApproved)
{
    FlowsFixture f;
    App& app = f.app;
    open_tab(app, "https://a.example/", true);
    open_tab(app, "https://b.example/", true);
    const uint32_t a = app.tabs[0].id;
    const uint32_t b = app.tabs[1].id;
    f.test.shell->log()->clear();

    const uint64_t first = f.queue_fixture("message", a);
    // The first approval brings its tab forward and covers the window.
    EXPECT_EQ(app.active_tab, a);
    EXPECT_TRUE(app.overlay);
    EXPECT_EQ(f.test.shell->log()->back(), "focus_ui_webview(chrome)");
    const uint64_t second = f.queue_fixture("message", b);
    const uint64_t third = f.queue_fixture("message");
    EXPECT_EQ(app.active_tab, a) << "a later approval waits its turn";

    // An approving answer for another id than the head's is dropped; a
    // rejection may name any queued id.
    answer_approval(app, second, true, std::nullopt);
    answer_approval(app, third, false, std::nullopt);
    EXPECT_EQ(f.queued_ids(), (std::vector<uint64_t>{first, second}));
    // An answer for an id that is not queued changes nothing.
    answer_approval(app, third, true, std::nullopt);
    answer_approval(app, 999, false, std::nullopt);

    answer_approval(app, first, true, std::nullopt);
    EXPECT_EQ(f.answers, (std::vector<std::string>{fmt::format("{} rejected", third), fmt::format("{} approved", first)}));
    // The next one is shown, in front of its own tab.
    EXPECT_EQ(f.head()["id"], second);
    EXPECT_EQ(app.active_tab, b);
    EXPECT_TRUE(app.overlay);
}

TEST(ApprovalQueue, ASigningApprovalOfALockedWalletUnlocksOnTheWalletWorkerFirst)
{
    struct Case {
        const char* name;
        WalletState state;
        std::vector<const char*> passwords;
        // The head's busy, error and attempt after each answer's job.
        std::vector<std::string> after;
        bool finished;
    };
    const std::vector<Case> cases{
        {"unlocked: at once", WalletState::Unlocked, {""}, {}, true},
        {"locked, right password", WalletState::Locked, {testing::kPassword.data()}, {}, true},
        {"locked, wrong twice then right", WalletState::Locked, {"nope", "still not", testing::kPassword.data()},
            {R"(false "wrong password" 1)", R"(false "wrong password" 2)"}, true},
        {"no wallet", WalletState::None, {"x"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowsFixture f(c.state);
        const uint64_t id = f.queue_fixture("transaction");
        std::vector<std::string> after;
        for (const char* password : c.passwords) {
            answer_approval(f.app, id, true, fields(password));
            if (f.app.approvals.empty())
                break;
            // Busy while the job runs: a second approving answer is ignored.
            EXPECT_EQ(member_text(f.head(), "busy") + " " + member_text(f.head(), "error"), "true null");
            answer_approval(f.app, id, true, fields(password));
            ASSERT_EQ(f.test.shell->spawned.size(), 1u);
            EXPECT_EQ(f.test.shell->log()->back(), fmt::format("spawn_task({}, 4)", f.test.shell->spawned[0].first));
            f.run_jobs();
            if (!f.app.approvals.empty())
                after.push_back(member_text(f.head(), "busy") + " " + member_text(f.head(), "error") + " "
                    + member_text(f.head(), "attempt"));
        }
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(f.answers.size(), c.finished ? 1u : 0u);
        if (c.state == WalletState::Locked) {
            EXPECT_EQ(f.status()["state"], "unlocked");
        }
    }
}

TEST(ApprovalQueue, ARejectionWhileBusyFinishesAtOnceAndTheJobStillShowsWhatItDid)
{
    FlowsFixture f(WalletState::None);
    App& app = f.app;
    std::vector<std::string> calls;
    queue_setup_approval(app, "create", [&](App&, bool approved) { calls.push_back(approved ? "yes" : "no"); });
    const uint64_t id = app.approvals.front().id;
    answer_approval(app, id, true, fields("a long password", "a long password"));
    ASSERT_EQ(f.test.shell->spawned.size(), 1u);
    // The job is held (not run) while the user rejects.
    answer_approval(app, id, false, std::nullopt);
    EXPECT_EQ(calls, std::vector<std::string>{"no"});
    EXPECT_TRUE(app.approvals.empty());

    f.run_jobs();
    // Nothing runs as approved, but the wallet was made: its phrase is shown
    // once, as a secret approval of its own.
    EXPECT_EQ(calls, std::vector<std::string>{"no"});
    ASSERT_EQ(app.approvals.size(), 1u);
    EXPECT_EQ(f.head()["kind"], "secret");
    EXPECT_EQ(f.head()["words"].size(), 12u);
    EXPECT_EQ(f.status()["state"], "unlocked");

    // A job that fails after its approval was rejected only redraws.
    const uint64_t transaction = f.queue_fixture("transaction");
    core::lock_wallet(*app.wallet->lock());
    answer_approval(app, app.approvals.front().id, false, std::nullopt);
    answer_approval(app, transaction, true, fields("wrong"));
    answer_approval(app, transaction, false, std::nullopt);
    app.timers.clear();
    f.run_jobs();
    EXPECT_TRUE(app.approvals.empty());
    EXPECT_TRUE(f.pending(TimerKind::ChromeSnapshot));
}

// Settles each rejected page call as the page flows do, and names it.
struct PageCalls {
    void queue(FlowsFixture& f, uint32_t tab, uint64_t call)
    {
        Approval approval;
        approval.id = f.app.take_id();
        approval.tab = tab;
        approval.payload = {{"kind", "transaction"}, {"id", approval.id}, {"tabId", tab}};
        approval.callbacks.push_back([this, tab, call](App& app, bool approved) {
            const PageReply reply{tab, call};
            if (approved)
                reply_to_page(app, reply, core::Json("signed"));
            else
                reply_to_page(app, reply, std::unexpected(std::string(kRejectedText)));
            settled.push_back(fmt::format("tab {} call {} {}", tab, call, approved ? "approved" : "rejected"));
        });
        queue_approval(f.app, std::move(approval));
    }
    std::vector<std::string> settled;
};

TEST(ApprovalQueue, APageThatGoesAwayTakesItsRequestsWithIt)
{
    struct Case {
        const char* name;
        std::function<void(App&, uint32_t)> leave;
        bool rejected;
    };
    const std::vector<Case> cases{
        {"tab closed", [](App& app, uint32_t tab) { close_tab(app, tab); }, true},
        {"page reloaded",
            [](App& app, uint32_t tab) {
                handle_app_event(app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Started, "https://a.example/", 0})));
            },
            true},
        {"tab sent elsewhere", [](App& app, uint32_t tab) { navigate_tab(app, tab, "https://c.example/"); }, true},
        {"a fragment of the same page", [](App& app, uint32_t tab) { navigate_tab(app, tab, "https://a.example/#x"); },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowsFixture f;
        App& app = f.app;
        open_tab(app, "https://a.example/", true);
        open_tab(app, "https://b.example/", false);
        const uint32_t a = app.tabs[0].id;
        const uint32_t b = app.tabs[1].id;
        app.tabs[0].token->committed("https://a.example/");
        const std::string token = app.tabs[0].token->get();
        PageCalls calls;
        calls.queue(f, a, 1);
        calls.queue(f, a, 2);
        calls.queue(f, b, 7);
        // The wallet setup the page asked for, as a connect without a
        // wallet asks: it goes with the tab, not with the page.
        queue_setup_approval(
            app, "create", [&](App&, bool approved) { calls.settled.push_back(approved ? "setup approved" : "setup rejected"); },
            nullptr, a);
        const uint64_t first = app.approvals[0].id;
        // The user looks at the other tab while the dialog waits.
        activate_tab(app, b);
        f.test.shell->log()->clear();

        c.leave(app, a);
        if (!c.rejected) {
            EXPECT_EQ(app.approvals.size(), 4u);
            continue;
        }
        // Both of the page's requests are rejected, in queue order, and the
        // page's promises settled as rejected; a closed tab takes the setup
        // too.
        const bool closed = std::string_view(c.name) == "tab closed";
        std::vector<std::string> settled{"tab 1 call 1 rejected", "tab 1 call 2 rejected"};
        if (closed)
            settled.push_back("setup rejected");
        EXPECT_EQ(calls.settled, settled);
        const std::string settle = fmt::format(
            "tab-1.eval_script(window.__vorlenSettle_{}?.(1, false, \"rejected in the vorlen browser\"))", token);
        EXPECT_NE(std::ranges::find(*f.test.shell->log(), settle), f.test.shell->log()->end());
        // The other tab's request is shown next, in front of its tab.
        ASSERT_EQ(app.approvals.size(), closed ? 1u : 2u);
        EXPECT_EQ(f.head()["tabId"], b);
        EXPECT_EQ(app.active_tab, b);
        // The tab being left was never brought forward on the way.
        const std::string shown = fmt::format("tab-{}.set_bounds(true", a);
        EXPECT_TRUE(std::ranges::none_of(*f.test.shell->log(), [&](const std::string& call) { return call.starts_with(shown); }));

        // An approving answer for the rejected request changes nothing.
        answer_approval(app, first, true, std::nullopt);
        EXPECT_EQ(calls.settled, settled);
    }
}

TEST(ApprovalQueue, ARequestWhosePageIsGoneIsRejectedInsteadOfQueued)
{
    FlowsFixture f;
    App& app = f.app;
    open_tab(app, "https://a.example/", true);
    Tab& tab = app.tabs[0];
    tab.token->committed("https://a.example/");
    const std::string asked_from = tab.token->get();
    const uint32_t id = tab.id;

    struct Case {
        const char* name;
        std::optional<uint32_t> tab;
        std::optional<std::string> page;
        bool queued;
    };
    // The page moved on while its request was reviewed.
    navigate_tab(app, id, "https://b.example/");
    const std::vector<Case> cases{
        {"tab closed meanwhile", 999, std::nullopt, false},
        {"its page was left", id, asked_from, false},
        {"the tab without a page named", id, std::nullopt, true},
        {"the browser's own", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.approvals.clear();
        bool rejected = false;
        Approval approval;
        approval.id = app.take_id();
        approval.tab = c.tab;
        approval.page = c.page;
        approval.payload = {{"kind", "message"}};
        approval.callbacks.push_back([&](App&, bool approved) { rejected = !approved; });
        queue_approval(app, std::move(approval));
        EXPECT_EQ(app.approvals.size(), c.queued ? 1u : 0u);
        EXPECT_EQ(rejected, !c.queued);
    }
}

TEST(ApprovalQueue, TheOverlayLeavesAfterTheLastApproval)
{
    for (const bool automation : {false, true}) {
        SCOPED_TRACE(automation ? "reduced motion" : "with motion");
        FlowsFixture f;
        App& app = f.app;
        app.launch.automation = automation;
        const uint64_t id = f.queue_fixture("message");
        const uint64_t second = f.queue_fixture("message");
        answer_approval(app, id, false, std::nullopt);
        EXPECT_FALSE(f.pending(TimerKind::OverlayRelease)) << "another approval waits";
        answer_approval(app, second, false, std::nullopt);
        ASSERT_TRUE(f.pending(TimerKind::OverlayRelease));
        const auto release = std::ranges::find(app.timers, TimerKind::OverlayRelease, &AppTimer::kind)->deadline;
        EXPECT_EQ(release - f.test.clock.now(), automation ? 0ms : 170ms);
        EXPECT_TRUE(app.overlay);
        f.test.clock.advance(170ms);
        handle_app_wake(app);
        EXPECT_FALSE(app.overlay);

        // A new approval within the closing animation keeps the overlay.
        f.queue_fixture("message");
        answer_approval(app, app.approvals.front().id, false, std::nullopt);
        f.queue_fixture("message");
        EXPECT_FALSE(f.pending(TimerKind::OverlayRelease));
    }
}

} // namespace
} // namespace vorlen::browser
