// The wallet steps of the browser program, driven by a script as another
// program drives it: the Touch ID record the program finds at start-up, and
// turning it off.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/profile/touch_id_record.h"
#include "core/src/wallet/keystore.h"
#include "core/src/wallet/wallet.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/automation_launch.h"
#include "support/files.h"
#include "support/flows_fixture.h"

namespace vorlen::testing {
namespace {

namespace fs = std::filesystem;

#ifdef VORLEN_PROGRAM

// An encrypted wallet file and a Touch ID record whose vault is its salt,
// as profile files.
std::vector<std::pair<std::string, std::string>> wallet_with_touch_id()
{
    // Only the two files' texts leave this function. The directory they were made in goes away
    // with `made`, so both are read into strings before the return.
    TempDir made;
    core::Wallet wallet(made.path() / "wallet.json", made.path() / "dev-wallet.json", core::WalletSource::Profile);
    wallet.set_kdf_settings({14, 8, 1});
    EXPECT_TRUE(core::restore_from_phrase(wallet, kAbandon, kPassword, kPassword));
    // Built after the restore, because the salt is read back from the wallet.json the restore has
    // just written.
    const browser::TouchIdRecord record{
        wallet_file_salt(made.path() / "wallet.json"), core::Bytes{7, 7}, core::Bytes{8}, std::nullopt};
    return {{"wallet.json", read_file(made.path() / "wallet.json")},
        {"wallet-touchid.json", core::dump_json_pretty(browser::touch_id_record_json(record))}};
}

std::vector<std::string> activity_labels(const fs::path& ui_file)
{
    // A report that cannot be parsed fails the expectation and gives an empty list, so the
    // caller's comparison fails as well instead of the test stopping here.
    std::vector<std::string> labels;
    auto report = core::parse_json(read_file(ui_file));
    EXPECT_TRUE(report) << ui_file;
    if (report)
        for (const core::Json& entry : core::json_member(core::json_member(*report, "sidebar"), "activity"))
            labels.push_back(core::json_member(entry, "label").get<std::string>());
    return labels;
}

TEST(WalletProgram, ASavedTouchIdRecordIsFoundAndTurnedOffOnce)
{
    TempDir out;
    const std::string first = (out.path() / "first.json").string();
    const std::string second = (out.path() / "second.json").string();
    // Each `touchIdOff` is followed by a `ui` step, so the two files hold the activity list after
    // the first and after the second turning off.
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"wallet", true}}, {{"touchIdOff", true}}, {{"ui", first}}, {{"touchIdOff", true}},
             {{"ui", second}}, {{"wallet", true}}},
            .profile_files = wallet_with_touch_id()});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    // Six steps and one closing line make seven. This is an assertion because the lines are
    // indexed below.
    ASSERT_EQ(outcome.lines.size(), 7u) << outcome.run.out << outcome.run.err;
    EXPECT_EQ(outcome.lines[0]["wallet"]["state"], "locked");
    EXPECT_EQ(outcome.lines[0]["touchId"], true);
    // The whole line is compared, so a further member in the answer would fail here.
    EXPECT_EQ(dump_lines(outcome.lines)[1], R"({"step":"touchIdOff"})");
    EXPECT_FALSE(fs::exists(launch.window().profile() / "wallet-touchid.json"));
    EXPECT_EQ(activity_labels(first), std::vector<std::string>{"turned off Touch ID"});
    // The list is cumulative: a second entry would make two equal labels, so one label shows that
    // the repeated step recorded nothing.
    EXPECT_EQ(activity_labels(second), std::vector<std::string>{"turned off Touch ID"}) << "the second found nothing";
    EXPECT_EQ(outcome.lines[5]["touchId"], false);
    // Turning Touch ID off leaves the encrypted wallet as it was, still locked.
    EXPECT_EQ(outcome.lines[5]["wallet"]["state"], "locked");
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
}

#endif

} // namespace
} // namespace vorlen::testing
