#include "core/src/web_url.h"

#include <array>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>

namespace vorlen::core {

namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> part(CURLU* url, CURLUPart which)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The characters a browser escapes in each part of a URL, beyond controls,
// space and every byte outside ASCII, which it escapes everywhere.
constexpr std::string_view kFragmentSet = "\"<>`";
constexpr std::string_view kQuerySet = "\"#<>";
constexpr std::string_view kSpecialQuerySet = "\"#<>'";
constexpr std::string_view kPathSet = "\"#<>?`{}";
constexpr std::string_view kUserinfoSet = "\"#<>?`{}/:;=@[\\]^|";

std::string escape(std::string_view text, std::string_view set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || set.find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// The schemes whose URLs always have a host and a path, with their default
// ports.
std::optional<std::string_view> special_port(std::string_view scheme)
{
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ports{
        {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};
    for (const auto& [name, port] : ports)
        if (name == scheme)
            return port;
    return std::nullopt;
}

} // namespace

std::optional<WebUrl> parse_web_url(std::string_view url)
{
    CurlUrl parsed(curl_url(), &curl_url_cleanup);
    if (!parsed
        || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE)
            != CURLUE_OK)
        return std::nullopt;
    WebUrl out;
    out.scheme = lower(part(parsed.get(), CURLUPART_SCHEME).value_or(""));
    out.host = lower(part(parsed.get(), CURLUPART_HOST).value_or(""));
    if (out.scheme.empty() || out.host.empty())
        return std::nullopt;
    // A name outside ASCII would need the browser's own mapping to a DNS
    // name, which this parser does not make.
    for (char c : out.host)
        if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) <= 0x20)
            return std::nullopt;
    // An IPv6 address is written in its shortest form.
    if (out.host.size() > 2 && out.host.front() == '[') {
        const std::string inner = out.host.substr(1, out.host.size() - 2);
        in6_addr address{};
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_pton(AF_INET6, inner.c_str(), &address) == 1 && inet_ntop(AF_INET6, &address, text, sizeof text))
            out.host = "[" + std::string(text) + "]";
    }
    const auto default_port = special_port(out.scheme);

    std::string href = out.scheme + "://";
    const auto user = part(parsed.get(), CURLUPART_USER);
    const auto password = part(parsed.get(), CURLUPART_PASSWORD);
    if ((user && !user->empty()) || (password && !password->empty())) {
        href += escape(user.value_or(""), kUserinfoSet);
        if (password && !password->empty())
            href += ":" + escape(*password, kUserinfoSet);
        href += "@";
    }
    href += out.host;
    if (auto port = part(parsed.get(), CURLUPART_PORT); port && !port->empty() && port != default_port)
        href += ":" + *port;
    std::string path = part(parsed.get(), CURLUPART_PATH).value_or("");
    if (path.empty() && default_port)
        path = "/";
    href += escape(path, kPathSet);
    if (auto query = part(parsed.get(), CURLUPART_QUERY))
        href += "?" + escape(*query, default_port ? kSpecialQuerySet : kQuerySet);
    if (auto fragment = part(parsed.get(), CURLUPART_FRAGMENT))
        href += "#" + escape(*fragment, kFragmentSet);
    out.href = std::move(href);
    return out;
}

bool is_loopback_host(std::string_view host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    // A dotted IPv4 address whose first number is 127: the parser has
    // already written any other IPv4 form out as four decimal numbers.
    if (!host.starts_with("127."))
        return false;
    int dots = 0;
    for (char c : host.substr(4)) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 2;
}

} // namespace vorlen::core
