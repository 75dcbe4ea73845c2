// The figures and rows a send or an upkeep is built from: the compute
// budget and fee from a node's figures, the balance rules, the refusal
// codes, the titles, the recent recipients, and what the stored wallet
// overview offers to send from or to tidy.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/display.h"
#include "browser/src/send/send.h"
#include "browser/src/send/send_rules.h"
#include "browser/src/send/send_token.h"
#include "core/src/wallet/hd.h"

namespace vorlen::browser {
namespace {

// The largest 64-bit figure, used below to push sums and products past the top of the range, where
// plain unsigned arithmetic would wrap round to something small.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Fills a 32-byte seed with one repeated value, so a number stands for the same real public key in
// every test: 90 is the mint in each holding row, and small seeds are the token accounts.
core::Address address_of(uint8_t seed) { return core::Keypair::from_seed(core::Bytes(32, seed)).value().public_key(); }

TEST(SendRules, ComputeUnitLimitFromTheSimulation)
{
    struct Case {
        core::Json units;
        uint32_t limit;
    };
    // The rows fit units times 1.2 plus 300, held between 1000 and 200000: 100000 gives 120300,
    // 400 gives 780 and is raised to 1000, and 180000 gives 216300 and is cut to 200000. A null,
    // negative or string figure falls back to 6300, while a plain 0 counts as a real figure and
    // gets the minimum.
    const std::vector<Case> cases{
        {100000, 120300},
        {nullptr, 6300},
        {1000, 1500},
        {400, 1000},
        {180000, 200000},
        {0, 1000},
        {-5, 6300},
        {"100000", 6300},
        // A hostile node: huge figures never wrap into a small limit.
        {uint64_t{1} << 40, 200000},
        {uint64_t{4294967295}, 200000},
        {uint64_t{3579139413}, 200000},
        {kMax64, 200000},
    };
    for (const Case& c : cases) {
        // The figure is traced as JSON text because its type differs between rows; the quotes tell
        // the string "100000" from the number.
        SCOPED_TRACE(c.units.dump());
        EXPECT_EQ(compute_unit_limit(c.units), c.limit);
    }
}

TEST(SendRules, FeeIsTheBaseAndThePriorityRoundedUp)
{
    struct Case {
        uint64_t price;
        uint32_t limit;
        uint64_t fee;
    };
    // The fee is 5000 lamports plus price times limit divided by 1000000, rounded up: 1 x 6300 is
    // a fraction of a lamport and still adds 1. In the saturated rows the largest 64-bit value is
    // divided instead, giving 18446744073710. Without that, 2^60 x 16 is exactly 2^64, which wraps
    // to 0 and would leave only the base fee.
    const std::vector<Case> cases{
        {0, 6300, 5000},
        {1, 6300, 5001},
        {1000000, 200000, 205000},
        {999999, 1, 5001},
        // The product saturates instead of wrapping to a small fee.
        {kMax64, 200000, 18'446'744'073'710 + 5000},
        {kMax64 / 2, 3, 18'446'744'073'710 + 5000},
        {uint64_t{1} << 60, 16, 18'446'744'073'710 + 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.price) + " x " + std::to_string(c.limit));
        EXPECT_EQ(send_fee(c.price, c.limit), c.fee);
    }
}

TEST(SendRules, BalanceRules)
{
    // One SOL is 1000000000 lamports, so these two figures are 890879 and 890880 lamports, a
    // single lamport apart. The text has to show all nine decimals for the difference to be
    // visible.
    const std::string below
        = "That would leave 0.000890879 SOL, below the 0.00089088 SOL an account must keep. Send all of it (Max), or "
          "leave at least that much.";
    struct Case {
        const char* name;
        uint64_t balance;
        // No amount means Max: the rule works out the amount itself as the balance less the fee.
        std::optional<uint64_t> amount;
        uint64_t fee;
        // On success this is the lamports to send, without the fee; on failure it is the sentence
        // shown to the user.
        std::expected<uint64_t, std::string> outcome;
    };
    // What stays behind must be either nothing or at least 890880 lamports, so emptying the
    // account is allowed but leaving 890879 is not. Max with a balance of 10 must be refused
    // before 5000 is subtracted, or the result wraps to a huge amount. For the largest amount,
    // adding the 5000 fee would wrap to 4999, which a balance of 2 SOL would appear to cover.
    const std::vector<Case> cases{
        {"max with the fee only", 5000, std::nullopt, 5000, std::unexpected(std::string(kNoSolLeftText))},
        {"max with less than the fee", 10, std::nullopt, 5000, std::unexpected(std::string(kNoSolLeftText))},
        {"max empties", 1'000'005'000, std::nullopt, 5000, 1'000'000'000},
        {"leaves the least kept", 2'000'000'000, 2'000'000'000 - 5000 - 890880, 5000, 2'000'000'000 - 5000 - 890880},
        {"leaves one lamport too little", 2'000'000'000, 2'000'000'000 - 5000 - 890879, 5000, std::unexpected(below)},
        {"leaves nothing", 2'000'000'000, 2'000'000'000 - 5000, 5000, 2'000'000'000 - 5000},
        {"more than it holds", 1'000'000'000, 1'000'000'000, 5000,
            std::unexpected(std::string("That's more than this account holds: 1 SOL, and the fee is 0.000005 SOL."))},
        // The sum must not wrap round to something the balance covers.
        {"the largest amount", 2'000'000'000, kMax64, 5000,
            std::unexpected(std::string("That's more than this account holds: 2 SOL, and the fee is 0.000005 SOL."))},
        {"the largest fee", kMax64, 1, kMax64,
            std::unexpected(fmt::format("That's more than this account holds: {}, and the fee is {}.",
                core::format_sol(kMax64), core::format_sol(kMax64)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_sol_balance(c.balance, c.amount, c.fee), c.outcome);
    }
}

TEST(SendRules, CustomErrorCodeAndTheBalanceChangedText)
{
    struct Case {
        std::string text;
        std::optional<uint32_t> code;
    };
    // The code is read as hex after the first marker and must fit 32 bits, so 0x100000000 yields
    // none. In the row with two markers run together, the c after 0x is itself a hex digit, yet
    // neither 12 nor the later 2 is accepted: digits that run on into a word give no code, and the
    // search does not move on to the next marker.
    const std::vector<Case> cases{
        {"Transaction simulation failed: custom program error: 0x1", 1},
        {"custom program error: 0x10", 16},
        {"custom program error: 0x1\nProgram log: Error: insufficient funds", 1},
        {"custom program error: 0x00000001", 1},
        {"custom program error: 0xaF.", 175},
        {"custom program error: 0xffffffff", 4294967295u},
        {"custom program error: 0x100000000", std::nullopt},
        {"custom program error: 0x", std::nullopt},
        {"custom program error: 0xcustom program error: 0x2", std::nullopt},
        {"custom program error: 0x7 then custom program error: 0x1", 7},
        {"insufficient lamports", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(custom_error_code(c.text), c.code);
        // Only code 1 is replaced by the balance text. Other codes, and messages with no code such
        // as "insufficient lamports", come back word for word.
        EXPECT_EQ(send_failure_text(c.text), c.code == std::optional<uint32_t>(1) ? std::string(kBalanceChangedText) : c.text);
    }
}

TEST(SendRules, TitlesAndRecentRecipients)
{
    // A name wins over the address. With a null or absent name the address is used, cut to its
    // first and last four characters when long, while one of ten characters stays whole. The
    // symbol goes in as plain text with no escaping, so that belongs to whatever displays the
    // title.
    EXPECT_EQ(send_title("0.25", "SOL", {{"name", "alice.sol"}, {"address", "Abc"}}), "0.25 SOL to alice.sol");
    EXPECT_EQ(send_title("1", "tokens", {{"name", nullptr}, {"address", "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin"}}),
        "1 tokens to 9xQe…VFin");
    EXPECT_EQ(send_title("1", "<b>", {{"address", "0123456789"}}), "1 <b> to 0123456789");

    EXPECT_EQ(upkeep_title(UpkeepKind::Close, 1), "Close 1 empty token account");
    EXPECT_EQ(upkeep_title(UpkeepKind::Close, 20), "Close 20 empty token accounts");
    EXPECT_EQ(upkeep_title(UpkeepKind::Revoke, 1), "Revoke 1 delegation");
    EXPECT_EQ(upkeep_label(UpkeepKind::Revoke, 3), "revoked 3 delegations");
    EXPECT_EQ(upkeep_label(UpkeepKind::Close, 2), "closed 2 empty token accounts");

    // Remembering a recipient already in the list moves it to the front instead of adding it
    // again, so repeating the call changes nothing.
    std::vector<std::string> list = remember_recipient({"a", "b"}, "b");
    list = remember_recipient(list, "b");
    EXPECT_EQ(list, (std::vector<std::string>{"b", "a"}));
    // Thirty new names on top of the two already there make 32; the list keeps 30, so the oldest
    // two, a and b, drop off the end and r0 becomes the last.
    for (int i = 0; i < 30; ++i)
        list = remember_recipient(list, "r" + std::to_string(i));
    EXPECT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front(), "r29");
    EXPECT_EQ(list.back(), "r0");
    // Entries that are not strings are skipped one by one, but a stored value that is not an array
    // gives an empty list.
    EXPECT_EQ(recipients_from(core::Json::array({"x", 5, nullptr, "y"})), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(recipients_from(core::Json{{"x", 1}}).empty());
}

// A token row whose defaults qualify for closing: zero amount, not native, no close authority.
// Each test overrides just the fields it is about, so changing a default here changes which rows
// qualify below.
core::Json holding(const core::Address& account, core::Json more = core::Json::object())
{
    core::Json row{{"account", account.to_base58()}, {"mint", address_of(90).to_base58()},
        {"program", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}, {"decimals", 6}, {"symbol", "USDC"},
        {"amount", "0"}, {"native", false}, {"closeAuthority", nullptr}, {"delegate", nullptr}, {"lamports", 2039280}};
    for (auto& [key, value] : more.items())
        row[key] = value;
    return row;
}

// Wraps rows in the stored overview's shape, with the cluster name beside the holdings. The
// arguments are taken by value, so a caller can go on using its own arrays afterwards.
core::Json overview(const char* cluster, core::Json tokens, core::Json empty = core::Json::array())
{
    return {{"cluster", cluster},
        {"holdings", {{"tokens", std::move(tokens)}, {"collectibles", core::Json::array()}, {"empty", std::move(empty)}}}};
}

TEST(SendToken, FromTheStoredOverviewOfTheSendsCluster)
{
    const core::Address account = address_of(1);
    const core::Json request{{"to", "x"}, {"account", account.to_base58()}};
    const std::string gone = "that token account isn't in this wallet any more";
    struct Case {
        const char* name;
        std::optional<core::Json> overview;
        core::Json request;
        // There are three outcomes: an error text, success with nothing inside for a plain SOL
        // send, and success with the token written as symbol/decimals.
        std::expected<std::optional<std::string>, std::string> outcome;
    };
    // A null account in the request means SOL, which needs no overview at all. Otherwise the
    // account must be among the tokens of an overview for the same cluster; being listed only in
    // the empty group is not enough. A bad mint or program is an error, whereas a null or empty
    // symbol becomes "tokens" and decimals that are not a number become 0.
    const std::vector<Case> cases{
        {"SOL", std::nullopt, {{"to", "x"}, {"account", nullptr}}, std::optional<std::string>()},
        {"no overview", std::nullopt, request, std::unexpected(gone)},
        {"another cluster's", overview("devnet", {holding(account)}), request, std::unexpected(gone)},
        {"not listed", overview("localnet", {holding(address_of(2))}), request, std::unexpected(gone)},
        {"only among the empty", overview("localnet", {}, {holding(account)}), request, std::unexpected(gone)},
        {"a missing mint", overview("localnet", {holding(account, {{"mint", "nope"}})}), request,
            std::unexpected(std::string("the token's mint is missing"))},
        {"a missing program", overview("localnet", {holding(account, {{"program", nullptr}})}), request,
            std::unexpected(std::string("the token's program is missing"))},
        {"named", overview("localnet", {holding(account)}), request, std::optional<std::string>("USDC/6")},
        {"no symbol", overview("localnet", {holding(account, {{"symbol", nullptr}, {"decimals", 262}})}), request,
            std::optional<std::string>("tokens/6")},
        {"an empty symbol, no decimals", overview("localnet", {holding(account, {{"symbol", ""}, {"decimals", "9"}})}),
            request, std::optional<std::string>("tokens/0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto token = find_send_token(c.overview, "localnet", c.request);
        // This must stop the test on a mismatch, because the lines after it read the error or the
        // value according to which one is expected.
        ASSERT_EQ(token.has_value(), c.outcome.has_value()) << (token ? "" : token.error());
        if (!token) {
            EXPECT_EQ(token.error(), c.outcome.error());
            continue;
        }
        // Separates SOL from a token before either optional is dereferenced.
        ASSERT_EQ(token->has_value(), c.outcome->has_value());
        if (*token) {
            EXPECT_EQ(fmt::format("{}/{}", (*token)->symbol, (*token)->decimals), **c.outcome);
            EXPECT_EQ((*token)->account, account);
            EXPECT_EQ((*token)->mint, address_of(90));
        }
    }
}

TEST(UpkeepTargets, WhichRowsQualify)
{
    const core::Address owner = address_of(50);
    const core::Address other = address_of(51);
    std::vector<core::Address> a;
    for (uint8_t i = 0; i < 8; ++i)
        a.push_back(address_of(static_cast<uint8_t>(i + 1)));
    // Closing needs a zero amount, a non-native account, a readable program, and a close authority
    // that is absent or the owner. Revoking needs a delegate, and the amount does not matter, so
    // a[4] with 7 tokens still qualifies. a[7] is requested below but has no row, so it never
    // becomes a target.
    const std::vector<core::Json> rows{
        holding(a[0], {{"amount", "5"}}),
        holding(a[1], {{"native", true}}),
        holding(a[2], {{"closeAuthority", other.to_base58()}}),
        holding(a[3], {{"closeAuthority", owner.to_base58()}, {"lamports", 100}}),
        holding(a[4], {{"delegate", other.to_base58()}, {"amount", "7"}, {"lamports", 3}}),
        holding(a[5], {{"program", "bad"}}),
        holding(a[6], {{"lamports", "many"}}),
        holding(a[6], {{"lamports", 9}}),
    };
    std::vector<std::string> all;
    for (const core::Address& address : a)
        all.push_back(address.to_base58());
    auto accounts_of = [](const std::vector<UpkeepTarget>& targets) {
        std::vector<core::Address> list;
        for (const UpkeepTarget& t : targets)
            list.push_back(t.account);
        return list;
    };
    const auto close = upkeep_targets(rows, all, UpkeepKind::Close, owner);
    // a[6] has two rows and both qualify, yet it appears once; two close instructions for one
    // account would make the second act on an account already gone.
    EXPECT_EQ(accounts_of(close), (std::vector<core::Address>{a[3], a[6]}));
    // The account listed twice is closed once; each of its rows counts.
    EXPECT_EQ(upkeep_rent(rows, close), 109u);
    // The same rows and request give a different set, since the kind alone decides which
    // conditions apply. The rent is that of the a[4] row.
    const auto revoke = upkeep_targets(rows, all, UpkeepKind::Revoke, owner);
    EXPECT_EQ(accounts_of(revoke), (std::vector<core::Address>{a[4]}));
    EXPECT_EQ(upkeep_rent(rows, revoke), 3u);
    // Only what was asked for.
    const std::vector<std::string> refused{a[0].to_base58(), a[2].to_base58()};
    // Both accounts have rows but fail the closing conditions: a[0] holds tokens and a[2] names
    // another close authority. a[3] and a[6] would pass but were not requested, so nothing is
    // left.
    EXPECT_TRUE(upkeep_targets(rows, refused, UpkeepKind::Close, owner).empty());
}

TEST(UpkeepTargets, AtMostTwentyInRowOrder)
{
    const core::Address owner = address_of(200);
    core::Json tokens = core::Json::array();
    core::Json empty = core::Json::array();
    std::vector<std::string> requested;
    for (uint8_t i = 0; i < 25; ++i) {
        // Even indexes go to the empty group and odd ones to tokens, giving 13 and 12 rows.
        const core::Address account = address_of(static_cast<uint8_t>(i + 1));
        (i % 2 ? tokens : empty).push_back(holding(account));
        // Inserting at the front makes the request run backwards, so a result in request order
        // would fail the checks on the first and last target.
        requested.insert(requested.begin(), account.to_base58());
    }
    const auto rows = upkeep_account_rows(overview("localnet", tokens, empty), "localnet");
    ASSERT_EQ(rows.size(), 25u);
    const auto targets = upkeep_targets(rows, requested, UpkeepKind::Close, owner);
    // Must hold before front and back are read, which need a list that is not empty.
    ASSERT_EQ(targets.size(), kMostUpkeepTargets);
    // Tokens first, then the empty group, whatever the request's order.
    EXPECT_EQ(targets.front().account.to_base58(), tokens[0]["account"]);
    // The 12 tokens come first, leaving 8 of the 20 places for the empty group, so the last target
    // is its eighth row, index 7.
    EXPECT_EQ(targets.back().account.to_base58(), empty[7]["account"]);
    // The rent covers the 20 chosen targets, not all 25 rows passed in.
    EXPECT_EQ(upkeep_rent(rows, targets), 20u * 2039280);
    EXPECT_TRUE(upkeep_account_rows(overview("devnet", tokens, empty), "localnet").empty());
    EXPECT_TRUE(upkeep_account_rows(std::nullopt, "localnet").empty());
}

TEST(UpkeepTargets, Instructions)
{
    const core::Address owner = address_of(7);
    const UpkeepTarget target{address_of(8), address_of(9)};
    const auto close = upkeep_instructions(UpkeepKind::Close, std::vector{target}, owner);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].program_id, target.program);
    // The data is a single byte, the token program's own instruction number: 9 closes an account,
    // and 5, below, revokes a delegate.
    EXPECT_EQ(close[0].data, core::Bytes{9});
    // The flags are signer, then writable. The owner is listed twice for a close: first as the
    // writable account that receives the lamports, then as the authority that signs. The token
    // program reads accounts by position, so this order matters.
    EXPECT_EQ(close[0].accounts, (std::vector<core::AccountMeta>{{target.account, false, true}, {owner, false, true}, {owner, true, false}}));
    // The same target given twice yields two instructions: duplicates are dropped earlier, by
    // upkeep_targets, and not here.
    const auto revoke = upkeep_instructions(UpkeepKind::Revoke, std::vector{target, target}, owner);
    ASSERT_EQ(revoke.size(), 2u);
    EXPECT_EQ(revoke[1].data, core::Bytes{5});
    // A revoke moves no lamports, so the receiving entry is absent and the owner appears only as
    // signer.
    EXPECT_EQ(revoke[1].accounts, (std::vector<core::AccountMeta>{{target.account, false, true}, {owner, true, false}}));
}

} // namespace
} // namespace vorlen::browser
