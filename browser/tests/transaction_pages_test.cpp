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
#include <functional>
#include <optional>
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

// Each call writes its outcome as text into #out, or into the element
// its "into" names (made when missing): a JSON answer, or "error <message>".
constexpr const char* kPageScript = R"(
const vorlen = () => window.walletStandardWallet('vorlen');
const show = (text, into) => {
  const id = into || 'out';
  let node = document.getElementById(id);
  if (!node) {
    node = document.createElement('p');
    node.id = id;
    document.body.append(node);
  }
  node.textContent = text;
};
window.run = async (what, arg) => {
  const into = arg && arg.into;
  show('running ' + what, into);
  try {
    const w = vorlen();
    if (what === 'connect') {
      const r = await w.features['standard:connect'].connect();
      show('connected ' + r.accounts[0].address, into);
      return what;
    }
    const account = w.accounts[0];
    const chain = arg.chain || 'solana:localnet';
    const txs = window.vorlenTransfers(account.address, arg.amounts, arg.blockhash, arg.memo, arg.salt);
    const to = txs.map((t) => t.to);
    if (what === 'signAndSend') {
      const [r] = await w.features['solana:signAndSendTransaction'].signAndSendTransaction(
        { account, chain, transaction: txs[0].bytes });
      show(JSON.stringify({ signature: Array.from(r.signature), to }), into);
    } else {
      const r = await w.features['solana:signTransaction'].signTransaction(
        ...txs.map((t) => ({ account, chain, transaction: t.bytes })));
      show(JSON.stringify({ signed: r.map((x) => Array.from(x.signedTransaction)), to }), into);
    }
  } catch (error) {
    show('error ' + error.message, into);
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


// What the chrome's dialog shows, read between the steps of a script: which
// of the two requests it is, how many wait behind it, whether its approve
// button is armed, what has the focus, and where that button is in the
// window.
constexpr const char* kDialogState = R"((() => {
  const approval = document.getElementById('approval');
  const button = approval && approval.querySelector('[data-role=approve]');
  if (!button || approval.hidden) return JSON.stringify(null);
  const r = button.getBoundingClientRect();
  const text = approval.textContent;
  return JSON.stringify({
    amount: text.includes('1.5 SOL') ? 'large' : text.includes('0.005 SOL') ? 'small' : '?',
    queued: (approval.querySelector('.queued') || {}).textContent || '',
    armed: !button.disabled,
    focus: document.activeElement ? document.activeElement.dataset.role || document.activeElement.id : '',
    x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
})())";

// A page asks to send a little, then a lot. One gesture through the X
// server on the first dialog's approve button, a double-click or Enter held
// down, sends only the first: what of it lands on the next request comes
// while that one is armed, and is dropped. Once the next one is armed, a
// single click sends it. Balances are read from the chain.
TEST_F(TransactionPages, OneGestureApprovesOnlyTheRequestItWasMeantFor)
{
    struct Gesture {
        const char* name;
        // Between the two clicks of a double-click; none holds Enter down.
        std::optional<int> gap_ms;
    };
    struct Case {
        const char* appearance;
        std::vector<Gesture> gestures;
    };
    const uint64_t small = kSol / 200;
    const uint64_t large = kSol * 3 / 2;
    // Reads of the dialog, a tenth of a second apart: far more than a busy
    // machine takes to queue the second request and arm the first.
    constexpr int kReads = 80;
    const std::vector<Case> cases = {
        {"light", {{"double-click 50 ms apart", 50}, {"double-click 150 ms apart", 150}}},
        {"dark", {{"double-click 90 ms apart", 90}, {"Enter held down", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appearance);
        const uint64_t before = balance(address());
        std::vector<core::Json> script = connected();
        const auto reads = [&](int count, std::optional<std::string> page) {
            for (int i = 0; i < count; ++i) {
                script.push_back({{"wait", 100}});
                script.push_back({{"chromeEval", kDialogState}});
                if (page)
                    script.push_back({{"eval", "document.querySelector('#" + *page + "')?.textContent ?? ''"}});
            }
        };
        for (size_t round = 0; round < c.gestures.size(); ++round) {
            const std::string a = fmt::format("a{}", round);
            const std::string b = fmt::format("b{}", round);
            script.push_back(call("signAndSend", {{"amounts", {small}}, {"blockhash", blockhash()}, {"into", a}}));
            script.push_back({{"waitApproval", true}});
            script.push_back(call("signAndSend", {{"amounts", {large}}, {"blockhash", blockhash()}, {"into", b}}));
            reads(kReads, std::nullopt);
            script.push_back({{"waitForText", {{"selector", "#" + a}, {"includes", "signature"}}}});
            reads(kReads / 2, b);
            script.push_back({{"waitForText", {{"selector", "#" + b}, {"includes", "signature"}}}});
            script.push_back({{"eval",
                fmt::format("JSON.stringify([{}, {}].map((id) => JSON.parse(document.getElementById(id).textContent)))",
                    core::json_quote(a), core::json_quote(b))}});
        }
        AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = script, .localnet = cluster().endpoint_urls(), .time_limit = 300s,
                .profile_files = profile(c.appearance)});
        ASSERT_FALSE(await_step(launch, "connect").empty()) << launch.window().errors_so_far();
        const std::string window = launch.window().find_window("Shop · vorlen");
        ASSERT_FALSE(window.empty());

        // The lines printed from `from` on, until one passes `test`; that
        // line's index, or none once the script has gone past `stop` (a
        // step name) or ended.
        std::vector<core::Json> lines;
        const auto find_line = [&](size_t from, const std::function<bool(const core::Json&)>& test,
                                   const std::string& stop) -> std::optional<size_t> {
            for (size_t i = from;; ++i) {
                while (i >= lines.size()) {
                    const size_t seen = lines.size();
                    lines = launch.await_lines(seen + 1, 120s);
                    if (lines.size() == seen)
                        return std::nullopt;
                }
                if (test(lines[i]))
                    return i;
                if (lines[i]["step"] == stop)
                    return std::nullopt;
            }
        };
        const auto dialog = [](const core::Json& line) -> core::Json {
            if (line["step"] != "chromeEval" || !line["result"].is_string())
                return nullptr;
            return core::parse_json(line["result"].get<std::string>()).value_or(nullptr);
        };
        const auto shows = [&](const char* amount, const char* queued, bool armed) {
            return [=](const core::Json& line) {
                const core::Json d = dialog(line);
                return d.is_object() && d["amount"] == amount && d["queued"] == queued && d["armed"] == armed;
            };
        };
        const auto xdotool = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), "xdotool");
            EXPECT_EQ(launch.window().on_display(arguments).status, 0);
        };

        // The rounds start after the page's connect.
        const auto connected_at = find_line(0, [](const core::Json& line) { return line["step"] == "waitForText"; }, "");
        ASSERT_TRUE(connected_at);
        size_t at = *connected_at + 1;
        for (size_t round = 0; round < c.gestures.size(); ++round) {
            const Gesture& gesture = c.gestures[round];
            SCOPED_TRACE(gesture.name);
            const auto first = find_line(at, shows("small", "1 more waiting", true), "waitForText");
            ASSERT_TRUE(first) << "the two requests were never queued, the first armed: "
                               << core::dump_json(core::Json(lines));
            const core::Json place = dialog(lines[*first]);
            const std::string x = std::to_string(place["x"].get<int>());
            const std::string y = std::to_string(place["y"].get<int>());
            if (gesture.gap_ms) {
                xdotool({"mousemove", "--window", window, x, y});
                xdotool({"click", "--repeat", "2", "--delay", std::to_string(*gesture.gap_ms), "1"});
            } else {
                // Tab goes round the dialog's buttons to the approve one.
                xdotool({"windowfocus", "--sync", window});
                size_t read = *first;
                for (int tabs = 0; tabs < 6 && dialog(lines[read])["focus"] != "approve"; ++tabs) {
                    const core::Json was = dialog(lines[read])["focus"];
                    xdotool({"key", "Tab"});
                    const auto next = find_line(read + 1, [&](const core::Json& line) {
                        return shows("small", "1 more waiting", true)(line) && dialog(line)["focus"] != was;
                    }, "waitForText");
                    ASSERT_TRUE(next);
                    read = *next;
                }
                ASSERT_EQ(dialog(lines[read])["focus"], "approve");
                // Held far longer than the key's repeat delay and the
                // arming time together.
                xdotool({"keydown", "Return"});
                std::this_thread::sleep_for(2500ms);
                xdotool({"keyup", "Return"});
            }
            // The next request, arming: looked at once per appearance.
            const auto arming = find_line(*first, shows("large", "", false), "waitForText");
            if (round == 0 && arming)
                launch.window().save_shot(window, fmt::format("approval-arming-{}", c.appearance));

            // The first request landed; the second waits, armed, unsent.
            const auto landed = find_line(*first, [&](const core::Json& line) { return line["step"] == "waitForText"; }, "");
            ASSERT_TRUE(landed);
            const auto armed = find_line(*landed + 1, shows("large", "", true), "waitForText");
            ASSERT_TRUE(armed) << "the second request was answered by the gesture meant for the first: "
                               << core::dump_json(core::Json(std::vector(lines.begin() + *landed, lines.end())));
            const auto page = find_line(*armed, [](const core::Json& line) { return line["step"] == "eval"; }, "waitForText");
            ASSERT_TRUE(page);
            EXPECT_EQ(lines[*page]["result"], "running signAndSend");
            EXPECT_GT(balance(address()), before - (round + 1) * small - round * large - 100'000);

            const core::Json second = dialog(lines[*armed]);
            xdotool({"mousemove", "--window", window, std::to_string(second["x"].get<int>()),
                std::to_string(second["y"].get<int>())});
            xdotool({"click", "1"});
            const auto sent = find_line(*armed, [](const core::Json& line) {
                return line["step"] == "eval" && line["result"].is_string()
                    && line["result"].get<std::string>().starts_with("[{");
            }, "");
            ASSERT_TRUE(sent) << core::dump_json(core::Json(lines));
            at = *sent + 1;
        }
        const auto outcome = launch.wait();
        ASSERT_EQ(outcome.run.status, 0) << outcome.run.err << outcome.run.out;

        // Each round moved the small amount, then the large one, and the
        // wallet paid them and their fees.
        std::vector<core::Json> rounds;
        for (const core::Json& line : outcome.lines)
            if (line["step"] == "eval" && line["result"].is_string() && line["result"].get<std::string>().starts_with("[{"))
                rounds.push_back(core::Json::parse(line["result"].get<std::string>()));
        ASSERT_EQ(rounds.size(), c.gestures.size());
        uint64_t spent = 0;
        for (const core::Json& both : rounds) {
            for (const auto& [answer, amount] : {std::pair{both[0], small}, std::pair{both[1], large}}) {
                const std::string signature = core::base58_encode(answer["signature"].get<core::Bytes>());
                auto landed = cluster().call_result(0, "getTransaction", core::Json::array({signature, {{"encoding", "json"}}}));
                ASSERT_TRUE(landed && landed->is_object()) << signature;
                spent += amount + (*landed)["meta"]["fee"].get<uint64_t>();
                EXPECT_EQ(balance(answer["to"][0].get<std::string>()), amount);
            }
        }
        EXPECT_EQ(balance(address()), before - spent);
    }
}

#endif

} // namespace
} // namespace vorlen::testing
