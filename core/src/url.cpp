#include "core/src/url.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/src/constants.h"
#include "core/src/json.h"
#include "core/src/text.h"

namespace vorlen::core {

namespace {

constexpr std::string_view kScheme = "sol://";
constexpr uint64_t kMaxPin = (uint64_t{1} << 53) - 1;

bool has_scheme(std::string_view text)
{
    return text.size() >= kScheme.size() && ascii_lower(text.substr(0, kScheme.size())) == kScheme;
}

bool is_cluster(std::string_view lower)
{
    return std::find(std::begin(kClusterNames), std::end(kClusterNames), lower) != std::end(kClusterNames);
}

bool looks_like_pin(std::string_view label)
{
    // At least one digit must follow, so a bare "v" is an ordinary label. The value is not judged
    // here: "v0" passes and is then refused by the range check in parse_sol_url.
    return label.size() >= 2 && (label[0] == 'v' || label[0] == 'V')
        && std::all_of(label.begin() + 1, label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_base32_lower(std::string_view label)
{
    return std::all_of(label.begin(), label.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); });
}

// Empty labels are dropped, so "alice..sol." yields "alice" and "sol". The views point into the
// host's text, which must outlive them.
std::vector<std::string_view> split_labels(std::string_view host)
{
    std::vector<std::string_view> labels;
    size_t start = 0;
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        if (dot == std::string_view::npos)
            dot = host.size();
        if (dot > start)
            labels.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    return labels;
}

std::unexpected<CoreError> url_error(std::string message) { return fail(ErrorKind::SolUrlError, message); }

} // namespace

std::string_view sol_url_head(std::string_view text)
{
    if (!has_scheme(text))
        return {};
    std::string_view rest = text.substr(kScheme.size());
    return text.substr(0, kScheme.size() + std::min(rest.find_first_of("/?#"), rest.size()));
}

void set_sol_url_tail(SolUrl& url, std::string_view tail)
{
    // The fragment is located first, since a "?" after "#" belongs to it: "/a?b#c?d" splits into
    // "/a", "?b" and "#c?d".
    size_t fragment_at = std::min(tail.find('#'), tail.size());
    size_t query_at = std::min(tail.substr(0, fragment_at).find('?'), fragment_at);
    url.path = tail.substr(0, query_at);
    if (url.path.empty())
        url.path = "/";
    url.query = tail.substr(query_at, fragment_at - query_at);
    url.fragment = tail.substr(fragment_at);
}

Result<SolUrl> parse_sol_url(std::string_view text, std::string_view default_cluster)
{
    const std::string_view head = sol_url_head(text);
    if (head.empty())
        return url_error(fmt::format("not a sol:// URL: {}", text));
    std::string_view host = head.substr(kScheme.size());

    SolUrl url;
    set_sol_url_tail(url, text.substr(head.size()));
    url.cluster = default_cluster;

    std::vector<std::string_view> labels = split_labels(host);

    if (labels.size() >= 2 && is_cluster(ascii_lower(labels.back()))) {
        url.cluster = ascii_lower(labels.back());
        labels.pop_back();
    }

    // "v3.sol" is the name v3.sol, not version 3 of a name "sol": a pin
    // that would leave only the label "sol" behind is no pin.
    const bool lone_sol_after_pin = labels.size() == 2 && ascii_lower(labels[1]) == "sol";
    // Only one pin is taken: "v2.v3.sol" is version 2 of the name v3.sol.
    if (labels.size() >= 2 && looks_like_pin(labels[0]) && !lone_sol_after_pin) {
        std::string_view digits = labels[0].substr(1);
        uint64_t pin = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pin);
        // Digits beyond 64 bits set ec, and 0 or a value above kMaxPin is refused here too; none
        // of these falls back to being a name.
        if (ec != std::errc() || end != digits.data() + digits.size() || pin < 1 || pin > kMaxPin)
            return url_error(fmt::format("bad version pin in {}", host));
        url.pin = pin;
        labels.erase(labels.begin());
    }

    if (labels.size() == 2) {
        if (ascii_lower(labels[1]) != "sol")
            return url_error(fmt::format("cannot resolve host {}", json_quote(host)));
        std::string name = ascii_lower(labels[0]) + ".sol";
        // The stem is a view into name, so it has to be checked before name is moved into the
        // target.
        std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
        if (!std::all_of(stem.begin(), stem.end(), is_name_char))
            return url_error(fmt::format("bad .sol name {}", name));
        url.target = std::move(name);
        return url;
    }
    if (labels.size() != 1)
        return url_error(fmt::format("cannot resolve host {}", json_quote(host)));

    std::string_view label = labels[0];
    std::string lower = ascii_lower(label);
    // 52 base32 characters carry 260 bits, enough for a 32-byte address, while base58 needs at
    // most 44 characters for one, so length tells the two apart. Base58 is case-sensitive, hence
    // the label as written goes to parse_base58_address below.
    if (lower.size() == 52 && is_base32_lower(lower)) {
        auto address = base32_address(lower);
        if (!address)
            return url_error(address.error());
        url.target = *address;
        return url;
    }
    auto address = parse_base58_address(label);
    if (!address)
        return url_error(fmt::format("{} is neither a .sol name nor an address", json_quote(label)));
    url.target = *address;
    return url;
}

std::string format_sol_url(const SolUrl& url)
{
    std::string host;
    if (url.pin)
        host = fmt::format("v{}.", *url.pin);
    if (const std::string* name = url.name())
        host += *name;
    else
        host += url.address()->to_base32();
    // Text without a cluster suffix takes the parser's default, so a mainnet URL reads back as
    // mainnet only under that default.
    if (url.cluster != "mainnet")
        host += "." + url.cluster;
    return fmt::format("sol://{}{}{}{}", host, url.path, url.query, url.fragment);
}

std::string sol_url_display(std::string_view text)
{
    if (!text.starts_with(kScheme))
        return std::string(text);
    std::string_view rest = text.substr(kScheme.size());
    size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
    if (host_end == 0)
        return std::string(text);
    std::string_view host = rest.substr(0, host_end);

    std::string out(kScheme);
    size_t start = 0;
    // Unlike split_labels this keeps empty pieces, so the dots of the host come out exactly as
    // they went in.
    while (true) {
        size_t dot = host.find('.', start);
        std::string_view piece = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        out += base32_label_display(piece);
        if (dot == std::string_view::npos)
            break;
        out += '.';
        start = dot + 1;
    }
    out += rest.substr(host_end);
    return out;
}

} // namespace vorlen::core
