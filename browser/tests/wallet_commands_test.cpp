// The automation's approval and wallet steps on a test App: the line
// waitApproval prints (never a secret), how an answer reaches the queue or
// Touch ID, and the wallet and touchIdOff steps.
#include "browser/src/automation/wallet_commands.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/reveal_secret.h"
#include "browser/src/flows/wallet_worker.h"
#include "browser/src/touchid/touch_id.h"
#include "core/src/wallet/keystore.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/automation_fixture.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

namespace fs = std::filesystem;
using testing::AutomationFixture;
using testing::WalletState;

// An automation run on a test App whose wallet is in the given state, with
// the wallet flows in its slots and, when asked, a Touch ID record that
// matches the wallet, saved in the profile.
struct WalletSteps {
    explicit WalletSteps(WalletState state, bool touch_id = false)
    {
        testing::install_wallet(f.test, f.dir, boot, state);
        testing::fill_flow_slots(app());
        fs::create_directories(app().launch.profile);
        if (!touch_id)
            return;
        TouchIdRecord record{testing::wallet_file_salt(f.dir.path() / "wallet.json"), core::Bytes{1}, core::Bytes{2},
            std::nullopt};
        std::ofstream(record_file()) << core::dump_json_pretty(touch_id_record_json(record));
        app().touch_id_record = read_touch_id_record(record_file());
    }

    App& app() { return f.test.app; }
    fs::path record_file() { return app().launch.profile / "wallet-touchid.json"; }

    // An approval of `kind` whose callback records the decision; the
    // chrome reports its dialog drawn unless told otherwise.
    uint64_t queue(std::string kind, core::Json more = core::Json::object(), bool drawn = true)
    {
        Approval approval;
        approval.id = app().take_id();
        approval.payload = {{"kind", std::move(kind)}};
        for (auto& [name, value] : more.items())
            approval.payload[name] = value;
        approval.payload["id"] = approval.id;
        approval.payload["tabId"] = nullptr;
        approval.callbacks.push_back([this](App&, bool approved) { decided.push_back(approved ? "approved" : "rejected"); });
        const uint64_t id = approval.id;
        queue_approval(app(), std::move(approval));
        if (drawn)
            note_approval_shown(app(), id);
        return id;
    }

    core::Json head() { return app().approvals.empty() ? core::Json(nullptr) : app().approvals.front().payload; }

    testing::FakeBootClock boot;
    AutomationFixture f;
    std::vector<std::string> decided;
};

TEST(AutomationWalletSteps, TheAnswerReachesTheHeadThroughThePasswordOrTouchId)
{
    struct Case {
        const char* name;
        WalletState state;
        const char* kind;
        std::string step;
        // The decisions, then the head's busy, error, attempt and
        // usePassword once the jobs ran.
        std::string after;
    };
    const std::string unavailable = R"("Touch ID is only on macOS. Use your password.")";
    const std::vector<Case> cases{
        {"Touch ID, locked", WalletState::Locked, "transaction", R"({"answer":"approve","touchId":true})",
            fmt::format("- false {} null true", unavailable)},
        {"Touch ID on a rejection", WalletState::Locked, "transaction", R"({"answer":"reject","touchId":true})",
            "rejected null null null null"},
        {"anything but approve rejects", WalletState::Locked, "message", R"({"answer":"Approve"})",
            "rejected null null null null"},
        {"the password", WalletState::Locked, "transaction", R"({"answer":"approve","password":"correct horse"})",
            "approved null null null null"},
        {"a confirmation alone is no field", WalletState::Locked, "signin",
            R"({"answer":"approve","confirm":"correct horse"})", R"(- false "wrong password" 1 null)"},
        {"a number is no password", WalletState::Locked, "signin",
            R"({"answer":"approve","password":5,"text":"correct horse"})", R"(- false "wrong password" 1 null)"},
        // Read as the empty text, not as the number's digits: the length
        // rule speaks before the comparison.
        {"a number read as empty", WalletState::None, "setup",
            R"({"answer":"approve","password":12345678,"confirm":""})",
            R"(- false "Use at least 8 characters." 1 null)"},
        {"unlocked: at once", WalletState::Unlocked, "transaction", R"({"answer":"approve"})",
            "approved null null null null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WalletSteps s(c.state, c.state != WalletState::None);
        s.queue(c.kind, std::string(c.kind) == "setup" ? core::Json{{"mode", "create"}} : core::Json::object());
        s.app().touch_id_note.reset();
        // An approval waits out the arming of the dialog drawn with the
        // request; a rejection goes at once.
        const bool approve = c.step.find(R"("answer":"approve")") != std::string::npos;
        EXPECT_EQ(s.f.step_ok(c.step), approve ? kApprovalArming.count() : 0);
        EXPECT_EQ(s.f.printed(),
            std::vector<std::string>{fmt::format(R"({{"step":"answer","answer":{}}})", core::dump_json((*core::parse_json(c.step))["answer"]))});
        testing::run_held_jobs(s.f.test);
        const core::Json head = s.head();
        std::string decided = s.decided.empty() ? "-" : s.decided[0];
        EXPECT_EQ(fmt::format("{} {} {} {} {}", decided, core::dump_json(core::json_member(head, "busy")),
                      core::dump_json(core::json_member(head, "error")),
                      core::dump_json(core::json_member(head, "attempt")),
                      core::dump_json(core::json_member(head, "usePassword"))),
            c.after);
        const bool touch_id = c.step.find(R"("approve","touchId")") != std::string::npos;
        EXPECT_EQ(s.app().touch_id_note.has_value(), touch_id);
    }

    // With nothing queued the answer does nothing and still prints its line.
    WalletSteps s(WalletState::Locked);
    EXPECT_EQ(s.f.step_ok(R"({"answer":"approve","password":"x"})"), 0);
    EXPECT_EQ(s.f.printed(), std::vector<std::string>{R"({"step":"answer","answer":"approve"})"});
    EXPECT_TRUE(s.f.test.shell->spawned.empty());

    // A request whose dialog the chrome never drew is not approved: the
    // answer waits for it a while, then is dropped as the dialog's would be.
    WalletSteps unseen(WalletState::Unlocked, true);
    unseen.queue("transaction", core::Json::object(), false);
    EXPECT_EQ(unseen.f.step_ok(R"({"answer":"approve"})"), 20'000);
    EXPECT_EQ(unseen.decided, std::vector<std::string>{});
    EXPECT_EQ(unseen.app().approvals.size(), 1u);
}

TEST(AutomationWalletSteps, WaitApprovalPrintsTheHeadButNeverASecret)
{
    WalletSteps s(WalletState::Unlocked);
    const std::string phrase(testing::kAbandon);
    WalletOpResult outcome;
    outcome.secret = WalletOpSecret{"phrase", core::secret_from_text(phrase), ""};
    reveal_secret(s.app(), std::move(outcome));
    // A payload that carries a key anyway still prints none.
    s.app().approvals[0].payload["key"] = "5KeyText";

    const int64_t waited = s.f.step_ok(R"({"waitApproval":true})");
    EXPECT_GE(waited, 400) << "the dialog settles first";
    ASSERT_EQ(s.f.printed().size(), 1u);
    const std::string line = s.f.printed()[0];
    EXPECT_EQ(line,
        R"({"step":"waitApproval","kind":"secret","mode":null,"what":"phrase","words":12,"key":null,"error":null,)"
        R"("undeclared":null,"programs":null,"simulationOk":null,"transfer":null,"upkeep":null,"domain":null,)"
        R"("host":null,"mismatch":null,"touchId":null,"risks":null,"tokenChanges":null,"delta":null})");
    EXPECT_EQ(line.find("abandon"), std::string::npos);

    // Nothing queued: the wait times out with the request named.
    WalletSteps empty(WalletState::Unlocked);
    const auto outcome_empty = empty.f.step(R"({"waitApproval":true})");
    ASSERT_FALSE(outcome_empty);
    EXPECT_EQ(std::get<std::string>(outcome_empty.error()), "timed out waiting for an approval request");
}

// A head whose job runs (a wallet being made) is no request to report:
// the wait reports what the job leaves at the head.
TEST(AutomationWalletSteps, WaitApprovalWaitsPastAHeadWhoseJobRuns)
{
    WalletSteps s(WalletState::Unlocked);
    s.queue("setup", {{"mode", "create"}, {"busy", true}});
    s.f.invoker.after_each = [&s](App& app) {
        if (s.f.invoker.posts != 6)
            return;
        set_payload_member(app.approvals.front().payload, "error", "The two passwords don't match.");
        set_payload_member(app.approvals.front().payload, "busy", false);
    };
    s.f.step_ok(R"({"waitApproval":true})");
    ASSERT_EQ(s.f.printed().size(), 1u);
    const core::Json line = *core::parse_json(s.f.printed()[0]);
    EXPECT_EQ(line["error"], "The two passwords don't match.") << s.f.printed()[0];
    EXPECT_GE(s.f.invoker.posts, 6u);
}

TEST(AutomationWalletSteps, TheApprovalLineReadsTheReview)
{
    struct Case {
        const char* payload;
        const char* touch_id;
        // The members that are not null, as compact JSON.
        const char* line;
    };
    const std::vector<Case> cases{
        {R"({"kind":"transaction","transfer":{"summary":{"ui":"1","symbol":"SOL"}},"analysis":{"undeclared":["P"],)"
         R"("programs":[{"name":"System","declared":true},{"address":"Abc","declared":false},{"declared":null}],)"
         R"("simulation":{"ok":true,"balanceBefore":1000,"balanceAfter":400},"risks":[],"tokenChanges":[]}})",
            "true",
            R"({"kind":"transaction","undeclared":["P"],"programs":["System:true","Abc:false",":null"],"simulationOk":true,)"
            R"("transfer":{"ui":"1","symbol":"SOL"},"touchId":true,"risks":[],"tokenChanges":[],"delta":-600})"},
        {R"({"kind":"transaction","analysis":{"programs":{},"simulation":{"balanceBefore":"1","balanceAfter":2}}})",
            "false", R"({"kind":"transaction","touchId":false})"},
        {R"({"kind":"transaction","analysis":{"simulation":{"balanceBefore":-9223372036854775807,"balanceAfter":9223372036854775807}}})",
            "false", R"({"kind":"transaction","touchId":false})"},
        {R"({"kind":"signin","domain":"a.example","host":"a.example","mismatch":false,"error":"wrong password"})",
            "false",
            R"({"kind":"signin","error":"wrong password","domain":"a.example","host":"a.example","mismatch":false,"touchId":false})"},
        {R"({"kind":"setup","mode":"encrypt","words":"twelve","key":[1,2,3]})", "false",
            R"({"kind":"setup","mode":"encrypt","touchId":false})"},
    };
    auto not_null = [](const core::Json& line) {
        core::Json kept = core::Json::object();
        for (const auto& [name, value] : line.items())
            if (!value.is_null() && name != "step")
                kept[name] = value;
        return core::dump_json(kept);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const core::Json line = approval_report_line(*core::parse_json(c.payload), *core::parse_json(c.touch_id));
        EXPECT_EQ(line["step"], "waitApproval");
        EXPECT_EQ(line.size(), 19u);
        EXPECT_EQ(not_null(line), c.line);
    }
    // The queue emptied between the wait and the report: every member but
    // the step is null.
    const core::Json gone = approval_report_line(std::nullopt, true);
    EXPECT_EQ(gone.size(), 19u);
    EXPECT_EQ(not_null(gone), "{}");
}

TEST(AutomationWalletSteps, TheWalletStepAndTurningTouchIdOff)
{
    WalletSteps s(WalletState::Locked, true);
    ASSERT_TRUE(fs::exists(s.record_file()));
    s.f.step_ok(R"({"wallet":true})");
    ASSERT_EQ(s.f.lines.size(), 1u);
    EXPECT_EQ(s.f.lines[0]["wallet"]["state"], "locked");
    EXPECT_EQ(s.f.lines[0]["touchId"], true);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(s.f.step_ok(R"({"touchIdOff":true})"), 0);
        EXPECT_EQ(s.f.printed(), std::vector<std::string>{R"({"step":"touchIdOff"})"});
        EXPECT_FALSE(fs::exists(s.record_file()));
        ASSERT_EQ(s.app().activities.size(), 1u) << "the second turns nothing off";
        EXPECT_EQ(s.app().activities[0]["label"], "turned off Touch ID");
    }
    s.f.step_ok(R"({"wallet":true})");
    EXPECT_EQ(s.f.lines[0]["touchId"], false);
}

// The wallet step reports the wallet as the jobs already started on it
// leave it, asking the browser meanwhile without waiting there: a phrase
// just approved reads as backed up.
TEST(AutomationWalletSteps, TheWalletStepReportsTheWalletAfterItsStartedJobs)
{
    WalletSteps s(WalletState::Unlocked);
    start_wallet_job<bool>(
        s.app(),
        [](core::Wallet& wallet) {
            wallet.set_backed_up(true);
            return true;
        },
        [](App&, std::expected<bool, std::string>) { });
    EXPECT_EQ(s.app().wallet_jobs, 1u);
    s.f.invoker.after_each = [&s](App&) {
        if (s.f.invoker.posts == 3)
            testing::run_held_jobs(s.f.test);
    };
    s.f.step_ok(R"({"wallet":true})");
    ASSERT_EQ(s.f.lines.size(), 1u);
    EXPECT_EQ(s.f.lines[0]["wallet"]["backedUp"], true) << s.f.printed()[0];
    EXPECT_EQ(s.app().wallet_jobs, 0u);
    EXPECT_GE(s.f.invoker.posts, 3u);
}

} // namespace
} // namespace vorlen::browser
