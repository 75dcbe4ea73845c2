// The wallet's own sends: amounts, the priority price and blockhash read
// from the cluster, transfers that land on the local cluster, and the check
// of a recipient against what the cluster holds.
#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/hex.h"
#include "core/src/http.h"
#include "core/src/pda.h"
#include "core/src/resolution.h"
#include "core/src/rpc.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/review.h"
#include "core/src/wallet/transfer.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/token_fixtures.h"
#include "core/tests/support/vectors.h"
#include "core/tests/support/wallet_fixture.h"

namespace vorlen::core {
namespace {

// Lamports in one SOL, which has nine decimals.
constexpr uint64_t kSol = 1'000'000'000;
const Address kTokenProgram = parse_builtin_address(kTokenProgramId);
const Address kToken2022Program = parse_builtin_address(kToken2022ProgramId);

// Each row gives the text, the token's decimals, and either the exact base units or the exact
// refusal message.
TEST(ParseAmount, ReadsDecimalTextIntoBaseUnits)
{
    struct Case {
        const char* text;
        uint8_t decimals;
        // A number means the text must parse; a string is the whole error message expected
        // instead.
        std::variant<uint64_t, std::string> expected;
    };
    const std::string format(kAmountFormatText);
    const std::string zero(kAmountZeroText);
    const std::string large(kAmountTooLargeText);
    // Zeros past the token's decimals are dropped before the places are counted: with one decimal,
    // "1.50" is 15 but "1.55" is refused, and "0.000" with two decimals fails for being zero, not
    // for its length. 18446744073.709551615 at nine decimals is 2^64 - 1, the largest amount that
    // fits; one base unit more is too large.
    const Case cases[] = {
        {"1.5", 9, uint64_t(1'500'000'000)},
        {".5", 2, uint64_t(50)},
        {"5.", 0, uint64_t(5)},
        {"007", 0, uint64_t(7)},
        {"  2.25\t", 2, uint64_t(225)},
        {"1.50", 1, uint64_t(15)},
        {"1.55", 1, std::string("This token has 1 decimal places; that amount has more.")},
        {"0.000", 2, zero},
        {"0", 9, zero},
        {"-1", 9, format},
        {"1.2.3", 9, format},
        {"", 9, format},
        {".", 9, format},
        {"1e3", 0, format},
        {"+1", 0, format},
        {"18446744073.709551615", 9, uint64_t(18'446'744'073'709'551'615u)},
        {"18446744073.709551616", 9, large},
        {"99999999999999999999999999999999999999999999", 0, large},
        // Grouping by underscore and space anywhere, by comma only in
        // thousands of the whole part.
        {"1_000.5", 1, uint64_t(10'005)},
        {"1 000.5", 1, uint64_t(10'005)},
        {"1,000.5", 1, uint64_t(10'005)},
        {"12,345,678", 0, uint64_t(12'345'678)},
        // A decimal comma must not multiply the amount.
        {"0,5", 9, format},
        {"0,500", 9, format},
        {"1,5", 9, format},
        {"1,00", 0, format},
        {"1,0000", 0, format},
        {"1234,567", 0, format},
        {",500", 0, format},
        {"1.000,5", 4, format},
        {"1,", 0, format},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = parse_amount(c.text, c.decimals);
        if (std::holds_alternative<uint64_t>(c.expected)) {
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(*result, std::get<uint64_t>(c.expected));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), ErrorKind::Error);
            EXPECT_EQ(result.error().message(), std::get<std::string>(c.expected));
        }
    }
}

// Prices are micro-lamports per compute unit. The rows fit a sorted position of n * 3 / 4 rounded
// down, counting from zero: four fees take position 3 (400), three take position 2 (300), and one
// takes position 0 (7).
TEST(PriorityPrice, TakesTheSeventyFifthPercentileCapped)
{
    struct Case {
        const char* answer;
        uint64_t expected;
    };
    // Negative, fractional, text and missing fees are left out, not counted as zero: counted as
    // zeros, they would pull the percentile in the mixed row below 20. An empty list or an answer
    // that isn't a list gives 0, and 9,000,000 is held to the cap of 5,000,000.
    const Case cases[] = {
        {R"([{"prioritizationFee":300},{"prioritizationFee":100},{"prioritizationFee":400},{"prioritizationFee":200}])", 400},
        {R"([{"prioritizationFee":100},{"prioritizationFee":200},{"prioritizationFee":300}])", 300},
        {R"([{"prioritizationFee":7,"slot":1}])", 7},
        {R"([])", 0},
        {R"([{"prioritizationFee":9000000}])", 5'000'000},
        {R"([{"prioritizationFee":-5},{"prioritizationFee":1.5},{"prioritizationFee":"9"},{"slot":3},7,{"prioritizationFee":20}])", 20},
        {R"({"prioritizationFee":20})", 0},
        {R"(null)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(priority_price_from_fees(Json::parse(c.answer)), c.expected);
    }
}

// The instructions as @solana/web3.js and @solana/spl-token build them
// (tests/vectors/gen_transfers.mjs).
TEST(TransferInstructions, MatchTheReferenceClients)
{
    const Json vectors = testing::load_vectors("transfers.json");
    // The count is pinned, so a vector added to or dropped from the file must be matched here.
    ASSERT_EQ(vectors.size(), 7u);
    for (const Json& c : vectors) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const Address payer = parse_builtin_address(c["payer"].get<std::string>());
        const Address recipient = parse_builtin_address(c["recipient"].get<std::string>());
        // Amounts are stored as text, which holds every 64-bit value; a JavaScript number is exact
        // only up to 2^53.
        const uint64_t amount = std::stoull(c["amount"].get<std::string>());
        // Stays empty for a SOL vector, whose `token` is null; an empty token is what asks
        // transfer_instructions for a plain SOL transfer.
        std::optional<TokenTransfer> token;
        if (!c["token"].is_null()) {
            const Json& t = c["token"];
            token = TokenTransfer{parse_builtin_address(t["mint"].get<std::string>()),
                parse_builtin_address(t["tokenProgram"].get<std::string>()),
                parse_builtin_address(t["source"].get<std::string>()), t["decimals"].get<uint8_t>()};
            // Without `direct` the recipient is a wallet and the tokens go to its associated
            // account, so that derivation is checked on its own first. With `direct` the recipient
            // is itself the token account and nothing is derived.
            if (!c["direct"].get<bool>()) {
                EXPECT_EQ(associated_token_address(recipient, token->mint, token->token_program).to_base58(),
                    c["destination"].get<std::string>());
            }
        }
        // `direct` changes nothing for SOL.
        for (bool direct : token ? std::vector<bool>{c["direct"].get<bool>()} : std::vector<bool>{false, true}) {
            auto built = transfer_instructions(payer, recipient, token, amount, direct);
            // Sizes are asserted before the loops index into both lists; the order of instructions
            // and of their accounts is part of the match.
            ASSERT_EQ(built.size(), c["instructions"].size());
            for (size_t i = 0; i < built.size(); ++i) {
                const Json& expected = c["instructions"][i];
                EXPECT_EQ(built[i].program_id.to_base58(), expected["program"].get<std::string>());
                EXPECT_EQ(hex_lower(built[i].data), expected["data"].get<std::string>());
                ASSERT_EQ(built[i].accounts.size(), expected["accounts"].size());
                for (size_t k = 0; k < built[i].accounts.size(); ++k) {
                    const Json& account = expected["accounts"][k];
                    // Key, signer and writable flags are compared as one value. The outer
                    // parentheses keep the macro from splitting the braced list at its commas.
                    EXPECT_EQ(built[i].accounts[k],
                        (AccountMeta{parse_builtin_address(account["pubkey"].get<std::string>()),
                            account["signer"].get<bool>(), account["writable"].get<bool>()}))
                        << "account " << k;
                }
            }
        }
    }
}

// A new random seed on each call gives an address with no history on the cluster, so balances and
// "used" checks start from nothing.
Keypair random_keypair()
{
    Bytes seed(32);
    randombytes_buf(seed.data(), seed.size());
    return MUST(Keypair::from_seed(seed));
}

// Gives each test a client per cluster endpoint and helpers that fund, send and read back. The
// helpers that read balances ask the cluster directly, so the code under test isn't checked
// against its own reads.
class TransferCluster : public testing::ClusterSuite<TransferCluster, 2> {
protected:
    // The pool follows the order of the endpoint list, so this is endpoint 0, the one the tests
    // set faults on to make a single client fail. It needs the pool SetUp fills: front() of an
    // empty pool is undefined.
    RpcClient& client() { return *m_pool.front(); }
    // Recipient checks get the whole pool, not one client, which lets them compare what the
    // endpoints say.
    RecipientReads reads() { return {m_pool, "confirmed", m_clock}; }

    void SetUp() override
    {
        ClusterSuite::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // looked for here before the cluster is used.
        if (HasFatalFailure())
            return;
        for (const std::string& url : cluster().endpoint_urls())
            m_pool.push_back(std::make_shared<RpcClient>(url, build_http_agent(30), 0, m_clock));
    }

    // EXPECT lets the function return its key even when the airdrop fails; the test then goes on
    // with an unfunded account and fails at its later checks too.
    Keypair funded(uint64_t lamports = 10 * kSol)
    {
        Keypair pair = random_keypair();
        EXPECT_TRUE(cluster().call_result(0, "requestAirdrop", Json::array({pair.public_key().to_base58(), lamports})));
        return pair;
    }

    uint64_t balance(const Address& address)
    {
        Json answer = MUST(cluster().call_result(0, "getBalance", Json::array({address.to_base58()})));
        return answer["value"].get<uint64_t>();
    }

    // Base units as decimal text, the form the RPC uses: 1.5 tokens at six decimals read
    // "1500000". The account must exist, since an RPC error fails the MUST.
    std::string token_amount(const Address& account)
    {
        Json answer = MUST(cluster().call_result(0, "getTokenAccountBalance", Json::array({account.to_base58()})));
        return answer["value"]["amount"].get<std::string>();
    }

    // Builds the send as the browser does: compute budget first, then the
    // transfer; returns the reviewed fee and the signature once it landed.
    std::pair<uint64_t, std::string> send(const Keypair& payer, std::span<const Instruction> transfer, uint64_t price)
    {
        // The limit is fixed at 200,000 units, so the priority part of the fee is price * 200,000
        // / 1,000,000 lamports. A price of 0 adds no price instruction.
        auto budget = compute_budget_instructions(200'000, price);
        auto instructions = join_instructions(budget, transfer);
        Hash32 blockhash = MUST(fetch_latest_blockhash(client()));
        Message message = MUST(compile_message(payer.public_key(), instructions, blockhash));
        Transaction tx = serialize_message(std::move(message));
        // The signature covers the serialized message, so it can only be made after
        // serialize_message, and it must be in place before the transaction is serialized below.
        // Slot 0 belongs to the fee payer, the only signer these sends have.
        tx.signatures[0] = ed25519_sign(payer, tx.message_bytes);
        Bytes bytes = serialize_transaction(tx);
        // The review works on the same bytes that are submitted next, so the fee it reports can be
        // held against what the payer really loses.
        auto review = review_transaction(bytes, payer.public_key(), client(), std::nullopt, Simulate::No, m_rents);
        EXPECT_TRUE(review) << testing::error_text(review);
        auto signature = submit_transaction({bytes, base58_encode(tx.signatures[0])}, client());
        EXPECT_TRUE(signature) << testing::error_text(signature);
        // A failed step has already been recorded by its EXPECT; the caller sees an empty
        // signature and must assert on it before using the fee.
        return {review ? (*review)["cost"]["fee"].get<uint64_t>() : 0, signature ? *signature : std::string()};
    }

    // A `.sol` name whose name-service record names `owner`.
    void register_name(std::string_view name, const Address& owner, size_t length = 96)
    {
        // A name record starts with three 32-byte keys (parent, owner, class), 96 bytes in all, so
        // the owner goes in bytes 32 to 63. A shorter `length` makes a record that is cut off:
        // with 40, only the first eight owner bytes fit, and the loop's second condition stops it
        // there.
        Bytes data(length, 0);
        for (size_t i = 0; i < 32 && 32 + i < length; ++i)
            data[32 + i] = owner.bytes[i];
        testing::AccountFixture fixture;
        // The record is placed at the address derived from the name, where a lookup will search
        // for it.
        fixture.pubkey = MUST(sns_name_account(name)).to_base58();
        fixture.lamports = 2'000'000;
        fixture.owner = std::string(kNameServiceProgramId);
        fixture.data_base64 = base64_encode(data);
        // A fatal failure here leaves only this helper, and the calling test runs on without the
        // name.
        ASSERT_TRUE(cluster().set_account(fixture));
    }

    // Declared before the pool because members are destroyed in reverse order: the clients are
    // built with this clock, and it is still there when the pool goes.
    testing::FakeClock m_clock;
    RpcPool m_pool;
    // Passed to every review of a test. GoogleTest builds a new fixture object for each test, so
    // nothing cached carries over to the next one.
    RentCache m_rents;
};

TEST_F(TransferCluster, BlockhashAndPriorityPriceComeFromTheCluster)
{
    // The expected hash is asked for directly, just before the client's own read; the two agree as
    // long as the cluster's latest blockhash doesn't change in between.
    Json latest = MUST(cluster().call_result(0, "getLatestBlockhash", Json::array()));
    auto hash = fetch_latest_blockhash(client());
    ASSERT_TRUE(hash) << testing::error_text(hash);
    EXPECT_EQ(base58_encode(*hash), latest["value"]["blockhash"].get<std::string>());

    struct Fault {
        const char* fault;
        std::string error;
    };
    const Fault faults[] = {
        {R"({"mode":"answer","result":{"context":{"slot":1},"value":{"lastValidBlockHeight":5}}})", "the RPC gave no blockhash"},
        {R"({"mode":"answer","result":{"value":{"blockhash":7}}})", "the RPC gave no blockhash"},
        {R"({"mode":"answer","result":null})", "the RPC gave no blockhash"},
        {R"({"mode":"answer","result":{"value":{"blockhash":"0OIl"}}})", "the RPC gave a malformed blockhash"},
        {R"({"mode":"answer","result":{"value":{"blockhash":"11111111"}}})", "the RPC gave a malformed blockhash"},
        {R"({"mode":"rpcError","code":-32005,"message":"Node is unhealthy"})", "Node is unhealthy"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.error);
        Json fault = Json::parse(f.fault);
        // Added to every row here, so the fault names the one call whose answer it replaces.
        fault["method"] = "getLatestBlockhash";
        ASSERT_TRUE(cluster().set_fault(0, fault));
        auto failed = fetch_latest_blockhash(client());
        ASSERT_FALSE(failed);
        // A search, not an equality, since the message may hold more than the expected part.
        EXPECT_NE(failed.error().message().find(f.error), std::string::npos) << failed.error().message();
    }
    ASSERT_TRUE(cluster().clear_fault(0));

    // The accounts go to the node as written; its answer is read as above.
    const std::array<std::string, 2> accounts{testing::fresh_address(), testing::fresh_address()};
    // Empties the request log so that the single entry asserted below is the priority fee call.
    ASSERT_TRUE(cluster().clear_requests());
    EXPECT_EQ(fetch_priority_fee(client(), accounts), 0u);
    Json asked = MUST(cluster().requests(0));
    ASSERT_EQ(asked.size(), 1u);
    // The params are one list holding one list of both accounts, in the order given.
    EXPECT_EQ(asked[0]["params"], Json::array({Json::array({accounts[0], accounts[1]})}));
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "answer"}, {"method", "getRecentPrioritizationFees"},
                                        {"result", Json::parse(R"([{"prioritizationFee":10,"slot":1},{"prioritizationFee":40,"slot":2}])")}}));
    // Of the two fees, position 2 * 3 / 4 = 1 is the higher one, 40.
    EXPECT_EQ(fetch_priority_fee(client(), accounts), 40u);
    // A failed read counts as a price of 0 and not as an error, so a send can go ahead without
    // this answer.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "status"}, {"status", 500}}));
    EXPECT_EQ(fetch_priority_fee(client(), accounts), 0u);
}

TEST_F(TransferCluster, SolSendLandsAndCostsTheAmountPlusTheReviewedFee)
{
    Keypair payer = funded();
    const Address recipient = random_keypair().public_key();
    const uint64_t amount = MUST(parse_amount("1.25", 9));
    // The payer and the recipient are the accounts a SOL transfer writes to, and so the ones whose
    // recent fees matter for its price.
    const std::array<std::string, 2> writes{payer.public_key().to_base58(), recipient.to_base58()};
    // The floor makes the priority part of the fee non-zero even when the cluster reports no
    // recent fees. The exact fee checked below relies on the floor being the value used: 10,000 *
    // 200,000 / 1,000,000 = 2,000 lamports.
    const uint64_t price = std::max<uint64_t>(fetch_priority_fee(client(), writes), 10'000);
    auto instructions = transfer_instructions(payer.public_key(), recipient, std::nullopt, amount, false);
    auto [fee, signature] = send(payer, instructions, price);
    ASSERT_FALSE(signature.empty());
    // 5000 per signature plus the priority price for 200,000 units.
    EXPECT_EQ(fee, 5'000u + 2'000u);
    // 10,000,000,000 - 1,250,000,000 - 7,000 leaves 8,749,993,000 lamports. The balance proves
    // that the reviewed fee is the one charged.
    EXPECT_EQ(balance(payer.public_key()), 10 * kSol - amount - fee);
    EXPECT_EQ(balance(recipient), amount);
}

TEST_F(TransferCluster, TokenSendsLandAndPayForAMissingAccount)
{
    // Both token programs go through the same steps, each with its own payer, mint and accounts.
    for (const Address& program : {kTokenProgram, kToken2022Program}) {
        SCOPED_TRACE(program.to_base58());
        Keypair payer = funded();
        const std::string mint = MUST(testing::create_mint(cluster(), program.to_base58(), 6));
        const std::string source
            = MUST(testing::create_token_account(cluster(), program.to_base58(), mint, payer.public_key().to_base58(), "5000000"));
        const Address recipient = funded(kSol).public_key();
        // Read after the mint and the source account are made, so only the send can change it.
        const uint64_t start = balance(payer.public_key());
        const RecipientToken token{parse_builtin_address(mint), program};

        // The recipient check reads the rent of the account the send makes.
        auto check = check_recipient(reads(), recipient.to_base58(), payer.public_key(), token, {}, {});
        ASSERT_TRUE(check) << testing::error_text(check);
        EXPECT_FALSE((*check)["direct"].get<bool>());
        // A plain token account is 165 bytes. The associated account of a Token-2022 mint also
        // carries one account-type byte and a four-byte header for the empty immutable-owner
        // extension, which makes 170. Rent depends on the size, so a wrong size would show the
        // user a wrong cost.
        const uint64_t size = program == kToken2022Program ? 170 : 165;
        Json rent = MUST(cluster().call_result(0, "getMinimumBalanceForRentExemption", Json::array({size})));
        EXPECT_EQ((*check)["createsAccount"], rent);

        TokenTransfer transfer{token.mint, program, parse_builtin_address(source), 6};
        const uint64_t amount = MUST(parse_amount("1.5", 6));
        // With `direct` false the recipient is the wallet, and the instructions also create its
        // associated account at the payer's expense.
        auto instructions = transfer_instructions(payer.public_key(), recipient, transfer, amount, false);
        auto [fee, signature] = send(payer, instructions, 1'000);
        ASSERT_FALSE(signature.empty());
        const Address destination = associated_token_address(recipient, token.mint, program);
        EXPECT_EQ(token_amount(destination), "1500000");
        // 5,000,000 minted less 1,500,000 sent.
        EXPECT_EQ(token_amount(parse_builtin_address(source)), "3500000");
        // The payer loses the fee and exactly the rent the check announced; the tokens themselves
        // cost no lamports.
        EXPECT_EQ(balance(payer.public_key()), start - fee - (*check)["createsAccount"].get<uint64_t>());

        // Now the account exists: a second check creates nothing, and a send
        // straight to that token account moves the tokens without it.
        auto again = check_recipient(reads(), destination.to_base58(), payer.public_key(), token, {}, {});
        ASSERT_TRUE(again) << testing::error_text(again);
        EXPECT_TRUE((*again)["direct"].get<bool>());
        EXPECT_EQ((*again)["createsAccount"], nullptr);
        // A new starting point, because the first send has already taken its fee and the rent.
        const uint64_t before = balance(payer.public_key());
        auto direct = transfer_instructions(payer.public_key(), destination, transfer, 500'000, true);
        // At price 0 only the 5,000 lamports for the single signature are due.
        auto [direct_fee, direct_signature] = send(payer, direct, 0);
        ASSERT_FALSE(direct_signature.empty());
        EXPECT_EQ(direct_fee, 5'000u);
        // 1,500,000 from the first send plus 500,000 from this one.
        EXPECT_EQ(token_amount(destination), "2000000");
        // Only the fee is gone: no rent is paid when the account is already there.
        EXPECT_EQ(balance(payer.public_key()), before - direct_fee);
    }
}

// Puts one account of each kind on the cluster, then compares the check's answer for each with the
// members that matter to that kind. The checks after the table cover use without a balance and the
// user's own accounts.
TEST_F(TransferCluster, RecipientCheckJudgesWhatTheClusterHolds)
{
    Keypair sender = funded();
    const Address wallet = funded(kSol).public_key();
    const std::string mint = MUST(testing::create_mint(cluster(), kTokenProgramId, 6));
    // The holder is never funded; the token account case needs only its address, to name the owner
    // to send to instead.
    const std::string holder = random_keypair().public_key().to_base58();
    const std::string token_account = MUST(testing::create_token_account(cluster(), kTokenProgramId, mint, holder, "10"));
    register_name("alice.sol", wallet);

    // A program-derived address holding lamports, owned by Jupiter.
    const Address jupiter = parse_builtin_address("JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4");
    std::string_view seed = "vault";
    std::array<ByteView, 1> seeds{as_bytes(seed)};
    // `first` is the address found. It is off the curve by construction, which is what the "no one
    // holds a key" warning depends on.
    const std::string vault = find_program_address(seeds, jupiter).first.to_base58();
    testing::AccountFixture vault_fixture;
    vault_fixture.pubkey = vault;
    vault_fixture.lamports = 3'000'000;
    vault_fixture.owner = jupiter.to_base58();
    ASSERT_TRUE(cluster().set_account(vault_fixture));

    const std::string empty = random_keypair().public_key().to_base58();
    const std::string sender_text = sender.public_key().to_base58();
    // A past recipient that shares the wallet's first and last four
    // characters without being it.
    std::string lookalike = wallet.to_base58();
    // Position 10 lies outside the first and last four characters. Swapping in x, or y where x
    // already stands, always changes the text and stays within the base58 alphabet.
    lookalike[10] = lookalike[10] == 'x' ? 'y' : 'x';
    const std::vector<OwnAccount> own{{sender_text, "Main"}, {"Sav1111111111111111111111111111111111111ings", "Savings"}};
    // Holding both the lookalike and the real address makes the wallet case raise the lookalike
    // warning and the "sent before" note together.
    const std::vector<std::string> past{lookalike, wallet.to_base58()};

    const std::string never_used = "This address has never been used. Check it with whoever gave it to you.";
    const std::string off_curve = "No one holds a key for this address (it's a program address): only its program can "
                                  "move what's sent here.";
    struct Case {
        std::string name;
        std::string text;
        std::optional<RecipientToken> token;
        Json expected; // the members compared, others ignored
    };
    const RecipientToken token{parse_builtin_address(mint), kTokenProgram};
    // The same token account is blocked when SOL is sent and accepted as `direct` when its own
    // token is sent, so the verdict depends on the token as well as the address. The name case
    // shows that `input` is trimmed but keeps its capitals, while `name` is in lower case.
    const std::vector<Case> cases = {
        {"a wallet", wallet.to_base58(), std::nullopt,
            {{"name", nullptr}, {"own", nullptr}, {"lamports", kSol}, {"used", true}, {"direct", false},
                {"createsAccount", nullptr}, {"blockers", Json::array()},
                {"warnings", {fmt::format("Looks like an address you've sent to ({}) but isn't: scammers send small "
                                          "amounts from lookalike addresses so you copy theirs. Check every character.",
                                 short_address(lookalike))}},
                {"notes", {"You've sent to this address before."}}}},
        {"a token account, sending SOL", token_account, std::nullopt,
            {{"direct", false},
                {"blockers", {fmt::format("This is a token account, not a wallet: send to its owner, {}, instead.", holder)}},
                {"warnings", {off_curve}}, {"notes", Json::array()}}},
        {"a token account of the token sent", token_account, token,
            {{"direct", true}, {"createsAccount", nullptr}, {"blockers", Json::array()},
                {"notes", {fmt::format("A token account for this token, owned by {}.", short_address(holder))}}}},
        {"the mint", mint, token,
            {{"blockers", {"This is a token's mint, not a wallet. Anything sent to it is lost."}},
                {"createsAccount", nullptr}}},
        {"a program", std::string(kTokenProgramId), std::nullopt,
            {{"blockers", {"This is a program, not a wallet. Anything sent to it is likely lost."}}}},
        {"a .sol name", " Alice.SOL ", std::nullopt,
            {{"input", "Alice.SOL"}, {"address", wallet.to_base58()}, {"name", "alice.sol"},
                {"notes", {fmt::format("alice.sol belongs to {}.", short_address(wallet.to_base58())),
                              "You've sent to this address before."}}}},
        {"an off-curve address", vault, std::nullopt,
            {{"lamports", 3'000'000}, {"used", true}, {"blockers", Json::array()},
                {"warnings", {off_curve, "This account belongs to the Jupiter program, not a person's wallet. Send here "
                                         "only if that's what you mean to do."}}}},
        {"the sender", sender_text, std::nullopt,
            {{"own", "Main"}, {"warnings", {"This is the account you're sending from."}}, {"notes", Json::array()}}},
        {"an empty account", empty, std::nullopt,
            {{"lamports", 0}, {"used", false}, {"own", nullptr}, {"warnings", {never_used}}, {"notes", Json::array()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = check_recipient(reads(), c.text, sender.public_key(), c.token, own, past);
        ASSERT_TRUE(check) << testing::error_text(check);
        std::vector<std::string> keys;
        for (const auto& [key, value] : check->items())
            keys.push_back(key);
        // The order counts as well as the names, so a member added to the answer or moved within
        // it has to be changed here too.
        EXPECT_EQ(keys, (std::vector<std::string>{"input", "address", "name", "own", "lamports", "used", "direct",
                            "createsAccount", "blockers", "warnings", "notes"}));
        // Only the members a case lists are compared, so each row stays limited to what it is
        // about.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ((*check)[key], value) << key;
    }

    // An empty account with a transaction is used; one of the user's own
    // accounts is never called unused.
    const Address touched = random_keypair().public_key();
    // A transfer of 0 lamports gives the address a transaction but no balance, so `used` can't be
    // judged by lamports alone.
    auto nothing = transfer_instructions(sender.public_key(), touched, std::nullopt, 0, false);
    ASSERT_FALSE(send(sender, nothing, 0).second.empty());
    auto used = check_recipient(reads(), touched.to_base58(), sender.public_key(), std::nullopt, {}, {});
    ASSERT_TRUE(used) << testing::error_text(used);
    EXPECT_EQ((*used)["lamports"], 0);
    EXPECT_EQ((*used)["used"], true);
    EXPECT_EQ((*used)["warnings"], Json::array());
    // The address that drew the "never been used" warning in the table is now listed as the user's
    // own, which replaces the warning with a note.
    const std::vector<OwnAccount> mine{{empty, "Spare"}};
    auto spare = check_recipient(reads(), empty, sender.public_key(), std::nullopt, mine, {});
    ASSERT_TRUE(spare);
    EXPECT_EQ((*spare)["warnings"], Json::array());
    EXPECT_EQ((*spare)["notes"], Json::array({"Your account “Spare”."}));
}

TEST_F(TransferCluster, RecipientCheckErrors)
{
    const Address sender = random_keypair().public_key();
    // Forty bytes end inside the owner field, so no whole owner can be read from this record.
    register_name("short.sol", sender, 40);
    struct Case {
        std::string text;
        std::string error;
    };
    // The first two texts are neither a name nor base58: one has spaces, the other is made of
    // characters the alphabet leaves out. "Nobody-Here.sol" is a well-formed name with no record,
    // and the message shows it in lower case.
    const Case cases[] = {
        {"not an address", std::string(kNotAnAddressText)},
        {"0OIl0OIl0OIl0OIl0OIl0OIl0OIl0OIl0OIl", std::string(kNotAnAddressText)},
        {"Nobody-Here.sol", "nobody-here.sol isn't registered on this cluster."},
        {"short.sol", "short.sol's name account is malformed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto check = check_recipient(reads(), c.text, sender, std::nullopt, {}, {});
        ASSERT_FALSE(check);
        EXPECT_EQ(check.error().message(), c.error);
    }

    // Where the money goes is not one endpoint's word: endpoints that give
    // different name records fail the check.
    register_name("bob.sol", random_keypair().public_key());
    ASSERT_TRUE(cluster().set_fault(1, {{"mode", "divergent"}, {"field", "data"}}));
    // Endpoint 1 now returns other account data than endpoint 0. The kind checked below is
    // QuorumError, which sets a disagreement apart from a failed read.
    auto disputed = check_recipient(reads(), "bob.sol", sender, std::nullopt, {}, {});
    ASSERT_FALSE(disputed);
    EXPECT_EQ(disputed.error().kind(), ErrorKind::QuorumError);
    // Must come before the next case, or the divergence could fail the check in place of the RPC
    // error it is after.
    ASSERT_TRUE(cluster().clear_fault(1));

    // A failed read leaves no partial result.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "rpcError"}, {"method", "getMultipleAccounts"}}));
    // Only endpoint 0 fails here, yet the check returns an error and not an answer with some
    // members unfilled.
    auto failed = check_recipient(reads(), random_keypair().public_key().to_base58(), sender, std::nullopt, {}, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::RpcError);
}

} // namespace
} // namespace vorlen::core
