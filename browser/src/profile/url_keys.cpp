/*
 * Derives lookup keys from URL text: a site key for style choices, an origin key for grants and a
 * plain host. Each starts from the same split at "://" and then applies its own rules on schemes,
 * user parts and version pins. No full URL parsing or percent-decoding takes place.
 */
#include "browser/src/profile/url_keys.h"

#include <nlohmann/json.hpp>

#include "core/src/text.h"

namespace vorlen::browser {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

struct SchemeAndHost {
    std::string_view scheme;
    std::string_view host;
};

std::optional<SchemeAndHost> split_url(std::string_view url)
{
    size_t separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = url.substr(separator + 3);
    return SchemeAndHost{url.substr(0, separator), rest.substr(0, rest.find_first_of("/?#"))};
}

bool letters_only(std::string_view scheme)
{
    if (scheme.empty())
        return false;
    for (char c : scheme)
        if (!is_ascii_letter(c))
            return false;
    return true;
}

// "v12" is a pin; "v" and "v1a" are not. site_key lowers the host first, so a capital V needs no
// case here.
bool is_version_pin(std::string_view label)
{
    if (label.size() < 2 || label[0] != 'v')
        return false;
    for (char c : label.substr(1))
        if (!is_ascii_digit(c))
            return false;
    return true;
}

} // namespace

std::optional<std::string> site_key(std::string_view url)
{
    auto parts = split_url(url);
    if (!parts)
        return std::nullopt;
    const std::string scheme = core::ascii_lower(parts->scheme);
    if (scheme != "sol" && scheme != "http" && scheme != "https")
        return std::nullopt;
    std::string host = core::ascii_lower(parts->host);
    if (host.empty())
        return std::nullopt;
    if (scheme == "sol") {
        // "v12.name" becomes "name". A host of just "v12" has no dot and is kept as the site's own
        // name.
        size_t dot = host.find('.');
        if (dot != std::string::npos && is_version_pin(std::string_view(host).substr(0, dot)))
            host.erase(0, dot + 1);
    }
    return host;
}

std::optional<std::string> origin_key(std::string_view url)
{
    auto parts = split_url(url);
    if (!parts || !letters_only(parts->scheme))
        return std::nullopt;
    std::string_view host = parts->host;
    // The last "@" is the one that counts, so "a@b@host" gives "host".
    if (size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (host.empty())
        return std::nullopt;
    return core::ascii_lower(parts->scheme) + "://" + core::ascii_lower(host);
}

std::string site_pref(const core::Json& style, std::string_view url)
{
    auto key = site_key(url);
    if (!key || !style.is_object())
        return "site";
    auto sites = style.find("sites");
    if (sites != style.end() && sites->is_object()) {
        auto chosen = sites->find(*key);
        // A choice that is not a string is passed over and the default applies.
        if (chosen != sites->end() && chosen->is_string())
            return chosen->get<std::string>();
    }
    auto fallback = style.find("default");
    if (fallback != style.end() && fallback->is_string())
        return fallback->get<std::string>();
    return "site";
}

std::optional<std::string> url_host(std::string_view url)
{
    auto parts = split_url(url);
    if (!parts || !letters_only(parts->scheme))
        return std::nullopt;
    return core::ascii_lower(parts->host);
}

} // namespace vorlen::browser
