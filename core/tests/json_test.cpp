#include "core/src/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/utf8.h"

namespace vorlen::core {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart)
{
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ascii", "plain", "plain"},
        {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated three-byte sequence", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
        {"truncated at the end", "a\xF0\x9F\x98", "a\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"0xff", "\xFF", "\xEF\xBF\xBD"},
        {"NUL survives", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8Lossy, LargeInputsAreDecodedAcrossPieces)
{
    // More than one internal piece, with a multibyte character straddling
    // every piece boundary and a run of stray continuation bytes.
    std::string text;
    while (text.size() < (3u << 20))
        text += "\xE2\x82\xAC" "abcdefg";
    std::string stray(5'000'000, '\x80');
    EXPECT_EQ(utf8_lossy(text), text);
    std::string replaced = utf8_lossy(stray);
    EXPECT_EQ(replaced.size(), stray.size() * 3);
}

TEST(ParseJson, KeepsMemberOrderAndBigIntegers)
{
    auto parsed = parse_json(R"({"z":1,"a":{"y":2,"b":3},"rentEpoch":18446744073709551615})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(dump_json(*parsed), R"({"z":1,"a":{"y":2,"b":3},"rentEpoch":18446744073709551615})");
    EXPECT_EQ((*parsed)["rentEpoch"].get<uint64_t>(), 18446744073709551615ULL);
}

TEST(ParseJson, InvalidUtf8IsReplacedNotRefused)
{
    auto parsed = parse_json("{\"t\":\"a\xFFz\"}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["t"].get<std::string>(), "a\xEF\xBF\xBDz");
}

TEST(ParseJson, RefusesWithoutThrowing)
{
    for (const char* bad : {"", "{", "[1,]", "nul", "{\"a\":1}x", "\"\\ud800\""}) {
        SCOPED_TRACE(bad);
        auto parsed = parse_json(bad);
        ASSERT_FALSE(parsed);
        EXPECT_FALSE(parsed.error().empty());
    }
}

TEST(ParseJson, BoundsNesting)
{
    std::string ok(kMaxJsonDepth, '[');
    ok += std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(parse_json(ok));

    // Deep enough to overflow the stack of a recursive writer.
    std::string deep(200'000, '[');
    deep += std::string(200'000, ']');
    auto parsed = parse_json(deep);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "JSON nested deeper than 256 levels");

    // Brackets inside strings do not count.
    std::string in_string = "[\"" + std::string(1000, '[') + "\\\"\"]";
    EXPECT_TRUE(parse_json(in_string));
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing)
{
    Json value = std::string("a\xFF");
    EXPECT_EQ(dump_json(value), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(dump_json_pretty(Json{{"k", 1}}), "{\n  \"k\": 1\n}");
    EXPECT_EQ(json_quote("say \"hi\"\n"), R"("say \"hi\"\n")");
}

TEST(JsonU64, NonNegativeIntegersOnly)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"18446744073709551615", UINT64_MAX},
        {"-1", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\"7\"", std::nullopt},
        {"null", std::nullopt},
        {"[7]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_u64(parse_json(c.text).value()), c.value);
    }
    // Built in code rather than parsed: a non-negative signed integer.
    EXPECT_EQ(json_u64(Json(int64_t{42})), 42u);
    EXPECT_EQ(json_u64(Json(int64_t{-42})), std::nullopt);
}

} // namespace
} // namespace vorlen::core
