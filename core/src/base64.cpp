#include "core/src/base64.h"

#include <array>
#include <cstdint>

#include <sodium.h>

namespace vorlen::core {

std::string base64_encode(ByteView bytes)
{
    const size_t capacity = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(capacity, '\0');
    sodium_bin2base64(out.data(), capacity, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(capacity - 1); // the terminating NUL
    return out;
}

namespace {

// Each character's six bits, or -1 outside the alphabet.
constexpr std::array<int8_t, 256> kDecodeTable = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}();

} // namespace

// Account data arrives as base64 text of up to megabytes, decoded on every
// cold load: a table lookup per character, not a constant-time decoder
// (nothing secret is decoded here). It accepts exactly what libsodium's
// strict decoder (standard alphabet, padding required) accepts.
std::optional<Bytes> base64_decode(std::string_view text)
{
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t accumulated = 0;
    unsigned bits = 0;
    size_t at = 0;
    for (; at < text.size(); ++at) {
        const int8_t value = kDecodeTable[static_cast<unsigned char>(text[at])];
        if (value < 0)
            break;
        accumulated = (accumulated << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(accumulated >> bits));
        }
    }
    // One character of a last group, or bits left over that a canonical
    // encoder writes as zero, are not base64.
    if (bits > 4 || (accumulated & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    for (unsigned padding = bits / 2; padding > 0; --padding, ++at) {
        if (at == text.size() || text[at] != '=')
            return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    return out;
}

} // namespace vorlen::core
