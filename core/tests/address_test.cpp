/*
 * Checks the text forms of raw bytes and of 32-byte addresses: hex, base58 and base32, both
 * written and read back. The tests share no state and compare against literal values, including
 * the exact wording of error messages. The base58 table builds its input bytes with hex_decode, so
 * a broken hex reader also shows up there.
 */
#include "core/src/address.h"

#include <gtest/gtest.h>

#include "core/src/hex.h"

namespace vorlen::core {
namespace {

TEST(Hex, LowerCaseOutAnyCaseIn)
{
    const Bytes bytes{0x00, 0xff, 0x10};
    EXPECT_EQ(hex_lower(bytes), "00ff10");
    EXPECT_EQ(hex_lower({}), "");
    EXPECT_EQ(hex_decode("00FF10"), bytes);
    EXPECT_EQ(hex_decode("00ff10"), bytes);
    EXPECT_EQ(hex_decode(""), Bytes{});
    // " 0" and "0x00" have an even length, so the check of each character has to refuse them, not
    // the length check that catches "abc".
    for (const char* bad : {"abc", "zz", "0g", " 0", "0x00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(hex_decode(bad));
    }
}

TEST(Base58, KnownEncodings)
{
    // Each leading zero byte becomes one "1", so 0000287fb4cd starts with "11". The rest is a base
    // 58 number: 0x61 is 97 = 1 * 58 + 39, giving digits "2" and "g".
    struct Case {
        std::string hex, text;
    } cases[] = {
        {"", ""},
        {"00", "1"},
        {"0000", "11"},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"0000287fb4cd", "11233QC4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes bytes = *hex_decode(c.hex);
        EXPECT_EQ(base58_encode(bytes), c.text);
        auto decoded = base58_decode(c.text);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Base58, DecodeFailuresNameTheCharacterAndPosition)
{
    // Positions count from 0, and the first bad character is the one reported: in "Il" both are
    // invalid, but the error names "I".
    EXPECT_EQ(base58_decode("abc0").error(), R"(invalid base58 character "0" at position 3)");
    EXPECT_EQ(base58_decode("Il").error(), R"(invalid base58 character "I" at position 0)");
    EXPECT_EQ(base58_decode("ab\xc3\xa9").error(), "non-ASCII character at position 2");
}

TEST(Address, ParseBase58AddressChecksLengthsInBytesAndDecodedSize)
{
    EXPECT_EQ(parse_base58_address("11111111111111111111111111111111"), Address{});
    const std::string key = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
    ASSERT_TRUE(parse_base58_address(key));
    EXPECT_EQ(parse_base58_address(key)->to_base58(), key);

    // The key has 44 characters, so "1" + key has 45. Putting "0" in place of its first character
    // keeps the length at 44, which leaves the alphabet as the reason to refuse it.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"31 ones decode to 31 bytes", std::string(31, '1')},
        {"33 ones decode to 33 bytes", std::string(33, '1')},
        {"45 characters", "1" + key},
        {"31 characters that decode to 32 bytes would still be too short", key.substr(0, 31)},
        {"not base58", "0" + key.substr(1)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_base58_address(c.text));
    }
}

TEST(Base32, RoundTripsAndIsCanonical)
{
    Address a = parse_builtin_address("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    std::string label = a.to_base32();
    // 256 bits in groups of five need 52 characters: 51 carry 255 bits and the last carries the
    // one left over.
    ASSERT_EQ(label.size(), 52u);
    EXPECT_EQ(base32_address(label).value(), a);

    std::string upper = label;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(base32_address(upper).value(), a);

    EXPECT_EQ(Address{}.to_base32(), std::string(52, 'a'));
    Address ones;
    // With all bits set, the last character holds 10000 in binary, which is 16, or "q".
    ones.bytes.fill(0xff);
    EXPECT_EQ(ones.to_base32(), std::string(51, '7') + "q");

    // The last character carries one data bit and four zero bits.
    EXPECT_EQ(base32_address(std::string(51, 'a') + "b").error(), "non-canonical base32 padding");
    EXPECT_EQ(base32_address(std::string(51, 'a') + "1").error(), R"(invalid base32 character "1")");
    // The quote is character 51 of 52, so the length is right and the error is about the
    // character, which the message escapes.
    EXPECT_EQ(base32_address(std::string(50, 'a') + "\"a").error(), R"(invalid base32 character "\"")");
}

TEST(Base32, LabelDisplay)
{
    Address a = parse_builtin_address("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    std::string label = a.to_base32();
    std::string upper = label;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(base32_label_display(label), a.to_base58());
    // Display is stricter than base32_address: an upper-case label decodes, yet it is shown
    // unchanged. Whatever is not a canonical lower-case label comes back as it was given.
    EXPECT_EQ(base32_label_display(upper), upper);
    EXPECT_EQ(base32_label_display(label.substr(0, 51)), label.substr(0, 51));
    EXPECT_EQ(base32_label_display(std::string(51, 'a') + "b"), std::string(51, 'a') + "b");
    EXPECT_EQ(base32_label_display(std::string(51, 'a') + "1"), std::string(51, 'a') + "1");
}

TEST(Address, TextAtOffset)
{
    Bytes data(70, 0);
    data[40] = 1;
    EXPECT_EQ(address_text_at(data, 0), "11111111111111111111111111111111");
    // 38 is the last offset with 32 bytes left in 70; from 39 the address would end at 71.
    EXPECT_EQ(address_text_at(data, 38), base58_encode(ByteView(data).subspan(38, 32)));
    EXPECT_FALSE(address_text_at(data, 39));
    EXPECT_FALSE(address_text_at(data, 1000));
}

} // namespace
} // namespace vorlen::core
