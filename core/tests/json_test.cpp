#include "core/src/json.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/utf8.h"
#include "core/tests/support/speed.h"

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

TEST(ParseJson, TheWholeInputIsTheDocument)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: accepted
    } cases[] = {
        {"NUL after the value", std::string("{\"vorlen\":1,\"files\":{}}\0garbage", 31),
            "a NUL byte at offset 23 is not JSON"},
        {"NUL alone after the value", std::string("{}\0", 3), "a NUL byte at offset 2 is not JSON"},
        {"NUL inside a string", std::string("[\"a\0b\"]", 7), "a NUL byte at offset 3 is not JSON"},
        {"a second value", "{} {}", "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
            "while parsing value - unexpected '{'; expected end of input"},
        {"trailing letters", "[1]x", "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
            "while parsing value - invalid literal; last read: '1]x'; expected end of input"},
        {"trailing white space", " [1] \t\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_json(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed);
            continue;
        }
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// Repeated keys keep their first place and their last value, in small
// objects and in ones large enough to be indexed; the library's own reader
// is the reference.
TEST(ParseJson, RepeatedKeysAsTheLibraryReadsThem)
{
    std::vector<std::string> texts = {
        R"({"a":1,"b":2,"a":3})",
        R"({"a":{"x":1},"a":[2],"b":null,"a":{"y":[{"a":1,"a":2}]}})",
    };
    std::string large = "{";
    for (int i = 0; i < 100; ++i)
        large += fmt::format("\"k{}\":{},", i % 37, i);
    large += "\"k3\":{\"k3\":1,\"k3\":2}}";
    texts.push_back(large);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto ours = parse_json(text);
        ASSERT_TRUE(ours);
        EXPECT_EQ(dump_json(*ours), dump_json(Json::parse(text)));
    }
}

// Four times the members take about four times as long, never the sixteen
// times of a reader that compares each new key with every earlier one; and
// an object of 200,000 members reads whole.
TEST(ParseJson, LargeObjectsReadInLinearTime)
{
    auto object_of = [](size_t members) {
        std::string text = "{";
        for (size_t i = 0; i < members; ++i)
            text += fmt::format("\"member{}\":{},", i, i);
        text.back() = '}';
        return text;
    };
    const double growth
        = testing::fourfold_growth(2'000, 100, object_of, [](const std::string& text) { return parse_json(text); });
    ASSERT_LT(growth, testing::kLinearGrowthBound) << "four times the members took " << growth << " times as long";

    const auto parsed = parse_json(object_of(200'000));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 200'000u);
    EXPECT_EQ(parsed->begin().key(), "member0");
    EXPECT_EQ((*parsed)["member199999"], 199999);
}

TEST(ParseJson, MemoryIsBoundedByTheText)
{
    // Three bytes of text per empty object, which would take twenty times
    // that in memory.
    std::string text = "[";
    for (int i = 0; i < 1'000'000; ++i)
        text += "{},";
    text.back() = ']';
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(),
        fmt::format("the JSON document would take more than {} bytes of memory", json_memory_limit(text.size())));

    // Long strings take about what their text does.
    std::string strings = "[";
    for (int i = 0; i < 1000; ++i)
        strings += "\"" + std::string(4000, 'A') + "\",";
    strings.back() = ']';
    EXPECT_TRUE(parse_json(strings));
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing)
{
    Json value = std::string("a\xFF");
    EXPECT_EQ(dump_json(value), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(dump_json_pretty(Json{{"k", 1}}), "{\n  \"k\": 1\n}");
    EXPECT_EQ(json_quote("say \"hi\"\n"), R"("say \"hi\"\n")");
}

// The compact text is the library's own, to the byte, for every kind of
// value and every string that needs escaping or repair.
TEST(DumpJson, WritesWhatTheLibraryWrites)
{
    using namespace std::string_literals;
    const Json values[] = {
        nullptr, true, false, 0, -1, INT64_MIN, INT64_MAX, UINT64_MAX, 0.5, 410.0, -0.0, 1e300, 1.25, 0.1,
        std::numeric_limits<double>::infinity(), std::nan(""), "", "plain text", "quote \" and \\ backslash",
        std::string("controls \b\f\n\r\t \x01 \x1f \x7f \0 end"s), "caf\u00e9 \u202e\u2028 \U0001F600",
        std::string("bad \xC3\x28 \xFF\xFE tail"), Json::array(), Json::object(),
        Json::binary({1, 2, 3}),
        Json{{"z", 1}, {"a", {{"y", Json::array({1, "two", nullptr, 3.5})}, {"", false}}},
            {std::string("k\xFFey"), "v"}, {"q\"uote", {{"n", UINT64_MAX}}}},
    };
    for (const Json& value : values) {
        const std::string library = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        SCOPED_TRACE(library);
        EXPECT_EQ(dump_json(value), library);
    }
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
