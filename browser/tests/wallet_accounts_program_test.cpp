// The wallet's accounts in the browser program, driven by a script on the
// local cluster: a restore that finds the accounts in use, a new active
// account told to the page that was granted it, a hostile name, and the
// account dialogs as they are drawn.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "browser/src/flows/discovery.h"
#include "core/src/base64.h"
#include "core/src/resolver.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/review_fixtures.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/automation_launch.h"
#include "support/files.h"
#include "support/test_wallet.h"

namespace vorlen::testing {
namespace {

#ifdef VORLEN_PROGRAM

using namespace std::chrono_literals;

// Account 1 of the test phrase, from the vectors @solana/web3.js made
// (core/tests/data/slip10.json); account 3 is kAbandon3.
constexpr std::string_view kAbandon1 = "Hh8QwFUA6MtVu1qAoq12ucvFHNwCcVTV7hpWjeY1Hztb";

// A connect, after which every change of the wallet's account is written
// into #out with a count of changes.
constexpr const char* kPageScript = R"(
let changes = 0;
window.run = async () => {
  const w = window.walletStandardWallet('vorlen');
  try {
    const r = await w.features['standard:connect'].connect();
    w.features['standard:events'].on('change', ({ accounts }) => {
      if (!accounts) return;
      changes += 1;
      document.getElementById('out').textContent = 'account ' + (accounts[0] ? accounts[0].address : 'none') + ' ' + changes;
    });
    document.getElementById('out').textContent = 'connected ' + r.accounts[0].address;
  } catch (error) {
    document.getElementById('out').textContent = 'error ' + error.message;
  }
  return 'run';
};
)";

SiteContent account_site(const std::string& title)
{
    SiteContent content;
    content.files = {
        {"/index.html", "<!doctype html><meta charset=\"utf-8\"><title>" + title + "</title><p id=\"out\">idle</p>"
                        "<script src=\"/app.js\"></script><script src=\"/page.js\"></script>"},
        {"/app.js", read_file(VORLEN_BROWSER_TEST_DATA "/wallet_standard_app.js"), "text/javascript"},
        {"/page.js", kPageScript, "text/javascript"},
    };
    // The name the sidebar lists the site's grant under.
    content.extra = {{"title", title}};
    return content;
}

core::Json answer(const std::string& decision, core::Json fields = core::Json::object())
{
    fields["answer"] = decision;
    return fields;
}

class WalletAccounts : public ClusterSuite<WalletAccounts, 1> {
protected:
    static void SetUpTestSuite()
    {
        ClusterSuite::SetUpTestSuite();
        if (HasFatalFailure())
            return;
        SitePublisher publisher(cluster());
        for (auto [slot, name, title] :
            {std::tuple{&s_granted, "granted", "Granted"}, std::tuple{&s_other, "other", "Other"}}) {
            auto site = publisher.publish(name, account_site(title));
            ASSERT_TRUE(site) << site.error().message();
            *slot = new PublishedSite(std::move(*site));
        }
        // Accounts 1 and 3 of the test phrase receive SOL by real
        // transfers, as a user's other wallet would have sent it.
        const core::Keypair payer = *core::Keypair::from_seed(core::Bytes(32, 61));
        ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({payer.public_key().to_base58(), 5'000'000'000})));
        auto latest = cluster().call_result(0, "getLatestBlockhash", core::Json::array());
        ASSERT_TRUE(latest);
        const core::Hash32 blockhash = core::parse_builtin_address((*latest)["value"]["blockhash"].get<std::string>()).bytes;
        std::vector<core::Instruction> transfers;
        for (std::string_view to : {kAbandon1, kAbandon3})
            transfers.push_back(system_transfer(payer.public_key(), *core::parse_base58_address(to), 10'000'000));
        auto message = core::compile_message(payer.public_key(), transfers, blockhash);
        ASSERT_TRUE(message);
        core::Transaction tx = core::serialize_message(std::move(*message));
        tx.signatures[0] = core::ed25519_sign(payer, tx.message_bytes);
        ASSERT_TRUE(cluster().call_result(0, "sendTransaction",
            core::Json::array({core::base64_encode(core::serialize_transaction(tx)), {{"encoding", "base64"}}})));
    }
    static void TearDownTestSuite()
    {
        delete s_granted;
        delete s_other;
        ClusterSuite::TearDownTestSuite();
    }
    static std::string url(const PublishedSite& site) { return "sol://" + site.site.to_base32() + ".localnet/"; }

    static AutomationLaunch::Options options(core::Json script, std::optional<std::string> wallet)
    {
        AutomationLaunch::Options options{
            .script = std::move(script), .environment = {"VORLEN_CLUSTER=localnet"}, .localnet = cluster().endpoint_urls()};
        if (wallet)
            options.profile_files.emplace_back("wallet.json", *wallet);
        return options;
    }

    // An evaluation asked before an interface page has committed gets no
    // answer (null): the script asks, a while apart, until the page does.
    static constexpr size_t kReadyTries = 40;
    static core::Json ready(const char* step,
        const char* check = "typeof vorlen === 'object' && document.readyState === 'complete'")
    {
        core::Json steps = core::Json::array();
        for (size_t i = 0; i < kReadyTries; ++i) {
            steps.push_back({{step, check}});
            steps.push_back({{"wait", 500}});
        }
        return steps;
    }

    static core::Json wait_out(const std::string& includes)
    {
        return {{"waitForText", {{"selector", "#out"}, {"includes", includes}}}};
    }

    static inline PublishedSite* s_granted = nullptr;
    static inline PublishedSite* s_other = nullptr;
};

std::vector<core::Json> steps_of(const std::vector<core::Json>& lines, const std::string& step)
{
    std::vector<core::Json> found;
    for (const core::Json& line : lines)
        if (line.is_object() && line["step"] == step)
            found.push_back(line);
    return found;
}

std::vector<core::Json> lines_of(const AutomationLaunch::Outcome& outcome, const std::string& step)
{
    return steps_of(outcome.lines, step);
}

TEST_F(WalletAccounts, ARestoreFindsTheAccountsInUse)
{
    ASSERT_TRUE(cluster().clear_requests());
    const std::string password = "a long password";
    core::Json script{{{"walletDialog", "restore"}}, {{"waitApproval", true}},
        answer("approve", {{"text", std::string(kAbandon)}, {"password", password}, {"confirm", password}})};
    // Looked at every half second until the found accounts are listed.
    for (int round = 0; round < 40; ++round) {
        script.push_back({{"wait", 500}});
        script.push_back({{"wallet", true}});
    }
    TempDir dir;
    const std::string report = (dir.path() / "ui.json").string();
    script.push_back({{"ui", report}});
    AutomationLaunch launch(VORLEN_PROGRAM, options(script, std::nullopt));
    const auto outcome = launch.wait();
    ASSERT_EQ(outcome.run.status, 0) << outcome.run.err;

    const core::Json approval = lines_of(outcome, "waitApproval").at(0);
    EXPECT_EQ(approval["kind"], "setup");
    const core::Json wallet = lines_of(outcome, "wallet").back()["wallet"];
    EXPECT_EQ(wallet["state"], "unlocked");
    core::Json listed = core::Json::array();
    for (const core::Json& account : wallet["accounts"])
        listed.push_back({account["label"], account["address"]});
    const core::Json expected = core::Json::array({core::Json::array({"Account 1", kAbandon0}),
        core::Json::array({"Account 2", kAbandon1}), core::Json::array({"Account 4", kAbandon3})});
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(wallet["active"], 0);

    const core::Json ui = core::parse_json(read_file(report)).value();
    std::vector<std::string> labels;
    for (const core::Json& entry : ui["sidebar"]["activity"])
        labels.push_back(entry["label"]);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "found 2 more accounts in use"), labels.end()) << ui["sidebar"]["activity"];
    EXPECT_NE(std::find(labels.begin(), labels.end(), "restored a wallet from its recovery phrase"), labels.end());

    // Indices 1 to 8 were read (two in use, then five in a row not), and no
    // index past them.
    std::map<std::string, uint32_t> candidates;
    {
        auto seed = core::mnemonic_to_seed(kAbandon);
        ASSERT_TRUE(seed);
        for (uint32_t index = 1; index <= 19; ++index)
            candidates[core::derive_account_key(*seed, index).public_key().to_base58()] = index;
    }
    auto requests = cluster().requests(0);
    ASSERT_TRUE(requests);
    std::set<uint32_t> balances;
    std::set<uint32_t> histories;
    for (const core::Json& request : *requests) {
        const core::Json& params = request["params"];
        if (!params.is_array() || params.empty() || !params[0].is_string())
            continue;
        auto found = candidates.find(params[0].get<std::string>());
        if (found == candidates.end())
            continue;
        if (request["method"] == "getBalance")
            balances.insert(found->second);
        else if (request["method"] == "getSignaturesForAddress")
            histories.insert(found->second);
    }
    const std::set<uint32_t> read{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(balances, read);
    EXPECT_EQ(histories, read);
}

// The search itself: a phrase nobody used stops after five candidates not
// in use, and a node that fails finds nothing.
TEST_F(WalletAccounts, DiscoveryStopsAfterFiveUnusedCandidates)
{
    core::ResolverOptions resolver_options;
    resolver_options.endpoints = {{"localnet", cluster().endpoint_urls()}};
    auto resolver = core::Resolver::create(std::move(resolver_options));
    struct Case {
        const char* name;
        std::string_view phrase;
        std::vector<uint32_t> found;
        uint32_t last_read;
    };
    const std::vector<Case> cases{
        {"the funded phrase", kAbandon, {1, 3}, 8},
        {"an unused phrase", "legal winner thank year wave sausage worth useful legal winner thank yellow", {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seed = core::mnemonic_to_seed(c.phrase);
        ASSERT_TRUE(seed);
        std::vector<browser::DiscoveryCandidate> candidates;
        for (uint32_t index = 1; index <= browser::kDiscoveryCandidates; ++index)
            candidates.push_back({index, core::derive_account_key(*seed, index).public_key()});
        ASSERT_TRUE(cluster().clear_requests());
        const browser::DiscoveryResult result = browser::discover_accounts_job("localnet", candidates, *resolver);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(result.found, c.found);
        auto requests = cluster().requests(0);
        ASSERT_TRUE(requests);
        ASSERT_EQ(requests->size(), 2 * c.last_read);
        EXPECT_EQ((*requests)[2 * c.last_read - 1]["params"][0], candidates[c.last_read - 1].public_key.to_base58());
    }
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "status"}, {"status", 500}, {"body", "boom"}}));
    const browser::DiscoveryResult failed = browser::discover_accounts_job("localnet", {{1, core::Address{}}}, *resolver);
    ASSERT_TRUE(cluster().clear_fault(0));
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.found, std::vector<uint32_t>{});
}

TEST_F(WalletAccounts, ANewActiveAccountReachesOnlyTheGrantedPage)
{
    // Both pages connect; the other site's grant is then forgotten through
    // the sidebar's own button. Its page still holds the address it was
    // given, and would show any account it is told of.
    const std::string connected = "connected " + std::string(kAbandon0);
    core::Json script{{{"go", url(*s_granted)}}, {{"eval", "run()"}}, {{"connect", "approve"}}, wait_out(connected),
        {{"newTab", url(*s_other)}}, {{"eval", "run()"}}, {{"connect", "approve"}}, wait_out(connected),
        {{"sidebar", "wallet"}}};
    const char* forget_row = "[...document.querySelectorAll('#body .site-row')]"
                             ".find((r) => r.querySelector('.strong').textContent === 'Other')";
    for (const core::Json& step : ready("sidebarEval", fmt::format("!!{}", forget_row).c_str()))
        script.push_back(step);
    for (const core::Json& step : core::Json{
             {{"sidebarEval", fmt::format("(() => {{ const row = {}; if (!row) return 'no row';"
                                          " row.querySelector('button').click(); return 'forgot'; }})()",
                                  forget_row)}},
             {{"wait", 1000}}, {{"walletSelect", 1}}, {{"switchTab", 0}},
             wait_out("account " + std::string(kAbandon3) + " 1"),
             // The active account chosen again tells nobody.
             {{"walletSelect", 1}}, {{"wait", 1500}}, {{"eval", "document.getElementById('out').textContent"}},
             {{"switchTab", 1}}, {{"eval", "document.getElementById('out').textContent"}}, {{"wallet", true}}})
        script.push_back(step);
    AutomationLaunch launch(VORLEN_PROGRAM, options(script, phrase_wallet_file({3})));
    const auto outcome = launch.wait();
    ASSERT_EQ(outcome.run.status, 0) << outcome.run.err;
    const auto forgets = lines_of(outcome, "sidebarEval");
    ASSERT_EQ(forgets.size(), kReadyTries + 1) << outcome.run.out;
    ASSERT_EQ(forgets.back()["result"], "forgot") << outcome.run.out;
    const auto evals = lines_of(outcome, "eval");
    ASSERT_EQ(evals.size(), 4u) << outcome.run.out;
    EXPECT_EQ(evals[2]["result"], "account " + std::string(kAbandon3) + " 1");
    EXPECT_EQ(evals[3]["result"], connected);
    EXPECT_EQ(lines_of(outcome, "walletSelect").at(0), (core::Json{{"step", "walletSelect"}, {"index", 1}}));
    EXPECT_EQ(lines_of(outcome, "wallet").at(0)["wallet"]["address"], kAbandon3);
    // The choice is in the file.
    const core::Json file = core::parse_json(read_file(launch.window().profile() / "wallet.json")).value();
    EXPECT_EQ(file["active"], 1);
}

TEST_F(WalletAccounts, AHostileNameStaysText)
{
    const std::string hostile = "<img src=x onerror=alert(1)>\u202egnp.exe";
    const std::string wide = forty_wide_letters();
    // The names saved in turn through the account row's own Rename button,
    // its field typed into and its Save button, as a user does it. A name
    // the field refuses leaves the field open with its hint; the next name
    // is typed into that same field.
    struct Case {
        const char* name;
        std::string typed;
        std::string label; // the account's label afterwards
        const char* hint;  // the field's hint, or null when the name is sent
    };
    const std::vector<Case> cases = {
        {"forty wide letters with blanks around", " " + wide + "\t", wide, nullptr},
        {"hostile", hostile, hostile, nullptr},
        {"41 characters", std::string(41, 'n'), hostile, "A name is 1 to 40 characters."},
        {"blanks only", " \t ", hostile, "A name is 1 to 40 characters."},
        {"hostile again after a refusal", hostile, hostile, nullptr},
    };
    auto rename = [](const std::string& label) {
        return core::Json{{"sidebarEval",
            fmt::format("(() => {{ const pick = (scope, name) => [...document.querySelectorAll(scope + ' button')]"
                        ".find((b) => b.textContent.trim() === name);"
                        " if (!document.querySelector('#body .arow.renaming')) {{"
                        " const open = pick('#body .arow[data-index=\"0\"]', 'Rename'); if (!open) return 'no rename';"
                        " open.click(); }}"
                        " const field = document.querySelector('#body .arow.renaming .field');"
                        " field.value = {}; field.dispatchEvent(new Event('input', {{ bubbles: true }}));"
                        " pick('#body .arow.renaming', 'Save').click(); return 'saved'; }})()",
                core::dump_json(label))}};
    };
    // The open field's hint, or null once the field has closed.
    const char* hint = "(() => { const row = document.querySelector('#body .arow.renaming');"
                       " return row ? row.querySelector('.rename-hint').textContent : null; })()";
    const char* shown = "(() => { const head = document.querySelector('#body .arow[data-index=\"0\"] .arow-head .strong');"
                        " return head ? head.textContent : null; })()";
    core::Json script{{{"sidebar", "wallet"}}};
    for (const core::Json& step : ready("sidebarEval", "!!document.querySelector('#body .arow[data-index=\"0\"]')"))
        script.push_back(step);
    for (const Case& c : cases)
        for (const core::Json& step : {rename(c.typed), {{"sidebarEval", hint}}, {{"wait", 1000}}, {{"wallet", true}},
                 {{"sidebarEval", shown}}})
            script.push_back(step);
    script.push_back({{"sidebarEval", "document.querySelectorAll('#body .arows img').length"}});
    AutomationLaunch launch(VORLEN_PROGRAM, options(script, phrase_wallet_file({})));
    const auto outcome = launch.wait();
    ASSERT_EQ(outcome.run.status, 0) << outcome.run.err;
    const auto wallets = lines_of(outcome, "wallet");
    const auto evaluations = lines_of(outcome, "sidebarEval");
    ASSERT_EQ(wallets.size(), cases.size()) << outcome.run.out;
    ASSERT_EQ(evaluations.size(), kReadyTries + 3 * cases.size() + 1) << outcome.run.out;
    EXPECT_EQ(evaluations[kReadyTries - 1]["result"], true) << "the sidebar never showed the account";
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const size_t at = kReadyTries + 3 * i;
        EXPECT_EQ(evaluations[at]["result"], "saved");
        EXPECT_EQ(wallets[i]["wallet"]["accounts"][0]["label"], c.label);
        if (c.hint) {
            EXPECT_EQ(evaluations[at + 1]["result"], c.hint);
            // The field stays open with what was typed, to be mended.
            EXPECT_TRUE(evaluations[at + 2]["result"].is_null());
        } else {
            EXPECT_TRUE(evaluations[at + 1]["result"].is_null()) << "the field stayed open";
            // The row shows the name as text, every character of it.
            EXPECT_EQ(evaluations[at + 2]["result"], c.label);
        }
    }
    EXPECT_EQ(evaluations.back()["result"], 0);
    const core::Json file = core::parse_json(read_file(launch.window().profile() / "wallet.json")).value();
    EXPECT_EQ(file["accounts"][0]["label"], hostile);
}

// Pictures of the account dialogs go to VORLEN_TEST_SHOTS when it is set.
void shot(const WindowLaunch& launch, const std::string& window, const std::string& name)
{
    if (const char* folder = std::getenv("VORLEN_TEST_SHOTS")) {
        std::filesystem::create_directories(folder);
        launch.on_display({VORLEN_WINDOW_SHOT, window, (std::filesystem::path(folder) / (name + ".png")).string()});
    }
}

// The danger red of each theme's dialog banner.
bool danger_red(const std::array<int, 3>& rgb) { return rgb[0] >= 140 && rgb[0] - rgb[1] >= 70 && rgb[0] - rgb[2] >= 70; }

// The dialog's entrance is played to its end first: a box read part way
// through it is lower and smaller than the one drawn after, and the icon's
// centre column would miss its strokes.
constexpr const char* kBannerIcon = "(() => { const icon = document.querySelector('#approval .banner.bad > .icon');"
                                    " if (!icon) return null;"
                                    " for (const a of document.getElementById('approval').getAnimations({ subtree: true }))"
                                    " try { a.finish(); } catch (e) { /* one that never ends */ }"
                                    " const r = icon.getBoundingClientRect();"
                                    " return [Math.round(r.left + r.width / 2), Math.floor(r.top), Math.ceil(r.bottom)]; })()";

TEST_F(WalletAccounts, TheAccountDialogsAsDrawn)
{
    // How long each dialog stays up while it is pictured; the one whose
    // pixels are read stays longer, as a busy machine shows it late.
    constexpr int kLook = 8000;
    constexpr int kRead = 30000;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        struct Run {
            std::optional<std::string> wallet;
            std::vector<core::Json> dialogs;
        };
        const std::vector<Run> runs{
            {phrase_wallet_file({}, {44}),
                {{{"walletDialog", "remove"}, {"index", 1}}, {{"walletDialog", "add"}}, {{"walletDialog", "import"}},
                    {{"walletDialog", "reveal-phrase"}}, {{"walletDialog", "reveal-key"}, {"index", 1}}}},
            {std::nullopt, {{{"walletDialog", "restore"}}}},
        };
        for (const Run& run : runs) {
            core::Json script = ready("chromeEval");
            for (const core::Json& dialog : run.dialogs) {
                script.push_back(dialog);
                script.push_back({{"waitApproval", true}});
                script.push_back({{"chromeEval", kBannerIcon}});
                script.push_back({{"wait", dialog["walletDialog"] == "remove" ? kRead : kLook}});
                script.push_back(answer("reject"));
            }
            AutomationLaunch::Options launch_options = options(script, run.wallet);
            launch_options.environment.push_back("VORLEN_HOME=data:text/html,<title>Dialogs</title>");
            launch_options.profile_files.emplace_back("prefs.json", core::dump_json({{"appearance", appearance}}));
            AutomationLaunch launch(VORLEN_PROGRAM, std::move(launch_options));
            ASSERT_TRUE(launch.window().started());
            const std::string window = launch.window().find_window("Dialogs · vorlen");
            ASSERT_FALSE(window.empty());
            for (size_t i = 0; i < run.dialogs.size(); ++i) {
                // The dialog's banner box, read while the dialog waits for
                // its answer: the chrome's evaluation after the readiness
                // checks and one per dialog before it.
                std::vector<core::Json> lines;
                std::vector<core::Json> evals;
                const size_t nth = kReadyTries + i;
                eventually(
                    [&] {
                        lines = launch.await_lines(1, 0ms);
                        evals = steps_of(lines, "chromeEval");
                        return evals.size() > nth;
                    },
                    120s);
                ASSERT_GT(evals.size(), nth)
                    << core::dump_json(core::Json(lines)) << "\n" << launch.window().errors_so_far();
                ASSERT_EQ(evals[kReadyTries - 1]["result"], true)
                    << "the chrome never answered\n" << launch.window().errors_so_far();
                const std::string kind = run.dialogs[i]["walletDialog"];
                const core::Json& icon = evals[nth]["result"];
                if (kind == "remove") {
                    // The imported account's key exists nowhere else. The
                    // window shows the dialog a little after its page has
                    // it: the pixels are read until they do, down the icon's
                    // centre column, which crosses its thin strokes.
                    ASSERT_TRUE(icon.is_array()) << evals[nth];
                    std::array<int, 3> rgb{};
                    const bool red = eventually(
                        [&] {
                            for (int y = icon[1].get<int>(); y <= icon[2].get<int>(); ++y) {
                                rgb = launch.window().pixel(window, icon[0].get<int>(), y);
                                if (danger_red(rgb))
                                    return true;
                            }
                            return false;
                        },
                        std::chrono::milliseconds(kRead - 1000));
                    EXPECT_TRUE(red) << rgb[0] << "," << rgb[1] << "," << rgb[2];
                    EXPECT_EQ(steps_of(lines, "waitApproval").at(i)["kind"], "remove");
                } else {
                    // Time for the window to show what its page has drawn.
                    std::this_thread::sleep_for(std::chrono::milliseconds(kLook / 2));
                }
                shot(launch.window(), window, fmt::format("wallet-dialog-{}-{}", kind, appearance));
            }
            const auto outcome = launch.wait();
            EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
        }
    }
}

#endif

} // namespace
} // namespace vorlen::testing
