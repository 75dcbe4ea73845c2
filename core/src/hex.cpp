/*
 * Converts bytes to hexadecimal text and back, with a digit helper that marks a bad character by
 * -1.
 */
#include "core/src/hex.h"

namespace vorlen::core {

namespace {

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string hex_lower(ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // The byte 0x4F gives "4" here and "f" on the next line.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::optional<Bytes> hex_decode(std::string_view text)
{
    // Empty text passes this test and decodes to empty bytes, not to none.
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]);
        int low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "4F", 4 << 4 is 64, and with 15 added in the low bits the byte is 79.
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

} // namespace vorlen::core
