/*
 * Checks how an unsigned Solana transaction, given as wire bytes, becomes the JSON review shown to
 * a wallet's user: its cost, instructions, called programs and warnings. Most tests build a
 * message, serialize it and pass it through the fixture's review(), which skips simulation, then
 * compare parts of the resulting JSON. The rest call the helpers for writable flags, watched
 * addresses, inner programs and lookup tables directly, with hand-made input. The fixture supplies
 * a local cluster that counts RPC methods, so tests can also prove that a review made no network
 * call, or just one.
 */
#include "core/src/wallet/review.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/http.h"
#include "core/src/rpc.h"
#include "core/src/tx.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/instruction_bytes.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/review_fixtures.h"
#include "core/tests/support/wallet_fixture.h"

namespace vorlen::core {
namespace {

using testing::cat;
using testing::key;
using testing::le;

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// key(n) is the base58 text of 32 bytes that all equal n, as the LookupTableAddresses test shows.
// addr(n) is the same key in parsed form, so key(20) and addr(20).to_base58() can be compared.
Address addr(uint8_t n) { return parse_builtin_address(key(n)); }

const Address kWallet = addr(1);
const Address kOther = addr(2);
const Address kUnknownProgram = addr(9);
const Address kComputeBudget = parse_builtin_address(kComputeBudgetProgramId);

// The data is a one-byte tag, 2 for the unit limit and 3 for the unit price, then a little-endian
// number. The limit takes 4 bytes and the price 8, so a wrong width would make a malformed
// instruction.
Instruction limit_ix(uint32_t units) { return {kComputeBudget, {}, cat({{2}, le(units, 4)})}; }
Instruction price_ix(uint64_t price) { return {kComputeBudget, {}, cat({{3}, le(price, 8)})}; }
// The wallet is listed as a writable signer, which gives the undecoded entry one account to show
// while adding no signer beyond the default fee payer.
Instruction unknown_ix(Bytes data = {}) { return {kUnknownProgram, {{kWallet, true, true}}, std::move(data)}; }

// Compiling collects and orders the account keys and derives the header from the signer and
// writable flags. Tests that need exact indexes, a broken header or lookup tables therefore fill
// in a Message by hand instead.
Bytes legacy(const std::vector<Instruction>& instructions, const Address& payer = kWallet)
{
    return testing::unsigned_wire(MUST(compile_message(payer, instructions, Hash32{})));
}

class Review : public testing::ClusterSuite<Review, 1> {
protected:
    RpcClient client() { return RpcClient(cluster().endpoint_url(0), build_http_agent(30), 0, m_clock); }
    testing::RequestCounts counts() { return MUST(testing::request_counts(cluster(), 0)); }

    // A review without simulation, on the wallet's own key.
    Json review(ByteView bytes, const DeclaredPrograms& declared = std::nullopt, const Address& wallet = kWallet)
    {
        auto rpc = client();
        auto result = review_transaction(bytes, wallet, rpc, declared, Simulate::No, m_rents);
        // A failed review is reported here with its error text, and the null Json returned below
        // lets the caller's comparisons fail normally instead of dereferencing an empty result.
        EXPECT_TRUE(result) << testing::error_text(result);
        return result ? *result : Json();
    }

    testing::FakeClock m_clock;
    // GoogleTest builds a new fixture object for each test, so rents cached by the reviews of one
    // test do not carry over to the next.
    RentCache m_rents;
};

TEST_F(Review, Cost)
{
    const Address third = addr(3);
    struct Case {
        const char* name;
        std::vector<Instruction> instructions;
        Address payer;
        // All amounts are lamports except units, which are compute units. The fee already includes
        // the priority part: 200 of priority on one signature gives 5,200.
        uint64_t units, priority, fee, transfers, total;
    };
    const Instruction send = testing::system_transfer(kWallet, kOther, 1'000'000);
    // Each instruction outside Compute Budget adds 200,000 units, with a floor of 200,000 and a
    // cap of 1,400,000, unless a nonzero limit is set. Priority is units times price divided by
    // 1,000,000, rounded up: 200,000 at price 7 is 1.4, so 2. The base fee is 5,000 per signature.
    // The total holds what this wallet pays, so a transfer from another key adds nothing, and the
    // fee is left out when another key pays it. Sums stop at the largest 64-bit value instead of
    // wrapping.
    const std::vector<Case> cases{
        {"a transfer alone", {send}, kWallet, 200'000, 0, 5'000, 1'000'000, 1'005'000},
        {"a price of 1,000", {price_ix(1'000), send}, kWallet, 200'000, 200, 5'200, 1'000'000, 1'005'200},
        {"a limit of 300 at price 1 rounds up", {limit_ix(300), price_ix(1), send}, kWallet, 300, 1, 5'001, 1'000'000,
            1'005'001},
        {"a limit of 0 is ignored", {limit_ix(0), send}, kWallet, 200'000, 0, 5'000, 1'000'000, 1'005'000},
        {"a price of 0 keeps the earlier price", {price_ix(7), price_ix(0), send}, kWallet, 200'000, 2, 5'002, 1'000'000,
            1'005'002},
        {"ten instructions are capped", std::vector<Instruction>(10, send), kWallet, 1'400'000, 0, 5'000, 10'000'000,
            10'005'000},
        {"unknown programs count too", {unknown_ix(), unknown_ix({1}), unknown_ix({2})}, kWallet, 600'000, 0, 5'000, 0,
            5'000},
        {"only Compute Budget instructions", {price_ix(5)}, kWallet, 200'000, 1, 5'001, 0, 5'001},
        {"no instructions", {}, kWallet, 200'000, 0, 5'000, 0, 5'000},
        {"the later limit holds", {limit_ix(50'000), limit_ix(80'000), send}, kWallet, 80'000, 0, 5'000, 1'000'000,
            1'005'000},
        {"a truncated limit sets nothing", {{kComputeBudget, {}, {2, 1, 2}}, send}, kWallet, 200'000, 0, 5'000,
            1'000'000, 1'005'000},
        {"the largest limit", {limit_ix(std::numeric_limits<uint32_t>::max()), price_ix(1'000'000)}, kWallet, 1'400'000,
            1'400'000, 1'405'000, 0, 1'405'000},
        {"the largest price saturates", {limit_ix(1'400'000), price_ix(kMaxU64), send}, kWallet, 1'400'000, kMaxU64,
            kMaxU64, 1'000'000, kMaxU64},
        {"two signers", {testing::system_transfer(third, kOther, 5)}, kWallet, 200'000, 0, 10'000, 0, 10'000},
        {"another fee payer", {send}, kOther, 200'000, 0, 10'000, 1'000'000, 1'000'000},
        {"the wallet funds a new account",
            {testing::system_create_account(kWallet, third, 3'000'000, 0, parse_builtin_address(kSystemProgramId))},
            kWallet, 200'000, 0, 10'000, 3'000'000, 3'010'000},
        {"amounts past the top saturate",
            {testing::system_transfer(kWallet, kOther, kMaxU64), testing::system_transfer(kWallet, third, 2)}, kWallet,
            400'000, 0, 5'000, kMaxU64, kMaxU64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json cost = review(legacy(c.instructions, c.payer))["cost"];
        // Deposits are 0 in every case, even when a new account is funded: its 3,000,000 lamports
        // count as a transfer. Counting them in both places would charge the wallet twice in the
        // total.
        Json expected = {{"fee", c.fee}, {"priority", c.priority}, {"units", c.units}, {"deposits", 0},
            {"transfers", c.transfers}, {"total", c.total}};
        EXPECT_EQ(cost, expected);
    }
    // Nothing here needs the chain.
    EXPECT_TRUE(counts().methods.empty());
}

TEST_F(Review, ALegacyTransfer)
{
    Json review_json = review(legacy({testing::system_transfer(kWallet, kOther, 1'000'000'000)}));
    EXPECT_EQ(review_json["version"], "legacy");
    EXPECT_EQ(review_json["lookups"], 0);
    EXPECT_EQ(review_json["feePayer"], kWallet.to_base58());
    EXPECT_EQ(review_json["warnings"], Json::array());
    // A skipped simulation still reports ok as true, so a reader must check skipped before taking
    // ok as a result. The balances are null, not 0, because they were not read.
    EXPECT_EQ(review_json["simulation"],
        Json::parse(R"({"ok":true,"skipped":true,"error":null,"logs":[],"balanceBefore":null,"balanceAfter":null})"));
    ASSERT_EQ(review_json["instructions"].size(), 1u);
    const Json& entry = review_json["instructions"][0];
    Json accounts = Json::array({{{"address", kWallet.to_base58()}, {"signer", true}, {"writable", true}, {"role", "from"}},
        {{"address", kOther.to_base58()}, {"signer", false}, {"writable", true}, {"role", "to"}}});
    // The summary is copied from the actual entry, so this comparison covers every other field but
    // does not pin the wording. The index shown counts from 1, while the JSON array counts from 0.
    // The data length of 12 is a 4-byte instruction number plus 8 bytes of lamports.
    Json expected = {{"index", 1}, {"program", kSystemProgramId}, {"name", "Transfer"}, {"summary", entry["summary"]},
        {"decoded", true}, {"creates", 0}, {"out", {{"from", kWallet.to_base58()}, {"lamports", 1'000'000'000}}},
        {"accounts", accounts}, {"dataLength", 12}};
    EXPECT_EQ(entry, expected);
    std::vector<std::string> keys;
    for (auto it = review_json.begin(); it != review_json.end(); ++it)
        keys.push_back(it.key());
    // This pins the order of the keys as well as their names. The order is not alphabetical, so it
    // depends on Json keeping insertion order and on the review adding its fields in this
    // sequence.
    EXPECT_EQ(keys, (std::vector<std::string>{"programs", "warnings", "simulation", "undeclared", "version", "size",
                        "signers", "accountCount", "feePayer", "lookups", "instructions", "cost", "risks", "tokenChanges"}));
}

TEST_F(Review, UndecodedSummaries)
{
    struct Case {
        Bytes data;
        std::string summary;
    };
    Bytes twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i)
        twenty[i] = uint8_t(0xa0 + i);
    // At most the first eight bytes are shown in hex, so 20 bytes from a0 stop at a7. One byte
    // takes the singular, thousands get a comma, and empty data drops the "starting" part
    // altogether.
    const std::vector<Case> cases{
        {twenty, "20 bytes of data, starting a0a1a2a3a4a5a6a7"},
        {{0x00}, "1 byte of data, starting 00"},
        {{}, "0 bytes of data"},
        {Bytes(1'000, 0xff), "1,000 bytes of data, starting ffffffffffffffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        Json entry = review(legacy({unknown_ix(c.data)}))["instructions"][0];
        EXPECT_EQ(entry["summary"], c.summary);
        EXPECT_EQ(entry["name"], nullptr);
        EXPECT_EQ(entry["decoded"], false);
        EXPECT_EQ(entry["creates"], 0);
        EXPECT_EQ(entry["out"], nullptr);
        EXPECT_EQ(entry["dataLength"], c.data.size());
        EXPECT_EQ(entry["accounts"][0]["role"], nullptr);
    }
}

TEST_F(Review, DeclaredProgramsAndWarnings)
{
    const Address a = addr(10), b = addr(11), c = addr(12);
    auto call = [](const Address& program) { return Instruction{program, {}, {1}}; };
    // Program a is called twice to show that the program list keeps one entry per address, at its
    // first call. None of the calls names an account, so the fee payer is the only signer, which
    // is what the case with another wallet relies on.
    const std::vector<Instruction> calls{call(a), call(b), call(a), price_ix(1), call(c)};
    struct Case {
        const char* name;
        DeclaredPrograms declared;
        Address wallet;
        std::vector<Json> declared_flags;
        std::vector<std::string> warnings;
    };
    const std::string undeclared_b = "calls an unknown program (" + b.to_base58() + "), which this site's manifest does not declare";
    const std::string undeclared_c = "calls an unknown program (" + c.to_base58() + "), which this site's manifest does not declare";
    // Flags follow the order a, b, Compute Budget, c. Without a declared list they are all null,
    // meaning unknown, and nothing is warned about. With a list, Compute Budget counts as declared
    // even when the list omits it. The expected warnings name c before b, the reverse of call
    // order, and come ahead of those about the wallet.
    const std::vector<Case> cases{
        {"no declared list", std::nullopt, kWallet, {nullptr, nullptr, nullptr, nullptr}, {}},
        {"A declared", std::vector<std::string>{a.to_base58()}, kWallet, {true, false, true, false},
            {undeclared_c, undeclared_b}},
        {"A declared, another wallet", std::vector<std::string>{a.to_base58()}, addr(5), {true, false, true, false},
            {undeclared_c, undeclared_b, "the fee payer is " + kWallet.to_base58() + ", not this wallet",
                "this wallet is not a required signer"}},
        {"all declared", std::vector<std::string>{a.to_base58(), b.to_base58(), c.to_base58()}, kWallet,
            {true, true, true, true}, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Json r = review(legacy(calls), t.declared, t.wallet);
        std::vector<Json> flags;
        std::vector<std::string> addresses;
        for (const Json& program : r["programs"]) {
            flags.push_back(program["declared"]);
            addresses.push_back(program["address"]);
            EXPECT_EQ(program["depth"], "top");
        }
        EXPECT_EQ(addresses, (std::vector<std::string>{a.to_base58(), b.to_base58(), std::string(kComputeBudgetProgramId),
                                 c.to_base58()}));
        EXPECT_EQ(flags, t.declared_flags);
        EXPECT_EQ(r["warnings"].get<std::vector<std::string>>(), t.warnings);
        // The lists with one entry declare only a, which leaves b and c undeclared. With no list
        // the count is 0, not null, although the flags themselves are null.
        EXPECT_EQ(r["undeclared"], t.declared && t.declared->size() == 1 ? 2 : 0);
        EXPECT_EQ(r["programs"][2]["name"], "Compute Budget");
    }
}

TEST_F(Review, ProgramEntries)
{
    const DeclaredPrograms only_a = std::vector<std::string>{key(10)};
    const ProgramLabels labels = known_program_labels();
    struct Case {
        std::string address;
        ProgramDepth depth;
        // This is a reference, so the lists it is bound to, only_a and none, are declared before
        // the cases and outlive them.
        const DeclaredPrograms& declared;
        Json expected;
    };
    const DeclaredPrograms none;
    // Depth decides what a missing declaration means. The same program key(11) gets false at the
    // top level but null as an inner call, so only a direct call is marked as undeclared. A
    // declared program gets true at either depth.
    const std::vector<Case> cases{
        {key(10), ProgramDepth::Inner, only_a, {{"address", key(10)}, {"name", nullptr}, {"depth", "inner"}, {"declared", true}}},
        {key(11), ProgramDepth::Inner, only_a, {{"address", key(11)}, {"name", nullptr}, {"depth", "inner"}, {"declared", nullptr}}},
        {key(11), ProgramDepth::Top, only_a, {{"address", key(11)}, {"name", nullptr}, {"depth", "top"}, {"declared", false}}},
        {std::string(kSystemProgramId), ProgramDepth::Top, none,
            {{"address", kSystemProgramId}, {"name", "System"}, {"depth", "top"}, {"declared", nullptr}}},
        {std::string(kComputeBudgetProgramId), ProgramDepth::Inner, only_a,
            {{"address", kComputeBudgetProgramId}, {"name", "Compute Budget"}, {"depth", "inner"}, {"declared", true}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(program_entry_json(c.address, c.depth, labels, c.declared), c.expected) << c.address;
}

// A program index or account index past the keys, and a header whose
// read-only counts exceed their groups.
TEST_F(Review, MalformedMessages)
{
    Message message;
    message.num_required_signatures = 1;
    message.account_keys = {kWallet, kOther};
    // Only keys 0 and 1 exist. Program index 7 and account index 9 both point past them, and the
    // review must still describe the instruction instead of failing or reading out of bounds.
    message.instructions = {{7, {0, 1, 9}, {}}};
    Json r = review(testing::unsigned_wire(message));
    const Json& entry = r["instructions"][0];
    EXPECT_EQ(entry["program"], "");
    // The unresolved program keeps its place in the list with an empty address, whereas an
    // unresolved account gets a null address and is marked as a lookup.
    EXPECT_EQ(r["programs"], Json::array({{{"address", ""}, {"name", nullptr}, {"depth", "top"}, {"declared", nullptr}}}));
    EXPECT_EQ(entry["accounts"][2], Json::parse(R"({"address":null,"signer":false,"writable":false,"lookup":true,"role":null})"));

    struct Case {
        const char* name;
        uint8_t signers, readonly_signed, readonly_unsigned;
        std::vector<bool> writable;
    };
    // Keys 0 and 1 sign and keys 2 and 3 do not; the read-only ones sit at the end of each group.
    // With counts 2, 1, 1, keys 1 and 3 are read-only. A read-only count larger than its group
    // leaves that whole group writable, as 3 of 2 signers does, while a count equal to the group
    // makes all of it read-only.
    const std::vector<Case> cases{
        {"well formed", 2, 1, 1, {true, false, true, false}},
        {"signers all read-only", 2, 2, 0, {false, false, true, true}},
        {"more read-only signers than signers", 2, 3, 1, {true, true, true, false}},
        {"more read-only keys than unsigned keys", 2, 0, 3, {true, true, true, true}},
        {"as many read-only keys as unsigned keys", 2, 0, 2, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        m.num_required_signatures = c.signers;
        m.num_readonly_signed = c.readonly_signed;
        m.num_readonly_unsigned = c.readonly_unsigned;
        m.account_keys = {kWallet, addr(3), kOther, addr(4)};
        m.instructions = {{3, {0, 1, 2, 3}, {}}};
        std::vector<bool> flags;
        for (size_t i = 0; i < 4; ++i)
            flags.push_back(detail::static_key_writable(m, i));
        EXPECT_EQ(flags, c.writable);
        // The review's account entries and the watched list read the header
        // the same way.
        Bytes wire = testing::unsigned_wire(m);
        // The parser accepts these inconsistent headers, so the writable rule has to cope with
        // them itself.
        ASSERT_TRUE(parse_transaction(wire));
        std::vector<bool> shown;
        // The review is kept in a named variable because the loop below walks a reference into it.
        // Looping over a subscript of the temporary would leave that reference dangling before
        // C++23.
        const Json reviewed = review(wire);
        for (const Json& account : reviewed["instructions"][0]["accounts"])
            shown.push_back(account["writable"]);
        EXPECT_EQ(shown, c.writable);
        detail::ResolvedAccounts resolved;
        resolved.static_count = 4;
        std::vector<std::string> watched = detail::watched_addresses(kWallet.to_base58(), m, resolved);
        for (size_t i = 0; i < 4; ++i) {
            bool listed = std::find(watched.begin(), watched.end(), m.account_keys[i].to_base58()) != watched.end();
            // Key 0 is the wallet, which is watched whether or not it is writable; the case with
            // only read-only signers depends on this exception.
            EXPECT_EQ(listed, c.writable[i] || i == 0) << i;
        }
    }
}

TEST_F(Review, WatchedAddresses)
{
    Message message;
    message.num_required_signatures = 1;
    for (int i = 0; i < 70; ++i)
        message.account_keys.push_back(addr(uint8_t(20 + i)));
    detail::ResolvedAccounts resolved;
    resolved.static_count = 70;
    std::vector<std::string> watched = detail::watched_addresses(kWallet.to_base58(), message, resolved);
    // The list is capped at 64 addresses with the wallet counted among them. That leaves room for
    // 63 of the 70 writable keys, numbers 20 to 82, so the last slot holds key(82).
    ASSERT_EQ(watched.size(), 64u);
    EXPECT_EQ(watched[0], kWallet.to_base58());
    EXPECT_EQ(watched[1], key(20));
    EXPECT_EQ(watched[63], key(82));

    // The wallet as fee payer is listed once, first; read-only keys and
    // unresolved loaded entries are left out.
    Message small;
    small.num_required_signatures = 1;
    small.num_readonly_unsigned = 1;
    small.account_keys = {kWallet, kOther, addr(3)};
    resolved = {};
    resolved.static_count = 3;
    resolved.writable_loaded = 2;
    // The first three entries are the static keys, the next two are the writable loaded ones and
    // the last is a read-only loaded one. Key(3) drops out as read-only through the header, the
    // empty entry as unresolved, and key(5) because it lies past the two writable loaded entries.
    resolved.list = {key(1), key(2), key(3), std::nullopt, key(4), key(5)};
    EXPECT_EQ(detail::watched_addresses(kWallet.to_base58(), small, resolved),
        (std::vector<std::string>{key(1), key(2), key(4)}));
}

TEST_F(Review, InnerPrograms)
{
    detail::ResolvedAccounts resolved;
    resolved.list = {key(1), key(2), key(3), key(4), key(5), key(6), std::nullopt};
    struct Case {
        const char* instruction;
        std::optional<std::string> program;
    };
    // An explicit programId string wins over an index. An index counts from 0 through static and
    // loaded keys alike, so 5 gives key(6). Index 6 exists but is unresolved, 7 is past the end,
    // and a negative index, a non-string id or a non-object yields no program instead of an error.
    const std::vector<Case> cases{
        {R"({"programIdIndex":5})", key(6)},
        {R"({"programIdIndex":7})", std::nullopt},
        {R"({"programIdIndex":6})", std::nullopt},
        {R"({"programIdIndex":-1})", std::nullopt},
        {R"({"programId":"Prog","programIdIndex":1})", "Prog"},
        {R"({"programId":5})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::inner_program(Json::parse(c.instruction), resolved), c.program) << c.instruction;
}

TEST_F(Review, Failures)
{
    // The directory and boot clock are declared before the wallet that is built on them, so they
    // are destroyed after it.
    testing::TempDir dir;
    testing::FakeBootClock boot;
    Wallet wallet = testing::profile_wallet(dir, boot);
    auto rpc = client();
    // The wallet is checked before the bytes are read.
    EXPECT_EQ(testing::error_text(review_with_active_account(wallet, Bytes{1, 2, 3}, rpc, std::nullopt, Simulate::Yes)),
        "this browser has no wallet yet");

    Keypair key_pair = MUST(Keypair::from_seed(Bytes(32, 1)));
    // Once the wallet holds a key, the same three bytes get past the account check and fail at
    // decoding instead, which shows the order of the two checks.
    ASSERT_TRUE(wallet_from_keypair(wallet, key_pair.to_bytes().span()));
    auto failed = review_with_active_account(wallet, Bytes{1, 2, 3}, rpc, std::nullopt, Simulate::Yes);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Error);
    EXPECT_EQ(failed.error().message(), "could not decode the transaction");

    auto reviewed = review_with_active_account(
        wallet, legacy({testing::system_transfer(key_pair.public_key(), kOther, 1)}, key_pair.public_key()), rpc,
        std::nullopt, Simulate::No);
    ASSERT_TRUE(reviewed) << testing::error_text(reviewed);
    EXPECT_EQ((*reviewed)["feePayer"], key_pair.public_key().to_base58());
    // Neither the two failures nor the successful review reached the node: the errors come before
    // any request, and a legacy message without simulation needs none.
    EXPECT_TRUE(counts().methods.empty());
}

TEST_F(Review, LookupTables)
{
    const Address table = addr(40), missing = addr(41);
    const Address loaded_w = addr(42), loaded_r = addr(43);
    // Only the first table is created on the cluster. The second stays absent, so its entry cannot
    // be resolved.
    ASSERT_TRUE(cluster().set_account(testing::lookup_table_account(table, {loaded_w, loaded_r})));

    Message message;
    message.versioned = true;
    message.num_required_signatures = 1;
    message.num_readonly_unsigned = 1;
    message.account_keys = {kWallet, parse_builtin_address(kSystemProgramId)};
    Instruction send = testing::system_transfer(kWallet, loaded_w, 5);
    // Indexes run on from the two static keys: 2 is loaded_w, 3 the writable entry of the missing
    // table, 4 is loaded_r, 5 the read-only entry past the first table's end, and 6 is beyond all
    // six accounts. The last instruction carries two accounts more than a transfer uses.
    message.instructions = {{1, {0, 2}, send.data}, {1, {0, 3}, send.data}, {1, {0, 4, 5, 6}, send.data}};
    message.address_table_lookups = {{table, {0}, {1, 5}}, {missing, {3}, {}}};
    Json r = review(testing::unsigned_wire(message));
    // Both tables are fetched in a single request, not one request per table.
    ASSERT_EQ(counts().methods, (std::map<std::string, int>{{"getMultipleAccounts", 1}}));
    EXPECT_EQ(r["version"], 0);
    EXPECT_EQ(r["lookups"], 2);
    // Static keys, the writable loaded entries of both tables, then the
    // read-only ones.
    EXPECT_EQ(r["accountCount"], 6);
    auto shown = [&](size_t instruction, size_t position) { return r["instructions"][instruction]["accounts"][position]; };
    EXPECT_EQ(shown(0, 1), Json::parse(R"({"address":")" + loaded_w.to_base58()
                               + R"(","signer":false,"writable":true,"lookup":true,"role":"to"})"));
    // An unresolved entry keeps its position, its writable flag and its role, because those come
    // from the message and the decoder and do not need the address. Dropping it would shift the
    // meaning of all later indexes.
    EXPECT_EQ(shown(1, 1), Json::parse(R"({"address":null,"signer":false,"writable":true,"lookup":true,"role":"to"})"));
    EXPECT_EQ(shown(2, 1)["address"], loaded_r.to_base58());
    EXPECT_EQ(shown(2, 1)["writable"], false);
    EXPECT_EQ(shown(2, 2)["address"], nullptr); // index 5 is past the table's end
    EXPECT_EQ(shown(2, 3), Json::parse(R"({"address":null,"signer":false,"writable":false,"lookup":true,"role":null})"));
    EXPECT_FALSE(shown(0, 0).contains("lookup"));
    EXPECT_EQ(r["instructions"][1]["out"]["from"], kWallet.to_base58());
    // One entry in the missing table and one index past the end still produce a single warning.
    EXPECT_EQ(r["warnings"], Json::array({"uses address lookup tables that could not all be read; some inner programs may be unnamed"}));

    // Every entry comes from a readable table: no warning.
    message.address_table_lookups = {{table, {0}, {1}}};
    message.instructions = {{1, {0, 2}, send.data}};
    EXPECT_EQ(review(testing::unsigned_wire(message))["warnings"], Json::array());

    // A failed read leaves every loaded entry unresolved, in place.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "rpcError"}, {"method", "getMultipleAccounts"}, {"count", 1}}));
    Json unread = review(testing::unsigned_wire(message));
    EXPECT_EQ(unread["accountCount"], 4);
    EXPECT_EQ(unread["instructions"][0]["accounts"][1]["address"], nullptr);
    EXPECT_EQ(unread["warnings"].size(), 1u);
}

TEST_F(Review, LookupTableAddresses)
{
    // A table account holds 56 bytes of header, then 32 bytes per address, so this one has exactly
    // two entries, at offsets 56 and 88.
    Bytes data(56 + 64, 0);
    data[56] = 1; // the first entry is 0x01 repeated
    std::fill(data.begin() + 57, data.begin() + 88, uint8_t(1));
    std::fill(data.begin() + 88, data.end(), uint8_t(2));
    // Results follow the order of the requested indexes, not the table's order, and an index past
    // the end gives an empty slot so that positions still match.
    EXPECT_EQ(lookup_table_addresses(data, Bytes{1, 0, 2, 255}),
        (std::vector<std::optional<std::string>>{key(2), key(1), std::nullopt, std::nullopt}));
    // The first entry ends at byte 88, so 87 bytes cut it one byte short. A partial address counts
    // as unresolved and is never padded.
    EXPECT_EQ(lookup_table_addresses(ByteView(data).first(87), Bytes{0}), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(lookup_table_addresses(data, Bytes{}).empty());
}

} // namespace
} // namespace vorlen::core
