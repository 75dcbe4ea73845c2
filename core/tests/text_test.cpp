#include "core/src/text.h"

#include <gtest/gtest.h>

namespace vorlen::core {
namespace {

TEST(Text, TrimBlanks)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\f\v", ""},
        {" \t a b \n", "a b"},
        // A no-break space and other bytes above ASCII are text.
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
        {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(trim_blanks(c.in), c.out);
    }
}

TEST(Text, AsciiLower)
{
    EXPECT_EQ(ascii_lower("Alice.SOL@[Z]"), "alice.sol@[z]");
    // Bytes of other letters stay as they are ("É", "Ǆ").
    EXPECT_EQ(ascii_lower("\xC3\x89\xC7\x84Q"), "\xC3\x89\xC7\x84q");
}

} // namespace
} // namespace vorlen::core
