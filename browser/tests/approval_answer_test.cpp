// The approval dialog's messages on the native side: "approval:answer" read
// into the answer slots, the typed texts in zeroing buffers; and the
// revealed secret sent to the chrome on its own channel, never in a
// snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "core/tests/support/temp_dir.h"
#include "support/approval_fixtures.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

// What the answer slots received, one line per call.
std::vector<std::string> answers_of(testing::TestApp& test, const std::string& body, UiWebviewId from = UiWebviewId::Chrome)
{
    std::vector<std::string> calls;
    test.app.slots.answer_approval = [&](App&, uint64_t id, bool approved, std::optional<DialogReplyFields> fields) {
        std::string line = fmt::format("answer {} {}", id, approved);
        if (fields)
            line += fmt::format(" [{}] [{}] [{}]", core::secret_text(fields->password), core::secret_text(fields->confirm),
                core::secret_text(fields->text));
        calls.push_back(line);
    };
    test.app.slots.start_touch_id_unlock = [&](App&, uint64_t id) { calls.push_back(fmt::format("touch {}", id)); };
    dispatch_ui_send(test.app, from, body);
    return calls;
}

// Queues an approval of `id` behind any others, as its flow would.
void queue_bare(testing::TestApp& test, uint64_t id) { test.app.approvals.emplace_back().id = id; }

// The chrome reports the dialog of `id` drawn.
void report_shown(testing::TestApp& test, uint64_t id, UiWebviewId from = UiWebviewId::Chrome)
{
    dispatch_ui_send(test.app, from, fmt::format(R"({{"channel": "approval:shown", "data": {{"id": {}}}}})", id));
}

TEST(ApprovalAnswer, ReadsTheDialogsAnswer)
{
    struct Row {
        const char* data;
        std::vector<std::string> calls;
    };
    using Calls = std::vector<std::string>;
    const std::vector<Row> rows = {
        {R"({"id": 7, "approved": false, "touchId": true})", Calls{"answer 7 false"}},
        {R"({"id": 7, "approved": true, "touchId": true, "password": "p"})", Calls{"touch 7"}},
        {R"({"id": 7, "approved": true, "password": "pw", "confirm": "c\"d", "text": "word list"})",
            Calls{"answer 7 true [pw] [c\"d] [word list]"}},
        // A member that is not a string reads as empty; a missing one too.
        {R"({"id": 7, "approved": true, "password": 5, "confirm": null, "text": {"a": "b"}})", Calls{"answer 7 true [] [] []"}},
        {R"({"id": 7, "approved": true})", Calls{"answer 7 true [] [] []"}},
        // Only true approves; a rejection carries no fields, whatever was typed.
        {R"({"id": 7, "approved": "yes", "password": "pw"})", Calls{"answer 7 false"}},
        {R"({"id": 7, "approved": 1, "touchId": true})", Calls{"answer 7 false"}},
        // Without an unsigned id nothing happens.
        {R"({"id": "7", "approved": true, "password": "pw"})", Calls{}},
        {R"({"id": -1, "approved": false})", Calls{}},
        {R"({"approved": true, "touchId": true})", Calls{}},
    };
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    queue_bare(test, 7);
    report_shown(test, 7);
    test.clock.advance(kApprovalArming);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        EXPECT_EQ(answers_of(test, fmt::format(R"({{"channel": "approval:answer", "data": {}}})", row.data)), row.calls);
    }
    // Only the chrome answers.
    EXPECT_EQ(answers_of(test, R"({"channel": "approval:answer", "data": {"id": 7, "approved": false}})", UiWebviewId::Sidebar),
        std::vector<std::string>{});
    // Other channels keep their "text" members as sent.
    test.app.active_tab = test.add_shown_tab("https://e.example/").id;
    answers_of(test, R"({"channel": "chrome:find", "data": {"text": "\"approval:answer\""}})");
    EXPECT_TRUE(std::ranges::any_of(*test.shell->log(),
        [](const std::string& call) { return call.starts_with("tab-") && call.find("approval:answer") != std::string::npos; }));
}

// The typed texts reach the slot byte for byte: a zero, a right-to-left
// override, escapes and raw UTF-8.
TEST(ApprovalAnswer, TypedTextsArriveByteForByte)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    queue_bare(test, 3);
    report_shown(test, 3);
    test.clock.advance(kApprovalArming);
    std::optional<std::string> received;
    test.app.slots.answer_approval = [&](App&, uint64_t, bool, std::optional<DialogReplyFields> fields) {
        received = std::string(core::secret_text(fields->password));
    };
    dispatch_ui_send(test.app, UiWebviewId::Chrome,
        "{\"channel\":\"approval:answer\",\"data\":{\"id\":3,\"approved\":true,\"password\":\"a\\u0000b\\u202Ec\\ud83d\\ude00\\\\\u00e9\"}}");
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, std::string("a\0b\u202Ec\U0001F600\\\u00e9", 14));
}

// An approval is taken only for the request at the head of the queue, once
// the chrome has reported its dialog drawn and the arming time has passed on
// the App's clock since that report: the second click of a double-click,
// a held key's repeat or a click on its way, meant for the request just
// answered, reaches the next one too early and is dropped. A rejection is
// taken at once.
TEST(ApprovalAnswer, AnApprovalIsTakenOnlyForTheRequestSeenOnceArmed)
{
    using std::chrono::milliseconds;
    struct Row {
        const char* name;
        // Drawing reports, each followed by the clock moving on.
        std::vector<std::pair<uint64_t, milliseconds>> shown;
        const char* data;
        std::vector<std::string> calls;
    };
    using Calls = std::vector<std::string>;
    const milliseconds arming = kApprovalArming;
    const milliseconds late{5000};
    const std::vector<Row> rows = {
        {"never drawn", {}, R"({"id": 7, "approved": true})", Calls{}},
        {"drawn, its arming not yet over", {{7, arming - milliseconds(1)}}, R"({"id": 7, "approved": true})", Calls{}},
        {"drawn for its arming time", {{7, arming}}, R"({"id": 7, "approved": true})", Calls{"answer 7 true [] [] []"}},
        {"Touch ID before the arming is over", {{7, arming / 2}}, R"({"id": 7, "approved": true, "touchId": true})", Calls{}},
        {"Touch ID once armed", {{7, arming}}, R"({"id": 7, "approved": true, "touchId": true})", Calls{"touch 7"}},
        // Only the head arms: the request behind it is not the one shown.
        {"the request behind the head", {{7, late}}, R"({"id": 8, "approved": true})", Calls{}},
        {"a report for the request behind", {{8, late}}, R"({"id": 8, "approved": true})", Calls{}},
        {"a report for the request behind, the head answered", {{8, late}}, R"({"id": 7, "approved": true})", Calls{}},
        // A second report does not start the arming over.
        {"reported twice", {{7, arming / 2}, {7, arming / 2}}, R"({"id": 7, "approved": true})", Calls{"answer 7 true [] [] []"}},
        {"a rejection at once", {}, R"({"id": 7, "approved": false})", Calls{"answer 7 false"}},
        {"a rejection of the request behind", {}, R"({"id": 8, "approved": false})", Calls{"answer 8 false"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        queue_bare(test, 7);
        queue_bare(test, 8);
        for (const auto& [id, then] : row.shown) {
            report_shown(test, id);
            test.clock.advance(then);
        }
        EXPECT_EQ(answers_of(test, fmt::format(R"({{"channel": "approval:answer", "data": {}}})", row.data)), row.calls);
    }

    // Only the chrome reports a drawing.
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    queue_bare(test, 7);
    report_shown(test, 7, UiWebviewId::Sidebar);
    test.clock.advance(late);
    EXPECT_EQ(answers_of(test, R"({"channel": "approval:answer", "data": {"id": 7, "approved": true}})"), Calls{});
}

// The snapshot tells the dialog whether its request is armed, and the
// chrome is sent one when the arming of the request drawn is over: no
// earlier, and not on the arming of a request answered before its end.
TEST(ApprovalAnswer, TheDialogIsToldWhenItsRequestIsArmed)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    fill_chrome_snapshot_slots(test.app);
    for (const uint64_t id : {7, 8})
        test.app.approvals.emplace_back().payload = {{"kind", "transaction"}, {"id", id}};
    test.app.approvals[0].id = 7;
    test.app.approvals[1].id = 8;
    const auto armed = [&] { return build_chrome_snapshot(test.app)["approval"]["armed"]; };
    // The snapshots the chrome is sent as the clock moves on by `step`.
    const auto sent_after = [&](std::chrono::milliseconds step) {
        const size_t before = test.shell->log()->size();
        test.clock.advance(step);
        handle_app_wake(test.app);
        const auto& log = *test.shell->log();
        return std::ranges::count_if(log.begin() + static_cast<ptrdiff_t>(before), log.end(),
            [](const std::string& call) { return call.starts_with("emit_to_ui(chrome, chrome:snapshot, "); });
    };
    EXPECT_EQ(armed(), false);
    report_shown(test, 7);
    EXPECT_EQ(sent_after(kApprovalArming / 2), 0);
    EXPECT_EQ(armed(), false);
    // Rejected halfway, the next request drawn a moment later arms from its
    // own drawing.
    test.app.approvals.erase(test.app.approvals.begin());
    report_shown(test, 8);
    EXPECT_EQ(sent_after(kApprovalArming / 2), 0);
    EXPECT_EQ(armed(), false);
    EXPECT_EQ(sent_after(kApprovalArming / 2), 1);
    EXPECT_EQ(armed(), true);
}

// The revealed secret goes to the chrome alone, after the snapshot, and
// never inside one.
TEST(ApprovalSecret, SentBesideTheSnapshotNeverInIt)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    fill_chrome_snapshot_slots(test.app);
    const std::vector<std::string> words = testing::fixture_phrase_words();
    Approval& approval = test.app.approvals.emplace_back();
    approval.id = 110;
    approval.payload = testing::approval_payload("secret-phrase");
    approval.payload["id"] = 110;
    std::optional<std::string> what = "phrase";
    test.app.slots.approval_secret = [&](App&, uint64_t id) -> std::optional<RevealedSecret> {
        if (id != 110 || !what)
            return std::nullopt;
        RevealedSecret secret{*what, {}, std::nullopt};
        if (*what == "key")
            secret.key = core::secret_from_text("k\"ey");
        else
            for (const std::string& word : words)
                secret.words.push_back(core::secret_from_text(word));
        return secret;
    };
    const std::string snapshot = core::dump_json(build_chrome_snapshot(test.app));
    for (const std::string& word : words)
        EXPECT_EQ(snapshot.find(word), std::string::npos) << word;

    // One timer firing: the snapshot, then the secret, both to the chrome.
    auto fire = [&] {
        const auto& log = *test.shell->log();
        const size_t before = log.size();
        schedule_timer(test.app, std::chrono::nanoseconds(0), TimerKind::ChromeSnapshot);
        handle_app_wake(test.app);
        std::vector<std::string> calls(log.begin() + static_cast<ptrdiff_t>(before), log.end());
        std::erase_if(calls, [](const std::string& c) { return !c.starts_with("emit_to_ui") && !c.starts_with("eval_ui_script"); });
        return calls;
    };
    auto calls = fire();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("emit_to_ui(chrome, chrome:snapshot, "));
    for (const std::string& word : words)
        EXPECT_EQ(calls[0].find(word), std::string::npos) << word;
    EXPECT_EQ(calls[1], R"(eval_ui_script(chrome, window.__vorlenEmit("chrome:secret", {"id":110,"what":"phrase","words":[")"
            + fmt::format("{}", fmt::join(words, "\",\"")) + "\"]}))");
    what = "key";
    calls = fire();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], R"(eval_ui_script(chrome, window.__vorlenEmit("chrome:secret", {"id":110,"what":"key","key":"k\"ey"})))");
    // Nothing to reveal: only the snapshot.
    what.reset();
    EXPECT_EQ(fire().size(), 1u);
}

} // namespace
} // namespace vorlen::browser
