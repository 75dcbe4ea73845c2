/*
 * Exercises JSON reading and writing over secret buffers, then the base58 codec and the buffer
 * type those buffers come from. Most tests loop over a table or list of inputs and trace the
 * current one, so a failure names its input. Ordinary code serves as the yardstick: refusals and
 * written text are checked against the JSON library, the nesting bound against parse_json, and
 * secret base58 against the plain encoder. Secrets are copied into ordinary strings here only to
 * compare them. The tests share no state and can run in any order.
 */
#include "core/src/wallet/secret_doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/src/address.h"
#include "core/src/json.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/secret.h"

namespace vorlen::core {
namespace {

// Copies the keys into plain strings so that a whole list can be compared with one ==. doc.keys is
// dereferenced unchecked, so it must hold a value; an empty list is fine and gives an empty
// vector.
std::vector<std::string> key_texts(const SecretDocument& doc)
{
    std::vector<std::string> out;
    for (const SecretBytes& key : *doc.keys)
        out.emplace_back(secret_text(key));
    return out;
}

TEST(SecretDocument, AcceptsAnyJsonOfItsShape)
{
    struct Case {
        const char* name;
        std::string text;
        // For both members nullopt means missing, null or of the wrong type. That differs from an
        // empty value: "keys":[] must give a present, empty list, while "keys":5 gives none.
        std::optional<std::string> phrase;
        std::optional<std::vector<std::string>> keys;
    };
    using Keys = std::vector<std::string>;
    const std::vector<Case> cases = {
        {"compact", R"({"phrase":"a b","keys":["k1","k2"]})", "a b", Keys{"k1", "k2"}},
        {"reordered with white space", " {\n\t\"keys\" : [ \"k\" ] ,\r\n \"phrase\" : \"x\" }\n", "x", Keys{"k"}},
        {"null phrase", R"({"phrase":null,"keys":[]})", std::nullopt, Keys{}},
        {"unknown members of every kind",
            R"({"a":{"b":[1,-2.5e+3,true,false,null,{"c":"\"}"}]},"phrase":"p","z":0,"keys":[],"y":"]"})", "p", Keys{}},
        {"escapes", R"({"phrase":"\u0061\n\t\"\\\/\b\f\r\u00e9\u20ac"})", "a\n\t\"\\/\b\f\r\u00e9\u20ac", std::nullopt},
        {"surrogate pair", R"({"phrase":"\ud83d\ude00!"})", "\U0001F600!", std::nullopt},
        {"lone surrogates", R"({"phrase":"\ud800x\udc00\ud800\u0041"})", "\ufffdx\ufffd\ufffdA", std::nullopt},
        {"raw UTF-8", "{\"phrase\":\"\u00e9\u4e2d\"}", "\u00e9\u4e2d", std::nullopt},
        {"escaped member name", R"({"phr\u0061se":"p"})", "p", std::nullopt},
        {"last of a repeated member wins", R"({"phrase":"one","phrase":"two","keys":["a"],"keys":5})", "two",
            std::nullopt},
        {"non-string keys read as empty", R"({"keys":[1,null,"k",[],{}]})", std::nullopt, Keys{"", "", "k", "", ""}},
        {"phrase not a string", R"({"phrase":["a"]})", std::nullopt, std::nullopt},
        {"top-level array", R"(["phrase","keys"])", std::nullopt, std::nullopt},
        {"top-level string", R"("x")", std::nullopt, std::nullopt},
        {"empty object", "{}", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto doc = parse_secret_document(as_bytes(c.text), &error);
        ASSERT_TRUE(doc) << error;
        // Presence is compared first, and a mismatch ends the test, so the dereferences below
        // cannot meet an empty optional.
        ASSERT_EQ(doc->phrase.has_value(), c.phrase.has_value());
        if (c.phrase) {
            EXPECT_EQ(secret_text(*doc->phrase), *c.phrase);
        }
        ASSERT_EQ(doc->keys.has_value(), c.keys.has_value());
        if (c.keys) {
            EXPECT_EQ(key_texts(*doc), *c.keys);
        }
    }
}

TEST(SecretDocument, RefusesWhatIsNotJson)
{
    // Several bad numbers and literals sit under "a", a member the reader does not keep: skipping
    // a value must still check its syntax. The case with \n outside a raw literal puts a real line
    // feed inside the string, which JSON allows only in escaped form.
    const std::vector<std::string> cases = {
        "",
        "   ",
        "{",
        R"({"phrase":"a",})",
        R"({"phrase":"a"} x)",
        R"({"phrase":"a""keys":[]})",
        R"({"phrase" "a"})",
        R"({phrase:"a"})",
        R"({"phrase":"unterminated})",
        "{\"phrase\":\"a\nb\"}",
        R"({"phrase":"\x"})",
        R"({"phrase":"\u12"})",
        R"({"phrase":"\u12G4"})",
        R"({"keys":["a",]})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":-})",
        R"({"a":1e})",
        R"({"a":tru})",
        R"({"a":[1 2]})",
        R"({"phrase":"a"}})",
    };
    for (const std::string& text : cases) {
        // Clips long inputs in the trace. Starting at 0 is valid even for the empty text, where
        // substr gives an empty string.
        SCOPED_TRACE(text.substr(0, 60));
        std::string error;
        EXPECT_FALSE(parse_secret_document(as_bytes(text), &error));
        EXPECT_FALSE(error.empty());
        // The JSON library agrees that these are not JSON.
        EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded());
    }
}

TEST(SecretDocument, BoundsNestingLikeTheJsonEntryPoint)
{
    // The arrays sit inside an object, which adds one level. The first value therefore reaches
    // exactly kMaxJsonDepth levels and must be read; the second reaches kMaxJsonDepth + 2 and must
    // be refused.
    for (size_t depth : {kMaxJsonDepth - 1, kMaxJsonDepth + 1}) {
        SCOPED_TRACE(depth);
        const std::string nested = std::string(depth, '[') + std::string(depth, ']');
        const std::string text = "{\"a\":" + nested + ",\"phrase\":\"p\"}";
        EXPECT_EQ(parse_secret_document(as_bytes(text)).has_value(), depth < kMaxJsonDepth);
        EXPECT_EQ(parse_json(text).has_value(), depth < kMaxJsonDepth);
    }
}

TEST(SecretDocument, WritesCompactJsonThatReadsBack)
{
    // Mixes characters with short escapes, a control character without one, and a non-ASCII
    // letter, so the comparison below covers how the writer treats each kind.
    SecretBytes phrase = secret_from_text("quote\" back\\ nl\n tab\t ctl\x01 \u00e9");
    std::vector<SecretBytes> keys;
    keys.push_back(secret_from_text("key1"));
    keys.push_back(secret_from_text("key2"));
    SecretBytes text = write_secret_document(&phrase, keys);
    // Same text as the JSON library writes for the same document.
    Json expected = {{"phrase", secret_text(phrase)}, {"keys", {"key1", "key2"}}};
    // This compares text, not parsed values, so member order, spacing and the choice of escapes
    // must match too.
    EXPECT_EQ(secret_text(text), dump_json(expected));

    auto doc = parse_secret_document(text.span());
    ASSERT_TRUE(doc);
    EXPECT_TRUE(*doc->phrase == phrase);
    EXPECT_EQ(key_texts(*doc), (std::vector<std::string>{"key1", "key2"}));

    // A null phrase pointer is written as null, not left out, and no keys give an empty array.
    EXPECT_EQ(secret_text(write_secret_document(nullptr, {})), R"({"phrase":null,"keys":[]})");
}

// Named string members, at the top or inside one member object, read into
// secret buffers with where they stand, so the caller can blank them: the
// blanked text still parses, with the same shape and none of the texts.
TEST(SecretMembers, ReadsNamedStringsAndWhereTheyStand)
{
    struct Case {
        const char* name;
        std::string text;
        // The member object to look in; an empty name means the top-level object.
        std::string object;
        // In the order of kNames: password first, then text.
        std::vector<std::optional<std::string>> values;
        std::string blanked;
    };
    const std::vector<Case> cases = {
        {"nested", R"({"channel":"c","data":{"id":7,"password":"p\"w","text":5}})", "data", {"p\"w", std::nullopt},
            R"({"channel":"c","data":{"id":7,"password":"    ","text":5}})"},
        {"top", R"({"text":"t","data":{"password":"x"}})", "", {std::nullopt, "t"}, R"({"text":" ","data":{"password":"x"}})"},
        {"escapes and the last of two", R"({"data":{"text":"a","text":"\u0000\u202e"}})", "data", {std::nullopt, std::string("\0\u202e", 4)},
            R"({"data":{"text":" ","text":"            "}})"},
        {"the object is not one", R"({"data":"password"})", "data", {std::nullopt, std::nullopt}, R"({"data":"password"})"},
        {"deeper objects are not read", R"({"data":{"x":{"password":"deep"}}})", "data", {std::nullopt, std::nullopt},
            R"({"data":{"x":{"password":"deep"}}})"},
    };
    static constexpr std::array<std::string_view, 2> kNames{"password", "text"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_secret_members(as_bytes(c.text), c.object, kNames);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->values.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(read->values[i].has_value(), c.values[i].has_value()) << i;
            if (c.values[i])
                EXPECT_EQ(secret_text(*read->values[i]), *c.values[i]);
        }
        std::string blanked = c.text;
        // The spans are half-open and lie between the quotes, which stay. Filling keeps the
        // length, so the remaining offsets still fit.
        for (const auto& [from, to] : read->spans)
            std::fill(blanked.begin() + static_cast<ptrdiff_t>(from), blanked.begin() + static_cast<ptrdiff_t>(to), ' ');
        EXPECT_EQ(blanked, c.blanked);
        EXPECT_TRUE(parse_json(blanked).has_value());
    }
    // A fault after the wanted object has closed, as in the trailing x, still fails the whole
    // read.
    for (const char* bad : {"", "{", R"({"data":{"password":"x})", R"({"data":{}} x)", "[1,]"})
        EXPECT_FALSE(read_secret_members(as_bytes(std::string_view(bad)), "data", kNames)) << bad;
}

TEST(SecretBase58, AgreesWithThePublicEncoding)
{
    for (size_t length : {0, 1, 31, 32, 64}) {
        for (uint8_t lead : {0, 1, 255}) {
            Bytes bytes = system_random(length);
            // Shorter inputs have no room for the two fixed bytes. Leading zero bytes need their
            // own handling in base58, one '1' for each, so longer inputs start with one zero, or
            // two when lead is 0.
            if (length > 2) {
                bytes[0] = 0;
                bytes[1] = lead;
            }
            // The bytes are random, so the trace records them for repeating a failure.
            SCOPED_TRACE(base58_encode(bytes));
            SecretBytes encoded = secret_base58_encode(bytes);
            EXPECT_EQ(secret_text(encoded), base58_encode(bytes));
            auto decoded = secret_base58_decode(encoded.span(), 200);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(Bytes(decoded->span().begin(), decoded->span().end()), bytes);
        }
    }
    // The digit 0 is outside the base58 alphabet. The next text has valid characters only, but its
    // three characters, which decode to three bytes, exceed the limit of 2.
    EXPECT_FALSE(secret_base58_decode(as_bytes("abc0"), 200));
    EXPECT_FALSE(secret_base58_decode(as_bytes("abc"), 2));
}

TEST(SecretBuffer, MovesComparesAndTruncates)
{
    SecretBytes a = secret_from_text("secret");
    SecretBytes b = a.clone();
    EXPECT_TRUE(a == b);
    // Writing to the clone must leave a unchanged, which the moved text confirms below.
    b[0] = 'S';
    EXPECT_FALSE(a == b);
    SecretBytes moved = std::move(a);
    EXPECT_EQ(secret_text(moved), "secret");
    EXPECT_TRUE(a.empty());
    moved.truncate(3);
    EXPECT_EQ(secret_text(moved), "sec");
    // Truncating past the end neither grows the buffer nor fails; the size stays 3.
    moved.truncate(10);
    EXPECT_EQ(moved.size(), 3u);
    // A shared prefix is not equality: the lengths differ.
    EXPECT_FALSE(moved == secret_from_text("secret"));
    EXPECT_TRUE(SecretBytes() == SecretBytes(0));
}

} // namespace
} // namespace vorlen::core
