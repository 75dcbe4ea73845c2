// What the sidebar takes from the wallet: only the published, public part,
// never waiting for the wallet's lock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/automation/sidebar_commands.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "browser/src/ipc/wallet_overview.h"
#include "core/src/address.h"
#include "core/src/hex.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/wallet.h"
#include "core/tests/support/fake_boot_clock.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/automation_fixture.h"
#include "support/files.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// The proof is in the timing: the job sets a flag just before it gives up the lock, so a call
// below that waited for the lock would come back with the flag already set.
TEST(SidebarWallet, AJobHoldingTheWalletDelaysNeitherTheSnapshotNorAnOverview)
{
    testing::AutomationFixture f;
    App& app = f.test.app;
    fill_sidebar_slots(app);
    {
        // Lives in a block of its own, so that the moved-from wallet cannot be used by mistake
        // further down.
        core::Wallet wallet(f.dir.path() / "wallet.json", std::nullopt, core::WalletSource::Env);
        const core::Keypair keypair = core::Keypair::from_seed(core::Bytes(32, 3)).value();
        ASSERT_TRUE(core::wallet_from_keypair(wallet, keypair.to_bytes().span()));
        app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
    }
    // Taken before the rename, this is the state the snapshot must still show while the job is
    // busy.
    const auto published = app.wallet->snapshot();

    // A job takes the wallet, renames its account and keeps it for 2 s.
    std::atomic<bool> released = false;
    // Tells the main thread that the lock is really held. Without it the calls below could run
    // before the job gets the lock and would prove nothing.
    std::promise<void> holding;
    std::thread job([&] {
        // The guard lives to the end of the lambda, so the lock covers the sleep and the setting
        // of the flag.
        auto guard = app.wallet->lock();
        ASSERT_TRUE(guard->set_account_label(0, "Renamed"));
        holding.set_value();
        std::this_thread::sleep_for(2s);
        // Set while the guard is still alive. Whoever obtains the lock after the job therefore
        // sees true.
        released = true;
    });
    holding.get_future().wait();
    const core::Json snapshot = build_sidebar_snapshot(app);
    refresh_wallet_overview(app, true);
    // The lambda runs at once and returns the text of the state file, so the file is written
    // before it is read. Its writing is a third call that must not wait for the lock.
    const core::Json state = core::parse_json(
        [&] {
            EXPECT_TRUE(write_snapshot_files(f.context, f.dir.path() / "state.json"));
            return testing::read_file(f.dir.path() / "state.json");
        }())
                                 .value();
    // All of it came back while the job still held the wallet.
    EXPECT_FALSE(released);
    // After the join the guard is gone, so the rename has been released by the time of the last
    // check.
    job.join();

    core::Json vault = *published->status;
    // The Touch ID part is not in the published status. It is taken over from the snapshot itself,
    // which leaves it out of this comparison.
    vault["touchId"] = snapshot["vault"]["touchId"];
    EXPECT_EQ(snapshot["vault"], vault);
    // The label from before the rename: a half-done change under the lock is not visible.
    EXPECT_EQ(snapshot["vault"]["accounts"][0]["label"], "Account 1");
    EXPECT_EQ(state["sidebar"]["vault"], vault);
    EXPECT_EQ(snapshot["receive"]["size"], 33);
    // The refresh started its job but nothing has run it, so one job is waiting and the overview
    // still counts as running.
    EXPECT_EQ(f.test.shell->spawned.size(), 1u);
    EXPECT_TRUE(app.overview_running);
    // Released, the change shows.
    EXPECT_EQ(build_sidebar_snapshot(app)["vault"]["accounts"][0]["label"], "Renamed");
}

// Integers of the text in the order they appear, whatever lies between.
std::vector<uint64_t> integers_in(const std::string& text)
{
    std::vector<uint64_t> numbers;
    const std::regex digits("[0-9]+");
    // Numbers of up to three digits are kept as they are. Longer ones become 1000, which is no
    // byte value, so they break a run instead of vanishing from it: "12, 5000, 7" gives 12, 1000,
    // 7. This also keeps long digit strings away from stoull, which throws when a number does not
    // fit.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), digits); it != std::sregex_iterator(); ++it)
        if (it->length() <= 3)
            numbers.push_back(std::stoull(it->str()));
        else
            numbers.push_back(1000);
    return numbers;
}

// Tells whether the bytes appear as neighbouring numbers, in order, as they would if a key were
// written out as a JSON array. Among 1, 2, 3, 4 the bytes 3, 4 are found at i = 2. An empty run
// would match anywhere, so callers must pass at least one byte.
bool holds_run(const std::vector<uint64_t>& numbers, core::ByteView bytes)
{
    // Written as a sum and not as size() - bytes.size(), which would wrap around when there are
    // fewer numbers than bytes.
    for (size_t i = 0; i + bytes.size() <= numbers.size(); ++i)
        if (std::equal(bytes.begin(), bytes.end(), numbers.begin() + static_cast<std::ptrdiff_t>(i)))
            return true;
    return false;
}

// Looks for the phrase's words, for the seed and keys as hex and base58 text, and for pieces of
// them as lists of numbers.
TEST(SidebarWallet, NoSecretReachesTheSnapshotsOrTheStateFile)
{
    // A published BIP-39 test phrase. Three of its twelve words repeat, so nine different ones are
    // searched for below.
    const std::string phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    testing::AutomationFixture f;
    App& app = f.test.app;
    fill_sidebar_slots(app);
    testing::FakeBootClock boot;
    core::Wallet wallet = testing::profile_wallet(f.dir, boot);
    ASSERT_TRUE(core::restore_from_phrase(wallet, phrase, testing::kPassword, testing::kPassword));
    // Adds the account with index 1 to the one from the restore, matching the indexes 0 and 1
    // whose keys are derived below.
    ASSERT_TRUE(core::add_derived_account(wallet, 1));
    app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
    // The wallet has to be unlocked here, or the search would say nothing about the time when the
    // keys are in use.
    ASSERT_EQ((*app.wallet->snapshot()->status)["state"], "unlocked");
    app.sidebar_section = "wallet";
    f.open_loaded_tab("vorlen://newtab/");

    // Derived again from the phrase and not read from the wallet, so the search does not depend on
    // what the wallet gives out.
    const auto seed = core::mnemonic_to_seed(phrase).value();
    std::vector<std::string> secret_texts = {core::hex_lower(seed.span()), core::base58_encode(seed.span())};
    // Eight bytes are enough to recognise a secret and few enough to catch one that is written
    // only in part.
    std::vector<core::Bytes> secret_runs = {core::Bytes(seed.span().begin(), seed.span().begin() + 8)};
    for (uint32_t index : {0u, 1u}) {
        const core::Keypair key = core::derive_account_key(seed, index);
        // A view into the key, which ends with this turn of the loop. What is kept for later is
        // copied into strings and Bytes.
        const core::ByteView secret = key.secret_seed();
        secret_texts.push_back(core::base58_encode(secret));
        secret_texts.push_back(core::base58_encode(key.signing_key()));
        secret_texts.push_back(core::hex_lower(secret));
        // Both ends of the secret are taken, so that either half alone would be noticed.
        secret_runs.emplace_back(secret.begin(), secret.begin() + 8);
        secret_runs.emplace_back(secret.end() - 8, secret.end());
    }

    ASSERT_TRUE(write_snapshot_files(f.context, f.dir.path() / "state.json"));
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"sidebar snapshot", core::dump_json(build_sidebar_snapshot(app))},
        {"chrome snapshot", app.slots.build_chrome_snapshot ? core::dump_json(*app.slots.build_chrome_snapshot(app)) : ""},
        {"state file", testing::read_file(f.dir.path() / "state.json")},
    };
    // Shows that the state file really describes this wallet: the public address of the second
    // account must be there. Otherwise an empty file would pass the search.
    ASSERT_NE(texts[2].second.find(app.wallet->snapshot()->accounts[1].public_key.to_base58()), std::string::npos);
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        // Matched as whole words in either case, so that a longer word which merely contains one,
        // such as "yearly", is no hit.
        for (const std::string& word : {"legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "yellow"})
            EXPECT_FALSE(std::regex_search(text, std::regex("\\b" + word + "\\b", std::regex::icase))) << word;
        for (const std::string& secret : secret_texts)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        // Numbers are drawn from the whole text, so an array is recognised whatever its spacing
        // and whichever member holds it.
        const std::vector<uint64_t> numbers = integers_in(text);
        for (const core::Bytes& run : secret_runs)
            EXPECT_FALSE(holds_run(numbers, run));
    }
}

} // namespace
} // namespace vorlen::browser
