#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlen::core {

// An absolute URL read by the same parser as url_origin, with the parts a
// caller decides on and the URL written out the way a web browser writes it
// (its href): scheme and host in lower case, no default port, "/" for an
// empty path of a web scheme, and the characters a browser escapes in each
// part percent-encoded. Two texts naming the same resource, however typed,
// serialise alike.
struct WebUrl {
    std::string scheme;
    // In lower case; an IPv6 address keeps its brackets.
    std::string host;
    std::string href;
};

// None when the text is not an absolute URL.
std::optional<WebUrl> parse_web_url(std::string_view url);

// The host is this machine: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

} // namespace vorlen::core
