#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/http.h"
#include "core/src/rpc.h"
#include "core/src/tx.h"
#include "core/src/wallet/assets.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/risk.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/token_fixtures.h"

namespace vorlen::core {
namespace {

using testing::fresh_address;
using testing::LocalCluster;

const std::string kWallet = "WaLLet1111111111111111111111111111111111111";
const std::string kOther = "0therOwner111111111111111111111111111111111";

class AfterSimulation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::start_suite_cluster(s_cluster); }
    static void TearDownTestSuite() { s_cluster.reset(); }
    void SetUp() override { ASSERT_TRUE(s_cluster->clear_requests()); }

    RpcClient client() { return RpcClient(s_cluster->endpoint_url(0), build_http_agent(30), 0, m_clock); }
    int mint_reads() { return MUST(testing::request_counts(*s_cluster, 0)).calls("getMultipleAccounts"); }

    static inline std::unique_ptr<LocalCluster> s_cluster;
    testing::FakeClock m_clock;
};

struct TokenState {
    std::string owner = kWallet;
    std::string mint;
    std::string amount = "0";
    uint64_t decimals = 6;
    std::optional<std::string> delegate = std::nullopt;
    std::string delegated = "0";
};

// A token account as a node shows it with jsonParsed.
Json token_state(const TokenState& s)
{
    Json info = {{"isNative", false}, {"mint", s.mint}, {"owner", s.owner}, {"state", "initialized"},
        {"tokenAmount", {{"amount", s.amount}, {"decimals", s.decimals}}}};
    if (s.delegate) {
        info["delegate"] = *s.delegate;
        info["delegatedAmount"] = {{"amount", s.delegated}, {"decimals", s.decimals}};
    }
    return {{"data", {{"parsed", {{"info", info}, {"type", "account"}}}, {"program", "spl-token"}, {"space", 165}}},
        {"executable", false}, {"lamports", 2039280}, {"owner", kTokenProgramId}, {"rentEpoch", 0}, {"space", 165}};
}

Json system_state(std::string_view owner = kSystemProgramId)
{
    return {{"data", {"", "base64"}}, {"executable", false}, {"lamports", 1000000}, {"owner", owner}};
}

std::vector<std::string> finding_lines(const std::vector<RiskFinding>& findings)
{
    std::vector<std::string> out;
    for (const RiskFinding& f : findings)
        out.push_back(std::string(risk_level_text(f.level)) + ": " + f.text);
    return out;
}

std::vector<std::string> change_lines(const std::vector<Json>& changes)
{
    std::vector<std::string> out;
    for (const Json& c : changes) {
        out.push_back(c["mint"].get<std::string>().substr(0, 4) + " " + c["delta"].get<std::string>() + " "
            + c["ui"].get<std::string>() + " " + std::to_string(c["decimals"].get<int>()));
    }
    return out;
}

TEST_F(AfterSimulation, FindingsAndTokenChanges)
{
    // Mints that name no account on the chain: their facts are empty texts.
    const std::string mint_a = "AAAA" + fresh_address().substr(4);
    const std::string mint_b = "BBBB" + fresh_address().substr(4);
    const std::string acct1 = "Acc1Xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx1";
    const std::string acct2 = "Acc2Xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx2";
    const std::string u128_max = "340282366920938463463374607431768211455";
    const std::string delegate = "De1egateXxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    struct Case {
        const char* name;
        std::vector<Json> before;
        std::vector<Json> after;
        std::vector<std::string> findings;
        std::vector<std::string> changes;
    };
    const std::vector<Case> cases{
        {"the wallet handed to a program", {system_state()}, {system_state("Dra1nXxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx9")},
            {"critical: Afterwards your account would belong to the program Dra1…xxx9, not to your key: it could take "
             "everything."},
            {}},
        {"the wallet stays with the System program", {system_state()}, {system_state()}, {}, {}},
        {"the wallet closed", {system_state()}, {Json(nullptr)}, {}, {}},
        {"an owner that is no text", {system_state()}, {{{"owner", 7}}}, {}, {}},
        {"a new delegate", {system_state(), token_state({.mint = mint_a, .amount = "10"})},
            {system_state(), token_state({.mint = mint_a, .amount = "10", .delegate = delegate, .delegated = "500"})},
            {"warn: Afterwards De1e…xxxx may spend 500 base units from your token account Acc1…xxx1."}, {}},
        {"the same delegate and amount already in place",
            {system_state(), token_state({.mint = mint_a, .amount = "10", .delegate = delegate, .delegated = "500"})},
            {system_state(), token_state({.mint = mint_a, .amount = "10", .delegate = delegate, .delegated = "500"})}, {},
            {}},
        {"the same delegate with a new amount",
            {system_state(), token_state({.mint = mint_a, .amount = "10", .delegate = delegate, .delegated = "500"})},
            {system_state(), token_state({.mint = mint_a, .amount = "10", .delegate = delegate, .delegated = "12345678901"})},
            {"warn: Afterwards De1e…xxxx may spend 12345678901 base units from your token account Acc1…xxx1."}, {}},
        {"an account closed", {system_state(), token_state({.mint = mint_a, .amount = "1500000"})},
            {system_state(), Json(nullptr)}, {}, {"AAAA -1500000 \u22121.5 6"}},
        {"an account that is no token account afterwards", {system_state(), token_state({.mint = mint_a, .amount = "7"})},
            {system_state(), system_state()}, {}, {"AAAA -7 \u22120.000007 6"}},
        {"an account handed to another owner", {system_state(), token_state({.mint = mint_a, .amount = "5", .decimals = 0})},
            {system_state(), token_state({.owner = kOther, .mint = mint_a, .amount = "5", .decimals = 0})},
            {"critical: Your token account Acc1…xxx1 would end up owned by 0the…1111, along with everything in it."},
            {"AAAA -5 \u22125 0"}},
        {"an account received from another owner",
            {system_state(), token_state({.owner = kOther, .mint = mint_a, .amount = "5", .decimals = 0})},
            {system_state(), token_state({.mint = mint_a, .amount = "5", .decimals = 0})}, {}, {"AAAA 5 +5 0"}},
        {"a move between two own accounts of one mint",
            {system_state(), token_state({.mint = mint_a, .amount = "10"}), token_state({.mint = mint_a, .amount = "0"})},
            {system_state(), token_state({.mint = mint_a, .amount = "5"}), token_state({.mint = mint_a, .amount = "5"})}, {},
            {}},
        {"decreases first; decimals of the first account of a mint",
            {system_state(), token_state({.mint = mint_b, .amount = "0", .decimals = 2}),
                token_state({.mint = mint_a, .amount = "100", .decimals = 3}),
                token_state({.mint = mint_b, .amount = "0", .decimals = 9})},
            {system_state(), token_state({.mint = mint_b, .amount = "150", .decimals = 2}),
                token_state({.mint = mint_a, .amount = "1", .decimals = 3}),
                token_state({.mint = mint_b, .amount = "50", .decimals = 9})},
            {}, {"AAAA -99 \u22120.099 3", "BBBB 200 +2 2"}},
        {"amounts beyond 64 bits",
            {system_state(), token_state({.mint = mint_a, .amount = "0", .decimals = 0}),
                token_state({.mint = mint_b, .amount = u128_max, .decimals = 0})},
            {system_state(), token_state({.mint = mint_a, .amount = u128_max, .decimals = 0}),
                token_state({.mint = mint_b, .amount = "0", .decimals = 0})},
            {},
            {"BBBB -170141183460469231731687303715884105728 \u221218446744073709551615 0",
                "AAAA 170141183460469231731687303715884105727 +18446744073709551615 0"}},
        {"decimals beyond 8 bits are held at 255", {system_state(), token_state({.mint = mint_a, .amount = "0", .decimals = 300})},
            {system_state(), token_state({.mint = mint_a, .amount = "1", .decimals = 300})}, {},
            {"AAAA 1 +0." + std::string(254, '0') + "1 255"}},
        {"one text from two accounts is told once",
            {system_state(), token_state({.mint = mint_a}), token_state({.mint = mint_b})},
            {system_state(), token_state({.mint = mint_a, .delegate = delegate, .delegated = "1"}),
                token_state({.mint = mint_b, .delegate = delegate, .delegated = "1"})},
            {"warn: Afterwards De1e…xxxx may spend 1 base units from your token account Acc1…xxx1."}, {}},
        {"lists shorter than the watched addresses", {system_state()},
            {system_state(), token_state({.mint = mint_a, .amount = "3", .decimals = 0})}, {}, {"AAAA 3 +3 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rpc = client();
        // The last case names the same short form twice on purpose.
        std::vector<std::string> watched{kWallet, acct1,
            std::string(c.name).starts_with("one text") ? "Acc1Yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyxxx1" : acct2,
            "Acc3Xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx3"};
        RiskAnalysis analysis = analyze_risk(rpc, watched, c.before, c.after, kWallet);
        EXPECT_EQ(finding_lines(analysis.findings), c.findings);
        EXPECT_EQ(change_lines(analysis.token_changes), c.changes);
        for (const Json& change : analysis.token_changes) {
            EXPECT_EQ(change["symbol"], "");
            EXPECT_EQ(change["name"], "");
        }
    }
}

TEST_F(AfterSimulation, NoChangeReadsNoTokenFacts)
{
    auto rpc = client();
    const std::string mint = fresh_address();
    std::vector<std::string> watched{kWallet, fresh_address()};
    analyze_risk(rpc, watched, {system_state(), token_state({.mint = mint, .amount = "4"})},
        {system_state(), token_state({.mint = mint, .amount = "4"})}, kWallet);
    EXPECT_EQ(mint_reads(), 0);
}

// A real transfer and approval simulated by the token program: the states
// before come from the chain, the states after from the simulation.
TEST_F(AfterSimulation, ASimulatedTransferAndApproval)
{
    Keypair owner = MUST(Keypair::from_seed(Bytes(32, 41)));
    const std::string wallet = owner.public_key().to_base58();
    ASSERT_TRUE(s_cluster->call_result(0, "requestAirdrop", Json::array({wallet, 1'000'000'000})));
    const std::string spl(kTokenProgramId);
    const std::string named = MUST(testing::create_mint(*s_cluster, spl, 6));
    ASSERT_TRUE(s_cluster->set_account(testing::metaplex_metadata_account(named, {"Named Coin", "NMC", ""})));
    const std::string source = MUST(testing::create_token_account(*s_cluster, spl, named, wallet, "4000000"));
    const std::string receiver = MUST(testing::create_token_account(*s_cluster, spl, named, fresh_address(), "0"));
    const std::string other_mint = MUST(testing::create_mint(*s_cluster, spl, 0));
    const std::string held = MUST(testing::create_token_account(*s_cluster, spl, other_mint, wallet, "9"));
    const Address delegate = parse_builtin_address(fresh_address());

    auto u64_data = [](uint8_t tag, uint64_t amount) {
        Bytes data{tag};
        for (int i = 0; i < 8; ++i)
            data.push_back(uint8_t(amount >> (8 * i)));
        return data;
    };
    const Address program = parse_builtin_address(kTokenProgramId);
    const Address me = owner.public_key();
    std::vector<Instruction> instructions{
        {program, {{parse_builtin_address(source), false, true}, {parse_builtin_address(receiver), false, true}, {me, true, false}},
            u64_data(3, 1'500'000)},
        {program, {{parse_builtin_address(held), false, true}, {delegate, false, false}, {me, true, false}}, u64_data(4, 500)},
    };
    Hash32 blockhash{};
    Message message = MUST(compile_message(me, instructions, blockhash));
    std::string wire = base64_encode(serialize_transaction(serialize_message(message)));

    std::vector<std::string> watched{wallet, source, held};
    Json before = MUST(s_cluster->call_result(0, "getMultipleAccounts", Json::array({watched, {{"encoding", "jsonParsed"}}})));
    Json simulated = MUST(s_cluster->call_result(0, "simulateTransaction",
        Json::array({wire, {{"encoding", "base64"}, {"sigVerify", false}, {"replaceRecentBlockhash", true},
                               {"accounts", {{"addresses", watched}, {"encoding", "jsonParsed"}}}}})));
    ASSERT_TRUE(simulated["value"]["err"].is_null()) << dump_json(simulated);

    auto rpc = client();
    RiskAnalysis analysis = analyze_risk(rpc, watched, before["value"].get<std::vector<Json>>(),
        simulated["value"]["accounts"].get<std::vector<Json>>(), wallet);
    EXPECT_EQ(finding_lines(analysis.findings),
        std::vector<std::string>{"warn: Afterwards " + short_address(delegate.to_base58())
            + " may spend 500 base units from your token account " + short_address(held) + "."});
    ASSERT_EQ(analysis.token_changes.size(), 1u);
    Json expected = {{"mint", named}, {"symbol", "NMC"}, {"name", "Named Coin"}, {"decimals", 6}, {"delta", "-1500000"},
        {"ui", "\u22121.5"}};
    EXPECT_EQ(analysis.token_changes[0], expected);
}

} // namespace
} // namespace vorlen::core
