#include "browser/src/nav/address.h"

#include <array>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/src/text.h"
#include "core/src/url.h"

namespace vorlen::browser {

namespace {

// Loaded exactly as typed, whatever the case of the scheme.
constexpr std::array<std::string_view, 6> kVerbatimSchemes = {"http", "https", "file", "about", "data", "vorlen"};

// Only the text before the first colon counts, so "example.com:8080" yields "example.com", which
// is no known scheme, and goes on to the host check.
bool has_verbatim_scheme(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string scheme = core::ascii_lower(text.substr(0, colon));
    for (auto known : kVerbatimSchemes)
        if (scheme == known)
            return true;
    return false;
}

// Letters and digits of any script, '-' and '_'; invalid UTF-8 is not a label.
bool is_host_label(std::string_view label)
{
    if (label.empty())
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(label.data());
    const auto length = static_cast<int32_t>(label.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Steps i past one whole character and sets c negative for a malformed sequence.
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
        if (c != '-' && c != '_' && !u_isalnum(c))
            return false;
    }
    return true;
}

// Takes "example.com:8080/a" as host "example.com" with port "8080" and two labels. "localhost"
// has one label and fails, and so does "a..b", whose middle label is empty.
bool is_web_host(std::string_view text)
{
    std::string_view host = text.substr(0, text.find('/'));
    if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        host = host.substr(0, colon);
    }
    size_t labels = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = host.find('.', start);
        if (!is_host_label(host.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return false;
        ++labels;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return labels >= 2;
}

} // namespace

bool is_web_address(std::string_view url)
{
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string scheme = core::ascii_lower(url.substr(0, colon));
    return scheme == "sol" || scheme == "https" || scheme == "http";
}

NavTarget classify_input(std::string_view text, std::string_view cluster)
{
    const std::string_view input = core::trim_blanks(text);
    if (input.empty())
        return NavUrl{std::string(kNewTabUrl)};
    if (has_verbatim_scheme(input))
        return NavUrl{std::string(input)};
    if (input.starts_with("sol://")) {
        auto parsed = core::parse_sol_url(input, cluster);
        if (!parsed)
            return NavInvalid{parsed.error().message()};
        return NavUrl{core::format_sol_url(*parsed)};
    }
    // Tried before the web host: "name.sol" has two valid labels and would otherwise open over
    // https.
    auto parsed = core::parse_sol_url("sol://" + std::string(input), cluster);
    if (parsed)
        return NavUrl{core::format_sol_url(*parsed)};
    if (is_web_host(input))
        return NavUrl{"https://" + std::string(input)};
    // Reports the error of the bare sol attempt above, since the host check gives only yes or no.
    return NavInvalid{parsed.error().message()};
}

std::string display_url(std::string_view url)
{
    if (url == kNewTabUrl)
        return {};
    return core::sol_url_display(url);
}

} // namespace vorlen::browser
