// Reviews simulated for real on the local cluster, compared with checked-in
// records and with what the same transactions do when they land.
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/address.h"
#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/http.h"
#include "core/src/pda.h"
#include "core/src/rpc.h"
#include "core/src/tx.h"
#include "core/src/display.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/review.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/instruction_bytes.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/review_fixtures.h"
#include "core/tests/support/token_fixtures.h"
#include "core/tests/support/wallet_fixture.h"

namespace vorlen::core {
namespace {

using testing::cat;
using testing::key;
using testing::le;

// Lamports in one SOL. Balances, fees and totals below are in lamports.
constexpr uint64_t kSol = 1'000'000'000;

// The address for the text that key gives for the same number, so addr(60) in a message and
// key(60) in an expected text agree.
Address addr(uint8_t n) { return parse_builtin_address(key(n)); }

const Address kSystem = parse_builtin_address(kSystemProgramId);
const Address kToken = parse_builtin_address(kTokenProgramId);
const Address kAssociated = parse_builtin_address(kAssociatedTokenProgramId);

// Builds a token instruction: tag 3 is a transfer and 4 an approval. The data is the tag byte
// followed by the amount in eight bytes. The second account is writable for a transfer, where it
// receives the tokens, and read-only for an approval, where it is just the delegate. The owner
// signs in both.
Instruction token_ix(uint8_t tag, const Address& account, const Address& other, const Address& owner, uint64_t amount)
{
    return {kToken, {{account, false, true}, {other, false, tag == 3}, {owner, true, false}}, cat({{tag}, le(amount, 8)})};
}

// The seeds have to come in the order owner, token program, mint; another order gives another
// address. The bump that comes with the address is dropped.
Address associated_account(const Address& owner, const Address& mint)
{
    std::vector<ByteView> seeds{owner.view(), kToken.view(), mint.view()};
    return find_program_address(seeds, kAssociated).first;
}

// The program takes these six accounts by position, so their order is fixed. The payer signs and
// pays the deposit and need not be the owner. Empty data stands for plain creation.
Instruction create_associated(const Address& payer, const Address& owner, const Address& mint)
{
    return {kAssociated,
        {{payer, true, true}, {associated_account(owner, mint), false, true}, {owner, false, false}, {mint, false, false},
            {kSystem, false, false}, {kToken, false, false}},
        {}};
}

// An initialized mint without authorities, written at a fixed address.
testing::AccountFixture mint_account(const Address& mint)
{
    // The data comes to 4 + 32 + 8 + 2 + 4 + 32 = 82 bytes: no mint authority, a supply of 0, 0
    // decimals with the initialized flag at 1, and no freeze authority.
    return {mint.to_base58(), 1'461'600, std::string(kTokenProgramId), false,
        base64_encode(cat({le(0, 4), Bytes(32), le(0, 8), {0, 1}, le(0, 4), Bytes(32)})), std::nullopt};
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on after the inserted text, so a replacement that holds the searched text is
    // not replaced again. The searched text must not be empty, as it would be found at each
    // position and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Values that differ from run to run (addresses the cluster picks) are
// named in the text, in full and in their short form; the rest must match
// the checked-in record byte for byte, member order included.
// VORLEN_WRITE_REVIEWS=1 rewrites the records instead.
void expect_golden(const Json& review, const std::string& name, const std::vector<std::pair<std::string, std::string>>& names = {})
{
    std::string text = dump_json_pretty(review) + "\n";
    // With the label mint, the address becomes {mint} where it stands in full and {mint short}
    // where it is abbreviated.
    for (const auto& [value, label] : names) {
        replace_all(text, value, "{" + label + "}");
        replace_all(text, short_address(value), "{" + label + " short}");
    }
    const std::string path = std::string(VORLEN_TEST_DATA_DIR) + "/reviews/" + name + ".json";
    // Returns before the comparison, so a run in this mode passes whatever the review holds. Look
    // over the changed records before keeping them.
    if (std::getenv("VORLEN_WRITE_REVIEWS")) {
        std::ofstream(path) << text;
        return;
    }
    // A missing record reads as empty text and fails the comparison, with the path in the message.
    std::ifstream file(path);
    std::stringstream stored;
    stored << file.rdbuf();
    EXPECT_EQ(text, stored.str()) << path;
}

// The usual path is to fund a wallet, compile a message, review its unsigned bytes, compare the
// record and then land the same message. The review has to come before the landing, which changes
// the balances it reports.
class ReviewSimulation : public testing::ClusterSuite<ReviewSimulation, 1> {
protected:
    RpcClient client() { return RpcClient(cluster().endpoint_url(0), build_http_agent(30), 0, m_clock); }
    testing::RequestCounts counts() { return MUST(testing::request_counts(cluster(), 0)); }

    // A wallet of its own for each test, funded with 10 SOL.
    Keypair funded(uint8_t seed)
    {
        // The seed byte repeated 32 times gives the same wallet in each run, so its address can
        // stand in the checked-in records without a label.
        Keypair pair = MUST(Keypair::from_seed(Bytes(32, seed)));
        // The amount matters to the tests: expected balances below start from exactly 10 SOL.
        EXPECT_TRUE(cluster().call_result(0, "requestAirdrop", Json::array({pair.public_key().to_base58(), 10 * kSol})));
        return pair;
    }

    Hash32 blockhash()
    {
        Json value = MUST(cluster().call_result(0, "getLatestBlockhash", Json::array()))["value"];
        // A blockhash is 32 bytes written in base58, just like an address, so the address parser
        // serves for it. Messages that are to land need a recent one. Those that are merely
        // simulated can do without, since the simulation asks the node to put in its own.
        return parse_builtin_address(value["blockhash"].get<std::string>()).bytes;
    }

    Json review(ByteView bytes, const Keypair& wallet, const DeclaredPrograms& declared = std::nullopt,
        Simulate simulate = Simulate::Yes)
    {
        // The client is new for each review, while m_rents belongs to the fixture, so rents
        // learned by one review are there for the next one in the same test.
        auto rpc = client();
        auto result = review_transaction(bytes, wallet.public_key(), rpc, declared, simulate, m_rents);
        EXPECT_TRUE(result) << testing::error_text(result);
        // A failed review has been reported by now. Null is returned because a fatal assertion
        // cannot be used in a function with a result.
        return result ? *result : Json();
    }

    // Signs the message with the wallet's key, sends it, and checks that the
    // review told the truth: the balance after, the fee charged, the total.
    void land_and_check(const Message& message, const Keypair& wallet, const Json& reviewed)
    {
        ASSERT_TRUE(cluster().clear_requests());
        Transaction tx = serialize_message(message);
        // The signature covers the message bytes, not the whole transaction. Slot 0 belongs to the
        // fee payer, so the wallet has to be the fee payer and the only signer of messages passed
        // here.
        tx.signatures[0] = ed25519_sign(wallet, tx.message_bytes);
        Json signature = MUST(cluster().call_result(0, "sendTransaction",
            Json::array({base64_encode(serialize_transaction(tx)), {{"encoding", "base64"}}})));
        // The version limit is needed for the messages with lookup tables: without it a node
        // refuses to return a versioned transaction.
        Json landed = MUST(cluster().call_result(0, "getTransaction",
            Json::array({signature, {{"encoding", "json"}, {"maxSupportedTransactionVersion", 0}}})));
        Json balance = MUST(cluster().call_result(0, "getBalance", Json::array({wallet.public_key().to_base58()})));
        const Json& simulation = reviewed["simulation"];
        EXPECT_EQ(landed["meta"]["err"], nullptr);
        EXPECT_EQ(balance["value"], simulation["balanceAfter"]);
        EXPECT_EQ(landed["meta"]["fee"], reviewed["cost"]["fee"]);
        // The total has to equal what really left the wallet. For a transfer of 1 SOL that is
        // 1'000'000'000 plus the fee of 5000, so 1'000'005'000. Both sides are unsigned, so this
        // fits messages that lower the balance.
        EXPECT_EQ(simulation["balanceBefore"].get<uint64_t>() - balance["value"].get<uint64_t>(),
            reviewed["cost"]["total"].get<uint64_t>());
    }

    testing::FakeClock m_clock;
    RentCache m_rents;
};

TEST_F(ReviewSimulation, ALegacyTransfer)
{
    Keypair wallet = funded(51);
    Message message = MUST(compile_message(
        wallet.public_key(), std::vector{testing::system_transfer(wallet.public_key(), addr(60), kSol)}, blockhash()));
    // Drops the airdrop and blockhash requests, so that what is left in the log comes from the
    // review.
    ASSERT_TRUE(cluster().clear_requests());
    Json reviewed = review(testing::unsigned_wire(message), wallet);
    expect_golden(reviewed, "legacy_transfer");

    // The three reads, with their parameters exactly as a node expects them.
    const std::string me = wallet.public_key().to_base58();
    // The wallet and the recipient, in this order. The same list is used for the states before the
    // run and for those the simulation returns, so the two answers line up by position.
    const std::string watched = fmt::format(R"(["{}","{}"])", me, key(60));
    Json requests = MUST(cluster().requests(0));
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["method"], "getBalance");
    // Parameters are compared as text, so the order of the members counts too. The doubled braces
    // are the formatter's way to write a single one.
    EXPECT_EQ(dump_json(requests[0]["params"]), fmt::format(R"(["{}",{{"commitment":"confirmed"}}])", me));
    EXPECT_EQ(requests[1]["method"], "getMultipleAccounts");
    EXPECT_EQ(dump_json(requests[1]["params"]),
        fmt::format(R"([{},{{"encoding":"jsonParsed","commitment":"confirmed"}}])", watched));
    EXPECT_EQ(requests[2]["method"], "simulateTransaction");
    // Signatures are not verified because the bytes are unsigned, and the inner instructions are
    // asked for so that programs called by other programs can be listed.
    EXPECT_EQ(dump_json(requests[2]["params"]),
        fmt::format(R"(["{}",{{"encoding":"base64","sigVerify":false,"replaceRecentBlockhash":true,)"
                    R"("innerInstructions":true,"commitment":"confirmed","accounts":{{"encoding":"jsonParsed","addresses":{}}}}}])",
            base64_encode(testing::unsigned_wire(message)), watched));

    land_and_check(message, wallet, reviewed);
}

// Built by hand because the recipient comes from a table. The two static keys have indexes 0 and
// 1, and loaded addresses follow them, so index 2 is the first loaded one. The single read-only
// key is the System program.
Message v0_transfer(const Keypair& wallet, const Address& table, uint64_t lamports, const Hash32& hash)
{
    Message message;
    message.versioned = true;
    message.num_required_signatures = 1;
    message.num_readonly_unsigned = 1;
    message.account_keys = {wallet.public_key(), kSystem};
    message.recent_blockhash = hash;
    // The recipient is the table's second entry, loaded as writable.
    message.instructions = {{1, {0, 2}, testing::system_transfer(wallet.public_key(), addr(61), lamports).data}};
    message.address_table_lookups = {{table, {1}, {}}};
    return message;
}

TEST_F(ReviewSimulation, VersionZeroWithTables)
{
    Keypair wallet = funded(52);
    const Address table = addr(70);
    // The recipient, addr(61), is put second to match the lookup of entry 1. A review that took
    // the first entry would show addr(62) and fail the comparison.
    ASSERT_TRUE(cluster().set_account(testing::lookup_table_account(table, {addr(62), addr(61)})));
    Message message = v0_transfer(wallet, table, kSol / 2, blockhash());
    Json reviewed = review(testing::unsigned_wire(message), wallet);
    expect_golden(reviewed, "v0_table_held");
    land_and_check(message, wallet, reviewed);

    // A table the cluster does not hold: the entry stays unresolved and the
    // cluster refuses to run the transaction.
    Json unheld = review(testing::unsigned_wire(v0_transfer(wallet, addr(71), kSol / 2, blockhash())), wallet);
    // Compared with its record and not landed, since the cluster would refuse it.
    expect_golden(unheld, "v0_table_missing");
}

TEST_F(ReviewSimulation, TokenTransferAndApproval)
{
    Keypair wallet = funded(53);
    const std::string me = wallet.public_key().to_base58();
    const std::string spl(kTokenProgramId);
    // The cluster picks the addresses of the mint and of both token accounts, so the records carry
    // labels in their place. With 6 decimals, the 4'000'000 units in the source are 4 tokens.
    const std::string mint = MUST(testing::create_mint(cluster(), spl, 6));
    const std::string source = MUST(testing::create_token_account(cluster(), spl, mint, me, "4000000"));
    const std::string destination = MUST(testing::create_token_account(cluster(), spl, mint, key(63), "0"));
    const std::vector<std::pair<std::string, std::string>> names{
        {mint, "mint"}, {source, "source"}, {destination, "destination"}};

    // Moves 1'500'000 units, which is 1.5 tokens. No lamports move with them, so the wallet's SOL
    // falls by the fee alone.
    Message transfer = MUST(compile_message(wallet.public_key(),
        std::vector{token_ix(3, parse_builtin_address(source), parse_builtin_address(destination), wallet.public_key(), 1'500'000)},
        blockhash()));
    Json reviewed = review(testing::unsigned_wire(transfer), wallet);
    expect_golden(reviewed, "token_transfer", names);
    land_and_check(transfer, wallet, reviewed);

    // The transfer has landed, so the source holds 2'500'000 units when this is reviewed. Swapping
    // the two reviews would change what they see. The approval itself is not sent.
    Message approve = MUST(compile_message(wallet.public_key(),
        std::vector{token_ix(4, parse_builtin_address(source), addr(64), wallet.public_key(), 500)}, blockhash()));
    expect_golden(review(testing::unsigned_wire(approve), wallet), "token_approve", names);
}

TEST_F(ReviewSimulation, AProgramTheSiteDidNotDeclare)
{
    Keypair wallet = funded(54);
    // A mint at a fixed address: the token account's address, and with it
    // the units its creation takes, stay the same from run to run.
    const Address mint_key = addr(90);
    ASSERT_TRUE(cluster().set_account(mint_account(mint_key)));
    // The memo takes no accounts. It stands beside a declared program, so the review has one of
    // each to tell apart.
    Instruction memo{parse_builtin_address(kMemoV1ProgramId), {}, Bytes{'h', 'i'}};
    Message message = MUST(compile_message(wallet.public_key(),
        std::vector{create_associated(wallet.public_key(), wallet.public_key(), mint_key), memo}, blockhash()));
    // Names the associated token program and leaves the memo program out.
    const DeclaredPrograms declared = std::vector<std::string>{std::string(kAssociatedTokenProgramId)};
    Json reviewed = review(testing::unsigned_wire(message), wallet, declared);
    expect_golden(reviewed, "undeclared_program");
    land_and_check(message, wallet, reviewed);
}


// With simulation off, the lookup tables and rents are still read; the
// simulation's three reads are not made.
TEST_F(ReviewSimulation, NotSimulated)
{
    Keypair wallet = funded(55);
    const Address table = addr(72);
    ASSERT_TRUE(cluster().set_account(testing::lookup_table_account(table, {addr(61), addr(62)})));
    // A transfer to a loaded address and the creation of a token account.
    Message message;
    message.versioned = true;
    message.num_required_signatures = 1;
    // The last five of the seven static keys: owner, mint and the three programs. The wallet and
    // the new token account before them are writable.
    message.num_readonly_unsigned = 5;
    message.account_keys = {wallet.public_key(), associated_account(addr(65), addr(66)), addr(65), addr(66), kSystem,
        kToken, kAssociated};
    // Program index 4 is System and 6 the associated token program. Index 7 is one past the static
    // keys, so it is the first loaded address, entry 0 of the table.
    message.instructions = {{4, {0, 7}, testing::system_transfer(wallet.public_key(), addr(61), 1).data},
        {6, {0, 1, 2, 3, 4, 5}, {}}};
    message.address_table_lookups = {{table, {0}, {}}};
    ASSERT_TRUE(cluster().clear_requests());
    Json reviewed = review(testing::unsigned_wire(message), wallet, std::nullopt, Simulate::No);
    // A skipped simulation is not a failed one, so ok stays true. The balances are null because
    // nobody read them.
    EXPECT_EQ(reviewed["simulation"],
        Json::parse(R"({"ok":true,"skipped":true,"error":null,"logs":[],"balanceBefore":null,"balanceAfter":null})"));
    // The loaded address is resolved even so, which takes the one table read counted below.
    EXPECT_EQ(reviewed["instructions"][0]["accounts"][1]["address"], key(61));
    // The deposit for a token account of 165 bytes on this cluster.
    EXPECT_EQ(reviewed["instructions"][1]["deposit"], 1488440);
    // The whole map is compared, so a balance read or a simulation would fail the test.
    EXPECT_EQ(counts().methods, (std::map<std::string, int>{{"getMinimumBalanceForRentExemption", 1}, {"getMultipleAccounts", 1}}));
}

TEST_F(ReviewSimulation, RentCache)
{
    Keypair wallet = funded(56);
    const Address payer = wallet.public_key();
    // Makes one creation per number given, for one mint. The mint is not written to the cluster,
    // which does no harm as these reviews are not simulated.
    auto creates = [&](std::vector<uint8_t> owners) {
        std::vector<Instruction> list;
        for (uint8_t owner : owners)
            list.push_back(create_associated(payer, addr(owner), addr(67)));
        return testing::unsigned_wire(MUST(compile_message(payer, list, Hash32{})));
    };
    // Asked directly and before the log is cleared, so this request is not in the counts below.
    const uint64_t rent = MUST(cluster().call_result(0, "getMinimumBalanceForRentExemption", Json::array({165})));
    // Counts since the last clearing. The log is not cleared again in this test, so the figures
    // add up: 1, then 2, then still 2.
    auto rent_calls = [&] { return counts().calls("getMinimumBalanceForRentExemption"); };
    ASSERT_TRUE(cluster().clear_requests());

    // A failed read is told, counts nothing and is not remembered.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "rpcError"}, {"method", "getMinimumBalanceForRentExemption"}, {"count", 1}}));
    // The fault is spent after one request, so the next review gets a real answer without clearing
    // it.
    Json failed = review(creates({80, 81}), wallet, std::nullopt, Simulate::No);
    // One request for two accounts: within a review, a size that could not be read is not asked
    // again.
    EXPECT_EQ(rent_calls(), 1);
    EXPECT_EQ(failed["instructions"][0]["deposit"], 0);
    EXPECT_EQ(failed["instructions"][1]["deposit"], 0);
    EXPECT_EQ(failed["cost"]["deposits"], 0);
    // The fee for one signature, with no deposit in it.
    EXPECT_EQ(failed["cost"]["total"], 5000);
    EXPECT_EQ(failed["warnings"], Json::array({"could not read the rent for 165 bytes; the total leaves it out"}));
    EXPECT_TRUE(m_rents.lamports.empty());

    // Two accounts of one size ask once; a later review asks never.
    Json first = review(creates({80, 81}), wallet, std::nullopt, Simulate::No);
    EXPECT_EQ(rent_calls(), 2);
    // Both deposits are right although one request was made, so the answer served both.
    EXPECT_EQ(first["instructions"][0]["deposit"], rent);
    EXPECT_EQ(first["instructions"][1]["deposit"], rent);
    EXPECT_EQ(first["cost"]["deposits"], 2 * rent);
    EXPECT_EQ(first["warnings"], Json::array());
    Json again = review(creates({82}), wallet, std::nullopt, Simulate::No);
    EXPECT_EQ(rent_calls(), 2);
    EXPECT_EQ(again["cost"]["deposits"], rent);
    // The key is the endpoint and the size, so a rent learned from one endpoint is not used for
    // another.
    EXPECT_EQ(m_rents.lamports, (std::map<std::string, uint64_t>{{cluster().endpoint_url(0) + ":165", rent}}));
}

// Every read of the simulation that fails shows in its record; the rest of
// the review is still there.
TEST_F(ReviewSimulation, ReadFailures)
{
    Keypair wallet = funded(57);
    const std::string mint = MUST(testing::create_mint(cluster(), std::string(kTokenProgramId), 0));
    const std::string me = wallet.public_key().to_base58();
    const std::string source = MUST(testing::create_token_account(cluster(), std::string(kTokenProgramId), mint, me, "9"));
    const std::string destination
        = MUST(testing::create_token_account(cluster(), std::string(kTokenProgramId), mint, key(68), "0"));
    Message message = MUST(compile_message(wallet.public_key(),
        std::vector{token_ix(3, parse_builtin_address(source), parse_builtin_address(destination), wallet.public_key(), 9),
            testing::system_transfer(wallet.public_key(), addr(69), kSol)},
        Hash32{}));
    // One set of bytes serves all the cases. Nothing is sent, so the wallet and its tokens are the
    // same for each of them.
    const Bytes wire = testing::unsigned_wire(message);
    struct Case {
        const char* name;
        Json fault;
        // The full sequence of calls, which shows where the review stops after a failure.
        std::vector<std::string> methods;
        Json simulation; // the members checked
        bool token_changes;
    };
    // The record when the balance read or the simulation itself fails: the error names the method,
    // and both balances are unknown even if one of them had been read.
    auto failure_form = [](std::string_view method) {
        return Json{{"ok", false}, {"error", std::string(method) + ": Internal error"}, {"logs", Json::array()},
            {"balanceBefore", nullptr}, {"balanceAfter", nullptr}};
    };
    // A failed balance read ends the simulation before anything is run. Missing states before the
    // run do not: it is still simulated, and what is lost is the token changes. The balance after
    // is 10 SOL less 1 SOL and the fee, 8'999'995'000.
    const std::vector<Case> cases{
        {"getBalance fails", {{"mode", "rpcError"}, {"method", "getBalance"}}, {"getBalance"}, failure_form("getBalance"), false},
        {"simulateTransaction fails", {{"mode", "rpcError"}, {"method", "simulateTransaction"}},
            {"getBalance", "getMultipleAccounts", "simulateTransaction"}, failure_form("simulateTransaction"), false},
        {"the states before fail", {{"mode", "rpcError"}, {"method", "getMultipleAccounts"}},
            {"getBalance", "getMultipleAccounts", "simulateTransaction"},
            {{"ok", true}, {"balanceBefore", 10 * kSol}, {"balanceAfter", 10 * kSol - kSol - 5000}}, false},
        {"the states before are one short", {{"mode", "wrongCount"}},
            {"getBalance", "getMultipleAccounts", "simulateTransaction"},
            {{"ok", true}, {"balanceAfter", 10 * kSol - kSol - 5000}}, false},
        // The after-simulation pass reads the token's mint and metadata.
        {"nothing fails", {{"mode", "none"}},
            {"getBalance", "getMultipleAccounts", "simulateTransaction", "getMultipleAccounts", "getMultipleAccounts"},
            {{"ok", true}, {"balanceAfter", 10 * kSol - kSol - 5000}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cluster().set_fault(0, c.fault));
        // Leaves the log to this case alone, so the list of methods can be compared as a whole.
        ASSERT_TRUE(cluster().clear_requests());
        Json reviewed = review(wire, wallet);
        ASSERT_TRUE(cluster().clear_fault(0));
        std::vector<std::string> methods;
        for (const Json& request : MUST(cluster().requests(0)))
            methods.push_back(request["method"]);
        EXPECT_EQ(methods, c.methods);
        // Checks the members the case names; others may hold anything.
        for (const auto& [member, value] : c.simulation.items())
            EXPECT_EQ(reviewed["simulation"][member], value) << member;
        EXPECT_EQ(reviewed["tokenChanges"].empty(), !c.token_changes);
        EXPECT_EQ(reviewed["instructions"].size(), 2u);
        // The cost comes from the instructions and not from the simulation, so it is the same
        // whichever read fails.
        EXPECT_EQ(reviewed["cost"]["total"], kSol + 5000);
        EXPECT_EQ(reviewed["risks"].size(), 0u);
    }

    // An endpoint that does not answer at all.
    RpcClient unreachable("http://127.0.0.1:9", build_http_agent(5), 0, m_clock);
    // The review succeeds even with no node to ask. The failure is told inside the simulation
    // record, and the decoded instructions and the total are still there.
    auto result = review_transaction(wire, wallet.public_key(), unreachable, std::nullopt, Simulate::Yes, m_rents);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["simulation"]["ok"], false);
    EXPECT_TRUE((*result)["simulation"]["error"].get<std::string>().starts_with("http://127.0.0.1:9 unreachable: "))
        << (*result)["simulation"]["error"];
    EXPECT_EQ((*result)["instructions"][1]["name"], "Transfer");
    EXPECT_EQ((*result)["cost"]["total"], kSol + 5000);
}

TEST_F(ReviewSimulation, FailedRun)
{
    Keypair wallet = funded(58);
    // More than the wallet holds: the System program refuses.
    Message message = MUST(compile_message(
        wallet.public_key(), std::vector{testing::system_transfer(wallet.public_key(), addr(60), 20 * kSol)}, Hash32{}));
    Json reviewed = review(testing::unsigned_wire(message), wallet);
    const Json& simulation = reviewed["simulation"];
    EXPECT_EQ(simulation["ok"], false);
    // Instructions are numbered from 1 in the text, so this is the first entry of the list.
    EXPECT_EQ(simulation["error"], "instruction 1 (System): custom error (1)");
    EXPECT_FALSE(simulation["logs"].empty());
    // No state after a failed run: unknown, not "no change".
    EXPECT_EQ(simulation["balanceBefore"], 10 * kSol);
    EXPECT_EQ(simulation["balanceAfter"], nullptr);
    EXPECT_EQ(reviewed["tokenChanges"], Json::array());
}

TEST_F(ReviewSimulation, TheWalletIsNotInTheTransaction)
{
    Keypair wallet = funded(59);
    // A second wallet pays and signs, so the reviewing wallet has no part in the message.
    Keypair payer = funded(60);
    Message message = MUST(compile_message(
        payer.public_key(), std::vector{testing::system_transfer(payer.public_key(), addr(60), kSol)}, Hash32{}));
    Json reviewed = review(testing::unsigned_wire(message), wallet);
    EXPECT_EQ(reviewed["simulation"]["ok"], true);
    EXPECT_EQ(reviewed["simulation"]["balanceBefore"], 10 * kSol);
    // The wallet is not among the accounts of the transaction, so the simulation returns no state
    // for it. Its balance before comes from a read of its own.
    EXPECT_EQ(reviewed["simulation"]["balanceAfter"], nullptr);
    // The payer bears the transfer and the fee, so this wallet pays nothing.
    EXPECT_EQ(reviewed["cost"]["total"], 0);
    EXPECT_EQ(reviewed["warnings"], Json::array({"the fee payer is " + payer.public_key().to_base58() + ", not this wallet",
                                        "this wallet is not a required signer"}));
}

TEST_F(ReviewSimulation, KeepsTheLastTwelveLogLines)
{
    Keypair wallet = funded(61);
    std::vector<Instruction> memos;
    // Eight memos are enough to fill more than twelve log lines, which the check further down
    // confirms.
    for (uint8_t i = 0; i < 8; ++i)
        memos.push_back({parse_builtin_address(kMemoV1ProgramId), {}, Bytes{uint8_t('a' + i)}});
    Bytes wire = testing::unsigned_wire(MUST(compile_message(wallet.public_key(), memos, Hash32{})));
    // The same bytes are simulated directly to get the full log for comparison.
    Json simulated = MUST(cluster().call_result(0, "simulateTransaction",
        Json::array({base64_encode(wire), {{"encoding", "base64"}, {"replaceRecentBlockhash", true}}})));
    const Json& logs = simulated["value"]["logs"];
    // Has to be fatal: with fewer than twelve lines, stepping back from the end would leave the
    // array. With exactly twelve, nothing would be cut and the test would show nothing.
    ASSERT_GT(logs.size(), 12u);
    Json reviewed = review(wire, wallet);
    EXPECT_EQ(reviewed["simulation"]["logs"], Json(std::vector<Json>(logs.end() - 12, logs.end())));
}

// Answers no node gives, from the cluster's fault mode: a figure the answer
// does not hold is shown as unknown, never as 0 or "no change".
TEST_F(ReviewSimulation, MalformedAnswers)
{
    Keypair wallet = funded(62);
    // The mint has to exist, or the creation would fail in the cases where the simulation is real.
    ASSERT_TRUE(cluster().set_account(mint_account(addr(76))));
    Message message = MUST(compile_message(wallet.public_key(),
        std::vector{testing::system_transfer(wallet.public_key(), addr(60), kSol),
            create_associated(wallet.public_key(), addr(75), addr(76))},
        Hash32{}));
    const Bytes wire = testing::unsigned_wire(message);
    // Not among the message's accounts, so it can enter the list of programs through the faked
    // inner instruction alone.
    const std::string program = key(77);
    struct Case {
        const char* name;
        const char* method;
        Json result;
        Json simulation; // the members checked
    };
    // In the first case the simulation is real: 10 SOL less 1 SOL, the fee of 5000 and the deposit
    // of 1'488'440 leaves 8'998'506'560. The last case has to stay last, as its answer is used
    // again after the loop through cases.back().
    const std::vector<Case> cases{
        {"a balance that is a text", "getBalance", {{"context", {{"slot", 1}}}, {"value", "lots"}},
            {{"ok", true}, {"balanceBefore", nullptr}, {"balanceAfter", 10 * kSol - kSol - 5000 - 1488440}}},
        {"a negative balance", "getBalance", {{"value", -5}}, {{"balanceBefore", nullptr}}},
        {"no simulation", "simulateTransaction", {{"context", {{"slot", 1}}}, {"value", nullptr}},
            {{"ok", false}, {"error", "simulateTransaction: the answer holds no simulation"}, {"balanceAfter", nullptr}}},
        {"odd members", "simulateTransaction",
            {{"value", {{"err", nullptr}, {"accounts", Json::array({{{"lamports", -1}}, nullptr})}, {"logs", "none"},
                           {"unitsConsumed", 7}}}},
            {{"ok", true}, {"unitsConsumed", 7}, {"logs", Json::array()}, {"balanceBefore", 10 * kSol},
                {"balanceAfter", nullptr}}},
        {"inner programs by index and by address", "simulateTransaction",
            {{"value", {{"err", nullptr}, {"innerInstructions", Json::array({{{"index", 0},
                {"instructions", Json::array({{{"programIdIndex", 1}}, {{"programIdIndex", 99}}, {{"programId", program}},
                    {{"programIdIndex", 0}}})}}})}}}},
            {{"ok", true}, {"unitsConsumed", nullptr}, {"balanceAfter", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the answer of one method; the other requests of the review get real ones.
        ASSERT_TRUE(cluster().set_fault(0, {{"mode", "answer"}, {"method", c.method}, {"result", c.result}}));
        Json reviewed = review(wire, wallet);
        ASSERT_TRUE(cluster().clear_fault(0));
        for (const auto& [member, value] : c.simulation.items())
            EXPECT_EQ(reviewed["simulation"][member], value) << member;
        EXPECT_EQ(reviewed["tokenChanges"], Json::array());
        EXPECT_EQ(reviewed["instructions"].size(), 2u);
    }
    // The index names the entry of the account list, whatever it is; one
    // past the list and programs already listed add nothing.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "answer"}, {"method", "simulateTransaction"}, {"result", cases.back().result}}));
    Json reviewed = review(wire, wallet);
    ASSERT_TRUE(cluster().clear_fault(0));
    std::vector<std::string> inner;
    // Programs seen inside other instructions are marked as inner; those the message calls itself
    // are left out here.
    for (const Json& entry : reviewed["programs"]) {
        if (entry["depth"] == "inner")
            inner.push_back(entry["address"]);
    }
    // Follows the order of the faked answer: index 1, then 99 which adds nothing, then the program
    // given by address, then index 0, which is the wallet.
    EXPECT_EQ(inner, (std::vector<std::string>{message.account_keys[1].to_base58(), program,
                         wallet.public_key().to_base58()}));

    // A rent that is not a number counts nothing and is asked again.
    m_rents.lamports.clear();
    // The rent comes as a text holding digits, and is not taken for a number. The cache was
    // emptied first, because the reviews above had filled it and no request would be made.
    ASSERT_TRUE(cluster().set_fault(
        0, {{"mode", "answer"}, {"method", "getMinimumBalanceForRentExemption"}, {"result", "1488440"}, {"count", 1}}));
    Json unpriced = review(wire, wallet, std::nullopt, Simulate::No);
    EXPECT_EQ(unpriced["instructions"][1]["deposit"], 0);
    EXPECT_EQ(unpriced["warnings"], Json::array({"could not read the rent for 165 bytes; the total leaves it out"}));
    // The fault was good for one request, so this review reads the real rent. Had the bad answer
    // been cached, the deposit would still be 0.
    EXPECT_EQ(review(wire, wallet, std::nullopt, Simulate::No)["instructions"][1]["deposit"], 1488440);
}

} // namespace
} // namespace vorlen::core
