// The wallet's own sends and token-account upkeep, driven by automation in
// the browser program against the local cluster: the amounts and fees read
// back from the chain, the refusals before anything is signed, a rejection
// that sends nothing, the node's refusals after the approval, token sends
// that create the recipient's account, closing and revoking, and a token
// whose name is markup.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/transfer.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/token_fixtures.h"
#include "support/automation_launch.h"
#include "support/files.h"

namespace vorlen::testing {
namespace {

#ifdef VORLEN_PROGRAM

using namespace std::chrono_literals;

constexpr uint64_t kSol = 1'000'000'000;
// Markup that would become an img element if parsed as HTML, followed by U+202E, the right-to-left
// override. It serves as both the name and the symbol of a test mint.
const std::string kHostile = "<img src=x onerror=alert(1)>\u202E";
// Compared word for word, both with the result of the send and with its entry in the activity
// list.
constexpr std::string_view kChangedText
    = "The balance changed after this was prepared (an earlier transaction landing, perhaps), so it no longer "
      "covers it. Review it again.";

// Gives each test its own funded wallet and a temporary folder with the key file. A test builds a
// JSON script of steps, launches the browser with it, and then compares the lines the program
// printed with what the cluster reports.
class SendProgram : public ClusterSuite<SendProgram, 1> {
protected:
    // The base class goes first because the airdrop needs the cluster. A fatal failure in it only
    // returns from that function, hence the explicit check before going on.
    void SetUp() override
    {
        ClusterSuite::SetUp();
        if (HasFatalFailure())
            return;
        // The seed byte is 60 for the first test and 61 for the next, so tests run in one process
        // do not share a wallet or its leftover balance.
        key = *core::Keypair::from_seed(core::Bytes(32, static_cast<uint8_t>(60 + s_tests++)));
        ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({address(), 2 * kSol})));
        std::string text = "[";
        const core::SecretBytes bytes = key.to_bytes();
        // Writes the key as a JSON array of byte values, with a comma before each one but the
        // first.
        for (size_t i = 0; i < bytes.size(); ++i)
            text += fmt::format("{}{}", i ? "," : "", bytes[i]);
        write_file(dir.path() / "key.json", text + "]");
    }
    std::string address() const { return key.public_key().to_base58(); }
    // In lamports; an account that does not exist reads as 0.
    uint64_t balance(const std::string& of) const
    {
        return (*cluster().call_result(0, "getBalance", core::Json::array({of})))["value"].get<uint64_t>();
    }
    // Gives JSON null when the account does not exist, which is how the closed accounts are
    // recognised later.
    core::Json account_info(const std::string& of) const
    {
        return (*cluster().call_result(0, "getAccountInfo", core::Json::array({of, {{"encoding", "jsonParsed"}}})))["value"];
    }
    // The program is pointed at key.json through its environment, so SetUp must have written that
    // file.
    AutomationLaunch launch(core::Json script)
    {
        return AutomationLaunch(VORLEN_PROGRAM,
            {.script = std::move(script),
                .environment = {"VORLEN_CLUSTER=localnet", "VORLEN_WALLET=" + (dir.path() / "key.json").string()},
                .localnet = cluster().endpoint_urls(), .time_limit = 300s});
    }
    // Signs and sends instructions paid by the wallet's key, outside the
    // browser.
    void pay_with_key(const std::vector<core::Instruction>& instructions)
    {
        auto latest = cluster().call_result(0, "getLatestBlockhash", core::Json::array());
        ASSERT_TRUE(latest);
        // A blockhash is 32 bytes in base58, just like an address, so the address parser can read
        // it.
        const core::Hash32 blockhash = core::parse_builtin_address((*latest)["value"]["blockhash"].get<std::string>()).bytes;
        auto message = core::compile_message(key.public_key(), instructions, blockhash);
        ASSERT_TRUE(message);
        core::Transaction tx = core::serialize_message(std::move(*message));
        // The signature covers the serialized message, so it can only be made after that step.
        // Slot 0 belongs to the fee payer, here the only signer.
        tx.signatures[0] = core::ed25519_sign(key, tx.message_bytes);
        auto sent = cluster().call_result(0, "sendTransaction",
            core::Json::array({core::base64_encode(core::serialize_transaction(tx)), {{"encoding", "base64"}}}));
        // A failed ASSERT leaves only this helper and the calling test goes on, so callers also
        // check the effect on the chain.
        ASSERT_TRUE(sent) << sent.error().message();
    }
    // Counts requests, not successes: a transaction the node refused is included. The count starts
    // at the last clear_requests.
    size_t sends_seen() const
    {
        size_t count = 0;
        const core::Json requests = cluster().requests(0).value();
        for (const core::Json& request : requests)
            count += request["method"] == "sendTransaction" ? 1 : 0;
        return count;
    }

    // SetUp replaces this key before a test body runs, so the initial seed signs nothing.
    core::Keypair key = *core::Keypair::from_seed(core::Bytes(32, 1));
    TempDir dir;
    // Static because GoogleTest builds a new fixture object for each test; an ordinary member
    // would start at 0 every time and give all tests the same key.
    static inline int s_tests = 0;
};

// Keeps the order of the output, so the nth result belongs to the nth step of that kind in the
// script. The index-based checks in both tests rely on this.
std::vector<core::Json> lines_of(const std::vector<core::Json>& lines, const std::string& step)
{
    std::vector<core::Json> found;
    for (const core::Json& line : lines)
        if (line["step"] == step)
            found.push_back(line);
    return found;
}

// One whole round: start the flow, wait for its dialog, answer it, wait for the end. A flow
// refused before its dialog must not use this, as there would be no approval to wait for.
core::Json approve(core::Json flow, const std::string& answer = "approve")
{
    return core::Json::array({std::move(flow), {{"waitApproval", true}}, {{"answer", answer}}, {{"waitSend", true}}});
}

// Adds the steps one by one to keep the script a flat list; pushing the array itself would nest it
// as a single step.
void append(core::Json& script, const core::Json& steps)
{
    for (const core::Json& step : steps)
        script.push_back(step);
}

TEST_F(SendProgram, SolSendsMaxTheKeptBalanceAndARejection)
{
    const std::string to = fresh_address();
    const std::string rest = fresh_address();
    // The second send reaches the node, which says the balance changed.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "rpcError"}, {"method", "sendTransaction"}, {"code", -32002},
                                           {"message", "Transaction simulation failed: Error processing Instruction 0: custom program error: 0x1"},
                                           {"skip", 1}, {"count", 1}}));
    // After the first send the account holds 2 SOL − 0.25 SOL − one fee of
    // 5000 lamports (no priority price on a quiet cluster).
    const uint64_t after_first = 2 * kSol - kSol / 4 - 5000;
    // after_first is 1,749,995,000 lamports. Sending 1,749,099,121 of them and paying the 5000 fee
    // leaves 890,879, one lamport below the minimum of 890,880. The faulted second send does not
    // disturb this, as a transaction refused by the node costs nothing.
    const uint64_t leaves_too_little = after_first - 5000 - 890'879;
    core::Json script = core::Json::array();
    append(script, approve({{"send", {{"to", to}, {"amount", "0.25"}}}}));
    append(script, approve({{"send", {{"to", to}, {"amount", "0.1"}}}}));
    // Pushed without an approval round because it is refused before any dialog. That is why there
    // are four approvals but five ends, and why ends[3] belongs to approvals[2].
    script.push_back({{"send", {{"to", to}, {"amount", core::format_token_amount(leaves_too_little, 9)}}}});
    script.push_back({{"waitSend", true}});
    append(script, approve({{"send", {{"to", to}, {"amount", "0.25"}}}}, "reject"));
    append(script, approve({{"send", {{"to", rest}, {"amount", "max"}}}}));
    script.push_back({{"ui", (dir.path() / "ui.json").string()}});
    // Must come before the launch, so that sends_seen counts this run's requests alone.
    ASSERT_TRUE(cluster().clear_requests());
    auto run = launch(script);
    const auto outcome = run.wait();
    // Checked first: a script that stopped early would leave the indexes below pointing at the
    // wrong steps or at none.
    ASSERT_EQ(outcome.lines.back(), (core::Json{{"step", "done"}})) << outcome.run.out << outcome.run.err;

    const auto approvals = lines_of(outcome.lines, "waitApproval");
    const auto ends = lines_of(outcome.lines, "waitSend");
    ASSERT_EQ(approvals.size(), 4u);
    ASSERT_EQ(ends.size(), 5u);
    const core::Json& first = approvals[0]["transfer"];
    EXPECT_EQ(first["to"], to);
    EXPECT_EQ(first["amount"], "250000000");
    EXPECT_EQ(first["ui"], "0.25");
    EXPECT_EQ(first["symbol"], "SOL");
    EXPECT_EQ(first["balance"], 2 * kSol);
    EXPECT_EQ(first["empties"], false);
    const uint64_t fee = first["fee"].get<uint64_t>();
    // Fatal because after_first, and every amount derived from it, assumes this fee.
    ASSERT_EQ(fee, 5000u) << first;
    EXPECT_EQ(ends[0]["ok"], true) << ends[0];
    EXPECT_TRUE(ends[0]["result"]["signature"].is_string());

    // The node answered with custom program error 0x1, but the user is shown the wallet's own
    // explanation in place of the node's words.
    EXPECT_EQ(ends[1], (core::Json{{"step", "waitSend"}, {"ok", false}, {"result", nullptr}, {"error", kChangedText}}));
    EXPECT_EQ(ends[2]["error"],
        fmt::format("That would leave {}, below the {} an account must keep. Send all of it (Max), or leave at least "
                    "that much.",
            core::format_sol(890'879), core::format_sol(890'880)));
    EXPECT_EQ(ends[3]["error"], "cancelled");
    const core::Json& max = approvals[3]["transfer"];
    EXPECT_EQ(max["empties"], true) << max;
    // The maximum is the balance less the fee, 1,749,990,000 lamports, which leaves the account at
    // exactly zero and so avoids the minimum that stopped the third send.
    EXPECT_EQ(max["amount"], std::to_string(after_first - 5000));
    EXPECT_EQ(ends[4]["ok"], true) << ends[4];

    // The chain: the first send and the emptying one moved money, the
    // faulted one nothing, the rejected one was never sent.
    EXPECT_EQ(balance(to), kSol / 4);
    EXPECT_EQ(balance(rest), after_first - 5000);
    EXPECT_EQ(balance(address()), 0u);
    // The first send, the faulted one and the emptying one. The send that left too little and the
    // rejected one never reached the node.
    EXPECT_EQ(sends_seen(), 3u);

    // The rejected send left no entry; the failed one says why.
    const core::Json state = core::parse_json(read_file(dir.path() / "ui.json")).value()["sidebar"];
    std::vector<core::Json> sends;
    for (const core::Json& entry : state["activity"])
        if (entry["kind"] == "send")
            sends.push_back(entry);
    // The newest entry comes first: index 0 is the emptying send, 1 the failed one and 2 the first
    // send.
    ASSERT_EQ(sends.size(), 3u) << state["activity"];
    EXPECT_EQ(sends[1]["status"], "failed");
    EXPECT_EQ(sends[1]["error"], kChangedText);
    EXPECT_EQ(sends[2]["label"], fmt::format("0.25 SOL to {}…{}", to.substr(0, 4), to.substr(to.size() - 4)));
    EXPECT_EQ(sends[2]["transactions"][0]["signature"], ends[0]["result"]["signature"]);
}

// Whether pictures were asked for: the window is held for them.
const char* shots_folder() { return std::getenv("VORLEN_TEST_SHOTS"); }

// Holds the dialog in light, then in dark, for pictures.
core::Json held_for_pictures()
{
    // An empty array adds no steps when appended, so ordinary runs are not slowed down.
    if (!shots_folder())
        return core::Json::array();
    // Returns to light at the end so that the next dialog starts in it. Each dialog therefore
    // yields two "menu" lines, which the picture code below counts on.
    return core::Json::array({{{"wait", 5000}}, {{"menu", "appearance:dark"}}, {{"wait", 5000}},
        {{"menu", "appearance:light"}}});
}

TEST_F(SendProgram, TokenSendsUpkeepAndTheChecks)
{
    const std::string spl(core::kTokenProgramId);
    const std::string t22(core::kToken2022ProgramId);
    auto mint = create_mint(cluster(), spl, 6);
    auto hostile = create_mint(cluster(), t22, 2, TokenMetadataTexts{kHostile, kHostile, "https://x.example/"});
    auto delegated_mint = create_mint(cluster(), spl, 0);
    ASSERT_TRUE(mint && hostile && delegated_mint);
    // Amounts are in base units: at 6 decimals this is 1000 tokens, and the 100000 of the next
    // account at 2 decimals is also 1000.
    auto source = create_token_account(cluster(), spl, *mint, address(), "1000000000");
    auto hostile_source = create_token_account(cluster(), t22, *hostile, address(), "100000");
    auto delegated = create_token_account(cluster(), spl, *delegated_mint, address(), "5");
    ASSERT_TRUE(source && hostile_source && delegated);
    // More empty accounts than one close may take: the upkeep asks for all
    // of them and closes the first 20.
    std::vector<std::string> empties;
    for (int i = 0; i < 25; ++i) {
        // Numbers 1, 4, 7 and so on up to 22 use Token-2022, 8 of the 25, so one close request
        // mixes accounts of both token programs.
        const std::string& program = i % 3 == 1 ? t22 : spl;
        auto empty_mint = create_mint(cluster(), program, 0);
        ASSERT_TRUE(empty_mint);
        auto empty = create_token_account(cluster(), program, *empty_mint, address(), "0");
        ASSERT_TRUE(empty);
        empties.push_back(*empty);
    }
    // A delegate may spend from one account until it is revoked.
    const core::Address delegate = core::parse_base58_address(fresh_address()).value();
    // An SPL Token approve instruction: the tag 4, then the amount 5 as eight little-endian bytes,
    // which is all the account holds. The accounts are the source, the delegate and the signing
    // owner.
    core::Instruction approve_ix{core::parse_builtin_address(spl),
        {{core::parse_base58_address(*delegated).value(), false, true}, {delegate, false, false},
            {key.public_key(), true, false}},
        {4, 5, 0, 0, 0, 0, 0, 0, 0}};
    pay_with_key({approve_ix});
    // Confirms that the approval landed; otherwise the revoke step would have nothing to clear.
    ASSERT_TRUE(account_info(*delegated)["data"]["parsed"]["info"].contains("delegate"));
    SitePublisher publisher(cluster());
    const core::Address alice = core::parse_base58_address(fresh_address()).value();
    ASSERT_TRUE(publisher.register_name("alice.sol", alice));

    const std::string r1 = fresh_address();
    const std::string r2 = fresh_address();
    // The fifth transaction sent is refused by the node in its own words.
    const std::string node_text = "Transaction simulation failed: Error processing Instruction 2: custom program error: 0x10";
    // The four let through are the two token sends, the close and the revoke; the fifth is the SOL
    // send at the end. The upkeep with nothing to do sends no transaction and does not count. The
    // fault is set after pay_with_key, whose own transaction would otherwise use up one of the
    // four.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "rpcError"}, {"method", "sendTransaction"}, {"code", -32002},
                                           {"message", node_text}, {"skip", 4}, {"count", 1}}));
    core::Json script = core::Json::array();
    // A program, a mint, one of the wallet's own token accounts and a registered name; the results
    // are checked in this order.
    for (const std::string& to : {std::string(core::kSystemProgramId), *mint, *source, std::string("alice.sol")})
        script.push_back({{"sendCheck", {{"to", to}}}});
    script.push_back({{"sidebar", "wallet"}});
    // The wait is unrolled into steps: sixty rounds of 500 ms give the wallet's token rows and
    // empty accounts at least half a minute to show up.
    for (int i = 0; i < 60; ++i) {
        script.push_back({{"wait", 500}});
        script.push_back({{"sidebarEval", "document.querySelectorAll('.trows .trow').length >= 2 && !!document.querySelector('.empty-accounts')"}});
    }
    // The dialog draws a moment after the approval is queued: each look
    // says whether it had drawn.
    const std::string images = "JSON.stringify({img: document.querySelectorAll('#approval img').length, "
                               "drawn: (document.querySelector('#approval') || {textContent: ''}).textContent.includes('Send ')})";
    // Throws in the page while the banner does not exist, so a look that came too early yields no
    // string result.
    const std::string banner = "JSON.stringify(document.querySelector('#approval .banner.ok').getBoundingClientRect())";
    // Runs a flow like approve does, but puts extra steps between the dialog's appearance and the
    // answer, the only time at which the dialog can be examined.
    auto flow = [&](core::Json start, std::vector<core::Json> while_shown) {
        script.push_back(std::move(start));
        script.push_back({{"waitApproval", true}});
        for (core::Json& step : while_shown)
            script.push_back(std::move(step));
        append(script, held_for_pictures());
        script.push_back({{"answer", "approve"}});
        script.push_back({{"waitSend", true}});
    };
    const core::Json settle{{"wait", 1500}};
    flow({{"send", {{"to", r1}, {"amount", "1.5"}, {"account", *source}}}}, {settle, {{"chromeEval", images}}});
    flow({{"send", {{"to", r2}, {"amount", "2"}, {"account", *hostile_source}}}}, {settle, {{"chromeEval", images}}});
    // The window may paint the dialog well after its page holds it on a busy
    // machine: the dialog stays up long enough for the banner to be read.
    flow({{"upkeep", {{"kind", "close"}, {"accounts", empties}}}},
        {settle, {{"chromeEval", banner}}, settle, {{"chromeEval", banner}}, settle, {{"chromeEval", banner}},
            {{"wait", 30000}}});
    flow({{"upkeep", {{"kind", "revoke"}, {"accounts", core::Json::array({*delegated})}}}}, {});
    // Sent after the revoke, when neither account has anything left to tidy. It ends without a
    // dialog, so the script gives five approvals and six ends.
    script.push_back({{"upkeep", {{"accounts", core::Json::array({*source, *delegated})}}}});
    script.push_back({{"waitSend", true}});
    flow({{"send", {{"to", r1}, {"amount", "0.1"}}}}, {});
    script.push_back({{"ui", (dir.path() / "ui.json").string()}});

    // Read after all the setup has been paid for, so the final sum covers only what the browser
    // spends.
    const uint64_t before = balance(address());
    // Has to be read before the launch, because a closed account holds nothing afterwards.
    std::vector<uint64_t> empty_rents;
    for (const std::string& empty : empties)
        empty_rents.push_back(balance(empty));
    auto run = launch(script);
    const std::string window = run.window().find_window("New tab \u00b7 vorlen");
    // The close dialog's rent banner is green at its centre, once painted.
    std::vector<core::Json> lines;
    size_t approvals_seen = 0;
    // Waits until step has been printed more than nth times, counting from 0. Each pass asks for
    // at least one line beyond those already seen; if none arrives within 240 seconds it returns
    // false instead of looping on.
    auto await_step = [&](const std::string& step, size_t nth) {
        while (lines_of(lines, step).size() <= nth) {
            const size_t seen = lines.size();
            lines = run.await_lines(seen + 1, 240s);
            if (lines.size() == seen)
                return false;
        }
        return true;
    };
    // The 2.5 second pause falls inside the 5 seconds for which the script holds each appearance.
    // Call it only when shots_folder() is set, since its result is used as a path.
    auto picture = [&](const std::string& name) {
        std::this_thread::sleep_for(2500ms);
        std::filesystem::create_directories(shots_folder());
        run.window().on_display({VORLEN_WINDOW_SHOT, window, (std::filesystem::path(shots_folder()) / (name + ".png")).string()});
    };
    // In the order of the flows in the script, one name for each approval.
    const std::vector<std::string> names{"send-token", "send-token-2022", "upkeep-close", "upkeep-revoke", "send-sol"};
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(await_step("waitApproval", approvals_seen)) << names[i];
        if (names[i] == "upkeep-close") {
            // The evals at 0 and 1 belong to the two token sends, so the three looks at the banner
            // are 2, 3 and 4.
            ASSERT_TRUE(await_step("chromeEval", 4));
            core::Json result;
            // Takes the first look that found the banner; earlier ones may have run before the
            // dialog was drawn.
            for (size_t look = 2; look <= 4 && !result.is_string(); ++look)
                result = lines_of(lines, "chromeEval")[look]["result"];
            ASSERT_TRUE(result.is_string()) << core::dump_json(lines_of(lines, "waitApproval").back());
            const core::Json box = core::Json::parse(result.get<std::string>());
            // The centre of the banner's rectangle, with page coordinates used directly as window
            // pixels.
            const int x = static_cast<int>(box["x"].get<double>() + box["width"].get<double>() / 2);
            const int y = static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2);
            // The banner is a pale green: green leads, however slightly.
            auto green = [](const std::array<int, 3>& c) { return c[1] >= c[0] + 5 && c[1] >= c[2] + 3; };
            std::array<int, 3> pixel{};
            // Shorter than the 30 seconds for which the script keeps this dialog up, so the
            // polling ends while the banner can still be on screen.
            const auto give_up = std::chrono::steady_clock::now() + 25s;
            while (!green(pixel = run.window().pixel(window, x, y)) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(green(pixel)) << pixel[0] << "," << pixel[1] << "," << pixel[2] << " at " << x << "," << y;
        }
        if (shots_folder()) {
            picture(names[i] + "-light");
            ASSERT_TRUE(await_step("menu", 2 * (i + 1) - 2));
            picture(names[i] + "-dark");
        }
        ++approvals_seen;
    }
    const auto outcome = run.wait();
    ASSERT_EQ(outcome.lines.back(), (core::Json{{"step", "done"}})) << outcome.run.out << outcome.run.err;

    // The checks.
    const auto checks = lines_of(outcome.lines, "sendCheck");
    ASSERT_EQ(checks.size(), 4u);
    for (const core::Json& check : checks)
        EXPECT_TRUE(check["result"].is_object() && !check["result"].contains("error")) << check;
    EXPECT_FALSE(checks[0]["result"]["blockers"].empty()) << checks[0];
    EXPECT_FALSE(checks[1]["result"]["blockers"].empty()) << checks[1];
    ASSERT_FALSE(checks[2]["result"]["blockers"].empty()) << checks[2];
    // The recipient is a token account owned by the wallet itself, and the blocker must name that
    // owner.
    EXPECT_NE(checks[2]["result"]["blockers"][0].get<std::string>().find(address()), std::string::npos) << checks[2];
    EXPECT_EQ(checks[3]["result"]["address"], alice.to_base58());
    EXPECT_EQ(checks[3]["result"]["name"], "alice.sol");

    const auto approvals = lines_of(outcome.lines, "waitApproval");
    const auto ends = lines_of(outcome.lines, "waitSend");
    const auto evals = lines_of(outcome.lines, "chromeEval");
    ASSERT_EQ(approvals.size(), 5u);
    ASSERT_EQ(ends.size(), 6u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(ends[i]["ok"], true) << ends[i];

    // Token sends create the recipient's account; the sender pays its rent.
    const std::string r1_account
        = core::associated_token_address(core::parse_base58_address(r1).value(), core::parse_base58_address(*mint).value(),
            core::parse_builtin_address(spl)).to_base58();
    // The token program takes part in deriving the address, so the Token-2022 mint needs its own
    // program id here.
    const std::string r2_account
        = core::associated_token_address(core::parse_base58_address(r2).value(),
            core::parse_base58_address(*hostile).value(), core::parse_builtin_address(t22)).to_base58();
    // 1.5 tokens at 6 decimals are 1500000 base units; the 2 tokens at 2 decimals below are 200.
    EXPECT_EQ(account_info(r1_account)["data"]["parsed"]["info"]["tokenAmount"]["amount"], "1500000");
    EXPECT_EQ(account_info(r2_account)["data"]["parsed"]["info"]["tokenAmount"]["amount"], "200");
    uint64_t fees = 0;
    for (size_t i = 0; i < 2; ++i)
        fees += approvals[i]["transfer"]["fee"].get<uint64_t>();
    // This mint was created without metadata, so the dialog falls back to a general word.
    EXPECT_EQ(approvals[0]["transfer"]["symbol"], "tokens");
    EXPECT_EQ(approvals[0]["transfer"]["ui"], "1.5");

    // The markup name is carried as text, never drawn as markup.
    EXPECT_EQ(approvals[1]["transfer"]["symbol"], kHostile);
    // An undrawn dialog would also contain no images, so the zero counts only together with
    // "drawn" being true.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(evals[i]["result"], R"({"img":0,"drawn":true})") << evals[i];

    // Closing takes 20 of the 25 and returns their rent; revoking clears the
    // delegate.
    size_t closed = 0;
    uint64_t empty_rent = 0;
    // Adds up the rent of whichever accounts are gone, so the sum to compare with the dialog's
    // does not depend on which 20 were taken.
    for (size_t i = 0; i < empties.size(); ++i)
        if (account_info(empties[i]).is_null()) {
            ++closed;
            empty_rent += empty_rents[i];
        }
    EXPECT_EQ(closed, 20u);
    EXPECT_EQ(approvals[2]["upkeep"],
        (core::Json{{"kind", "close"}, {"title", "Close 20 empty token accounts"}, {"count", 20}, {"rent", empty_rent}}));
    EXPECT_EQ(approvals[3]["upkeep"]["title"], "Revoke 1 delegation");
    EXPECT_FALSE(account_info(*delegated)["data"]["parsed"]["info"].contains("delegate"));
    EXPECT_EQ(ends[4]["error"], "Nothing to do: those accounts have changed. Refresh and try again.");
    // The node's refusal other than the balance's is passed on as it said.
    EXPECT_NE(ends[5]["error"].get<std::string>().find(node_text), std::string::npos) << ends[5];

    // Every lamport accounted for: the token sends' fees and the accounts
    // they created, the upkeeps' fees, the rent closing returned.
    auto fee_of = [&](const core::Json& end) {
        auto landed = cluster().call_result(
            0, "getTransaction", core::Json::array({end["result"]["signature"], {{"encoding", "json"}}}));
        return landed && landed->is_object() ? (*landed)["meta"]["fee"].get<uint64_t>() : 0;
    };
    // The fees shown in the dialogs must equal those the chain charged.
    EXPECT_EQ(fee_of(ends[0]) + fee_of(ends[1]), fees);
    // Neither account existed before, so its whole lamport balance is rent the sender paid.
    const uint64_t created = balance(r1_account) + balance(r2_account);
    // The last SOL send is absent from the sum because the node refused it, so it moved nothing
    // and cost no fee.
    EXPECT_EQ(balance(address()),
        before - fees - created - fee_of(ends[2]) - fee_of(ends[3]) + empty_rent);

    const core::Json state = core::parse_json(read_file(dir.path() / "ui.json")).value()["sidebar"];
    bool labelled = false;
    // The symbol must reach the activity label unchanged, markup and override character included.
    for (const core::Json& entry : state["activity"])
        labelled = labelled || entry["label"] == fmt::format("2 {} to {}…{}", kHostile, r2.substr(0, 4), r2.substr(r2.size() - 4));
    EXPECT_TRUE(labelled) << state["activity"];
}

#endif

} // namespace
} // namespace vorlen::testing
