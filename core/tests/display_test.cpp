/*
 * Checks the functions that turn addresses, amounts and JSON records into display text or JSON.
 * Nearly every test compares whole strings, so member order, signs, separators and trimmed zeros
 * all count. The amount tests go to the ends of the 64-bit and 128-bit ranges, and the token
 * change tests add records with missing or mistyped members, which must still give a text. The
 * tests share no changing state and can run in any order.
 */
#include "core/src/display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::core {
namespace {

// The index decides the kind: with one the account is "derived", without one it is "imported" and
// the index is written as null instead of being left out. The label is passed through, so "Account
// 4" may stand beside index 3.
TEST(AccountJson, KeepsMemberOrderAndNullIndexForImportedKeys)
{
    Address key = parse_builtin_address("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    EXPECT_EQ(dump_json(account_json("Account 4", 3, key)),
        R"({"address":"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk","label":"Account 4","kind":"derived","index":3})");
    EXPECT_EQ(dump_json(account_json("Imported", std::nullopt, key)),
        R"({"address":"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk","label":"Imported","kind":"imported","index":null})");
}

TEST(JsonOptString, EmptyStaysAStringAbsentIsNull)
{
    EXPECT_EQ(dump_json(json_opt_string(std::string())), R"("")");
    EXPECT_EQ(dump_json(json_opt_string(std::nullopt)), "null");
}

// Inverting zero sets all 128 bits. C++ has no integer literal wide enough to write the value
// directly.
constexpr Uint128 kMaxU128 = ~Uint128(0);

TEST(ShortAddress, FirstAndLastFourAroundAnEllipsis)
{
    struct Case {
        std::optional<std::string_view> text;
        std::string expected;
    };
    // Absent and empty text both give a question mark. From one character on, the first four and
    // the last four are taken separately, so in "abcdefg" the d appears on both sides of the
    // ellipsis.
    const Case cases[] = {
        {std::nullopt, "?"},
        {"", "?"},
        {"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk", "HAgk\u2026Kpqk"},
        {"11111111111111111111111111111111", "1111\u20261111"},
        // Every text is shortened, short ones overlap.
        {"abc", "abc\u2026abc"},
        {"abcdefg", "abcd\u2026defg"},
        // Characters, not bytes.
        {"\u00e9t\u00e9\u00e9t\u00e9s", "\u00e9t\u00e9\u00e9\u2026\u00e9t\u00e9s"},
        {"\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604", "\U0001F600\U0001F601\U0001F602\U0001F603\u2026\U0001F601\U0001F602\U0001F603\U0001F604"},
        // Invalid bytes do not pass through into what is shown.
        {"ab\xff", "ab\ufffd\u2026ab\ufffd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(short_address(c.text), c.expected);
    }
    // Eight ASCII characters plus the ellipsis, which takes three bytes in UTF-8.
    EXPECT_EQ(short_address(std::string("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk")).size(), 8u + 3u);
}

// The character to strip is a code point, not a byte: the ellipsis in the last check is three
// bytes long and has to go as a whole. Zeros at the front or in the middle stay, and text made
// only of the stripped character becomes empty.
TEST(TrimTrailingChar, RemovesEveryTrailingOccurrenceOnly)
{
    EXPECT_EQ(trim_trailing_char("1.500", U'0'), "1.5");
    EXPECT_EQ(trim_trailing_char("000", U'0'), "");
    EXPECT_EQ(trim_trailing_char("", U'0'), "");
    EXPECT_EQ(trim_trailing_char("0100", U'0'), "01");
    EXPECT_EQ(trim_trailing_char("example.sol..", U'.'), "example.sol");
    EXPECT_EQ(trim_trailing_char("a\u2026\u2026", U'\u2026'), "a");
}

TEST(FormatTokenAmount, ScalesByDecimals)
{
    struct Case {
        uint64_t amount;
        uint8_t decimals;
        std::string expected;
    };
    // The largest u64 has 20 digits, so 19 decimals leave one digit before the point and 20
    // decimals need a zero put there. With 255 decimals the divisor would fit no built-in integer,
    // yet the result must be exact. The whole part gets no commas here, unlike in format_sol.
    const Case cases[] = {
        {1'500'000, 6, "1.5"},
        {5, 6, "0.000005"},
        {0, 6, "0"},
        {120'000'000, 8, "1.2"},
        {7, 0, "7"},
        {0, 0, "0"},
        {1, 9, "0.000000001"},
        {10, 1, "1"},
        {1'234'567'000, 3, "1234567"},
        {UINT64_MAX, 0, "18446744073709551615"},
        {UINT64_MAX, 19, "1.8446744073709551615"},
        {UINT64_MAX, 20, "0.18446744073709551615"},
        {1, 255, "0." + std::string(254, '0') + "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_token_amount(c.amount, c.decimals), c.expected);
    }
}

TEST(GroupThousands, CommasBetweenGroupsOfThree)
{
    struct Case {
        Uint128 value;
        std::string expected;
    };
    // 100 and 999 fill a group exactly and must not start with a comma; 1,000 is the first value
    // that needs one.
    const Case cases[] = {
        {0, "0"},
        {100, "100"},
        {999, "999"},
        {1000, "1,000"},
        {100'000, "100,000"},
        {1'234'567, "1,234,567"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
        {kMaxU128, "340,282,366,920,938,463,463,374,607,431,768,211,455"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(group_thousands(c.value), c.expected);
    }
}

TEST(FormatSol, GroupedWholeAndTrimmedFraction)
{
    struct Case {
        uint64_t lamports;
        std::string expected;
    };
    // There are 1,000,000,000 lamports to one SOL. In the last case the remainder is 10, padded to
    // nine digits as 000000010 and then trimmed to 00000001; without the padding it would read as
    // .1.
    const Case cases[] = {
        {1'500'000'000, "1.5 SOL"},
        {0, "0 SOL"},
        {1, "0.000000001 SOL"},
        {1'234'000'000'000, "1,234 SOL"},
        {999'999'999, "0.999999999 SOL"},
        {1'000'000'000, "1 SOL"},
        {UINT64_MAX, "18,446,744,073.709551615 SOL"},
        {1'234'567'000'000'010, "1,234,567.00000001 SOL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_sol(c.lamports), c.expected);
    }
}

TEST(TokenChangeText, SignAmountAndLabel)
{
    const std::string usdc_mint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
    const std::string other_mint = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
    const std::string empty_mint = "11111111111111111111111111111112";
    // Maps a mint to its token details. One entry has an empty symbol, which must fall back to the
    // shortened mint just as an unknown mint does.
    Json info = Json::object();
    info[usdc_mint] = {{"symbol", "USDC"}, {"name", "USD Coin"}};
    info[empty_mint] = {{"symbol", ""}};

    // Takes all three members as Json, not as typed values, so that the table can also pass
    // numbers, nulls and fractions where another type belongs.
    auto change = [](Json mint, Json delta, Json decimals) {
        Json record = Json::object();
        record["mint"] = std::move(mint);
        record["delta"] = std::move(delta);
        record["decimals"] = std::move(decimals);
        return record;
    };
    const std::string max_i128 = "170141183460469231731687303715884105727";
    // The magnitude of this value, 2^127, is one more than the largest signed 128-bit number, so
    // simply negating it in that type would overflow.
    const std::string min_i128 = "-170141183460469231731687303715884105728";

    struct Case {
        const char* name;
        Json record;
        std::string with_sign;
        std::string without_sign;
    };
    // A delta that is not a whole number in text form, or lies outside 128 bits, reads as 0, and a
    // mint that is not text counts as SOL. Larger magnitudes stop at the 64-bit maximum. Decimals
    // keep their low eight bits, so 257 becomes 1 and 15 shows as 1.5. Zero carries a plus, and
    // losses use the minus sign U+2212, not a hyphen.
    const Case cases[] = {
        {"token loss", change(usdc_mint, "-250", 2), "\u22122.5 USDC", "2.5 USDC"},
        {"sol gain", change(nullptr, "1500000000", 9), "+1.5 SOL", "1.5 SOL"},
        {"explicit plus", change(nullptr, "+5", 0), "+5 SOL", "5 SOL"},
        {"minus zero reads as zero", change(nullptr, "-0", 0), "+0 SOL", "0 SOL"},
        {"unknown mint", change(other_mint, "7", 0), "+7 HAgk\u2026Kpqk", "7 HAgk\u2026Kpqk"},
        {"empty symbol", change(empty_mint, "7", 0), "+7 1111\u20261112", "7 1111\u20261112"},
        {"mint not a text", change(5, "7", 0), "+7 SOL", "7 SOL"},
        {"lone minus", change(nullptr, "-", 0), "+0 SOL", "0 SOL"},
        {"digits then a letter", change(nullptr, "12a", 0), "+0 SOL", "0 SOL"},
        {"empty delta", change(nullptr, "", 0), "+0 SOL", "0 SOL"},
        {"delta as a number", change(nullptr, 12, 0), "+0 SOL", "0 SOL"},
        {"inner space", change(nullptr, "1 2", 0), "+0 SOL", "0 SOL"},
        {"above the 128-bit range", change(nullptr, "170141183460469231731687303715884105728", 0), "+0 SOL", "0 SOL"},
        {"largest 128-bit shows the 64-bit ceiling", change(nullptr, max_i128, 0), "+18446744073709551615 SOL",
            "18446744073709551615 SOL"},
        {"smallest 128-bit", change(nullptr, min_i128, 0), "\u221218446744073709551615 SOL", "18446744073709551615 SOL"},
        {"negative decimals read as 0", change(nullptr, "15", -2), "+15 SOL", "15 SOL"},
        {"decimals keep their low eight bits", change(nullptr, "15", 257), "+1.5 SOL", "1.5 SOL"},
        {"fractional decimals read as 0", change(nullptr, "15", 1.5), "+15 SOL", "15 SOL"},
        {"not an object", Json::array({1, 2}), "+0 SOL", "0 SOL"},
        {"empty object", Json::object(), "+0 SOL", "0 SOL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(token_change_text(c.record, info, ShowSign::Yes), c.with_sign);
        // Without the sign a loss and a gain of the same size read alike, so the caller has to
        // show the direction in some other way.
        EXPECT_EQ(token_change_text(c.record, info, ShowSign::No), c.without_sign);
    }
    // A map that is not an object gives no symbols.
    EXPECT_EQ(token_change_text(change(usdc_mint, "1", 0), Json(nullptr), ShowSign::No), "1 EPjF\u2026Dt1v");
}

// Matching is on the whole entry: no case folding, no trimming and no prefixes. An empty string
// matches only because the list holds one.
TEST(ListContainsStr, ExactBytes)
{
    std::vector<std::string> list{"abc", "HAgk14", ""};
    EXPECT_TRUE(list_contains_str("abc", list));
    EXPECT_TRUE(list_contains_str("", list));
    EXPECT_FALSE(list_contains_str("ABC", list));
    EXPECT_FALSE(list_contains_str("abc ", list));
    EXPECT_FALSE(list_contains_str("HAgk", list));
    EXPECT_FALSE(list_contains_str("abc", std::vector<std::string>{}));
}

} // namespace
} // namespace vorlen::core
