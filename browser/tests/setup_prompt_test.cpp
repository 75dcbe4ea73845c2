// The wallet setup prompt and its two forms (a new wallet, an unencrypted
// wallet encrypted), the secret approval that shows a new phrase once, and
// the activity list.
#include "browser/src/flows/setup_prompt.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/reveal_secret.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

namespace fs = std::filesystem;
using testing::FlowsFixture;
using testing::WalletState;

// What the user enters in the form's two password fields; the third field of the reply stays
// empty.
DialogReplyFields typed(std::string_view password, std::string_view confirm)
{
    return {core::secret_from_text(password), core::secret_from_text(confirm), {}};
}

// Newest first, in the order of the app's own list, so expected labels are written in reverse
// order of time.
std::vector<std::string> activity_labels(const App& app)
{
    std::vector<std::string> labels;
    for (const core::Json& entry : app.activities)
        labels.push_back(entry["label"].get<std::string>());
    return labels;
}

// Reads in binary mode, so the text may hold zero bytes and can be searched for raw key bytes. A
// file that can't be opened gives an empty text.
std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SetupPrompt, TheFormFollowsTheWallet)
{
    struct Case {
        const char* name;
        WalletState state;
        bool key_file;
        bool from_variable;
        // Null when no dialog is to open.
        const char* mode;
    };
    // Two of these wallets are unencrypted, but only the one kept in the profile is offered
    // encryption; one named by the variable is left as it is. A wallet that is already encrypted
    // gets no dialog, locked or not.
    const std::vector<Case> cases{
        {"no wallet", WalletState::None, false, false, "create"},
        {"unencrypted, in the profile", WalletState::None, true, false, "encrypt"},
        {"unencrypted, named by VORLEN_WALLET", WalletState::Unencrypted, false, true, nullptr},
        {"encrypted, locked", WalletState::Locked, false, false, nullptr},
        {"encrypted, unlocked", WalletState::Unlocked, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowsFixture f(c.state);
        if (c.key_file)
            f.install_key_file_wallet();
        if (c.from_variable) {
            // Built by hand with the source Env, since it is the source that sets this case apart
            // from the key file in the profile. It replaces the fixture's wallet before the flow
            // starts.
            core::Wallet wallet(f.dir.path() / "key.json", std::nullopt, core::WalletSource::Env, f.boot);
            auto key = core::Keypair::from_seed(core::Bytes(32, 5));
            ASSERT_TRUE(core::wallet_from_keypair(wallet, key->to_bytes().span()));
            f.app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
        }
        start_setup_flow(f.app);
        // Asked twice: one dialog, with a callback for each asker.
        start_setup_flow(f.app);
        if (!c.mode) {
            EXPECT_TRUE(f.app.approvals.empty());
            continue;
        }
        ASSERT_EQ(f.app.approvals.size(), 1u);
        EXPECT_EQ(f.app.approvals[0].callbacks.size(), 2u);
        // The dialog belongs to no tab, hence the null "tabId" in the payload.
        EXPECT_FALSE(f.app.approvals[0].tab);
        const uint64_t id = f.app.approvals[0].id;
        // Compared as text, so the order of the members counts too. The doubled braces are fmt's
        // way to write a single one.
        EXPECT_EQ(core::dump_json(f.head()),
            fmt::format(R"({{"kind":"setup","mode":"{}","requester":null,"id":{},"tabId":null}})", c.mode, id));
        EXPECT_TRUE(f.app.overlay);
    }
}

TEST(SetupPrompt, StartUpAsksToEncryptAnUnencryptedProfileWalletOutsideAutomation)
{
    for (const bool automation : {false, true}) {
        FlowsFixture f;
        f.install_key_file_wallet();
        f.app.launch.automation = automation;
        prompt_encrypt_at_startup(f.app);
        // The sidebar asking too joins the one dialog.
        start_setup_flow(f.app);
        ASSERT_EQ(f.app.approvals.size(), 1u);
        EXPECT_EQ(f.head()["mode"], "encrypt");
        // Under automation the start-up prompt does nothing, so the one callback is the sidebar's.
        // Otherwise the prompt opened the dialog first and the sidebar's is the second.
        EXPECT_EQ(f.app.approvals[0].callbacks.size(), automation ? 1u : 2u);
    }
    // Any other wallet is left alone.
    for (const WalletState state : {WalletState::None, WalletState::Locked}) {
        FlowsFixture f(state);
        prompt_encrypt_at_startup(f.app);
        EXPECT_TRUE(f.app.approvals.empty());
    }
}

TEST(SetupPrompt, CreatingAWalletShowsItsPhraseOnceAndApprovingItMarksItBackedUp)
{
    for (const bool approve : {true, false}) {
        SCOPED_TRACE(approve ? "written down" : "later");
        FlowsFixture f;
        App& app = f.app;
        start_setup_flow(app);
        // Kept for all three attempts: a failed one leaves the approval queued under the same
        // number.
        const uint64_t setup = app.approvals[0].id;

        // A failed attempt stays queued with the wallet core's text.
        answer_approval(app, setup, true, typed("a long password", "a long passw0rd"));
        f.run_jobs();
        EXPECT_EQ(f.head()["error"], "The two passwords don't match.");
        // Each failure raises the attempt by one and clears "busy", so the form can be sent again.
        EXPECT_EQ(f.head()["attempt"], 1);
        EXPECT_EQ(f.head()["busy"], false);
        answer_approval(app, setup, true, typed("short", "short"));
        f.run_jobs();
        EXPECT_EQ(f.head()["error"], "Use at least 8 characters.");
        EXPECT_EQ(f.head()["attempt"], 2);

        answer_approval(app, setup, true, typed("a long password", "a long password"));
        EXPECT_EQ(f.run_jobs(), 1u);
        EXPECT_EQ(activity_labels(app), std::vector<std::string>{"created a wallet with a new recovery phrase"});
        EXPECT_EQ(f.status()["state"], "unlocked");
        EXPECT_EQ(f.status()["backedUp"], false);

        // The phrase is in the record only: the payload names its words by
        // place.
        ASSERT_EQ(app.approvals.size(), 1u);
        // The setup approval is gone and this one has taken its place under a number of its own.
        const uint64_t secret = app.approvals[0].id;
        // Twelve nulls stand for the twelve words, so the payload tells how many there are but not
        // what they are. The words themselves come only from approval_secret, asked with this
        // approval's number.
        EXPECT_EQ(core::dump_json(f.head()),
            fmt::format(R"({{"kind":"secret","what":"phrase","words":[{}],"key":null,"label":"","backup":true,"id":{},"tabId":null}})",
                "null,null,null,null,null,null,null,null,null,null,null,null", secret));
        auto revealed = approval_secret(app, secret);
        ASSERT_TRUE(revealed);
        EXPECT_EQ(revealed->what, "phrase");
        ASSERT_EQ(revealed->words.size(), 12u);
        // The words are joined by single spaces, the form in which a phrase is turned into its
        // seed.
        std::string phrase;
        for (const core::SecretBytes& word : revealed->words)
            phrase += (phrase.empty() ? "" : " ") + std::string(core::secret_text(word));
        // The words are the wallet's: they derive its first account.
        auto seed = core::mnemonic_to_seed(phrase);
        ASSERT_TRUE(seed);
        EXPECT_EQ(core::derive_account_key(*seed, 0).public_key().to_base58(), f.status()["address"]);
        EXPECT_FALSE(approval_secret(app, setup));

        answer_approval(app, secret, approve, std::nullopt);
        // The approval and its secret go at once with the answer, before any job has run. The
        // backup mark is looked at only after run_jobs.
        EXPECT_TRUE(app.approvals.empty());
        EXPECT_FALSE(approval_secret(app, secret)) << "the secret left with its approval";
        f.run_jobs();
        // Choosing "later" still closes the dialog and keeps the wallet; only the mark stays
        // false, in memory and in the file alike.
        EXPECT_EQ(f.status()["backedUp"], approve);
        const auto file = core::parse_json(file_text(f.dir.path() / "wallet.json"));
        ASSERT_TRUE(file);
        EXPECT_EQ((*file)["backedUp"], approve);
        // Another "wallet:setup" now finds a wallet.
        start_setup_flow(app);
        EXPECT_TRUE(app.approvals.empty());
    }
}

TEST(SetupPrompt, EncryptingLeavesOnlyTheEncryptedFile)
{
    FlowsFixture f;
    App& app = f.app;
    const std::string key_text = f.install_key_file_wallet();
    // Taken before the encryption, to show afterwards that the wallet still has the same key.
    const std::string address = f.status()["address"];
    prompt_encrypt_at_startup(app);
    answer_approval(app, app.approvals[0].id, true, typed("a long password", "a long password"));
    // The answer only starts the job. Until run_jobs the dialog stays queued and is marked busy.
    EXPECT_EQ(f.head()["busy"], true);
    f.run_jobs();
    EXPECT_TRUE(app.approvals.empty());
    EXPECT_EQ(activity_labels(app), std::vector<std::string>{"encrypted the wallet's key"});
    EXPECT_EQ(f.status()["state"], "unlocked");
    EXPECT_EQ(f.status()["address"], address);
    EXPECT_TRUE(fs::exists(f.dir.path() / "wallet.json"));
    EXPECT_FALSE(fs::exists(f.dir.path() / "dev-wallet.json"));
    // Neither the key file's text nor the secret half of its key remains in
    // any file of the profile.
    const auto key = core::Keypair::from_seed(core::Bytes(32, 77));
    const core::SecretBytes bytes = key->to_bytes();
    // The key is 64 bytes long, the secret half first and the public key after it. Only the first
    // 32 are searched for, because the public half is no secret.
    const std::string secret_half(reinterpret_cast<const char*>(bytes.data()), 32);
    for (const auto& entry : fs::recursive_directory_iterator(f.dir.path())) {
        if (!entry.is_regular_file())
            continue;
        const std::string text = file_text(entry.path());
        // The key is looked for in two forms, as 40 characters of the old file's text and below as
        // raw bytes, since a copy in one form would not be found by searching for the other.
        EXPECT_EQ(text.find(key_text.substr(1, 40)), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(secret_half), std::string::npos) << entry.path();
    }
    // The wallet opens with that password.
    auto guard = app.wallet->lock();
    // The wallet is unlocked at this point, so it has to be locked first for the password to be
    // put to the test.
    core::lock_wallet(*guard);
    EXPECT_TRUE(core::unlock_wallet(*guard, "a long password"));
}

TEST(SetupPrompt, OnlyAPhraseApprovedMarksTheWalletBackedUpAndAFailedSaveIsShown)
{
    struct Case {
        const char* name;
        const char* what;
        bool save_fails;
        bool backed_up;
        std::vector<std::string> labels;
    };
    // In the last case the mark is set although the save fails. Its labels read newest first, so
    // the failed save was recorded after "showed".
    const std::vector<Case> cases{
        {"a key", "key", false, false, {"showed"}},
        {"a phrase", "phrase", false, true, {"showed"}},
        {"a phrase, the file unwritable", "phrase", true, true, {"could not save the wallet file", "showed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowsFixture f(WalletState::Unlocked);
        App& app = f.app;
        {
            // The guard lives only in this block, so that the lock is free again when later steps
            // take it. The mark is cleared and saved first, as otherwise a true at the end would
            // prove nothing.
            auto guard = app.wallet->lock();
            guard->set_backed_up(false);
            ASSERT_TRUE(core::save_wallet_public(*guard));
        }
        WalletOpResult outcome;
        outcome.done = "showed";
        outcome.secret = WalletOpSecret{c.what, core::secret_from_text("some secret text"), "Account 1"};
        reveal_secret(app, std::move(outcome));
        ASSERT_EQ(app.approvals.size(), 1u);
        EXPECT_EQ(f.head()["what"], c.what);
        // Null even when the secret is a key: the payload says what kind of secret it is and does
        // not hold it.
        EXPECT_EQ(f.head()["key"], nullptr);
        EXPECT_EQ(f.head()["backup"], std::string(c.what) == "phrase");
        const fs::path file = f.dir.path() / "wallet.json";
        if (c.save_fails) {
            fs::remove(file);
            // Puts a directory that is not empty where the file belongs. A save can neither write
            // to it nor rename a file over it, whatever rights the test runs with.
            fs::create_directories(file / "in-the-way");
        }
        answer_approval(app, app.approvals[0].id, true, std::nullopt);
        f.run_jobs();
        // True for the unwritable file as well, since the status is read from memory.
        EXPECT_EQ(f.status()["backedUp"], c.backed_up);
        EXPECT_EQ(activity_labels(app), c.labels);
        if (!c.save_fails)
            continue;
        EXPECT_EQ(app.activities[0]["approved"], false);
        EXPECT_TRUE(app.activities[0]["error"].is_string());
        // The mark stays in memory: the next save writes it.
        fs::remove_all(file);
        // The guard is a temporary that lasts to the end of this statement, so the wallet stays
        // locked for the whole save.
        ASSERT_TRUE(core::save_wallet_public(*app.wallet->lock()));
        const auto saved = core::parse_json(file_text(file));
        ASSERT_TRUE(saved);
        EXPECT_EQ((*saved)["backedUp"], true);
    }
}

TEST(ActivityList, KeepsTheNewestFiftyNumberedFromTheOneCounter)
{
    FlowsFixture f;
    App& app = f.app;
    app.sidebar_open = false;
    const uint64_t first = record_activity(app, {{"kind", "wallet"}, {"label", "first"}, {"approved", true}});
    // The time and the number are added behind the members the entry came with, in this order.
    EXPECT_EQ(core::dump_json(app.activities[0]),
        fmt::format(R"({{"kind":"wallet","label":"first","approved":true,"at":{},"seq":{}}})", app.now_ms(), first));
    // With the sidebar closed there is nobody to show the entry to, so no snapshot is scheduled.
    EXPECT_FALSE(f.pending(TimerKind::SidebarSnapshot));
    // Two entries in a row get consecutive numbers; anything that takes a
    // number between them (a task, an approval) leaves a gap.
    const uint64_t second = record_activity(app, {{"kind", "wallet"}, {"label", "second"}});
    EXPECT_EQ(second, first + 1);
    // Takes the number after the second entry's, second + 1, so the third entry gets second + 2.
    app.take_id();
    EXPECT_EQ(record_activity(app, {{"kind", "wallet"}, {"label", "third"}}), second + 2);

    app.sidebar_open = true;
    // 3 entries so far and 47 more make exactly 50, so the very first one is still in the list, at
    // its end.
    for (int i = 0; i < 47; ++i)
        record_activity(app, {{"kind", "wallet"}, {"label", fmt::format("entry {}", i)}});
    EXPECT_TRUE(f.pending(TimerKind::SidebarSnapshot));
    ASSERT_EQ(app.activities.size(), 50u);
    EXPECT_EQ(app.activities.back()["label"], "first");
    EXPECT_EQ(app.activities.front()["label"], "entry 46");
    ASSERT_TRUE(find_activity(app.activities, first));
    // A stamp replaces one the entry carried, in its place.
    const uint64_t last = record_activity(app, {{"kind", "wallet"}, {"seq", 0}, {"label", "last"}});
    // The 0 given for "seq" is overwritten where it stands, between "kind" and "label", while
    // "at", which the entry lacked, goes to the end.
    EXPECT_EQ(core::dump_json(app.activities[0]),
        fmt::format(R"({{"kind":"wallet","seq":{},"label":"last","at":{}}})", last, app.now_ms()));
    // The oldest is gone: a watch that still holds its number finds nothing.
    EXPECT_FALSE(find_activity(app.activities, first));
    // This was entry 51, and the list stays at fifty because the oldest one made room for it.
    EXPECT_EQ(app.activities.size(), 50u);
}

} // namespace
} // namespace vorlen::browser
