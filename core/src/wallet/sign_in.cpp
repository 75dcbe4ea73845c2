/*
 * Reads and compares the texts of a sign-in request and keeps no state between calls. Two ICU
 * helpers trim and lower-case UTF-8 text for normalize_domain, and same_sign_in_domain compares
 * what that gives for both sides. The domain taken from a message header comes back as written, so
 * it still needs normalising before a comparison.
 */
#include "core/src/wallet/sign_in.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/src/display.h"

namespace vorlen::core {

namespace {

constexpr std::array<std::string_view, 3> kClusters {"mainnet", "devnet", "localnet"};

// Steps in from both ends by code point, so a character of two UTF-16 units is not split. Text of
// white space alone ends with start equal to end and gives an empty string.
std::string trim_white_space(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t start = 0;
    int32_t end = unicode.length();
    while (start < end) {
        const UChar32 c = unicode.char32At(start);
        if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const int32_t last = unicode.moveIndex32(end, -1);
        if (!u_hasBinaryProperty(unicode.char32At(last), UCHAR_WHITE_SPACE))
            break;
        end = last;
    }
    std::string out;
    unicode.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

std::string lower_case(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's settings; Turkish rules would
    // turn "I" into a dotless i.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace

std::optional<std::string> labelled_line(const nlohmann::ordered_json& request, const SignInField& field)
{
    if (!request.is_object())
        return std::nullopt;
    auto value = request.find(field.key);
    // A number counts as absent: a chainId of 1 gives no line, "1" gives "Chain ID: 1".
    if (value == request.end() || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::nullopt;
    return fmt::format("{}: {}", field.label, value->get_ref<const std::string&>());
}

std::optional<std::string> sign_in_header_line(std::string_view message)
{
    if (message.empty())
        return std::nullopt;
    std::string_view line = message.substr(0, message.find('\n'));
    // A carriage return is dropped only when a newline followed it.
    if (line.size() != message.size() && line.ends_with('\r'))
        line.remove_suffix(1);
    if (!line.ends_with(kSignInHeaderSuffix))
        return std::nullopt;
    line.remove_suffix(kSignInHeaderSuffix.size());
    return std::string(line);
}

std::string normalize_domain(std::string_view domain)
{
    // Trailing dots go before the port is cut, so "host.:443" keeps its dot.
    std::string text = lower_case(trim_trailing_char(trim_white_space(domain), U'.'));
    const size_t colon = text.rfind(':');
    // all_of also holds for no characters, so "host:" loses its colon, while "host:abc" stays
    // whole.
    if (colon != std::string::npos
        && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(colon) + 1, text.end(),
            [](char c) { return c >= '0' && c <= '9'; }))
        text.erase(colon);
    for (std::string_view cluster : kClusters) {
        const std::string suffix = fmt::format(".sol.{}", cluster);
        if (text.ends_with(suffix)) {
            // Cuts the label and the dot before it: "name.sol.devnet" has 15 characters, and 15 -
            // 6 - 1 leaves the 8 of "name.sol".
            text.erase(text.size() - cluster.size() - 1);
            break;
        }
    }
    return text;
}

bool same_sign_in_domain(std::string_view a, std::string_view b)
{
    if (a.empty())
        return false;
    return normalize_domain(a) == normalize_domain(b);
}

} // namespace vorlen::core
