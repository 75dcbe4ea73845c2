/*
 * Checks how a wallet's token accounts are listed, named, sorted and warned about, and how mint
 * facts are read and cached. The Assets tests run against one local cluster shared by the suite,
 * writing mints and accounts to it and then counting the requests that the code under test makes.
 * SetUp clears the fault on endpoint 0 and the recorded requests but removes no accounts, so tests
 * use fresh owners and mints to stay apart. The remaining tests need no cluster and pass handmade
 * bytes, names and JSON straight to the parsing and ordering functions.
 */
#include "core/src/wallet/assets.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/http.h"
#include "core/src/rpc.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/token_fixtures.h"

namespace vorlen::core {
namespace {

using testing::create_mint;
using testing::create_token_account;
using testing::fresh_address;
using testing::LocalCluster;
using testing::metaplex_metadata_account;
using testing::TokenMetadataTexts;

const std::string kSpl(kTokenProgramId);
const std::string kT22(kToken2022ProgramId);
const std::string kUsdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
const std::string kWrappedSol = "So11111111111111111111111111111111111111112";

// Both texts are compared word for word with what scam_airdrop_text and the holdings list return,
// so a change of wording there has to be made here too.
constexpr std::string_view kWebText = "Its name advertises a website: a common scam airdrop, sent to lure you to a site "
                                      "that drains wallets. Don't visit it or interact with it.";
constexpr std::string_view kClaimText
    = "Its name offers something to claim: a common scam airdrop. Don't go looking for where to claim it.";

// The cluster pointer is static because SetUpTestSuite fills it before a fixture object exists.
// The clock is an ordinary member, so each test starts with a new one.
class Assets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing::LocalClusterOptions options;
        // The second endpoint serves to show that cached facts are kept per endpoint.
        options.endpoints = 2;
        testing::start_suite_cluster(s_cluster, options);
    }
    static void TearDownTestSuite() { s_cluster.reset(); }
    void SetUp() override
    {
        // A fault left over from an earlier test would hit this test's first matching request. A
        // fatal failure here keeps the test body from running.
        ASSERT_TRUE(s_cluster->clear_fault(0));
        ASSERT_TRUE(s_cluster->clear_requests());
    }

    // Each call makes a new client with its own HTTP agent, so threads can each have one while
    // sharing a cache.
    RpcClient client(size_t endpoint = 0)
    {
        return RpcClient(s_cluster->endpoint_url(endpoint), build_http_agent(30), 0, m_clock);
    }
    // Counts calls at endpoint 0 since the last clear_requests; a test that uses endpoint 1 has to
    // ask request_counts itself.
    int calls(std::string_view method)
    {
        return MUST(testing::request_counts(*s_cluster, 0)).calls(std::string(method));
    }
    std::string mint(std::string_view program, uint8_t decimals, std::optional<TokenMetadataTexts> metadata = std::nullopt)
    {
        auto made = create_mint(*s_cluster, program, decimals, metadata);
        // ASSERT macros work only in functions returning void, so a failure is recorded with
        // EXPECT and the test goes on with an empty address.
        EXPECT_TRUE(made) << (made ? "" : made.error().message());
        return made.value_or("");
    }
    // The amount is a decimal text in base units: "2500000" of a mint with 6 decimals is 2.5
    // tokens.
    std::string account(std::string_view program, std::string_view mint, std::string_view owner, std::string_view amount)
    {
        auto made = create_token_account(*s_cluster, program, mint, owner, amount);
        EXPECT_TRUE(made) << (made ? "" : made.error().message());
        return made.value_or("");
    }
    // A mint written straight into the chain: well-known mint addresses are
    // not ours to sign for.
    void preload_mint(const std::string& address, uint8_t decimals)
    {
        // An SPL mint takes 82 bytes: the optional authority in bytes 0 to 35, the supply in 36 to
        // 43, the decimals at 44 and the initialised flag at 45. The bytes left at zero mean no
        // authority and a supply of 0.
        Bytes data(82, 0);
        data[44] = decimals;
        data[45] = 1;
        testing::AccountFixture mint;
        mint.pubkey = address;
        mint.lamports = 1461600;
        mint.owner = kSpl;
        mint.data_base64 = base64_encode(data);
        ASSERT_TRUE(s_cluster->set_account(mint));
    }
    // Rent depends on the size of the account, so expected lamports are read from the cluster and
    // not written into the tests.
    uint64_t lamports_of(const std::string& address)
    {
        Json answer = MUST(s_cluster->call_result(0, "getBalance", Json::array({address})));
        return answer["value"].get<uint64_t>();
    }

    static inline std::unique_ptr<LocalCluster> s_cluster;
    testing::FakeClock m_clock;
};

// A null name becomes the text "null", which keeps it apart from an empty name in the comparison.
std::vector<std::string> names_of(const Json& group)
{
    std::vector<std::string> out;
    for (const Json& holding : group)
        out.push_back(holding["name"].is_string() ? holding["name"].get<std::string>() : "null");
    return out;
}

TEST_F(Assets, HoldingsAreNamedGroupedAndSorted)
{
    const std::string owner = fresh_address();
    const std::string alpha = mint(kSpl, 6);
    ASSERT_TRUE(s_cluster->set_account(metaplex_metadata_account(alpha, {"Alpha", "ALP", "https://a.example/alp.json"})));
    const std::string plain = mint(kSpl, 9);
    const std::string delta = mint(kT22, 2, TokenMetadataTexts{"Delta", "DLT", "https://d.example"});
    const std::string lure = mint(kT22, 0, TokenMetadataTexts{"Visit vorlen-drop.xyz", "VST", ""});
    // With no decimals and an amount of 1 this one is listed as a collectible. The lure has no
    // decimals either, but its 1000 units keep it among the tokens.
    const std::string art = mint(kSpl, 0);
    const std::string gone = mint(kSpl, 3);
    const std::string gone22 = mint(kT22, 4, TokenMetadataTexts{"Gone", "GN", ""});
    // In whole tokens these are Alpha 2.5, the unnamed one 10.5, Delta 50 and the lure 1000.
    // Sorting has to use these scaled amounts: by base units, Alpha's 2500000 would come before
    // Delta's 5000.
    account(kSpl, alpha, owner, "2500000");
    account(kSpl, plain, owner, "10500000000");
    const std::string delta_account = account(kT22, delta, owner, "5000");
    account(kT22, lure, owner, "1000");
    account(kSpl, art, owner, "1");
    const std::string empty_spl = account(kSpl, gone, owner, "0");
    const std::string empty_t22 = account(kT22, gone22, owner, "0");
    // Wrapped SOL with no tokens in it is still the user's SOL, never empty.
    preload_mint(kWrappedSol, 9);
    account(kSpl, kWrappedSol, owner, "0");

    TokenFactsCache cache;
    auto rpc = client();
    // Setting up the mints and accounts goes through the cluster too; clearing here leaves only
    // the requests of the listing to be counted.
    ASSERT_TRUE(s_cluster->clear_requests());
    auto holdings = list_token_holdings(rpc, owner, cache);
    ASSERT_TRUE(holdings) << holdings.error().message();

    // Named before unnamed, larger amounts first, the lure last whatever
    // its amount.
    EXPECT_EQ(names_of((*holdings)["tokens"]), (std::vector<std::string>{"Delta", "Alpha", "Wrapped SOL", "", "Visit vorlen-drop.xyz"}));
    EXPECT_EQ((*holdings)["tokens"][2]["native"], true);
    EXPECT_EQ((*holdings)["tokens"][2]["amount"], "0");
    EXPECT_EQ((*holdings)["tokens"][4]["suspicious"], kWebText);
    EXPECT_EQ((*holdings)["collectibles"].size(), 1u);
    EXPECT_EQ((*holdings)["collectibles"][0]["mint"], art);
    // SPL Token accounts are listed before Token-2022 ones.
    ASSERT_EQ((*holdings)["empty"].size(), 2u);
    EXPECT_EQ((*holdings)["empty"][0]["account"], empty_spl);
    EXPECT_EQ((*holdings)["empty"][1]["account"], empty_t22);
    EXPECT_EQ((*holdings)["empty"][1]["name"], "Gone");
    // Only the two accounts in the empty group count towards the rent. The wrapped SOL account
    // also holds no tokens, but its lamports are left out of the sum.
    EXPECT_EQ((*holdings)["emptyRent"], lamports_of(empty_spl) + lamports_of(empty_t22));

    // The whole object is compared, so a member added or dropped fails the test. "ui" is 5000 /
    // 10^2, written without trailing zeros, and an ordinary holding has no "suspicious" member.
    Json expected = {{"account", delta_account}, {"program", kT22}, {"mint", delta}, {"amount", "5000"}, {"decimals", 2},
        {"ui", "50"}, {"delegate", nullptr}, {"delegated", nullptr}, {"frozen", false}, {"native", false},
        {"closeAuthority", nullptr}, {"lamports", lamports_of(delta_account)}, {"name", "Delta"}, {"symbol", "DLT"}};
    EXPECT_EQ((*holdings)["tokens"][0], expected);
    EXPECT_EQ((*holdings)["tokens"][1]["symbol"], "ALP");

    // Two listings, then one mint read and one metadata read for the eight
    // distinct mints.
    EXPECT_EQ(calls("getTokenAccountsByOwner"), 2);
    EXPECT_EQ(calls("getMultipleAccounts"), 2);
}

TEST_F(Assets, AnOwnerWithoutAccountsReadsNoMints)
{
    TokenFactsCache cache;
    auto rpc = client();
    auto holdings = list_token_holdings(rpc, fresh_address(), cache);
    ASSERT_TRUE(holdings) << holdings.error().message();
    // Comparing the dumped text also fixes the order of the members.
    EXPECT_EQ(dump_json(*holdings), R"({"tokens":[],"collectibles":[],"empty":[],"emptyRent":0})");
    // Both token programs are asked even when the first has no accounts; with no mints found, the
    // later reads are skipped.
    EXPECT_EQ(calls("getTokenAccountsByOwner"), 2);
    EXPECT_EQ(calls("getMultipleAccounts"), 0);
}

TEST_F(Assets, AFailedToken2022ListingFailsTheWholeCall)
{
    // Skipping one matching request lets the SPL Token listing succeed and breaks the one for
    // Token-2022.
    ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "rpcError"}, {"method", "getTokenAccountsByOwner"}, {"skip", 1},
                                            {"count", 1}, {"message", "Token-2022 listing broke"}}));
    TokenFactsCache cache;
    auto rpc = client();
    auto holdings = list_token_holdings(rpc, fresh_address(), cache);
    // Holdings from the listing that succeeded must not be returned as if they were complete.
    ASSERT_FALSE(holdings);
    EXPECT_EQ(holdings.error().kind(), ErrorKind::RpcError);
    EXPECT_NE(holdings.error().message().find("Token-2022 listing broke"), std::string::npos) << holdings.error().message();
}

TEST_F(Assets, FactsComeFromTheExtensionThenMetaplexThenTheTable)
{
    // The extension wins over a Metaplex account, even with empty texts.
    const std::string both = mint(kT22, 5, TokenMetadataTexts{"", "", ""});
    ASSERT_TRUE(s_cluster->set_account(metaplex_metadata_account(both, {"Other", "OTH", "u"})));
    const std::string metaplex = mint(kSpl, 6);
    ASSERT_TRUE(s_cluster->set_account(metaplex_metadata_account(metaplex, {"  Padded Name\t", "PAD", "https://p.example"})));
    const std::string cut = mint(kSpl, 1);
    // Header, name and symbol, then ten bytes: the data ends inside the uri.
    ASSERT_TRUE(s_cluster->set_account(metaplex_metadata_account(cut, {"Cut", "CUT", "https://c.example"}, 65 + 36 + 14 + 10)));
    // This mint gets no metadata account, so its name and symbol can come only from the built-in
    // table.
    preload_mint(kUsdc, 6);
    const std::string nothing = fresh_address();

    TokenFactsCache cache;
    auto rpc = client();
    std::vector<std::string> mints{both, metaplex, cut, kUsdc, nothing, "not an address", both};
    auto facts = load_assets(rpc, mints, cache);
    // Seven entries with one duplicate give six keys. The text that is no address is answered with
    // an entry as well, not dropped.
    EXPECT_EQ(facts.size(), 6u);
    auto json_of = [&](const std::string& key) { return dump_json(Json(facts.at(key))); };
    EXPECT_EQ(json_of(both), R"({"name":"","symbol":"","uri":"","decimals":5,"supply":"0"})");
    EXPECT_EQ(json_of(metaplex), R"({"name":"Padded Name","symbol":"PAD","uri":"https://p.example","decimals":6,"supply":"0"})");
    // Name and symbol lie whole within the data, but a uri that cannot be read discards all three
    // texts. Decimals and supply come from the mint and are not affected.
    EXPECT_EQ(json_of(cut), R"({"name":"","symbol":"","uri":"","decimals":1,"supply":"0"})");
    EXPECT_EQ(json_of(kUsdc), R"({"name":"USD Coin","symbol":"USDC","uri":"","decimals":6,"supply":"0"})");
    // Null decimals and supply mark a mint that was not found, while "0" is a supply that was
    // read.
    EXPECT_EQ(json_of(nothing), R"({"name":"","symbol":"","uri":"","decimals":null,"supply":null})");
    EXPECT_EQ(calls("getMultipleAccounts"), 2);

    // Everything was read, so everything is kept: no second read.
    ASSERT_TRUE(s_cluster->clear_requests());
    // The mint that does not exist is cached too: a completed read that found nothing counts as an
    // answer.
    EXPECT_EQ(load_assets(rpc, mints, cache), facts);
    EXPECT_EQ(calls("getMultipleAccounts"), 0);

    // Another endpoint is another cluster as far as the cache knows.
    auto other = client(1);
    EXPECT_EQ(load_assets(other, std::vector<std::string>{metaplex}, cache).at(metaplex).name, "Padded Name");
    EXPECT_EQ(MUST(testing::request_counts(*s_cluster, 1)).calls("getMultipleAccounts"), 2);
}

TEST_F(Assets, AFailedReadIsAnsweredButNotKept)
{
    const std::string named = mint(kT22, 3, TokenMetadataTexts{"Kept", "KPT", ""});
    const std::string classic = mint(kSpl, 2);
    ASSERT_TRUE(s_cluster->set_account(metaplex_metadata_account(classic, {"Classic", "CLS", ""})));
    struct Case {
        const char* name;
        Json fault;
        std::string named_json;
        std::string classic_json;
    };
    // The Token-2022 mint carries its texts in the mint account, so losing the first read loses
    // everything about it. The classic mint's texts sit in a separate account: it loses decimals
    // and supply with the first read, and name and symbol with the second.
    const std::vector<Case> cases{
        {"mint read fails", {{"mode", "rpcError"}, {"method", "getMultipleAccounts"}, {"count", 1}},
            R"({"name":"","symbol":"","uri":"","decimals":null,"supply":null})",
            R"({"name":"Classic","symbol":"CLS","uri":"","decimals":null,"supply":null})"},
        {"mint answer of the wrong length", {{"mode", "wrongCount"}, {"count", 1}},
            R"({"name":"","symbol":"","uri":"","decimals":null,"supply":null})",
            R"({"name":"Classic","symbol":"CLS","uri":"","decimals":null,"supply":null})"},
        {"metadata read fails", {{"mode", "rpcError"}, {"method", "getMultipleAccounts"}, {"skip", 1}, {"count", 1}},
            R"({"name":"Kept","symbol":"KPT","uri":"","decimals":3,"supply":"0"})",
            R"({"name":"","symbol":"","uri":"","decimals":2,"supply":"0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cache kept from the previous case would answer without any request, and the fault
        // would never be met.
        TokenFactsCache cache;
        auto rpc = client();
        ASSERT_TRUE(s_cluster->set_fault(0, c.fault));
        std::vector<std::string> mints{named, classic};
        auto facts = load_assets(rpc, mints, cache);
        EXPECT_EQ(dump_json(Json(facts.at(named))), c.named_json);
        EXPECT_EQ(dump_json(Json(facts.at(classic))), c.classic_json);
        // The next call reads again and gets the whole story.
        ASSERT_TRUE(s_cluster->clear_requests());
        facts = load_assets(rpc, mints, cache);
        // Both reads are made again, although only one of them had failed.
        EXPECT_EQ(calls("getMultipleAccounts"), 2);
        EXPECT_EQ(facts.at(named).decimals, 3u);
        EXPECT_EQ(facts.at(classic).name, "Classic");
    }
}

TEST_F(Assets, ManyMintsAreReadInChunksOfAHundred)
{
    std::vector<std::string> mints;
    for (int i = 0; i < 150; ++i)
        mints.push_back(fresh_address());
    TokenFactsCache cache;
    auto rpc = client();
    EXPECT_EQ(load_assets(rpc, mints, cache).size(), 150u);
    Json requests = MUST(s_cluster->requests(0));
    std::vector<size_t> sizes;
    for (const Json& request : requests)
        sizes.push_back(request["params"][0].size());
    // Each chunk reads its mints and then their metadata before the next chunk starts. Reading all
    // mints first would give 100, 50, 100, 50.
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50, 50}));
}

TEST_F(Assets, ThreadsShareOneCache)
{
    const std::string named = mint(kT22, 1, TokenMetadataTexts{"Shared", "SHR", ""});
    std::vector<std::string> mints{named, fresh_address()};
    TokenFactsCache cache;
    // The vector has its full size before the threads start, so each writes to its own element and
    // the results need no lock.
    std::vector<std::map<std::string, TokenFacts, std::less<>>> results(8);
    {
        // Leaving this block joins the threads, so all results are written before they are
        // checked.
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            threads.emplace_back([&] {
                auto rpc = client();
                result = load_assets(rpc, mints, cache);
            });
        }
    }
    for (const auto& result : results) {
        EXPECT_EQ(result.size(), 2u);
        EXPECT_EQ(result.at(named).name, "Shared");
    }
    // The entries are guarded by the cache's own mutex. Eight threads asking for the same two
    // mints must leave two entries.
    std::lock_guard lock(cache.mutex);
    EXPECT_EQ(cache.facts.size(), 2u);
}

TEST(MetadataString, ReadsLengthPrefixedTexts)
{
    // Builds a four-byte little-endian length followed by the text. A length passed in replaces
    // the true one, which is how the broken prefixes are made.
    auto field = [](std::string_view text, std::optional<uint32_t> length = std::nullopt) {
        Bytes out;
        uint32_t n = length.value_or(uint32_t(text.size()));
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(n >> (8 * i)));
        out.insert(out.end(), text.begin(), text.end());
        return out;
    };
    struct Case {
        const char* name;
        Bytes data;
        std::optional<std::string> text;
        // The cursor moves by the stored length, not by the trimmed text: "USDC" with six NULs
        // ends at 4 + 10 = 14. On failure it stays where it was.
        size_t cursor_after;
    };
    using namespace std::string_literals;
    // Trailing NULs are removed first and white space after that, with no second round: NUL NUL
    // space NUL loses its last NUL, then the space, and keeps the first two. The huge length
    // checks for overflow, as 4 + 0xffffffff in 32 bits would wrap to 3.
    const std::vector<Case> cases{
        {"plain", field("Bonk"), "Bonk", 8},
        {"NUL padding", field("USDC\0\0\0\0\0\0"s), "USDC", 14},
        {"Unicode white space around", field("\u3000\u00a0 Name \t\n\u2028"), "Name", 4 + 16},
        {"space inside kept", field(" Two  words "), "Two  words", 16},
        {"invalid UTF-8 replaced", field("a\xff" "b"), "a\ufffd" "b", 7},
        {"only padding", field("\0\0\0"s), "", 7},
        {"NULs inside are no white space", field("\0\0 \0"s), "\0\0"s, 8},
        {"empty", field(""), "", 4},
        {"length past the end", field("abc", 4), std::nullopt, 0},
        {"huge length", field("abc", 0xffffffff), std::nullopt, 0},
        {"short length", Bytes{3, 0, 0}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t cursor = 0;
        EXPECT_EQ(read_metadata_string(c.data, cursor), c.text);
        EXPECT_EQ(cursor, c.cursor_after);
    }
    // The data has five bytes, so the cursor starts beyond its end; an unsigned 5 - 9 would wrap
    // to a huge count of bytes left.
    size_t past = 9;
    EXPECT_EQ(read_metadata_string(field("x"), past), std::nullopt);
}

TEST(ScamAirdrop, NamesThatAdvertiseOrOfferClaims)
{
    struct Case {
        const char* name;
        const char* symbol;
        std::optional<std::string_view> text;
    };
    // Name and symbol are searched as one text, ignoring ASCII case, so a symbol alone can trigger
    // the warning. "Freedom FREEDOM" passes because "free" is not followed by a space.
    const std::vector<Case> cases{
        {"Claim at bonk.io", "BONK", kWebText}, // both lists: the website wins
        {"Big AIRDROP", "AIR", kClaimText},
        {"Totally FREE", "X", kClaimText}, // the joining space makes "free "
        {"Ｆree", "Σ", std::nullopt},      // a full-width F is not an ASCII f
        {"Freedom", "FREEDOM", std::nullopt},
        {"Join", "T.ME/drop", kWebText},
        {"Rewards", "", kClaimText},
        {"İHTTP", "", kWebText}, // İ lower-cases to two characters; the rest still matches
        {"Bonk", "BONK", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = scam_airdrop_text(c.name, c.symbol);
        EXPECT_EQ(text ? std::optional<std::string_view>(*text) : std::nullopt, c.text);
    }
}

// The amount is passed as JSON so that a case can give a number where a text is expected.
Json token_account_state(Json amount, Json lamports = 2039280, std::string owner = std::string(kTokenProgramId),
    std::string type = "account")
{
    Json info = {{"mint", "MintA"}, {"owner", "Wallet"}, {"tokenAmount", {{"amount", amount}, {"decimals", 6}}}};
    Json state = {{"data", {{"parsed", {{"info", info}, {"type", type}}}, {"program", "spl-token"}}}, {"owner", owner}};
    // Null leaves the member out altogether, which differs from a balance of 0.
    if (!lamports.is_null())
        state["lamports"] = lamports;
    return state;
}

TEST(TokenAccountState, ParsesOnlyLiveTokenAccounts)
{
    Json delegated = token_account_state("7");
    delegated["data"]["parsed"]["info"]["delegate"] = "Del";
    delegated["data"]["parsed"]["info"]["delegatedAmount"] = {{"amount", "500"}};
    // Copied after the delegate was filled in, so only the delegated amount is bad.
    Json bad_delegated = delegated;
    bad_delegated["data"]["parsed"]["info"]["delegatedAmount"]["amount"] = "-5";
    Json no_decimals = token_account_state("1");
    no_decimals["data"]["parsed"]["info"]["tokenAmount"]["decimals"] = -1;
    Json owner_number = token_account_state("1");
    owner_number["data"]["parsed"]["info"]["owner"] = 5;
    struct Case {
        const char* name;
        Json state;
        std::optional<std::string> amount; // none: not a token account
    };
    // A lamports value of 0 means a closed account, while a missing one is accepted. Amounts are
    // decimal texts with an optional plus sign, up to 2^128 - 1; one more is refused.
    const std::vector<Case> cases{
        {"plain", token_account_state("1500000"), "1500000"},
        {"Token-2022", token_account_state("3", 2039280, std::string(kToken2022ProgramId)), "3"},
        {"no lamports member", token_account_state("3", nullptr), "3"},
        {"plus sign", token_account_state("+12"), "12"},
        {"u128 max", token_account_state("340282366920938463463374607431768211455"), "340282366920938463463374607431768211455"},
        {"closed", token_account_state("3", 0), std::nullopt},
        {"another program", token_account_state("3", 1, "11111111111111111111111111111111"), std::nullopt},
        {"a mint", token_account_state("3", 1, std::string(kTokenProgramId), "mint"), std::nullopt},
        {"lone plus", token_account_state("+"), std::nullopt},
        {"minus", token_account_state("-1"), std::nullopt},
        {"over u128", token_account_state("340282366920938463463374607431768211456"), std::nullopt},
        {"number amount", token_account_state(5), std::nullopt},
        {"negative decimals", no_decimals, std::nullopt},
        {"owner not a text", owner_number, std::nullopt},
        {"null", Json(nullptr), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = parse_token_account(&c.state);
        ASSERT_EQ(state.has_value(), c.amount.has_value());
        if (state) {
            // Compares the digits written back from the number, so "+12" comes out as "12".
            EXPECT_EQ(decimal_digits(state->amount), *c.amount);
        }
    }
    EXPECT_EQ(parse_token_account(nullptr), std::nullopt);

    auto with_delegate = parse_token_account(&delegated);
    ASSERT_TRUE(with_delegate);
    EXPECT_EQ(with_delegate->delegate, "Del");
    EXPECT_EQ(uint64_t(with_delegate->delegated_amount), 500u);
    EXPECT_EQ(with_delegate->owner, "Wallet");
    EXPECT_EQ(with_delegate->mint, "MintA");
    EXPECT_EQ(with_delegate->decimals, 6u);
    // A bad delegated amount counts as 0 and the account still parses, whereas a bad token amount
    // rejects it.
    EXPECT_EQ(uint64_t(parse_token_account(&bad_delegated)->delegated_amount), 0u);
}

TEST(TokenChanges, DecreasesComeFirstInTheirOrder)
{
    std::vector<Json> changes;
    for (Json delta : {Json("5"), Json("-3"), Json("0"), Json(-7), Json("-1"), Json(nullptr)})
        changes.push_back({{"delta", delta}});
    std::vector<Json> ordered = order_token_changes(changes);
    std::vector<std::string> deltas;
    // Dumping keeps the quotes, which tells the text "-7" from the number -7.
    for (const Json& change : ordered)
        deltas.push_back(dump_json(change["delta"]));
    // The decreases are not sorted by size: "-3" and "-1" keep their input order, and so do the
    // others behind them. Only a text with a minus sign counts as a decrease, so the number -7
    // stays with the rest.
    EXPECT_EQ(deltas, (std::vector<std::string>{R"("-3")", R"("-1")", R"("5")", R"("0")", "-7", "null"}));
}

} // namespace
} // namespace vorlen::core
