// Touch ID in this Linux build: whether a saved record belongs to the
// wallet, the unlock that always asks for the password instead, what each
// failure tells the dialog, the prompt's reason, and turning it off.
#include "browser/src/touchid/touch_id.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/flows/approval_queue.h"
#include "core/src/wallet/keystore.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

namespace fs = std::filesystem;
using testing::FlowsFixture;
using testing::WalletState;

// The sentence the dialog shows. The note and the error text hold only its first half, "Touch ID
// is only on macOS."; the advice about the password is added when a failure is written into the
// approval's payload.
constexpr const char* kUnavailable = "Touch ID is only on macOS. Use your password.";

// The salt written in the profile's wallet file, read from the file itself.
std::string salt_on_disk(const FlowsFixture& f) { return testing::wallet_file_salt(f.dir.path() / "wallet.json"); }

// Only the vault varies between records, since it is what ties a record to a wallet. The byte
// strings are fixed filler, which is enough here because no test unwraps a key.
TouchIdRecord record_for(std::string vault) { return {std::move(vault), core::Bytes{1, 2, 3}, core::Bytes{4, 5}, std::nullopt}; }

// The payload's busy, error and usePassword, as compact JSON.
std::string dialog_state(const FlowsFixture& f)
{
    // The three values are joined in a fixed order, so "true null null" reads as busy, no error
    // and no call for the password.
    const core::Json head = f.head();
    return fmt::format("{} {} {}", core::dump_json(core::json_member(head, "busy")),
        core::dump_json(core::json_member(head, "error")), core::dump_json(core::json_member(head, "usePassword")));
}

// Each row gets a fresh fixture, because the salt has to be read from that fixture's own wallet
// file before a record can be built from it.
TEST(TouchId, ARecordMatchesOnlyTheWalletWhoseSaltItNames)
{
    struct Case {
        const char* name;
        WalletState state;
        // How the record's vault is made from the wallet file's salt; none:
        // no record at all.
        std::function<std::optional<std::string>(std::string)> vault;
        bool matches;
    };
    const std::vector<Case> cases{
        {"no record", WalletState::Locked, [](std::string) { return std::nullopt; }, false},
        {"the wallet's salt", WalletState::Locked, [](std::string salt) { return salt; }, true},
        {"unlocked, the same", WalletState::Unlocked, [](std::string salt) { return salt; }, true},
        {"one character off",
            WalletState::Locked,
            [](std::string salt) {
                // The last character always changes while the length stays the same: a salt ending
                // in A now ends in B, and one with another ending now ends in A. Writing a fixed
                // letter would leave some salts unchanged and the row would then match.
                salt.back() = salt.back() == 'A' ? 'B' : 'A';
                return salt;
            },
            false},
        {"one character more", WalletState::Locked, [](std::string salt) { return salt + "A"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowsFixture f(c.state);
        // An empty optional leaves the app without a record, which is how the first row differs
        // from a record with a wrong vault.
        if (auto vault = c.vault(salt_on_disk(f)))
            f.app.touch_id_record = record_for(*vault);
        EXPECT_EQ(touch_id_matches_wallet(f.app), c.matches);
        // The same question asked through the app's slot, which must give the same answer as the
        // direct call.
        EXPECT_EQ(f.app.slots.touch_id_matches_wallet(f.app), c.matches);
    }
    // Without an encrypted wallet file nothing matches, not even an empty
    // vault.
    for (const WalletState state : {WalletState::None, WalletState::Unencrypted}) {
        FlowsFixture f(state);
        // With no salt to compare against, a plain comparison that read the missing salt as empty
        // text would accept this vault.
        f.app.touch_id_record = record_for("");
        EXPECT_FALSE(touch_id_matches_wallet(f.app));
    }
}

// Follows one approval through the whole detour: started, marked busy, refused by the job, handed
// back to the dialog, then approved with the password.
TEST(TouchId, AnUnlockHereLeavesTheApprovalAskingForThePassword)
{
    FlowsFixture f(WalletState::Locked);
    App& app = f.app;
    app.touch_id_record = record_for(salt_on_disk(f));
    // Cleared first, so that the note checked further down must have been written by this unlock.
    app.touch_id_note.reset();
    const uint64_t id = f.queue_fixture("transaction");
    // Queueing the approval may itself schedule a redraw. Dropping the timers here means a pending
    // snapshot can only come from the unlock.
    app.timers.clear();

    start_touch_id_unlock(app, id);
    // Starting only marks the approval busy. The refusal is not in the payload until the queued
    // job has run.
    EXPECT_EQ(dialog_state(f), "true null null");
    EXPECT_TRUE(f.pending(TimerKind::ChromeSnapshot));
    // Another approving answer while the fingerprint is asked for is ignored.
    answer_approval(app, id, true, DialogReplyFields{core::secret_from_text(testing::kPassword), {}, {}});
    start_touch_id_unlock(app, id);
    // Exactly one job shows that neither the password answer nor the second start queued work of
    // its own while the approval was busy.
    EXPECT_EQ(f.run_jobs(), 1u);

    EXPECT_EQ(dialog_state(f), fmt::format(R"(false "{}" true)", kUnavailable));
    EXPECT_EQ(app.touch_id_note, "Touch ID is only on macOS.");
    // The failed unlock has not used up the approval: it keeps its id and place in the queue, the
    // page has had no answer, and the wallet is still locked.
    EXPECT_EQ(f.queued_ids(), std::vector<uint64_t>{id});
    EXPECT_TRUE(f.answers.empty());
    EXPECT_EQ(f.status()["state"], "locked");
    // The password then goes through the ordinary wallet job.
    answer_approval(app, id, true, DialogReplyFields{core::secret_from_text(testing::kPassword), {}, {}});
    f.run_jobs();
    EXPECT_EQ(f.answers, std::vector<std::string>{fmt::format("{} approved", id)});
}

// Each row breaks a single condition for starting: the approval's kind, a record, its match with
// the wallet, an approval that isn't busy, or an id that is queued.
TEST(TouchId, AnUnlockThatCannotApplyDoesNothing)
{
    struct Case {
        const char* name;
        const char* kind;
        bool record;
        bool matching;
        bool busy;
        bool known_id;
    };
    const std::vector<Case> cases{
        {"a setup approval", "setup", true, true, false, true},
        {"a secret approval", "secret", true, true, false, true},
        {"no record", "transaction", false, false, false, true},
        {"a record of another wallet", "message", true, false, false, true},
        {"already busy", "signin", true, true, true, true},
        {"no such approval", "transaction", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowsFixture f(WalletState::Locked);
        App& app = f.app;
        if (c.record)
            app.touch_id_record = record_for(c.matching ? salt_on_disk(f) : "another salt");
        const uint64_t id = f.queue_fixture(c.kind);
        if (c.busy)
            app.approvals[0].payload["busy"] = true;
        // Taken after busy is set by hand, so the comparison covers that row too: the payload must
        // stay busy, not be reset.
        const core::Json before = f.head();
        app.timers.clear();
        // Only one approval is queued, so its id plus 100 names none.
        start_touch_id_unlock(app, c.known_id ? id : id + 100);
        EXPECT_EQ(f.head(), before);
        EXPECT_TRUE(f.test.shell->spawned.empty());
        EXPECT_FALSE(f.pending(TimerKind::ChromeSnapshot)) << "not even a redraw";
    }
}

// Hands each kind of failure straight to the completion handler, without starting an unlock, and
// checks the dialog, the activity list and the stored record together.
TEST(TouchId, EachFailureTellsTheDialogWhatToDo)
{
    struct Case {
        TouchIdError error;
        // busy, error and usePassword afterwards.
        std::string state;
        std::vector<std::string> activity;
        bool record_kept;
    };
    const std::vector<Case> cases{
        {{TouchIdErrorKind::Silent, ""}, R"(false "earlier" null)", {}, true},
        {{TouchIdErrorKind::PasswordRequested, ""}, R"(false "Enter your wallet password instead." true)", {}, true},
        {{TouchIdErrorKind::FingerprintsChanged, ""},
            R"(false "Fingerprints changed since Touch ID was turned on for the wallet, so it no longer opens it. Use your password, then turn Touch ID on again." true)",
            {"turned off Touch ID: fingerprints changed"}, false},
        {{TouchIdErrorKind::Unavailable, "Touch ID is only on macOS."}, fmt::format(R"(false "{}" true)", kUnavailable), {},
            true},
        {{TouchIdErrorKind::Failed, "the sensor slept"},
            R"(false "Touch ID couldn't unlock the wallet (the sensor slept). Use your password." true)", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        FlowsFixture f(WalletState::Locked);
        App& app = f.app;
        app.touch_id_record = record_for(salt_on_disk(f));
        // Only the file's existence matters here. Changed fingerprints must remove it along with
        // the record in memory; the other failures must leave both.
        std::ofstream(f.dir.path() / "wallet-touchid.json") << "{}";
        const uint64_t id = f.queue_fixture("message");
        app.approvals[0].payload["busy"] = true;
        // An error already on show tells the silent failure from the rest: it clears busy but
        // leaves "earlier" standing, while the others replace it.
        app.approvals[0].payload["error"] = "earlier";
        on_touch_id_done(app, id, std::unexpected(c.error));
        EXPECT_EQ(dialog_state(f), c.state);
        std::vector<std::string> labels;
        for (const core::Json& entry : app.activities)
            labels.push_back(entry["label"]);
        EXPECT_EQ(labels, c.activity);
        EXPECT_EQ(app.touch_id_record.has_value(), c.record_kept);
        EXPECT_EQ(fs::exists(f.dir.path() / "wallet-touchid.json"), c.record_kept);
        // Whatever the failure, the approval stays queued, so the password can still answer it.
        EXPECT_EQ(f.queued_ids(), std::vector<uint64_t>{id});
    }

    // An approval rejected while the fingerprint was asked for is gone: the
    // result only redraws.
    FlowsFixture f(WalletState::Locked);
    const uint64_t id = f.queue_fixture("message");
    answer_approval(f.app, id, false, std::nullopt);
    // The rejection may have scheduled a redraw too; with the timers cleared, the snapshot found
    // below belongs to the late result.
    f.app.timers.clear();
    on_touch_id_done(f.app, id, std::unexpected(TouchIdError{TouchIdErrorKind::Unavailable, "x"}));
    EXPECT_TRUE(f.app.approvals.empty());
    EXPECT_TRUE(f.pending(TimerKind::ChromeSnapshot));
    // The rejection remains the one answer given; the late failure adds none.
    EXPECT_EQ(f.answers, std::vector<std::string>{fmt::format("{} rejected", id)});
}

// The reason is built from the payload alone, so the rows also cover members that are missing,
// null or of the wrong type.
TEST(TouchId, ThePromptSaysWhatTheFingerprintApproves)
{
    struct Case {
        const char* payload;
        const char* reason;
    };
    // The rows fix the order of fallbacks. A sign-in uses the domain if it is text, then the
    // requester's label, then "a site", so the domain 7 gives "Shop". For a transaction, an upkeep
    // member counts even when null and yields the general wording, whereas an empty transfer is
    // passed over and the requester is named instead.
    const std::vector<Case> cases{
        {R"({"kind":"signin","domain":"shop.example","requester":{"label":"Shop"}})", "sign you in to shop.example"},
        {R"({"kind":"signin","domain":7,"requester":{"label":"Shop"}})", "sign you in to Shop"},
        {R"({"kind":"signin"})", "sign you in to a site"},
        {R"({"kind":"message","requester":{"label":"Forum"}})", "sign a message for Forum"},
        {R"({"kind":"message","requester":{"label":null}})", "sign a message for a site"},
        {R"({"kind":"message","requester":null})", "sign a message for a site"},
        {R"({"kind":"transaction","transfer":{"summary":{"ui":"1.5","symbol":"SOL"}}})", "send 1.5 SOL"},
        {R"({"kind":"transaction","upkeep":{"title":"Close 3 Empty Accounts"}})", "close 3 empty accounts"},
        {R"({"kind":"transaction","upkeep":{}})", "change your token accounts"},
        {R"({"kind":"transaction","upkeep":null})", "change your token accounts"},
        {R"({"kind":"transaction","requester":{"label":"Swap"}})", "sign a transaction for Swap"},
        {R"({"kind":"transaction","transfer":{}})", "sign a transaction for a site"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        auto payload = core::parse_json(c.payload);
        // Stops the test before the dereference below if a row's JSON does not parse.
        ASSERT_TRUE(payload);
        EXPECT_EQ(touch_id_reason(*payload), c.reason);
    }
}

TEST(TouchId, TurningItOffDeletesTheRecordAndSaysSoOnce)
{
    FlowsFixture f(WalletState::Locked);
    App& app = f.app;
    app.sidebar_open = false;
    const fs::path file = f.dir.path() / "wallet-touchid.json";
    const TouchIdRecord record = record_for(salt_on_disk(f));
    std::ofstream(file) << core::dump_json_pretty(touch_id_record_json(record));
    // The file written is the one start-up reads back.
    auto read = read_touch_id_record(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->vault, record.vault);
    EXPECT_EQ(read->wrapped, record.wrapped);
    // The record read back is used, not the one built above, so the match that follows also shows
    // that the vault survived the trip through the file.
    app.touch_id_record = *read;
    ASSERT_TRUE(touch_id_matches_wallet(app));

    // The second round finds the file and the record already gone. It must not fail or add a
    // second activity, yet it still has to schedule a redraw.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        app.timers.clear();
        app.slots.turn_off_touch_id(app, "turned off Touch ID");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(app.touch_id_record);
        EXPECT_FALSE(touch_id_matches_wallet(app));
        // Said once; redrawn both times.
        ASSERT_EQ(app.activities.size(), 1u);
        // The whole entry is compared as text, so an added, missing or reordered member fails. The
        // sequence number is copied from the entry itself: its presence and type are checked, not
        // its value.
        EXPECT_EQ(core::dump_json(app.activities[0]),
            fmt::format(R"({{"kind":"wallet","label":"turned off Touch ID","approved":true,"at":{},"seq":{}}})",
                app.now_ms(), app.activities[0]["seq"].get<uint64_t>()));
        EXPECT_TRUE(f.pending(TimerKind::ChromeSnapshot));
    }
}

// Covers both ends that need the platform: wrapping a key to turn Touch ID on, and the job that
// stands in for the fingerprint prompt.
TEST(TouchId, TurningItOnIsRefusedHere)
{
    auto wrapped = wrap_touch_id_key(core::secret_from_text(std::string(32, 'k')), "salt");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error(), "Touch ID is only on macOS.");
    // The job returns a plain error and not an expected value, so it has no way to report success.
    const TouchIdError error = touch_id_unavailable_job({record_for("salt"), "send 1 SOL", nullptr});
    EXPECT_EQ(error.kind, TouchIdErrorKind::Unavailable);
    EXPECT_EQ(error.text, "Touch ID is only on macOS.");
}

} // namespace
} // namespace vorlen::browser
