// A page published on the local cluster builds transactions with
// @solana/web3.js from the connected account and hands them to the browser
// program's wallet through the Wallet Standard: sign and send, sign only,
// a batch, and an undeclared program rejected. Balances and signatures are
// read back from the chain.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/src/address.h"
#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/automation_launch.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/test_wallet.h"

namespace vorlen::testing {
namespace {

#ifdef VORLEN_PROGRAM

using namespace std::chrono_literals;

constexpr uint64_t kSol = 1'000'000'000;

// Each call writes its outcome into #out as text: a JSON answer, or
// "error <message>".
constexpr const char* kPageScript = R"(
const vorlen = () => window.walletStandardWallet('vorlen');
const show = (text) => { document.getElementById('out').textContent = text; };
window.run = async (what, arg) => {
  show('running ' + what);
  try {
    const w = vorlen();
    if (what === 'connect') {
      const r = await w.features['standard:connect'].connect();
      show('connected ' + r.accounts[0].address);
      return what;
    }
    const account = w.accounts[0];
    const chain = arg.chain || 'solana:localnet';
    const txs = window.vorlenTransfers(account.address, arg.amounts, arg.blockhash, arg.memo, arg.salt);
    const to = txs.map((t) => t.to);
    if (what === 'signAndSend') {
      const [r] = await w.features['solana:signAndSendTransaction'].signAndSendTransaction(
        { account, chain, transaction: txs[0].bytes });
      show(JSON.stringify({ signature: Array.from(r.signature), to }));
    } else {
      const r = await w.features['solana:signTransaction'].signTransaction(
        ...txs.map((t) => ({ account, chain, transaction: t.bytes })));
      show(JSON.stringify({ signed: r.map((x) => Array.from(x.signedTransaction)), to }));
    }
  } catch (error) {
    show('error ' + error.message);
  }
  return what;
};
)";

// The page's libraries, bundled from the test tooling's npm packages.
std::string bundle_page_libraries()
{
    const std::filesystem::path root = std::filesystem::path(VORLEN_BROWSER_TEST_DATA) / ".." / ".." / "..";
    const char* path = std::getenv("PATH");
    const ProgramRun run = run_command({"/usr/bin/env", "node", (root / "tests" / "vectors" / "bundle_web3_page.mjs").string()},
        {std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

const core::Json* line_of(const std::vector<core::Json>& lines, const std::string& step, size_t nth = 0)
{
    for (const core::Json& line : lines)
        if (line["step"] == step && nth-- == 0)
            return &line;
    return nullptr;
}

// The lines printed so far once the program printed a line of `step`
// (found by its step: other lines may come before it); none when it ended
// without one.
std::vector<core::Json> await_step(AutomationLaunch& launch, const std::string& step)
{
    std::vector<core::Json> lines;
    while (!line_of(lines, step)) {
        const size_t seen = lines.size();
        lines = launch.await_lines(seen + 1, 120s);
        if (lines.size() == seen)
            return {};
    }
    return lines;
}

class TransactionPages : public ClusterSuite<TransactionPages, 1> {
protected:
    // How long a script keeps a dialog up while the test reads the window: a
    // quiet machine shows it within a second, a busy one many seconds late.
    static constexpr int kHold = 30000;

    static void SetUpTestSuite()
    {
        ClusterSuite::SetUpTestSuite();
        if (HasFatalFailure())
            return;
        const std::string libraries = bundle_page_libraries();
        ASSERT_FALSE(libraries.empty());
        SiteContent content;
        content.files = {
            {"/index.html",
                "<!doctype html><meta charset=\"utf-8\"><title>Shop</title><p id=\"out\">idle</p>"
                "<script src=\"/lib.js\"></script><script src=\"/page.js\"></script>"},
            {"/lib.js", libraries, "text/javascript"},
            {"/page.js", kPageScript, "text/javascript"},
        };
        // The site declares the System program only.
        content.extra = {{"title", "Shop"}, {"programs", {std::string(core::kSystemProgramId)}}};
        SitePublisher publisher(cluster());
        auto site = publisher.publish("txpage", std::move(content));
        ASSERT_TRUE(site) << site.error().message();
        s_site = new PublishedSite(std::move(*site));
    }
    static void TearDownTestSuite()
    {
        delete s_site;
        ClusterSuite::TearDownTestSuite();
    }

    static std::string url() { return "sol://" + s_site->site.to_base32() + ".localnet/"; }

    // A key of its own for each test, funded on the cluster.
    void SetUp() override
    {
        ClusterSuite::SetUp();
        if (HasFatalFailure())
            return;
        key = *core::Keypair::from_seed(core::Bytes(32, static_cast<uint8_t>(100 + s_tests++)));
        ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({address(), 10 * kSol})));
    }
    std::string address() const { return key.public_key().to_base58(); }

    std::vector<std::pair<std::string, std::string>> profile(const std::string& appearance) const
    {
        const core::SecretBytes bytes = key.to_bytes();
        std::string text = "[";
        for (size_t i = 0; i < bytes.size(); ++i)
            text += fmt::format("{}{}", i ? "," : "", bytes[i]);
        return {{"dev-wallet.json", text + "]"}, {"prefs.json", R"({"appearance": ")" + appearance + R"("})"}};
    }

    std::string blockhash() const
    {
        auto value = cluster().call_result(0, "getLatestBlockhash", core::Json::array());
        return (*value)["value"]["blockhash"].get<std::string>();
    }
    uint64_t balance(const std::string& of) const
    {
        return (*cluster().call_result(0, "getBalance", core::Json::array({of})))["value"].get<uint64_t>();
    }

    static core::Json call(const std::string& what, core::Json arg = core::Json::object())
    {
        // Each run pays addresses of its own.
        arg["salt"] = ++s_salt;
        return {{"eval", fmt::format("run('{}', {})", what, core::dump_json(arg))}};
    }
    static core::Json wait_out(const std::string& includes)
    {
        return {{"waitForText", {{"selector", "#out"}, {"includes", includes}}}};
    }
    static core::Json read_out() { return {{"eval", "document.getElementById('out').textContent"}}; }
    // The page's connect, approved.
    static std::vector<core::Json> connected()
    {
        return {{{"go", url()}}, call("connect"), {{"connect", "approve"}}, wait_out("connected ")};
    }

    // Waits, while the program runs, until it reported the approval and the
    // window shows the page dimmed behind it, then takes a picture when
    // pictures are asked for.
    void shot(AutomationLaunch& launch, const std::string& name, const std::string& appearance)
    {
        ASSERT_FALSE(await_step(launch, "waitApproval").empty()) << "no approval came";
        const std::string window = launch.window().find_window("Shop · vorlen");
        // The page's own ground, undimmed (the runner's window is 1360x880).
        const std::array<int, 3> page = appearance == "dark" ? std::array{26, 25, 22} : std::array{247, 245, 239};
        std::array<int, 3> below{};
        EXPECT_TRUE(eventually([&] {
            below = launch.window().pixel(window, 20, 860);
            return below[0] >= 0 && below != page;
        }, std::chrono::milliseconds(kHold))) << "the page was never dimmed: " << below[0] << "," << below[1] << "," << below[2];
        launch.window().save_shot(window, name);
    }

    // While the dialog shows and the sidebar paints anew under it, the
    // sidebar's right margin is dimmed alike high and low: each look reads
    // both points from one picture of the window.
    void expect_sidebar_dimmed_alike(AutomationLaunch& launch, const std::string& appearance)
    {
        const std::string window = launch.window().find_window("Shop · vorlen");
        const std::array<int, 3> ground = appearance == "dark" ? std::array{22, 22, 24} : std::array{248, 248, 247};
        const std::filesystem::path picture
            = std::filesystem::temp_directory_path() / fmt::format("vorlen-dim-{}.ppm", ::getpid());
        // Looks go on until enough of them saw the dialog, for as long as
        // the script holds it: a busy machine shows it late.
        int dimmed = 0;
        // The dimming comes in tiles, top first on a busy machine: looks
        // count from the first that shows it down to the bottom.
        bool whole = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHold) / 2;
        for (int look = 0; dimmed < 6 && std::chrono::steady_clock::now() < give_up; ++look) {
            std::this_thread::sleep_for(400ms);
            launch.window().on_display({VORLEN_WINDOW_SHOT, window, picture.string()});
            const std::string bytes = read_file(picture);
            int width = 0;
            int height = 0;
            int offset = 0;
            if (std::sscanf(bytes.c_str(), "P6 %d %d 255%*c%n", &width, &height, &offset) < 2 || width < 1360
                || height < 880 || bytes.size() < size_t(offset) + size_t(width) * height * 3)
                continue;
            const auto at = [&](int x, int y) {
                const size_t i = size_t(offset) + (size_t(y) * width + x) * 3;
                return std::array{int(uint8_t(bytes[i])), int(uint8_t(bytes[i + 1])), int(uint8_t(bytes[i + 2]))};
            };
            const auto high = at(1357, 400);
            const auto low = at(1357, 860);
            if (high == ground || (!whole && low == ground))
                continue;
            whole = true;
            ++dimmed;
            EXPECT_EQ(high, low) << "look " << look;
        }
        std::filesystem::remove(picture);
        EXPECT_GE(dimmed, 3) << "the dialog's dimming was seen too seldom";
        launch.window().save_shot(window, "transaction-sidebar-dimmed-" + appearance);
    }

    core::Keypair key = *core::Keypair::from_seed(core::Bytes(32, 1));
    static inline PublishedSite* s_site = nullptr;
    static inline int s_tests = 0;
    static inline int s_salt = 0;
};

core::Json page_answer(const std::vector<core::Json>& lines, size_t nth)
{
    const core::Json* out = line_of(lines, "eval", nth);
    if (!out || !(*out)["result"].is_string())
        return nullptr;
    auto parsed = core::parse_json((*out)["result"].get<std::string>());
    return parsed ? *parsed : core::Json((*out)["result"]);
}

TEST_F(TransactionPages, SignAndSendMovesTheAmountAndTheFeeAndIsConfirmed)
{
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        const uint64_t before = balance(address());
        std::vector<core::Json> script = connected();
        const std::string ui = (std::filesystem::temp_directory_path() / fmt::format("vorlen-tx-{}.json", ::getpid())).string();
        script.insert(script.end(),
            {call("signAndSend", {{"amounts", {kSol / 2}}, {"blockhash", blockhash()}}), {{"waitApproval", true}},
                {{"wait", kHold}}, {{"answer", "approve"}}, wait_out("signature"), read_out(), {{"wait", 8000}},
                {{"ui", ui}}});
        AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = script, .localnet = cluster().endpoint_urls(), .time_limit = 150s,
                .profile_files = profile(appearance)});
        shot(launch, "transaction-single-" + appearance, appearance);
        const auto outcome = launch.wait();
        ASSERT_EQ(outcome.run.status, 0) << outcome.run.err << outcome.run.out;
        const core::Json* approval = line_of(outcome.lines, "waitApproval");
        ASSERT_TRUE(approval) << outcome.run.out;
        EXPECT_EQ((*approval)["kind"], "transaction");
        EXPECT_EQ((*approval)["simulationOk"], true);
        EXPECT_LE((*approval)["delta"].get<int64_t>(), -static_cast<int64_t>(kSol / 2));

        const core::Json answer = page_answer(outcome.lines, 2);
        ASSERT_TRUE(answer.is_object()) << answer;
        const std::string signature = core::base58_encode(answer["signature"].get<core::Bytes>());
        auto landed = cluster().call_result(0, "getTransaction", core::Json::array({signature, {{"encoding", "json"}}}));
        ASSERT_TRUE(landed && landed->is_object()) << signature;
        EXPECT_EQ((*landed)["transaction"]["signatures"][0], signature);
        const uint64_t fee = (*landed)["meta"]["fee"].get<uint64_t>();
        EXPECT_EQ(balance(address()), before - kSol / 2 - fee);
        EXPECT_EQ(balance(answer["to"][0].get<std::string>()), kSol / 2);

        const core::Json state = core::Json::parse(read_file(ui));
        std::filesystem::remove(ui);
        const core::Json& entry = state["sidebar"]["activity"][0];
        EXPECT_EQ(entry["kind"], "sign-and-send");
        EXPECT_EQ(entry["signature"], signature);
        EXPECT_EQ(entry["status"], "confirmed") << entry;
    }
}

TEST_F(TransactionPages, AnUndeclaredMemoIsShownInRedAndARejectionSendsNothing)
{
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        std::vector<core::Json> script = connected();
        const std::string button = "document.querySelector('button.btn.large.danger')";
        script.insert(script.end(),
            {call("signAndSend", {{"amounts", {kSol / 100}}, {"blockhash", blockhash()}, {"memo", "hi"}}),
                {{"waitApproval", true}}, {{"wait", 3000}},
                {{"chromeEval", "JSON.stringify(" + button + ".getBoundingClientRect())"}},
                {{"wait", 30000}}, {{"answer", "reject"}}, wait_out("error "), read_out()});
        ASSERT_TRUE(cluster().clear_requests());
        AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = script, .localnet = cluster().endpoint_urls(), .time_limit = 150s,
                .profile_files = profile(appearance)});
        const auto lines = await_step(launch, "chromeEval");
        const core::Json* eval = line_of(lines, "chromeEval");
        ASSERT_TRUE(eval && (*eval)["result"].is_string()) << launch.wait().run.out;
        const core::Json box = core::Json::parse((*eval)["result"].get<std::string>());
        // Inside the button's left edge, clear of its label.
        const int x = static_cast<int>(box["x"].get<double>() + 8);
        const int y = static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2);
        const std::string window = launch.window().find_window("Shop · vorlen");
        // The danger red, whichever the appearance, once the dialog painted.
        auto red = [](const std::array<int, 3>& c) { return c[0] > c[1] + 60 && c[0] > c[2] + 60; };
        std::array<int, 3> pixel{};
        const auto give_up = std::chrono::steady_clock::now() + 25s;
        while (!red(pixel = launch.window().pixel(window, x, y)) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(red(pixel)) << pixel[0] << "," << pixel[1] << "," << pixel[2] << " at " << x << "," << y;
        shot(launch, "transaction-undeclared-" + appearance, appearance);

        const auto outcome = launch.wait();
        ASSERT_EQ(outcome.run.status, 0) << outcome.run.err;
        const core::Json* approval = line_of(outcome.lines, "waitApproval");
        EXPECT_EQ((*approval)["undeclared"], 1);
        const core::Json& programs = (*approval)["programs"];
        EXPECT_TRUE(std::ranges::any_of(programs, [](const core::Json& p) {
            return p.get<std::string>() == "Memo v1:false";
        })) << programs;
        EXPECT_EQ(page_answer(outcome.lines, 2), "error rejected in the vorlen browser");
        const auto requests = cluster().requests(0);
        ASSERT_TRUE(requests);
        for (const core::Json& request : *requests)
            EXPECT_NE(request["method"], "sendTransaction");
    }
}

TEST_F(TransactionPages, ASiteAskingForAnotherClusterIsWarnedOf)
{
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        std::vector<core::Json> script = connected();
        const std::string ui = (std::filesystem::temp_directory_path() / fmt::format("vorlen-cross-{}.json", ::getpid())).string();
        script.insert(script.end(),
            {call("signAndSend", {{"amounts", {kSol / 100}}, {"blockhash", blockhash()}, {"chain", "solana:devnet"}}),
                {{"waitApproval", true}}, {{"ui", ui}}, {{"sidebar", "chain"}}, {{"wait", kHold}}, {{"answer", "reject"}}, wait_out("error ")});
        AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = script, .environment = {"VORLEN_RPC_DEVNET=" + cluster().endpoint_url(0)},
                .localnet = cluster().endpoint_urls(), .time_limit = 150s, .profile_files = profile(appearance)});
        shot(launch, "transaction-cross-" + appearance, appearance);
        expect_sidebar_dimmed_alike(launch, appearance);
        const auto outcome = launch.wait();
        ASSERT_EQ(outcome.run.status, 0) << outcome.run.err << outcome.run.out;
        const core::Json state = core::Json::parse(read_file(ui));
        std::filesystem::remove(ui);
        const core::Json& approval = state["chrome"]["approval"];
        EXPECT_EQ(approval["cluster"], "devnet");
        EXPECT_EQ(approval["crossCluster"], true);
        EXPECT_EQ(approval["requester"]["cluster"], "localnet");
    }
}

TEST_F(TransactionPages, ABatchOfThreeIsOneApprovalAndEachLandsWhenSent)
{
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        std::vector<core::Json> script = connected();
        const std::string ui = (std::filesystem::temp_directory_path() / fmt::format("vorlen-batch-{}.json", ::getpid())).string();
        script.insert(script.end(),
            {call("sign", {{"amounts", {kSol / 10, kSol / 5, kSol / 4}}, {"blockhash", blockhash()}}),
                {{"waitApproval", true}}, {{"ui", ui}}, {{"wait", kHold}}, {{"answer", "approve"}}, wait_out("signed"),
                read_out()});
        AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = script, .localnet = cluster().endpoint_urls(), .time_limit = 150s,
                .profile_files = profile(appearance)});
        shot(launch, "transaction-batch-" + appearance, appearance);
        const auto outcome = launch.wait();
        ASSERT_EQ(outcome.run.status, 0) << outcome.run.err << outcome.run.out;
        const core::Json state = core::Json::parse(read_file(ui));
        std::filesystem::remove(ui);
        EXPECT_EQ(state["chrome"]["approval"]["analysis"]["batch"], 3) << state["chrome"]["approval"];

        const core::Json answer = page_answer(outcome.lines, 2);
        ASSERT_TRUE(answer.is_object()) << answer;
        ASSERT_EQ(answer["signed"].size(), 3u);
        const std::vector<uint64_t> amounts{kSol / 10, kSol / 5, kSol / 4};
        for (size_t i = 0; i < 3; ++i) {
            const std::string to = answer["to"][i].get<std::string>();
            const uint64_t had = balance(to);
            ASSERT_TRUE(cluster().call_result(0, "sendTransaction",
                core::Json::array({core::base64_encode(answer["signed"][i].get<core::Bytes>()), {{"encoding", "base64"}}})));
            // In list order: the i-th answer pays the i-th amount.
            EXPECT_EQ(balance(to), had + amounts[i]);
        }
    }
}

// The dialog showed a transfer from the first account of a wallet restored
// from its phrase; the user picks the second account before approving. The
// page is told to ask again, and nothing is signed or sent: the first
// account's balance is as it was.
TEST_F(TransactionPages, AnAccountChosenBeforeApprovingSignsNothing)
{
    const std::string payer(kAbandon0);
    ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({payer, 10 * kSol})));
    const uint64_t before = balance(payer);
    const std::string ui = (std::filesystem::temp_directory_path() / fmt::format("vorlen-switch-{}.json", ::getpid())).string();
    std::vector<core::Json> script = connected();
    script.insert(script.end(),
        {call("signAndSend", {{"amounts", {kSol / 2}}, {"blockhash", blockhash()}}), {{"waitApproval", true}},
            {{"walletSelect", 1}}, {{"wait", 8000}}, {{"wallet", true}},
            {{"answer", "approve"}, {"password", std::string(kPassword)}}, wait_out("error "), read_out(), {{"ui", ui}}});
    ASSERT_TRUE(cluster().clear_requests());
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = script, .localnet = cluster().endpoint_urls(), .time_limit = 150s,
            .profile_files = {{"wallet.json", phrase_wallet_file({1})}}});
    const auto outcome = launch.wait();
    ASSERT_EQ(outcome.run.status, 0) << outcome.run.err << outcome.run.out;
    const core::Json* approval = line_of(outcome.lines, "waitApproval");
    ASSERT_TRUE(approval) << outcome.run.out;
    EXPECT_EQ((*approval)["kind"], "transaction");
    EXPECT_LE((*approval)["delta"].get<int64_t>(), -static_cast<int64_t>(kSol / 2));
    // The second account was active when the approval came.
    const core::Json* wallet = line_of(outcome.lines, "wallet");
    ASSERT_TRUE(wallet) << outcome.run.out;
    EXPECT_EQ((*wallet)["wallet"]["active"], 1);
    EXPECT_NE((*wallet)["wallet"]["address"], payer);

    EXPECT_EQ(page_answer(outcome.lines, 2), "error the wallet's active account changed; ask again");
    const auto requests = cluster().requests(0);
    ASSERT_TRUE(requests);
    for (const core::Json& request : *requests)
        EXPECT_NE(request["method"], "sendTransaction");
    EXPECT_EQ(balance(payer), before);
    const core::Json state = core::Json::parse(read_file(ui));
    std::filesystem::remove(ui);
    EXPECT_EQ(state["sidebar"]["activity"][0]["status"], "failed") << state["sidebar"]["activity"];
}

#endif

} // namespace
} // namespace vorlen::testing
