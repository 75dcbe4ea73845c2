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
    std::optional<std::string> received;
    test.app.slots.answer_approval = [&](App&, uint64_t, bool, std::optional<DialogReplyFields> fields) {
        received = std::string(core::secret_text(fields->password));
    };
    dispatch_ui_send(test.app, UiWebviewId::Chrome,
        "{\"channel\":\"approval:answer\",\"data\":{\"id\":3,\"approved\":true,\"password\":\"a\\u0000b\\u202Ec\\ud83d\\ude00\\\\\u00e9\"}}");
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, std::string("a\0b\u202Ec\U0001F600\\\u00e9", 14));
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
