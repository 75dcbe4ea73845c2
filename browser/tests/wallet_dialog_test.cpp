// The wallet's account dialogs and operations on the test App: what each
// dialog request queues, what approving it does to the wallet and its
// file, renaming and selecting accounts, and the pages told of a new
// active account.
#include "browser/src/accounts/wallet_dialog.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/discovery.h"
#include "browser/src/flows/wallet_ops.h"
#include "browser/src/profile/json_store.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/secret_doc.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/files.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

using testing::FlowsFixture;
using testing::kAbandon0;
using testing::kPassword;
using testing::WalletState;

// The reply struct is filled in the order password, confirm, text, while the arguments here come
// as password, text, confirm. A creation therefore passes its confirmation third, after an empty
// text, as in typed(kPassword, "", kPassword), and an import passes the key as the second
// argument.
DialogReplyFields typed(std::string_view password, std::string_view text = {}, std::string_view confirm = {})
{
    return {core::secret_from_text(password), core::secret_from_text(confirm), core::secret_from_text(text)};
}

// The seed is 32 copies of one byte, so the same fill gives the same key on each call and a
// different fill gives another account. The duplicate import test leans on the first half of that,
// the mismatched keypair on the second.
core::Keypair seed_key(uint8_t fill) { return core::Keypair::from_seed(core::Bytes(32, fill)).value(); }

std::string address_of(const core::Keypair& key) { return key.public_key().to_base58(); }

// The key's 64 bytes, or its 32-byte secret, as a list of numbers.
std::string number_list(const core::Keypair& key, size_t count)
{
    // The secret half comes first in these bytes and the public half after it, so a count of 32
    // gives the secret alone and 64 the whole keypair. A larger count would read past the end.
    const core::SecretBytes bytes = key.to_bytes();
    std::string text = "[";
    for (size_t i = 0; i < count; ++i)
        text += fmt::format("{}{}", i ? ", " : "", bytes[i]);
    return text + "]";
}

// A wallet in a chosen state with the app around it, plus the shortcuts the tests share. Its
// helpers change the wallet directly or answer the head dialog, then read the result back as JSON,
// so that expectations can be written as literals.
struct Accounts {
    explicit Accounts(WalletState state = WalletState::Unlocked)
        : f(state)
        , app(f.app)
    {
    }

    // Derived accounts at these indices, and imported keys, added directly.
    void add(std::vector<uint32_t> indices, std::vector<uint8_t> imported = {})
    {
        // One guard covers both loops. Calling another helper that locks the wallet while it is
        // held, such as set_active(), would wait on itself.
        auto guard = app.wallet->lock();
        // Derived accounts go in before imported ones within one call, whatever the test has in
        // mind. A test that needs an imported key ahead of a derived one has to call add() twice.
        for (uint32_t index : indices)
            EXPECT_TRUE(core::add_derived_account(*guard, index));
        for (uint8_t fill : imported)
            EXPECT_TRUE(core::import_keypair(*guard, seed_key(fill)));
    }

    void set_active(size_t index) { EXPECT_TRUE(app.wallet->lock()->set_active(index)); }

    // An encrypted wallet of one imported key and no phrase, as encrypting
    // a key file leaves it, unlocked.
    void imported_only()
    {
        // The key file is written first, then loaded and encrypted, and the result takes the place
        // of the app's wallet pointer. Do this before taking a guard or starting a job, since
        // those would still refer to the wallet that was there before. A failed ASSERT here leaves
        // this helper only, and the calling test goes on.
        f.install_key_file_wallet();
        auto loaded = core::load_wallet({f.dir.path(), std::nullopt}, f.boot);
        ASSERT_TRUE(loaded);
        loaded->set_kdf_settings({14, 8, 1});
        ASSERT_TRUE(core::encrypt_wallet(*loaded, kPassword, kPassword));
        app.wallet = std::make_shared<core::SharedWallet>(std::move(*loaded));
        // Having no phrase is what the callers depend on: adding an account to such a wallet has
        // to make a phrase first, which is a different path from deriving the next index.
        ASSERT_EQ(f.status()["hasPhrase"], false);
    }

    // The head's payload without its id.
    core::Json head_payload() const
    {
        // The id comes from a running counter, so it is dropped to let payloads be compared with
        // fixed text. With an empty queue the head is no object and passes through unchanged,
        // which is how the cases expecting "null" match.
        core::Json payload = f.head();
        if (payload.is_object())
            payload.erase("id");
        return payload;
    }

    void approve(DialogReplyFields fields)
    {
        // Answers whichever approval is at the front and then runs the jobs that the answer
        // started. Afterwards the front may be another dialog, such as the secret that a reveal
        // leads to, or the same one with an error in its payload, so callers look at the head
        // again.
        ASSERT_FALSE(app.approvals.empty());
        answer_approval(app, app.approvals.front().id, true, std::move(fields));
        f.run_jobs();
    }

    // The entries as [label, approved, error or null].
    core::Json activity() const
    {
        // The order is the app's own, newest entry first. The error goes through json_member so
        // that an entry recorded as a success compares as null in the third place.
        core::Json out = core::Json::array();
        for (const core::Json& entry : app.activities)
            out.push_back({entry["label"], entry["approved"], core::json_member(entry, "error")});
        return out;
    }

    core::Json labels() const
    {
        // Labels come in wallet order, so a position in this array is the index that remove,
        // reveal and select take. It is not the derivation index: a wallet with derived indices 0
        // and 4 lists "Account 1", "Account 5" at positions 0 and 1.
        core::Json out = core::Json::array();
        const core::Json status = f.status();
        for (const core::Json& account : status["accounts"])
            out.push_back(account["label"]);
        return out;
    }

    // The fixture must stay declared ahead of the reference, because members are initialised in
    // declaration order and app is bound to f.app.
    FlowsFixture f;
    App& app;
};

TEST(WalletDialog, EachKindQueuesItsDialog)
{
    struct Case {
        const char* name;
        WalletState state;
        const char* data;
        // The head's payload without its id; null when nothing is queued.
        const char* payload;
    };
    // "A1", "A2" and "K" stand for the addresses of accounts 1, 2 and 3 and are filled in below.
    // In the text index case the request says "1" but the payload carries 2, the active account:
    // an index that is no number counts as none given.
    const std::vector<Case> cases{
        {"remove, of three", WalletState::Unlocked, R"({"kind":"remove","index":1})",
            R"({"kind":"remove","index":1,"label":"Account 2","address":"A1","imported":false,"locked":false,"tabId":null})"},
        {"remove, an imported one, locked", WalletState::Locked, R"({"kind":"remove","index":3})",
            R"({"kind":"remove","index":3,"label":"Imported 1","address":"K","imported":true,"locked":true,"tabId":null})"},
        {"remove, out of range", WalletState::Unlocked, R"({"kind":"remove","index":9})",
            R"({"kind":"remove","index":9,"label":null,"address":null,"imported":false,"locked":false,"tabId":null})"},
        {"reveal-key takes the active account", WalletState::Unlocked, R"({"kind":"reveal-key"})",
            R"({"kind":"reveal","mode":"key","index":2,"label":"Account 3","address":"A2","tabId":null})"},
        {"reveal-key, a text index", WalletState::Unlocked, R"({"kind":"reveal-key","index":"1"})",
            R"({"kind":"reveal","mode":"key","index":2,"label":"Account 3","address":"A2","tabId":null})"},
        {"reveal-phrase", WalletState::Unlocked, R"({"kind":"reveal-phrase"})",
            R"({"kind":"reveal","mode":"phrase","tabId":null})"},
        {"import", WalletState::Unlocked, R"({"kind":"import"})", R"({"kind":"import","locked":false,"tabId":null})"},
        {"import, locked", WalletState::Locked, R"({"kind":"import"})", R"({"kind":"import","locked":true,"tabId":null})"},
        {"add, locked", WalletState::Locked, R"({"kind":"add"})", R"({"kind":"add","locked":true,"tabId":null})"},
        {"backup with no fresh phrase", WalletState::Unlocked, R"({"kind":"backup"})",
            R"({"kind":"reveal","mode":"phrase","tabId":null})"},
        {"create", WalletState::None, R"({"kind":"create"})", R"({"kind":"setup","mode":"create","tabId":null})"},
        {"restore", WalletState::None, R"({"kind":"restore"})", R"({"kind":"setup","mode":"restore","tabId":null})"},
        {"create with a wallet", WalletState::Unlocked, R"({"kind":"create"})", "null"},
        {"restore with a wallet", WalletState::Locked, R"({"kind":"restore"})", "null"},
        {"touch-id", WalletState::Unlocked, R"({"kind":"touch-id"})", "null"},
        {"an unknown kind", WalletState::Unlocked, R"({"kind":"send"})", "null"},
        {"no kind", WalletState::Unlocked, R"({})", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Accounts a(c.state);
        if (c.state != WalletState::None) {
            // Accounts are added with the wallet open, so a locked case is unlocked for the setup
            // and locked again before the request. The list is then Account 1, Account 2, Account
            // 3 and Imported 1, with position 2 active, so a default to the active account can't
            // be mistaken for a default to the first.
            if (c.state == WalletState::Locked)
                ASSERT_TRUE(core::unlock_wallet(*a.app.wallet->lock(), kPassword));
            a.add({1, 2}, {5});
            a.set_active(2);
            if (c.state == WalletState::Locked)
                core::lock_wallet(*a.app.wallet->lock());
        }
        const core::Json data = core::parse_json(c.data).value();
        // A request whose kind is missing or is not text is passed on as the empty kind, which has
        // to queue nothing, like an unknown one.
        wallet_dialog(a.app, core::json_member(data, "kind").is_string() ? data["kind"].get<std::string>() : "", data);
        a.f.run_jobs();
        std::string expected = c.payload;
        const core::Json accounts = c.state == WalletState::None ? core::Json::array() : a.f.status()["accounts"];
        // Each mark includes its quotation marks, because dump_json gives the address with quotes
        // of its own. The cases without a wallet contain no mark, so the empty account list is not
        // indexed for them.
        const std::vector<std::pair<std::string, size_t>> marks{{"\"A1\"", 1}, {"\"A2\"", 2}, {"\"K\"", 3}};
        for (const auto& [mark, at] : marks)
            if (auto found = expected.find(mark); found != std::string::npos)
                expected.replace(found, mark.size(), core::dump_json(accounts[at]["address"]));
        // The comparison is on the dumped text, so the order of the payload's members counts as
        // well as their values.
        EXPECT_EQ(core::dump_json(a.head_payload()), expected);
        EXPECT_LE(a.app.approvals.size(), 1u);
    }
}

TEST(WalletDialog, OneSetupDialogAtATime)
{
    Accounts a(WalletState::None);
    wallet_dialog(a.app, "create", core::Json::object());
    wallet_dialog(a.app, "restore", core::Json::object());
    wallet_dialog(a.app, "create", core::Json::object());
    // The first request wins: neither the restore nor the second create replaces or follows it. No
    // jobs are run before this check, so the limit has to hold at the moment of the request.
    ASSERT_EQ(a.app.approvals.size(), 1u);
    EXPECT_EQ(a.f.head()["mode"], "create");
}

TEST(WalletDialog, TouchIdIsRecordedAsUnavailableAndQueuesNothing)
{
    for (WalletState state : {WalletState::Unlocked, WalletState::Locked, WalletState::None}) {
        Accounts a(state);
        // Clearing the note first means that the text found below can have come only from this
        // request.
        a.app.touch_id_note.reset();
        wallet_dialog(a.app, "touch-id", core::Json::object());
        EXPECT_TRUE(a.app.approvals.empty());
        // Without a wallet there is nothing to turn Touch ID on for, so not even the refusal is
        // recorded. With one, locked or not, the refusal shows up both in the activity list and in
        // the note, without a job being run.
        if (state == WalletState::None) {
            EXPECT_EQ(a.activity(), core::Json::array());
            continue;
        }
        EXPECT_EQ(a.activity(), (core::Json::array({{"Touch ID isn't available", false, "Touch ID is only on macOS."}})));
        EXPECT_EQ(a.app.touch_id_note, "Touch ID is only on macOS.");
    }
}

TEST(WalletDialog, AddingToAnUnlockedWalletNeedsNoDialog)
{
    Accounts a;
    wallet_dialog(a.app, "add", core::Json::object());
    a.f.run_jobs();
    EXPECT_TRUE(a.app.approvals.empty());
    const core::Json status = a.f.status();
    // The new wallet holds derivation index 0, so the next one is 1, and the label is the index
    // plus one: "Account 2". The file is read as well at the end, since the account has to be
    // saved and not just listed.
    ASSERT_EQ(status["accounts"].size(), 2u);
    EXPECT_EQ(status["accounts"][1]["label"], "Account 2");
    EXPECT_EQ(status["accounts"][1]["index"], 1);
    const std::string address = status["accounts"][1]["address"];
    EXPECT_EQ(a.activity(), (core::Json::array({{"added account " + brief_address(address), true, nullptr}})));
    EXPECT_EQ(core::parse_json(testing::read_file(a.app.wallet->lock()->path())).value()["accounts"].size(), 2u);

    // Without a wallet only the failure is recorded.
    Accounts none(WalletState::None);
    wallet_dialog(none.app, "add", core::Json::object());
    none.f.run_jobs();
    EXPECT_TRUE(none.app.approvals.empty());
    EXPECT_EQ(none.activity(),
        (core::Json::array({{"could not add an account", false, "this browser has no wallet yet"}})));
}

TEST(WalletDialog, AddingToAWalletOfImportedKeysShowsItsNewPhraseOnce)
{
    Accounts a(WalletState::None);
    a.imported_only();

    wallet_dialog(a.app, "add", core::Json::object());
    a.f.run_jobs();
    const core::Json status = a.f.status();
    EXPECT_EQ(status["hasPhrase"], true);
    EXPECT_EQ(status["backedUp"], false);
    ASSERT_EQ(status["accounts"].size(), 2u);
    // Position and derivation index part ways here. The imported key holds position 0, so the
    // first account of the new phrase is at position 1 but has index 0, and its label follows the
    // index: "Account 1".
    EXPECT_EQ(status["accounts"][1]["index"], 0);
    EXPECT_EQ(status["accounts"][1]["label"], "Account 1");
    // The phrase was made by the add itself, so it is shown at once, with backup set, and the
    // wallet counts as not backed up until that dialog is approved.
    ASSERT_EQ(a.app.approvals.size(), 1u);
    EXPECT_EQ(a.f.head()["kind"], "secret");
    EXPECT_EQ(a.f.head()["backup"], true);
    EXPECT_EQ(a.f.head()["words"].size(), 12u);

    // "Back up now" once the phrase was shown asks for the password.
    finish_approval(a.app, a.app.approvals.front().id, false);
    wallet_dialog(a.app, "backup", core::Json::object());
    a.f.run_jobs();
    EXPECT_EQ(a.head_payload(), (core::Json{{"kind", "reveal"}, {"mode", "phrase"}, {"tabId", nullptr}}));
}

TEST(WalletOperations, FoundAccountsAreAddedAndCountedOnce)
{
    struct Case {
        const char* name;
        DiscoveryResult result;
        core::Json labels;
        core::Json activity;
    };
    // The results hold derivation indices, and labels are one higher: {1, 3} adds "Account 2" and
    // "Account 4" and leaves the gap. In {0, 5} index 0 is already in the wallet, so a single
    // account is added and counted. Finding none and failing to read both leave the activity list
    // empty.
    const std::vector<Case> cases{
        {"two found", {false, {1, 3}}, {"Account 1", "Account 2", "Account 4"},
            core::Json::array({{"found 2 more accounts in use", true, nullptr}})},
        {"one found", {false, {2}}, {"Account 1", "Account 3"},
            core::Json::array({{"found 1 more account in use", true, nullptr}})},
        {"one found beside one already listed", {false, {0, 5}}, {"Account 1", "Account 6"},
            core::Json::array({{"found 1 more account in use", true, nullptr}})},
        {"none found", {false, {}}, {"Account 1"}, core::Json::array()},
        {"a failed read", {true, {}}, {"Account 1"}, core::Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Accounts a;
        // The result is handed in as discovery would deliver it, so nothing is read from a cluster
        // and the test covers just the adding, the count and the save.
        on_accounts_discovered(a.app, c.result);
        a.f.run_jobs();
        EXPECT_EQ(a.labels(), c.labels);
        EXPECT_EQ(a.activity(), c.activity);
        const core::Json document = core::parse_json(testing::read_file(a.app.wallet->lock()->path())).value();
        EXPECT_EQ(document["accounts"].size(), c.labels.size());
    }
    // A locked wallet gives no candidates: nothing is read.
    Accounts locked(WalletState::Locked);
    start_account_discovery(locked.app);
    // The one job is the look at the wallet for candidates. With none to be had nothing follows
    // it, and a further job would raise this count.
    EXPECT_EQ(locked.f.run_jobs(), 1u);
}

TEST(WalletOperations, ImportTakesKeysAndRefusesAddresses)
{
    const core::Keypair key = seed_key(21);
    const std::string base58(core::secret_text(core::secret_base58_encode(key.to_bytes().span())));
    // The secret of one key beside the public half of another.
    std::string mismatched = number_list(key, 32);
    // Builds 64 numbers whose halves belong to different keys. The loop leaves cut just past the
    // 32nd comma of the other key's list, where its public half starts. The closing bracket of the
    // first list becomes a comma, and the rest of the other list, bracket included, is appended.
    const std::string other = number_list(seed_key(22), 64);
    size_t cut = 0;
    for (int commas = 0; commas < 32; ++commas)
        cut = other.find(',', cut) + 1;
    mismatched.back() = ',';
    mismatched += other.substr(cut);
    struct Case {
        const char* name;
        std::string text;
        std::string result;
    };
    // An address and a secret are both 32 bytes, so the form decides: 32 numbers are taken as a
    // secret, while base58 text of that length is refused as an address. In [1, 2, 300] the length
    // is reported, although 300 is no byte. The text 0OIl is made of the four characters that
    // base58 leaves out.
    const std::vector<Case> cases{
        {"the 32-byte secret as numbers", "  " + number_list(key, 32) + "\n",
            "imported account " + brief_address(address_of(key))},
        {"the whole keypair in base58", base58, "imported account " + brief_address(address_of(key))},
        {"the whole keypair as numbers", number_list(key, 64), "imported account " + brief_address(address_of(key))},
        {"an address", address_of(key), "That is an account address, not a private key."},
        {"empty", "", "A private key is 64 bytes (or a 32-byte secret); this is 0."},
        {"three numbers", "[1, 2, 300]", "A private key is 64 bytes (or a 32-byte secret); this is 3."},
        {"not base58", "0OIl", "That isn't a private key: expected base58 or a list of numbers."},
        {"a broken list", "[1, 2", "That isn't a private key: expected base58 or a list of numbers."},
        {"a keypair whose halves disagree", mismatched, "the keypair's public key does not match its private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Accounts a;
        const std::string before = testing::read_file(a.app.wallet->lock()->path());
        // The guard is a temporary that lives until the end of this statement. It has to be gone
        // before labels() and status() below look at the wallet.
        auto outcome = setup_wallet(*a.app.wallet->lock(), {{"kind", "import"}}, typed(kPassword, c.text));
        if (c.result.starts_with("imported")) {
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(outcome->done, c.result);
            EXPECT_EQ(a.labels(), (core::Json{"Account 1", "Imported 1"}));
            // Importing does not switch accounts: the one that was active stays so.
            EXPECT_EQ(a.f.status()["active"], 0);
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.result);
        // A refused import must leave the file byte for byte as it was, so the contents are
        // compared and not just the number of accounts.
        EXPECT_EQ(testing::read_file(a.app.wallet->lock()->path()), before);
    }

    // The same key twice; the second imported key counts imported ones only.
    Accounts a;
    a.add({4});
    const core::Json import{{"kind", "import"}};
    ASSERT_TRUE(setup_wallet(*a.app.wallet->lock(), import, typed(kPassword, number_list(key, 32))));
    // The first import was a list of 32 numbers and this is the base58 of all 64 bytes, yet it is
    // refused. Duplicates are judged by the account, not by the text that was typed.
    auto again = setup_wallet(*a.app.wallet->lock(), import, typed(kPassword, base58));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "This wallet already has that account.");
    ASSERT_TRUE(setup_wallet(*a.app.wallet->lock(), import, typed(kPassword, number_list(seed_key(23), 64))));
    EXPECT_EQ(a.labels(), (core::Json{"Account 1", "Account 5", "Imported 1", "Imported 2"}));

    // The imported keys are in the file: they open again after a lock.
    core::lock_wallet(*a.app.wallet->lock());
    ASSERT_TRUE(core::unlock_wallet(*a.app.wallet->lock(), kPassword));
    EXPECT_EQ(a.f.status()["accounts"].size(), 4u);
}

TEST(WalletOperations, RemovingMovesTheActiveAccountDownWithIt)
{
    struct Case {
        size_t active;
        size_t removed;
        size_t active_after;
        bool notify;
        std::vector<std::string> labels;
    };
    // Removing the active account or one before it moves the active position down by one, and 0
    // stays 0. With 2 active and 1 removed, position 1 is still "Account 3", yet notify is set. It
    // stays false just where the removed account comes after the active one.
    const std::vector<Case> cases{
        {2, 2, 1, true, {"Account 1", "Account 2"}},
        {0, 0, 0, true, {"Account 2", "Account 3"}},
        {0, 2, 0, false, {"Account 1", "Account 2"}},
        {2, 1, 1, true, {"Account 1", "Account 3"}},
        {1, 2, 1, false, {"Account 1", "Account 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("active {}, removing {}", c.active, c.removed));
        Accounts a;
        a.add({1, 2});
        a.set_active(c.active);
        auto outcome = setup_wallet(
            *a.app.wallet->lock(), {{"kind", "remove"}, {"index", c.removed}}, typed(kPassword));
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->done, fmt::format("removed account \u201cAccount {}\u201d", c.removed + 1));
        EXPECT_EQ(outcome->notify, c.notify);
        EXPECT_EQ(a.f.status()["active"], c.active_after);
        EXPECT_EQ(a.labels(), core::Json(c.labels));
        // The file says the same, and opens with the same keys.
        const core::Json document = core::parse_json(testing::read_file(a.app.wallet->lock()->path())).value();
        EXPECT_EQ(document["active"], c.active_after);
        EXPECT_EQ(document["accounts"].size(), 2u);
        // Locking drops the open keys, so the unlock has to read back what the removal saved. It
        // would fail if the remaining accounts and their keys no longer agreed.
        core::lock_wallet(*a.app.wallet->lock());
        EXPECT_TRUE(core::unlock_wallet(*a.app.wallet->lock(), kPassword));
    }

    // An imported key leaves the file with its account.
    Accounts imported;
    imported.add({}, {7});
    ASSERT_TRUE(setup_wallet(*imported.app.wallet->lock(), {{"kind", "remove"}, {"index", 1}}, typed(kPassword)));
    core::lock_wallet(*imported.app.wallet->lock());
    ASSERT_TRUE(core::unlock_wallet(*imported.app.wallet->lock(), kPassword));
    EXPECT_EQ(imported.labels(), (core::Json{"Account 1"}));

    // One account stays, whatever the index.
    Accounts one;
    // The rule about the last account is checked ahead of the range: index 5 of a one-account
    // wallet gets the same message as index 0. With two accounts, index 2 is one past the end and
    // gets "no such account".
    for (uint64_t index : {0, 5}) {
        auto outcome = setup_wallet(*one.app.wallet->lock(), {{"kind", "remove"}, {"index", index}}, typed(kPassword));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "A wallet keeps at least one account.");
    }
    Accounts two;
    two.add({1});
    auto outside = setup_wallet(*two.app.wallet->lock(), {{"kind", "remove"}, {"index", 2}}, typed(kPassword));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "no such account");
}

TEST(WalletOperations, RevealingAKeyAsksThePasswordAndTakesTheAccountsOwnKey)
{
    Accounts a;
    // An imported key before a derived one: positions among imported keys
    // and accounts differ.
    a.add({}, {9});
    // The wallet is now derived index 0, the imported key, then derived index 3, whose label is
    // "Account 4". Position 2 is thus neither a derivation index nor a place among the imported
    // keys, and a lookup that mixed them up would give another key.
    a.add({3});
    const core::Json reveal{{"kind", "reveal"}, {"mode", "key"}, {"index", 2}};
    // The wallet is already unlocked, and a reveal still checks the password.
    auto wrong = setup_wallet(*a.app.wallet->lock(), reveal, typed("not the password"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "wrong password");

    auto outcome = setup_wallet(*a.app.wallet->lock(), reveal, typed(kPassword));
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->secret);
    EXPECT_EQ(outcome->secret->what, "key");
    EXPECT_EQ(outcome->secret->label, "Account 4");
    // The revealed text is decoded and checked as a keypair, then its address is compared with the
    // one listed for the account. A valid key of the wrong account would fail here.
    auto bytes = core::secret_base58_decode(outcome->secret->text.span(), 128);
    ASSERT_TRUE(bytes);
    auto key = core::check_keypair(bytes->span());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->public_key().to_base58(), a.f.status()["accounts"][2]["address"]);

    auto missing = setup_wallet(*a.app.wallet->lock(), {{"kind", "reveal"}, {"mode", "key"}, {"index", 3}}, typed(kPassword));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such account");

    auto touch = setup_wallet(*a.app.wallet->lock(), {{"kind", "touchid"}}, typed(kPassword));
    ASSERT_FALSE(touch);
    EXPECT_EQ(touch.error(), "Touch ID is only on macOS.");
}

TEST(WalletOperations, OnlyAnApprovedPhraseMarksTheWalletBackedUp)
{
    Accounts a(WalletState::None);
    wallet_dialog(a.app, "create", core::Json::object());
    // Approving the setup runs the creation, which puts the new phrase at the head as a secret.
    // Dismissing that one must not count as a backup.
    a.approve(typed(kPassword, "", kPassword));
    ASSERT_EQ(a.f.head()["kind"], "secret");
    EXPECT_EQ(a.f.head()["backup"], true);
    // Put off.
    finish_approval(a.app, a.app.approvals.front().id, false);
    a.f.run_jobs();
    EXPECT_EQ(a.f.status()["backedUp"], false);

    wallet_dialog(a.app, "reveal-key", core::Json::object());
    a.approve(typed(kPassword));
    ASSERT_EQ(a.f.head()["what"], "key");
    // A secret dialog asks for nothing, so the reply is empty. This one shows a key, and approving
    // it leaves the wallet not backed up, since a key doesn't restore the other accounts.
    a.approve({});
    EXPECT_EQ(a.f.status()["backedUp"], false);

    wallet_dialog(a.app, "reveal-phrase", core::Json::object());
    a.approve(typed(kPassword));
    ASSERT_EQ(a.f.head()["what"], "phrase");
    a.approve({});
    EXPECT_EQ(a.f.status()["backedUp"], true);
    EXPECT_EQ(core::parse_json(testing::read_file(a.app.wallet->lock()->path())).value()["backedUp"], true);
}

TEST(AccountEdits, ANameIsOneToFortyCharacters)
{
    struct Case {
        const char* name;
        std::string label;
        uint64_t index;
        std::optional<std::string> error;
        std::string stored;
    };
    // The name holds markup and a right-to-left override. It is expected back unchanged, so
    // whatever displays a label has to escape it.
    const std::string hostile = "<img src=x onerror=alert(1)>\u202egnp.exe";
    std::string forty_letters;
    for (int i = 0; i < 40; ++i)
        forty_letters += "\u00e9";
    const std::string forty_wide = testing::forty_wide_letters();
    // The limit counts characters, not bytes: 40 two-byte letters are 80 bytes and pass, 40
    // four-byte ones are 160 and pass, and one more of those is refused. White space around the
    // name is removed before counting, so a name of blanks is empty.
    const std::vector<Case> cases{
        {"spaces around", "  Savings \t", 1, std::nullopt, "Savings"},
        {"41 characters", std::string(41, 'n'), 0, "A name is 1 to 40 characters.", "Account 1"},
        {"white space only", " \t ", 0, "A name is 1 to 40 characters.", "Account 1"},
        {"empty", "", 0, "A name is 1 to 40 characters.", "Account 1"},
        {"40 two-byte letters", forty_letters, 0, std::nullopt, forty_letters},
        {"40 four-byte letters", forty_wide, 0, std::nullopt, forty_wide},
        {"41 four-byte letters", forty_wide + "\U0001D49C", 0, "A name is 1 to 40 characters.", "Account 1"},
        {"markup and an override", hostile, 0, std::nullopt, hostile},
        {"no such account", "Fine", 2, "no such account", "Account 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Accounts a;
        a.add({1});
        // The verdict comes back from the call itself, before the jobs run. The jobs are needed
        // for the change to reach the wallet and its file.
        EXPECT_EQ(rename_account(a.app, c.index, c.label), c.error);
        a.f.run_jobs();
        const std::string& stored = c.stored;
        // Index 2 is outside this two-account wallet, so that case checks account 0 instead, which
        // must have kept its name.
        const size_t at = c.index < 2 ? c.index : 0;
        EXPECT_EQ(a.f.status()["accounts"][at]["label"], stored);
        const core::Json document = core::parse_json(testing::read_file(a.app.wallet->lock()->path())).value();
        EXPECT_EQ(document["accounts"][at]["label"], stored);
        EXPECT_EQ(a.activity(), core::Json::array());
    }
}

// Two pages, one of a site the user connected; the account hook calls each
// tab's log received.
struct TwoPages : Accounts {
    TwoPages()
    {
        app.launch.cluster = "localnet";
        add({1});
        for (const char* url : {"https://granted.example/", "https://other.example/"}) {
            open_tab(app, url, true);
            Tab& tab = app.tabs.back();
            // The token is the tab's number as 32 hex digits, padded with zeros, so each tab has
            // its own and hooks() can cut it out by length. It is committed between the two load
            // events, so the page already holds it when the Committed event is handled.
            tab.token->next_page(fmt::format("{:032x}", tab.id * 7919));
            handle_app_event(app, AppEvent(UserEvent(PageLoad{tab.id, LoadStage::Started, url, 0})));
            tab.token->committed(url);
            handle_app_event(app, AppEvent(UserEvent(PageLoad{tab.id, LoadStage::Committed, url, 0})));
        }
        // The granted site is connected on localnet, the cluster the app was launched with. The
        // second entry is null, so the list also holds a site without a connection.
        store_set(app.prefs, "connections",
            core::Json{{"https://granted.example",
                           {{"title", "G"}, {"label", "granted.example"}, {"cluster", "localnet"}, {"at", 1}}},
                {"https://forgotten.example", nullptr}});
    }

    // The account hook calls made so far, each as "<tab>: <argument>".
    std::vector<std::string> hooks() const
    {
        std::vector<std::string> calls;
        for (const std::string& line : *f.test.shell->log()) {
            const size_t at = line.find("window.__vorlenAccount_");
            if (at == std::string::npos)
                continue;
            // The prefix is 23 characters long and the 32-digit token follows it. The argument
            // starts after the three characters of "?.(", and the length leaves out the last two
            // characters of the line, which close the call. Only calls with a tab's current token
            // are listed.
            const std::string token = line.substr(at + 23, 32);
            const size_t open = line.find("?.(", at);
            for (const Tab& tab : app.tabs)
                if (tab.token->get() == token)
                    calls.push_back(fmt::format("{}: {}", tab.url, line.substr(open + 3, line.size() - open - 5)));
        }
        return calls;
    }
};

TEST(AccountEdits, SelectingTellsOnlyConnectedPagesAndOnlyOfAChange)
{
    TwoPages p;
    // Account 0 is already active, so this selection changes nothing and no page hears of it.
    select_account(p.app, 0);
    p.f.run_jobs();
    EXPECT_EQ(p.hooks(), std::vector<std::string>{});

    select_account(p.app, 1);
    p.f.run_jobs();
    const std::string address = p.f.status()["accounts"][1]["address"];
    EXPECT_EQ(p.f.status()["active"], 1);
    ASSERT_EQ(p.hooks().size(), 1u);
    EXPECT_TRUE(p.hooks()[0].starts_with("https://granted.example/: {\"address\":\"" + address + "\",\"publicKey\":["))
        << p.hooks()[0];
    EXPECT_EQ(core::parse_json(testing::read_file(p.app.wallet->lock()->path())).value()["active"], 1);

    // Out of range: nothing.
    select_account(p.app, 5);
    p.f.run_jobs();
    EXPECT_EQ(p.hooks().size(), 1u);
    EXPECT_EQ(p.f.status()["active"], 1);

    // Removing the active account tells the connected page too.
    wallet_dialog(p.app, "remove", {{"index", 1}});
    p.approve(typed(kPassword));
    ASSERT_EQ(p.hooks().size(), 2u);
    EXPECT_TRUE(p.hooks()[1].starts_with("https://granted.example/: {\"address\":\"" + std::string(kAbandon0)));
}

// Runs `body` in a child process, where `fail_writes` makes every file
// write past a few bytes fail, and returns what the body reported.
core::Json in_child(const std::function<core::Json()>& body)
{
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    // The child works on its own copy of the app, so its changes in memory don't reach the parent,
    // though files on disk are shared. It ends with _exit, so the copied fixtures are not
    // destroyed there. Expectations belong in the parent, on the returned report, since the child
    // exits with 0 whatever its checks found.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // Going over the file size limit raises SIGXFSZ, which by default ends the process.
        // Ignored, it lets the write fail with EFBIG, and the code under test sees an ordinary
        // error.
        std::signal(SIGXFSZ, SIG_IGN);
        const std::string report = core::dump_json(body());
        (void)!::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    // The parent has closed its own writing end, or the read would not see the end of the data. It
    // reads everything before waiting, because a child with a report larger than the pipe holds
    // would block in write while the parent blocked in waitpid.
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // An empty or broken report becomes null, which is why callers first assert that they got an
    // object.
    return core::parse_json(report).value_or(nullptr);
}

void fail_writes(bool on)
{
    // Just the soft limit is changed, so it can be raised again up to the hard one. The limit
    // holds for the whole process, so call this inside in_child() only. The report still gets
    // through, since a pipe has no file size.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = on ? 16 : limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

bool is_write_failure(const core::Json& error)
{
    // Looks for the system's text for EFBIG, so a save that failed for some other reason doesn't
    // pass. A null error, meaning no failure, gives false.
    return error.is_string() && error.get<std::string>().find("File too large") != std::string::npos;
}

TEST(WalletWriteFailure, AnAddedAccountStaysAndTheNextSaveWritesIt)
{
    for (bool lock_first : {false, true}) {
        SCOPED_TRACE(lock_first ? "then locked and unlocked" : "then renamed");
        Accounts a;
        const core::Json report = in_child([&] {
            fail_writes(true);
            wallet_dialog(a.app, "add", core::Json::object());
            a.f.run_jobs();
            fail_writes(false);
            // Gathered once writing works again but before anything else is saved: the labels show
            // both accounts while the file still holds one.
            core::Json out{{"labels", a.labels()}, {"activity", a.activity()}, {"queued", a.app.approvals.size()},
                {"fileAccounts", core::parse_json(testing::read_file(a.app.wallet->lock()->path())).value()["accounts"].size()}};
            // Two ways for the unsaved account to reach the file: locking and unlocking the
            // wallet, or any later edit that saves. In both, the account must survive until then.
            if (lock_first) {
                core::lock_wallet(*a.app.wallet->lock());
                (void)core::unlock_wallet(*a.app.wallet->lock(), kPassword);
            } else {
                (void)rename_account(a.app, 0, "Main");
                a.f.run_jobs();
            }
            // What a browser started afresh finds in the file.
            testing::FakeBootClock boot;
            auto loaded = core::load_wallet({a.f.dir.path(), std::nullopt}, boot);
            if (loaded && core::unlock_wallet(*loaded, kPassword))
                for (const core::WalletAccount& account : loaded->accounts())
                    out["reopened"].push_back(account.label);
            return out;
        });
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["labels"], (core::Json{"Account 1", "Account 2"}));
        EXPECT_EQ(report["queued"], 0);
        EXPECT_EQ(report["fileAccounts"], 1);
        ASSERT_EQ(report["activity"].size(), 2u);
        // Newest first: the failure is shown beside the account it added.
        EXPECT_TRUE(report["activity"][1][0].get<std::string>().starts_with("added account "));
        EXPECT_EQ(report["activity"][1][1], true);
        EXPECT_EQ(report["activity"][0][0], "could not save the wallet file");
        EXPECT_EQ(report["activity"][0][1], false);
        EXPECT_TRUE(is_write_failure(report["activity"][0][2])) << report["activity"][0][2];
        const core::Json reopened = lock_first ? core::Json{"Account 1", "Account 2"} : core::Json{"Main", "Account 2"};
        EXPECT_EQ(report["reopened"], reopened);
    }
}

TEST(WalletWriteFailure, ImportRemoveAndANewPhraseChangeNothingUnsaved)
{
    struct Case {
        const char* name;
        const char* payload;
        std::string text;
    };
    // Unlike adding to a wallet that has a phrase, these three must leave no trace when the save
    // fails: an unsaved import, removal or new phrase is undone in memory too. The last case makes
    // a phrase, because the wallet has imported keys alone.
    const std::vector<Case> cases{
        {"import", R"({"kind":"import","locked":false})", number_list(seed_key(31), 32)},
        {"remove", R"({"kind":"remove","index":1,"locked":false})", ""},
        {"add to imported keys", R"({"kind":"add","locked":true})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Accounts a(WalletState::None);
        a.imported_only();
        // A second key lets the removal get past the rule that one account stays, so that it fails
        // at the write and not before.
        ASSERT_TRUE(core::import_keypair(*a.app.wallet->lock(), seed_key(30)));
        const std::string file = testing::read_file(a.app.wallet->lock()->path());
        const core::Json status = a.f.status();
        const core::Json report = in_child([&] {
            // The approval is queued by hand, since an add on this unlocked wallet would go ahead
            // without a dialog. The dialog has to remain at the head after the failure, because
            // its error is read from there.
            Approval approval;
            approval.id = a.app.take_id();
            approval.payload = core::parse_json(c.payload).value();
            approval.callbacks.push_back(noop_approval_callback());
            queue_approval(a.app, std::move(approval));
            fail_writes(true);
            a.approve(typed(kPassword, c.text));
            fail_writes(false);
            // One guard at a time: a second taken in the same expression
            // would wait for the first.
            const std::string now = testing::read_file(a.app.wallet->lock()->path());
            const bool fresh = a.app.wallet->lock()->fresh_phrase();
            return core::Json{{"status", a.f.status()}, {"error", a.f.head()["error"]}, {"file", now}, {"fresh", fresh}};
        });
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["status"], status);
        EXPECT_EQ(report["file"], file);
        // No phrase may be left waiting to be shown, as it would belong to accounts that the
        // wallet doesn't have.
        EXPECT_EQ(report["fresh"], false);
        EXPECT_TRUE(is_write_failure(report["error"])) << report["error"];
    }
}

TEST(WalletWriteFailure, RenameAndSelectKeepTheirValueAndRecordTheFailure)
{
    Accounts a;
    a.add({1});
    const core::Json report = in_child([&] {
        fail_writes(true);
        (void)rename_account(a.app, 1, "Savings");
        // The rename and the selection each try to save, so the report holds two failures, one for
        // each. Both values stay in memory, unlike a failed import or removal.
        select_account(a.app, 1);
        a.f.run_jobs();
        fail_writes(false);
        return core::Json{{"labels", a.labels()}, {"active", a.f.status()["active"]}, {"activity", a.activity()}};
    });
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["labels"], (core::Json{"Account 1", "Savings"}));
    EXPECT_EQ(report["active"], 1);
    ASSERT_EQ(report["activity"].size(), 2u);
    for (const core::Json& entry : report["activity"]) {
        EXPECT_EQ(entry[0], "could not save the wallet file");
        EXPECT_EQ(entry[1], false);
        EXPECT_TRUE(is_write_failure(entry[2])) << entry[2];
    }
}

} // namespace
} // namespace vorlen::browser
