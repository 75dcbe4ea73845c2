/*
 * Turns addresses, amounts and balance changes into the text and JSON shown to users, and parses
 * decimal text back into 128-bit integers. Amounts are formatted with integer arithmetic and
 * string padding alone, so no digit is lost to floating-point rounding. `token_change_text` joins
 * most of the pieces: it parses the signed delta, picks a label and hands the magnitude to the
 * token formatter. The functions share no state and can be called in any order.
 */
#include "core/src/display.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/utf8.h"

namespace vorlen::core {

nlohmann::ordered_json display_to_json_string(const Address& address) { return address.to_base58(); }

nlohmann::ordered_json json_opt_string(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The presence of an index, not its value, decides the kind: index 0 is still a derived account.
nlohmann::ordered_json account_json(std::string_view label, std::optional<uint32_t> index, const Address& public_key)
{
    nlohmann::ordered_json record;
    record["address"] = display_to_json_string(public_key);
    record["label"] = std::string(label);
    record["kind"] = index ? "derived" : "imported";
    record["index"] = index ? nlohmann::ordered_json(*index) : nlohmann::ordered_json(nullptr);
    return record;
}

std::optional<Uint128> parse_decimal_digits(std::string_view digits, Uint128 limit)
{
    if (digits.empty())
        return std::nullopt;
    Uint128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        Uint128 digit = Uint128(c - '0');
        // Tests the bound before multiplying, so `value` can't wrap. With limit 255 and value 25,
        // digit 5 passes because (255 - 5) / 10 is 25, while digit 6 fails because (255 - 6) / 10
        // is 24. The first half keeps `limit - digit` from going below zero when the limit is a
        // single digit.
        if (digit > limit || value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

// Byte offsets at which the characters of valid UTF-8 text begin.
std::vector<size_t> character_starts(std::string_view text)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character.
        if ((uint8_t(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    }
    return starts;
}

// Encodes one character as UTF-8 in one to four bytes. It doesn't check the value, so the caller
// must pass a valid Unicode scalar value.
std::string utf8_of(char32_t character)
{
    std::string out;
    if (character < 0x80) {
        out += char(character);
    } else if (character < 0x800) {
        out += char(0xC0 | (character >> 6));
        out += char(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        out += char(0xE0 | (character >> 12));
        out += char(0x80 | ((character >> 6) & 0x3F));
        out += char(0x80 | (character & 0x3F));
    } else {
        out += char(0xF0 | (character >> 18));
        out += char(0x80 | ((character >> 12) & 0x3F));
        out += char(0x80 | ((character >> 6) & 0x3F));
        out += char(0x80 | (character & 0x3F));
    }
    return out;
}

} // namespace

std::optional<std::pair<Uint128, bool>> parse_signed_128(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Two's complement reaches one further below zero than above: the magnitude may be 2^127 after
    // a minus sign but only 2^127 - 1 otherwise. The text "-0" gives magnitude 0 with the negative
    // flag set, which callers must allow for.
    auto magnitude = parse_decimal_digits(text, (Uint128(1) << 127) - (negative ? 0 : 1));
    if (!magnitude)
        return std::nullopt;
    return std::pair{*magnitude, negative};
}

std::string decimal_digits(Uint128 value)
{
    if (value == 0)
        return "0";
    std::string digits;
    // Produces the lowest digit first, hence the reversal afterwards. Zero would never enter this
    // loop, so it is answered above.
    while (value != 0) {
        digits += char('0' + int(value % 10));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string short_address(std::optional<std::string_view> text)
{
    if (!text || text->empty())
        return "?";
    // Shown to the user: invalid bytes become U+FFFD rather than pass on.
    std::string valid = utf8_lossy(*text);
    std::vector<size_t> starts = character_starts(valid);
    size_t n = starts.size();
    size_t keep = std::min<size_t>(4, n);
    // With four characters or fewer there is no `starts[keep]` to read, so the head is the whole
    // text. Short texts show some characters twice: "abc" becomes "abc…abc" and "abcde" becomes
    // "abcd…bcde".
    std::string head = valid.substr(0, keep == n ? valid.size() : starts[keep]);
    std::string tail = valid.substr(starts[n - keep]);
    return head + "\u2026" + tail;
}

std::string trim_trailing_char(std::string_view text, char32_t character)
{
    std::string unit = utf8_of(character);
    // Every text ends with the empty string, so an empty `unit` would make this loop endless
    // without the first test.
    while (!unit.empty() && text.ends_with(unit))
        text.remove_suffix(unit.size());
    return std::string(text);
}

std::string format_token_amount(uint64_t amount, uint8_t decimals)
{
    std::string digits = decimal_digits(amount);
    if (decimals == 0)
        return digits;
    // Pads with zeros so that at least one digit stands before the point: 5 with 6 decimals
    // becomes "0000005", then "0.000005".
    if (digits.size() < size_t(decimals) + 1)
        digits.insert(0, size_t(decimals) + 1 - digits.size(), '0');
    size_t point = digits.size() - decimals;
    std::string fraction = trim_trailing_char(std::string_view(digits).substr(point), U'0');
    std::string whole = digits.substr(0, point);
    return fraction.empty() ? whole : whole + "." + fraction;
}

std::string group_thousands(Uint128 value)
{
    std::string digits = decimal_digits(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits left, itself
        // included: in 1234567 that is before the 2 and the 5. The test on `i` prevents a leading
        // comma in 123456.
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string format_sol(uint64_t lamports)
{
    constexpr uint64_t kLamportsPerSol = 1'000'000'000;
    std::string whole = group_thousands(lamports / kLamportsPerSol);
    std::string fraction = decimal_digits(lamports % kLamportsPerSol);
    // Restores the leading zeros that the remainder lost as a number: 50000000 lamports give
    // "50000000", padded to "050000000" and trimmed to "05", so "0.05 SOL". The remainder is below
    // 10^9 and has at most nine digits, so the count can't go negative.
    fraction.insert(0, 9 - fraction.size(), '0');
    fraction = trim_trailing_char(fraction, U'0');
    return fraction.empty() ? whole + " SOL" : whole + "." + fraction + " SOL";
}

std::string token_change_text(const nlohmann::ordered_json& change, const nlohmann::ordered_json& token_info, ShowSign sign)
{
    Uint128 magnitude = 0;
    bool negative = false;
    uint8_t decimals = 0;
    std::string label = "SOL";

    if (change.is_object()) {
        auto delta = change.find("delta");
        if (delta != change.end() && delta->is_string()) {
            if (auto parsed = parse_signed_128(delta->get_ref<const std::string&>()))
                std::tie(magnitude, negative) = *parsed;
        }
        auto places = change.find("decimals");
        if (auto value = places != change.end() ? json_u64(*places) : std::nullopt)
            decimals = uint8_t(*value & 0xFF);
        auto mint = change.find("mint");
        if (mint != change.end() && mint->is_string()) {
            const std::string& mint_text = mint->get_ref<const std::string&>();
            // The short address stays as the label unless a non-empty symbol is found below.
            label = short_address(mint_text);
            if (token_info.is_object()) {
                auto entry = token_info.find(mint_text);
                if (entry != token_info.end() && entry->is_object()) {
                    auto symbol = entry->find("symbol");
                    if (symbol != entry->end() && symbol->is_string() && !symbol->get_ref<const std::string&>().empty())
                        label = symbol->get<std::string>();
                }
            }
        }
    }

    // The delta may hold up to 2^127 but the formatter takes 64 bits, so a larger magnitude is
    // shown as the 64-bit maximum instead of wrapping to a small, plausible amount.
    uint64_t shown = magnitude > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(magnitude);
    std::string prefix;
    // Zero gets "+" even when the delta text was "-0". With `ShowSign::No` a negative change reads
    // like a positive one, so the caller has to convey the direction.
    if (sign == ShowSign::Yes)
        prefix = negative && magnitude != 0 ? "\u2212" : "+";
    return prefix + format_token_amount(shown, decimals) + " " + label;
}

// The length test keeps the two compared ends from overlapping and leaves at least one middle
// character that can differ.
bool looks_alike(std::string_view a, std::string_view b)
{
    return a != b && a.size() > 8 && b.size() > 8 && a.substr(0, 4) == b.substr(0, 4)
        && a.substr(a.size() - 4) == b.substr(b.size() - 4);
}

bool list_contains_str(std::string_view text, std::span<const std::string> list)
{
    return std::any_of(list.begin(), list.end(), [text](const std::string& element) { return element == text; });
}

} // namespace vorlen::core
