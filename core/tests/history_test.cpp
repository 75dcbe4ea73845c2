// The transaction history, described from transactions that landed on the
// local cluster: sends, receipts, swap-like exchanges, dust from lookalike
// addresses, and how many reads run at once.
#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/http.h"
#include "core/src/rpc.h"
#include "core/src/tx.h"
#include "core/src/tx_errors.h"
#include "core/src/wallet/assets.h"
#include "core/src/wallet/decode.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/history.h"
#include "core/src/wallet/transfer.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/token_fixtures.h"
#include "core/tests/support/wallet_fixture.h"

namespace vorlen::core {
namespace {

constexpr uint64_t kSol = 1'000'000'000;
const Address kToken2022 = parse_builtin_address(kToken2022ProgramId);

Keypair random_keypair()
{
    Bytes seed(32);
    randombytes_buf(seed.data(), seed.size());
    return MUST(Keypair::from_seed(seed));
}

// The same first and last four characters, another text.
std::string lookalike_of(std::string text)
{
    // Base58 addresses have 32 to 44 characters, so index 12 lies between the first four and the
    // last four. Both x and y are base58 letters, and an x becomes a y, so the text always
    // changes.
    text[12] = text[12] == 'x' ? 'y' : 'x';
    return text;
}

std::string poisoning_text(std::string_view like)
{
    return fmt::format("Likely address poisoning: this comes from a lookalike of {}, hoping you'll copy it from here. "
                       "Never copy addresses from your history.",
        like);
}

// The landed transactions are built once and shared by the tests, which must only read them. gtest
// makes a new fixture object for each test, so the caches and the clock start afresh; the request
// counts below depend on that.
class HistoryCluster : public testing::ClusterSuite<HistoryCluster, 1> {
protected:
    static void SetUpTestSuite()
    {
        ClusterSuite::SetUpTestSuite();
        // A fatal failure in the base setup only returns from that function, so it has to be asked
        // for here before the cluster is used.
        if (::testing::Test::HasFatalFailure())
            return;
        s_world = std::make_unique<World>();
        s_world->build(cluster());
    }
    static void TearDownTestSuite()
    {
        s_world.reset();
        ClusterSuite::TearDownTestSuite();
    }

    void SetUp() override
    {
        ClusterSuite::SetUp();
        if (HasFatalFailure())
            return;
        // build sets ready as its last step. If it stopped halfway, each test fails here and not
        // later on an empty signature.
        ASSERT_TRUE(s_world && s_world->ready);
    }

    RpcClient client() { return RpcClient(cluster().endpoint_url(0), build_http_agent(30), 0, m_clock); }

    // Transactions that landed, each for what it shows in the history.
    struct World {
        Keypair main = random_keypair();      // the wallet account whose history is read
        Keypair friend_ = random_keypair();   // a recipient the wallet knows
        Keypair stranger = random_keypair();  // sends dust from a lookalike
        Keypair trader = random_keypair();    // exchanges tokens for SOL
        // Only the address is kept, so it can't sign. It has no token account before the token
        // send, which is why that transfer creates one.
        Address new_holder = random_keypair().public_key();
        std::string mint;
        std::string send, receive, token_send, swap, dust, big, zero, nothing, memo;
        bool ready = false;

        void build(const testing::LocalCluster& cluster);
    };

    // Compiles the instructions against the latest blockhash, signs, sends, and returns the
    // signature the node answers with. Pass in others every signer the instructions need besides
    // the payer. It does no waiting of its own.
    static std::string land(const testing::LocalCluster& cluster, const Keypair& payer,
        std::span<const Instruction> instructions, std::span<const Keypair* const> others = {})
    {
        Json latest = MUST(cluster.call_result(0, "getLatestBlockhash", Json::array()));
        Hash32 blockhash = parse_builtin_address(latest["value"]["blockhash"].get<std::string>()).bytes;
        Message message = MUST(compile_message(payer.public_key(), instructions, blockhash));
        Transaction tx = serialize_message(std::move(message));
        std::vector<const Keypair*> signers{&payer};
        signers.insert(signers.end(), others.begin(), others.end());
        // Slot i of the signatures belongs to account key i, as Solana messages list their signers
        // first. Matching by key makes the order of others irrelevant; a slot that no key matches
        // stays unsigned.
        for (const Keypair* signer : signers) {
            for (size_t i = 0; i < tx.signatures.size(); ++i)
                if (tx.message.account_keys[i] == signer->public_key())
                    tx.signatures[i] = ed25519_sign(*signer, tx.message_bytes);
        }
        Json signature = MUST(cluster.call_result(0, "sendTransaction",
            Json::array({base64_encode(serialize_transaction(tx)), {{"encoding", "base64"}}})));
        return signature.get<std::string>();
    }

    // The account's signature records, newest first, as the overview reads them.
    std::vector<Json> records(const Address& account)
    {
        Json list = MUST(cluster().call_result(0, "getSignaturesForAddress", Json::array({account.to_base58()})));
        std::vector<Json> out;
        ProgramLabels labels = known_program_labels();
        for (const Json& entry : list)
            out.push_back(signature_entry_json(entry, labels));
        return out;
    }

    // A missing signature is a non-fatal failure: the caller gets an empty object and goes on, so
    // the test still reports its other cases. value() lets records without a signature pass by.
    Json entry_of(const std::vector<Json>& entries, const std::string& signature)
    {
        for (const Json& entry : entries)
            if (entry.value("signature", "") == signature)
                return entry;
        ADD_FAILURE() << "no entry for " << signature;
        return Json::object();
    }

    // The roles are turned round: the stranger's address is a real key, and the saved one is the
    // made-up text that resembles it. The history sees the same thing either way, a sender that
    // looks like a known address but isn't it.
    std::vector<KnownAddress> known() const
    {
        return {{s_world->main.public_key().to_base58(), "Main"},
            {lookalike_of(s_world->stranger.public_key().to_base58()), "Savings"},
            {s_world->friend_.public_key().to_base58(), ""}};
    }

    testing::FakeClock m_clock;
    HistoryCache m_cache;
    TokenFactsCache m_tokens;
    static inline std::unique_ptr<World> s_world;
};

void HistoryCluster::World::build(const testing::LocalCluster& cluster)
{
    for (const Keypair* pair : {&main, &friend_, &stranger, &trader})
        MUST(cluster.call_result(0, "requestAirdrop", Json::array({pair->public_key().to_base58(), 10 * kSol})));
    const Address system = parse_builtin_address(kSystemProgramId);
    (void)system;
    mint = MUST(testing::create_mint(cluster, kToken2022ProgramId, 6, testing::TokenMetadataTexts{"History Token", "HIS", ""}));
    const Address mint_address = parse_builtin_address(mint);
    // Amounts are in base units of a mint with 6 decimals: main starts with 5 HIS and the trader
    // with 9. The stranger's 0 is enough for a transfer of nothing.
    const std::string main_tokens
        = MUST(testing::create_token_account(cluster, kToken2022ProgramId, mint, main.public_key().to_base58(), "5000000"));
    const std::string trader_tokens
        = MUST(testing::create_token_account(cluster, kToken2022ProgramId, mint, trader.public_key().to_base58(), "9000000"));
    const std::string stranger_tokens
        = MUST(testing::create_token_account(cluster, kToken2022ProgramId, mint, stranger.public_key().to_base58(), "0"));

    // In these calls the last argument is false where the recipient is a wallet address and true
    // where it is a token account already.
    send = land(cluster, main, transfer_instructions(main.public_key(), friend_.public_key(), std::nullopt, kSol, false));
    receive = land(cluster, friend_, transfer_instructions(friend_.public_key(), main.public_key(), std::nullopt, 2 * kSol, false));
    TokenTransfer from_main{mint_address, kToken2022, parse_builtin_address(main_tokens), 6};
    // 1'500'000 base units are 1.5 HIS. Main also pays the rent for the new token account, so the
    // history shows a loss in SOL next to the tokens.
    token_send = land(cluster, main, transfer_instructions(main.public_key(), new_holder, from_main, 1'500'000, false));

    // Main pays 0.1 SOL to the trader, who pays 2 tokens back, in one
    // transaction both sign.
    TokenTransfer from_trader{mint_address, kToken2022, parse_builtin_address(trader_tokens), 6};
    auto pay = transfer_instructions(main.public_key(), trader.public_key(), std::nullopt, kSol / 10, false);
    auto back = transfer_instructions(trader.public_key(), parse_builtin_address(main_tokens), from_trader, 2'000'000, true);
    std::array<const Keypair*, 1> trader_signs{&trader};
    // Main is the payer of the joined transaction and bears the fee, so the trader's side must
    // show a fee of 0. The trader still has to sign because its tokens move.
    swap = land(cluster, main, join_instructions(pay, back), trader_signs);

    dust = land(cluster, stranger, transfer_instructions(stranger.public_key(), main.public_key(), std::nullopt, 10'000, false));
    big = land(cluster, stranger, transfer_instructions(stranger.public_key(), main.public_key(), std::nullopt, 100'000, false));
    TokenTransfer from_stranger{mint_address, kToken2022, parse_builtin_address(stranger_tokens), 6};
    zero = land(cluster, stranger, transfer_instructions(stranger.public_key(), parse_builtin_address(main_tokens), from_stranger, 0, true));
    nothing = land(cluster, main, transfer_instructions(main.public_key(), friend_.public_key(), std::nullopt, 0, false));
    // No accounts and two bytes of data: nothing moves but the fee, so only the program can
    // describe the entry.
    std::vector<Instruction> note{{parse_builtin_address(kMemoV1ProgramId), {}, Bytes{'h', 'i'}}};
    memo = land(cluster, main, note);
    ready = true;
}

TEST_F(HistoryCluster, DescribesLandedTransactionsFromTheAccountsSide)
{
    const World& w = *s_world;
    auto rpc = client();
    const std::string friend_text = w.friend_.public_key().to_base58();
    const std::string stranger_text = w.stranger.public_key().to_base58();
    const std::string trader_text = w.trader.public_key().to_base58();
    const std::string holder_text = w.new_holder.to_base58();
    // The rent deposit for 170 bytes, which must equal the SOL that main lost to the new holder's
    // token account.
    Json rent = MUST(cluster().call_result(0, "getMinimumBalanceForRentExemption", Json::array({170})));
    const std::string savings = fmt::format("your account “Savings” ({})", short_address(lookalike_of(stranger_text)));

    // The zero-amount transfer names only the account's token account, so the
    // overview finds it among that account's signatures.
    std::vector<Json> list = records(w.main.public_key());
    list.push_back({{"signature", w.zero}});
    auto entries = load_history(rpc, "localnet", w.main.public_key().to_base58(), list, known(), m_cache, m_tokens);
    struct Case {
        const char* name;
        std::string signature;
        Json expected;
    };
    // Each case names only the members it is about. Fees stand apart from amounts: the first send
    // cost main 1.000005 SOL, shown as 1 SOL and a fee of 5000 lamports. Losses carry the minus
    // sign U+2212, not a hyphen. The token send's title leaves out the rent, which only amounts
    // shows.
    const std::vector<Case> cases = {
        {"a send to a known recipient", w.send,
            {{"kind", "send"}, {"title", "Sent 1 SOL to " + short_address(friend_text)}, {"counterparty", friend_text},
                {"app", nullptr}, {"fee", 5000}, {"amounts", {"\u22121 SOL"}}}},
        {"a receipt", w.receive,
            {{"kind", "receive"}, {"title", "Received 2 SOL from " + short_address(friend_text)},
                {"counterparty", friend_text}, {"fee", 0}, {"amounts", {"+2 SOL"}}}},
        {"a token send that makes the recipient's account", w.token_send,
            {{"kind", "send"}, {"title", "Sent 1.5 HIS to " + short_address(holder_text)}, {"counterparty", holder_text},
                {"amounts", {"\u2212" + format_token_amount(rent.get<uint64_t>(), 9) + " SOL", "\u22121.5 HIS"}}}},
        {"an exchange of SOL for tokens", w.swap,
            {{"kind", "swap"}, {"title", "Swapped 0.1 SOL for 2 HIS"}, {"counterparty", nullptr}, {"app", nullptr},
                {"amounts", {"\u22120.1 SOL", "+2 HIS"}}}},
        {"dust from a lookalike", w.dust,
            {{"kind", "receive"}, {"title", "Received 0.00001 SOL from " + short_address(stranger_text)},
                {"poisoning", poisoning_text(savings)}}},
        {"a zero-amount token transfer from a lookalike", w.zero,
            {{"kind", "receive"}, {"title", "Received a zero-amount token transfer from " + short_address(stranger_text)},
                {"amounts", Json::array()}, {"poisoning", poisoning_text(savings)}}},
        {"a transfer of nothing", w.nothing, {{"kind", "other"}, {"title", "No balance change"}, {"counterparty", nullptr}}},
        {"a memo", w.memo, {{"kind", "app"}, {"title", "Used Memo v1"}, {"app", "Memo v1"}, {"amounts", Json::array()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json entry = entry_of(entries, c.signature);
        // Indexing a non-const Json gives null for a missing member, so an expected null accepts
        // an absent member as well.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(entry[key], value) << key;
        if (!c.expected.contains("poisoning")) {
            EXPECT_FALSE(entry.contains("poisoning"));
        }
    }
    // No warning once the amount is no longer dust.
    Json big = entry_of(entries, w.big);
    // The same stranger and the same lookalike as in the dust case, with 100'000 lamports instead
    // of 10'000: only the amount decides.
    EXPECT_EQ(big["kind"], "receive");
    EXPECT_FALSE(big.contains("poisoning"));

    // The members follow the record's own, in order.
    std::vector<std::string> keys;
    // The order can be compared because Json keeps members as they were added; sorted keys would
    // not match this list.
    Json sent = entry_of(entries, w.send);
    for (const auto& [key, value] : sent.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"signature", "slot", "failed", "error", "time", "status", "kind", "title",
                        "counterparty", "app", "fee", "amounts"}));

    // The other side of the exchange: the trader received SOL for tokens.
    auto theirs = load_history(rpc, "localnet", trader_text, records(w.trader.public_key()), {}, m_cache, m_tokens);
    // Both sides read the same signature through the same cache, so what is cached must not carry
    // main's view over to the trader. Here the signs turn round: 2 HIS out, 0.1 SOL in.
    Json exchange = entry_of(theirs, w.swap);
    EXPECT_EQ(exchange["kind"], "swap");
    EXPECT_EQ(exchange["title"], "Swapped 2 HIS for 0.1 SOL");
    EXPECT_EQ(exchange["fee"], 0);
}

TEST_F(HistoryCluster, ReadsEachTransactionOnceAndRetriesWhatTheNodeLacks)
{
    const World& w = *s_world;
    auto rpc = client();
    const std::string account = w.main.public_key().to_base58();
    std::vector<Json> list = records(w.main.public_key());
    // A repeat, a record without a signature, and one the node does not know.
    list.push_back(list.front());
    list.push_back({{"slot", 1}});
    Bytes unknown(64);
    randombytes_buf(unknown.data(), unknown.size());
    const Json unseen = {{"signature", base58_encode(unknown)}, {"slot", 2}};
    list.push_back(unseen);

    // Drops the calls made so far, such as the one in records, so the counts below cover
    // load_history alone.
    ASSERT_TRUE(cluster().clear_requests());
    auto first = load_history(rpc, "localnet", account, list, known(), m_cache, m_tokens);
    ASSERT_EQ(first.size(), list.size());
    auto counts = MUST(testing::request_counts(cluster(), 0));
    // Of the three added records, only the unknown one costs a call. With 10 landed records the
    // list has 13 and the node sees 11 calls.
    EXPECT_EQ(counts.calls("getTransaction"), int(list.size()) - 2);
    // Counted from the end: the repeat gets the same entry as the original, and the other two come
    // back as they were, each in its place.
    EXPECT_EQ(first[list.size() - 3], first.front());
    EXPECT_EQ(first[list.size() - 2], list[list.size() - 2]);
    EXPECT_EQ(first.back(), unseen);

    ASSERT_TRUE(cluster().clear_requests());
    // Found transactions stay in the cache, while a missing one isn't stored as missing: the node
    // may simply not have it yet.
    auto second = load_history(rpc, "localnet", account, list, known(), m_cache, m_tokens);
    EXPECT_EQ(second, first);
    counts = MUST(testing::request_counts(cluster(), 0));
    EXPECT_EQ(counts.calls("getTransaction"), 1) << "only the unknown transaction is asked for again";

    // The cache is per cluster: the same signatures elsewhere are read anew.
    ASSERT_TRUE(cluster().clear_requests());
    // Only the cluster name differs; the client still talks to the same node. Both records are
    // cached under localnet, yet both are read again.
    auto elsewhere = load_history(rpc, "devnet", account, std::span(list).first(2), known(), m_cache, m_tokens);
    counts = MUST(testing::request_counts(cluster(), 0));
    EXPECT_EQ(counts.calls("getTransaction"), 2);
}

TEST_F(HistoryCluster, NeverMoreThanFourReadsInFlight)
{
    std::vector<Json> list;
    // Eleven reads with four at a time need three rounds, 4 + 4 + 3, so the limit is reached and
    // slots are used again.
    for (int i = 0; i < 11; ++i) {
        Bytes signature(64);
        randombytes_buf(signature.data(), signature.size());
        list.push_back({{"signature", base58_encode(signature)}});
    }
    // Without the delay each read could end before the next begins, and the peak would say nothing
    // about the limit.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "delay"}, {"ms", 150}, {"method", "getTransaction"}}));
    ASSERT_TRUE(cluster().clear_requests());
    auto rpc = client();
    auto entries = load_history(rpc, "localnet", s_world->main.public_key().to_base58(), list, {}, m_cache, m_tokens);
    // The node knows none of these signatures, so every record comes back unchanged and in order,
    // whichever answer arrives first.
    EXPECT_EQ(entries, list);
    Json open = MUST(cluster().call_result(0, "vorlen_openRequests", Json::array({{{"index", 0}}})));
    // Exactly 4: a lower peak would mean that reads which could overlap wait for each other.
    EXPECT_EQ(open["peak"], 4);
    auto counts = MUST(testing::request_counts(cluster(), 0));
    EXPECT_EQ(counts.calls("getTransaction"), 11);
}

// What a node sends is outside input: mistyped members count as absent or 0
// and never fail the read.
TEST_F(HistoryCluster, MalformedTransactionsReadAsFarAsTheyGo)
{
    const std::string me = "9T3UooqaRHzJiLAPyx8yvQC3fptJn7oCEyb7XLSdPeL4";
    const std::string mint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
    struct Case {
        const char* name;
        Json result;
        Json expected; // the detail, or null for none
    };
    // What an object without usable members reads as. Other cases change a copy of it, so they
    // state only what differs.
    const Json empty_detail = {{"changes", Json::array()}, {"fee", 0}, {"sentTo", nullptr}, {"receivedFrom", nullptr},
        {"programs", Json::array()}, {"zeroTokenTransfer", false}};
    // The first key is the account; its balance before does not fit 64
    // signed bits (counts 0), the fee is negative (counts 0), a token amount
    // does not read (counts 0) and decimals are cut to their low eight bits.
    Json huge = Json::parse(fmt::format(R"({{
        "meta": {{"fee": -5, "preBalances": [18446744073709551615], "postBalances": [7],
            "preTokenBalances": [{{"accountIndex": -1, "owner": "{0}", "mint": "{1}",
                "uiTokenAmount": {{"amount": "abc", "decimals": 6}}}}],
            "postTokenBalances": [{{"accountIndex": 0, "owner": "{0}", "mint": "{1}",
                "uiTokenAmount": {{"amount": "-3", "decimals": 262}}}}],
            "innerInstructions": 4}},
        "transaction": {{"message": {{"accountKeys": ["{0}", 5, {{"pubkey": 9}}],
            "instructions": [1, {{"programId": 2}}, {{"parsed": {{"type": "transfer"}}, "program": "system"}}]}}}}}})",
        me, mint));
    Json huge_detail = empty_detail;
    // In SOL, the balance before counts as 0 and the one after is 7, so the change is 7. In
    // tokens, "abc" counts as 0 and -3 is taken as it stands. 262 is 256 + 6, so its low eight
    // bits give 6, the same as the first balance. The broken instructions add no programs, and the
    // transfer without details names no recipient.
    huge_detail["changes"] = {{{"mint", nullptr}, {"delta", "7"}, {"decimals", 9}}, {{"mint", mint}, {"delta", "-3"}, {"decimals", 6}}};
    // Two balances of 2^127 − 1 for one mint, on either side: their sum is
    // held at the end of the signed range and keeps its sign.
    const std::string most = "170141183460469231731687303715884105727";
    // Two token accounts of one owner and one mint, both on the side given, so their amounts must
    // be added up. As postTokenBalances they are gains, as preTokenBalances losses. The true sum
    // is 2^128 − 2; wrapping at 128 bits would turn that gain into −2.
    auto twice = [&](const char* side) {
        const Json balance = {{"owner", me}, {"mint", mint}, {"uiTokenAmount", {{"amount", most}, {"decimals", 6}}}};
        Json first = balance;
        first["accountIndex"] = 1;
        Json second = balance;
        second["accountIndex"] = 2;
        return Json{{"meta", {{side, {first, second}}}}};
    };
    // The delta is text because an integer in this JSON library holds 64 bits at most.
    auto changed_by = [&](std::string delta) {
        Json detail = empty_detail;
        detail["changes"] = {{{"mint", mint}, {"delta", std::move(delta)}, {"decimals", 6}}};
        return detail;
    };
    // null and an array give no detail, while an empty object gives an empty one. The signed range
    // ends at −2^127, one further from zero than its top, so the two held sums differ by more than
    // the sign.
    const std::vector<Case> cases = {
        {"null", nullptr, nullptr},
        {"not an object", Json::array({1}), nullptr},
        {"no members", Json::object(), empty_detail},
        {"mistyped members", {{"meta", 5}, {"transaction", Json::array()}}, empty_detail},
        {"balances out of range and broken amounts", huge, huge_detail},
        {"two incoming balances of the largest amount", twice("postTokenBalances"), changed_by(most)},
        {"two outgoing balances of the largest amount", twice("preTokenBalances"),
            changed_by("-170141183460469231731687303715884105728")},
    };
    auto rpc = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault answers getTransaction with the case's own JSON, so the signature "sig" never
        // has to exist.
        ASSERT_TRUE(cluster().set_fault(0, {{"mode", "answer"}, {"method", "getTransaction"}, {"result", c.result}}));
        auto [signature, detail] = fetch_history_entry(rpc, "sig", me);
        EXPECT_EQ(signature, "sig");
        if (c.expected.is_null()) {
            EXPECT_FALSE(detail);
        } else {
            ASSERT_TRUE(detail);
            EXPECT_EQ(*detail, c.expected);
        }
    }
}

TEST(MintTotals, KeepTheFirstDecimals)
{
    MintTotals totals;
    // The first call creates the entry and the second returns the same one, so the 9 is ignored
    // and 5 − 2 leaves 3. The results must refer into the map, or the changes would be lost.
    mint_total_entry(totals, "mint", 6).total += 5;
    MintTotal& again = mint_total_entry(totals, "mint", 9);
    again.total -= 2;
    EXPECT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals["mint"].decimals, 6);
    EXPECT_TRUE(totals["mint"].total == 3);
}

} // namespace
} // namespace vorlen::core
