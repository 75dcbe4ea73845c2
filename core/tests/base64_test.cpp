#include "core/src/base64.h"

#include <random>

#include <gtest/gtest.h>
#include <sodium.h>

namespace vorlen::core {
namespace {

TEST(Base64, Rfc4648Vectors)
{
    struct Case {
        std::string plain, encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.encoded);
        auto decoded = base64_decode(c.encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(as_text(*decoded), c.plain);
    }
}

TEST(Base64, RefusesWhatIsNotStrictStandardBase64)
{
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm9 v", "Zm-v", "Zm_v", "Zg==Zg==x", "====", "A===", "Zm9vA===", "Zh=="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

// The decoder is our own: it must accept and give exactly what libsodium's
// strict decoder does, for valid texts and for texts with a fault anywhere.
TEST(Base64, DecodesExactlyAsLibsodiumDoes)
{
    std::mt19937 random(7);
    const std::string characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_ \n";
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        if (i % 2 == 0) {
            Bytes plain(random() % 40);
            for (uint8_t& byte : plain)
                byte = static_cast<uint8_t>(random());
            text = base64_encode(plain);
            if (i % 4 == 0 && !text.empty()) // one character changed, maybe to a valid one
                text[random() % text.size()] = characters[random() % characters.size()];
        } else {
            text.resize(random() % 12);
            for (char& c : text)
                c = characters[random() % characters.size()];
        }
        Bytes expected(text.size() / 4 * 3 + 3);
        size_t length = 0;
        const char* end = nullptr;
        const bool valid = sodium_base642bin(expected.data(), expected.size(), text.data(), text.size(), nullptr,
                               &length, &end, sodium_base64_VARIANT_ORIGINAL)
                == 0
            && end == text.data() + text.size();
        expected.resize(length);
        SCOPED_TRACE(text);
        const auto decoded = base64_decode(text);
        ASSERT_EQ(decoded.has_value(), valid);
        if (valid)
            ASSERT_EQ(*decoded, expected);
    }
}

} // namespace
} // namespace vorlen::core
