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
const std::string kHostile = "<img src=x onerror=alert(1)>\u202E";
constexpr std::string_view kChangedText
    = "The balance changed after this was prepared (an earlier transaction landing, perhaps), so it no longer "
      "covers it. Review it again.";

class SendProgram : public ClusterSuite<SendProgram, 1> {
protected:
    void SetUp() override
    {
        ClusterSuite::SetUp();
        if (HasFatalFailure())
            return;
        key = *core::Keypair::from_seed(core::Bytes(32, static_cast<uint8_t>(60 + s_tests++)));
        ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({address(), 2 * kSol})));
        std::string text = "[";
        const core::SecretBytes bytes = key.to_bytes();
        for (size_t i = 0; i < bytes.size(); ++i)
            text += fmt::format("{}{}", i ? "," : "", bytes[i]);
        write_file(dir.path() / "key.json", text + "]");
    }
    std::string address() const { return key.public_key().to_base58(); }
    uint64_t balance(const std::string& of) const
    {
        return (*cluster().call_result(0, "getBalance", core::Json::array({of})))["value"].get<uint64_t>();
    }
    core::Json account_info(const std::string& of) const
    {
        return (*cluster().call_result(0, "getAccountInfo", core::Json::array({of, {{"encoding", "jsonParsed"}}})))["value"];
    }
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
        const core::Hash32 blockhash = core::parse_builtin_address((*latest)["value"]["blockhash"].get<std::string>()).bytes;
        auto message = core::compile_message(key.public_key(), instructions, blockhash);
        ASSERT_TRUE(message);
        core::Transaction tx = core::serialize_message(std::move(*message));
        tx.signatures[0] = core::ed25519_sign(key, tx.message_bytes);
        auto sent = cluster().call_result(0, "sendTransaction",
            core::Json::array({core::base64_encode(core::serialize_transaction(tx)), {{"encoding", "base64"}}}));
        ASSERT_TRUE(sent) << sent.error().message();
    }
    size_t sends_seen() const
    {
        size_t count = 0;
        const core::Json requests = cluster().requests(0).value();
        for (const core::Json& request : requests)
            count += request["method"] == "sendTransaction" ? 1 : 0;
        return count;
    }

    core::Keypair key = *core::Keypair::from_seed(core::Bytes(32, 1));
    TempDir dir;
    static inline int s_tests = 0;
};

std::vector<core::Json> lines_of(const std::vector<core::Json>& lines, const std::string& step)
{
    std::vector<core::Json> found;
    for (const core::Json& line : lines)
        if (line["step"] == step)
            found.push_back(line);
    return found;
}

core::Json approve(core::Json flow, const std::string& answer = "approve")
{
    return core::Json::array({std::move(flow), {{"waitApproval", true}}, {{"answer", answer}}, {{"waitSend", true}}});
}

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
    const uint64_t leaves_too_little = after_first - 5000 - 890'879;
    core::Json script = core::Json::array();
    append(script, approve({{"send", {{"to", to}, {"amount", "0.25"}}}}));
    append(script, approve({{"send", {{"to", to}, {"amount", "0.1"}}}}));
    script.push_back({{"send", {{"to", to}, {"amount", core::format_token_amount(leaves_too_little, 9)}}}});
    script.push_back({{"waitSend", true}});
    append(script, approve({{"send", {{"to", to}, {"amount", "0.25"}}}}, "reject"));
    append(script, approve({{"send", {{"to", rest}, {"amount", "max"}}}}));
    script.push_back({{"ui", (dir.path() / "ui.json").string()}});
    ASSERT_TRUE(cluster().clear_requests());
    auto run = launch(script);
    const auto outcome = run.wait();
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
    ASSERT_EQ(fee, 5000u) << first;
    EXPECT_EQ(ends[0]["ok"], true) << ends[0];
    EXPECT_TRUE(ends[0]["result"]["signature"].is_string());

    EXPECT_EQ(ends[1], (core::Json{{"step", "waitSend"}, {"ok", false}, {"result", nullptr}, {"error", kChangedText}}));
    EXPECT_EQ(ends[2]["error"],
        fmt::format("That would leave {}, below the {} an account must keep. Send all of it (Max), or leave at least "
                    "that much.",
            core::format_sol(890'879), core::format_sol(890'880)));
    EXPECT_EQ(ends[3]["error"], "cancelled");
    const core::Json& max = approvals[3]["transfer"];
    EXPECT_EQ(max["empties"], true) << max;
    EXPECT_EQ(max["amount"], std::to_string(after_first - 5000));
    EXPECT_EQ(ends[4]["ok"], true) << ends[4];

    // The chain: the first send and the emptying one moved money, the
    // faulted one nothing, the rejected one was never sent.
    EXPECT_EQ(balance(to), kSol / 4);
    EXPECT_EQ(balance(rest), after_first - 5000);
    EXPECT_EQ(balance(address()), 0u);
    EXPECT_EQ(sends_seen(), 3u);

    // The rejected send left no entry; the failed one says why.
    const core::Json state = core::parse_json(read_file(dir.path() / "ui.json")).value()["sidebar"];
    std::vector<core::Json> sends;
    for (const core::Json& entry : state["activity"])
        if (entry["kind"] == "send")
            sends.push_back(entry);
    ASSERT_EQ(sends.size(), 3u) << state["activity"];
    EXPECT_EQ(sends[1]["status"], "failed");
    EXPECT_EQ(sends[1]["error"], kChangedText);
    EXPECT_EQ(sends[2]["label"], fmt::format("0.25 SOL to {}…{}", to.substr(0, 4), to.substr(to.size() - 4)));
    EXPECT_EQ(sends[2]["transactions"][0]["signature"], ends[0]["result"]["signature"]);
}

#endif

} // namespace
} // namespace vorlen::testing
