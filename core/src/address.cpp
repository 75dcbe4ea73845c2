/*
 * Converts 32-byte addresses to and from text, in base58 and in the base32 of host labels. Base58
 * treats the bytes as one big number and carries through all its digits for each input byte, while
 * base32 only regroups bits through a small shift buffer. The address parsers check lengths around
 * these decoders and report bad text to the caller, except parse_builtin_address, which ends the
 * process.
 */
#include "core/src/address.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/src/json.h"

namespace vorlen::core {

namespace {

constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr char kBase32Alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
// 51 characters of 5 bits hold 255 of the 256 bits, and the last bit needs one more.
constexpr size_t kBase32AddressLength = 52;

int base58_value(char c)
{
    const char* found = std::strchr(kBase58Alphabet, c);
    // strchr also finds the terminating NUL, so without the first test a NUL character would count
    // as digit 58.
    return (c != '\0' && found) ? static_cast<int>(found - kBase58Alphabet) : -1;
}

int base32_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    const char* found = std::strchr(kBase32Alphabet, c);
    return (c != '\0' && found) ? static_cast<int>(found - kBase32Alphabet) : -1;
}

// Also true for an empty label; the caller checks the length first.
bool is_base32_lower(std::string_view label)
{
    return std::all_of(label.begin(), label.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); });
}

} // namespace

// Shorter input leaves the remaining bytes zero and longer input is cut at 32, so a caller that
// needs exactly 32 bytes has to check that itself.
Address Address::from(ByteView bytes32)
{
    Address address;
    std::copy_n(bytes32.begin(), std::min<size_t>(bytes32.size(), 32), address.bytes.begin());
    return address;
}

std::string Address::to_base58() const { return base58_encode(bytes); }

std::string Address::to_base32() const
{
    std::string out;
    out.reserve(kBase32AddressLength);
    uint32_t buffer = 0;
    int bits = 0;
    for (uint8_t b : bytes) {
        // Bits already written are shifted out at the top of the unsigned buffer; at most 4 + 8 =
        // 12 bits still matter, and the 0x1F mask picks five of them.
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kBase32Alphabet[(buffer >> (bits - 5)) & 0x1F]);
            bits -= 5;
        }
    }
    // 256 bits leave one; it becomes the top bit of the last character.
    if (bits > 0)
        out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 0x1F]);
    return out;
}

std::string base58_encode(ByteView bytes)
{
    // Leading zero bytes add nothing to the number, so each is written as a '1' instead: 00 00 01
    // becomes "112".
    size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0)
        ++zeros;
    // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
    std::vector<uint8_t> digits;
    digits.reserve((bytes.size() - zeros) * 138 / 100 + 1);
    for (size_t i = zeros; i < bytes.size(); ++i) {
        // Multiplies the number so far by 256 and adds the byte. For 01 00 the digits are [1],
        // then 256 = 4 * 58 + 24 makes them [24, 4], which reads "5R".
        uint32_t carry = bytes[i];
        for (uint8_t& digit : digits) {
            carry += static_cast<uint32_t>(digit) << 8;
            digit = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string out(zeros, '1');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it)
        out.push_back(kBase58Alphabet[*it]);
    return out;
}

std::expected<Bytes, std::string> base58_decode(std::string_view text)
{
    size_t ones = 0;
    while (ones < text.size() && text[ones] == '1')
        ++ones;
    // Bytes, least significant first.
    std::vector<uint8_t> bytes;
    // One base58 character carries log(58)/log(256), about 0.7323 bytes, so this reserves enough.
    bytes.reserve(text.size() * 733 / 1000 + 1);
    for (size_t i = ones; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return std::unexpected(fmt::format("non-ASCII character at position {}", i));
        int value = base58_value(static_cast<char>(c));
        if (value < 0)
            return std::unexpected(fmt::format("invalid base58 character {} at position {}",
                json_quote(std::string(1, static_cast<char>(c))), i));
        // The reverse of the encoder's step: multiply by 58 and add the digit. "5R" gives 4, then
        // 4 * 58 + 24 = 256, the bytes 01 00.
        uint32_t carry = static_cast<uint32_t>(value);
        for (uint8_t& b : bytes) {
            carry += static_cast<uint32_t>(b) * 58;
            b = static_cast<uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<uint8_t>(carry & 0xFF));
            carry >>= 8;
        }
    }
    Bytes out(ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

std::optional<Address> parse_base58_address(std::string_view text)
{
    // 32 bytes take from 32 characters (all zero) to 44. Testing this first also bounds the work
    // of the quadratic decoder.
    if (text.size() < 32 || text.size() > 44)
        return std::nullopt;
    auto decoded = base58_decode(text);
    // The text length alone does not settle the size: 44 times '1' decodes to 44 zero bytes.
    if (!decoded || decoded->size() != 32)
        return std::nullopt;
    return Address::from(*decoded);
}

std::expected<Address, std::string> base32_address(std::string_view label)
{
    if (label.size() < kBase32AddressLength)
        return std::unexpected(std::string("base32 address too short"));
    Address address;
    size_t out = 0;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : label.substr(0, kBase32AddressLength)) {
        int value = base32_value(c);
        if (value < 0)
            return std::unexpected("invalid base32 character " + json_quote(std::string(1, c)));
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        // At most 7 + 5 = 12 bits are pending, so one byte per character is enough, and the 260
        // bits of 52 characters fill exactly 32 bytes.
        if (bits >= 8) {
            address.bytes[out++] = static_cast<uint8_t>(buffer >> (bits - 8));
            bits -= 8;
            buffer &= (1u << bits) - 1;
        }
    }
    // Four bits are left over and must be zero, or 16 different labels would decode to one
    // address. The last character can therefore only be 'a' or 'q', in either case.
    if (bits != 4 || buffer != 0)
        return std::unexpected(std::string("non-canonical base32 padding"));
    return address;
}

std::string base32_label_display(std::string_view label)
{
    // The length must match exactly because base32_address ignores whatever follows the 52nd
    // character.
    if (label.size() == kBase32AddressLength && is_base32_lower(label)) {
        if (auto address = base32_address(label))
            return address->to_base58();
    }
    return std::string(label);
}

std::optional<std::string> address_text_at(ByteView data, size_t offset)
{
    // Written as a subtraction so that a huge offset cannot overflow; the first test keeps the
    // subtraction from wrapping. In 40 bytes the last valid offset is 8.
    if (offset > data.size() || data.size() - offset < 32)
        return std::nullopt;
    return base58_encode(data.subspan(offset, 32));
}

Address parse_builtin_address(std::string_view text)
{
    auto address = parse_base58_address(text);
    if (!address) {
        std::fprintf(stderr, "a valid built-in address: %.*s\n", static_cast<int>(text.size()), text.data());
        std::abort();
    }
    return *address;
}

} // namespace vorlen::core
