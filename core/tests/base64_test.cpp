/*
 * Checks base64 in both directions on fixed pairs, then that decoding refuses near misses.
 */
#include "core/src/base64.h"

#include <gtest/gtest.h>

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
    // "Zh==" has correct padding but leftover bits: "h" is 33, or 100001 in binary, and its low
    // four bits must be zero, as they are in "Zg==".
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm9 v", "Zm-v", "Zm_v", "Zg==Zg==x", "====", "A===", "Zm9vA===", "Zh=="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

} // namespace
} // namespace vorlen::core
