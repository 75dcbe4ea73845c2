#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.h"

namespace vorlen::core {

struct SiteResolution;

// Response headers in the order they were added; names are lower case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "&", "<", ">", '"' and "'" as entities; everything else unchanged.
std::string html_escape(std::string_view text);

// The headers of every successful sol:// answer: the site's content
// security policy, nosniff, the cache policy and the x-vorlen- facts, then
// the extras (a name already present is replaced in place, others appended).
HeaderList site_response_headers(const SiteResolution& resolution, const HeaderList& extras);

// The connect-src sources: 'self', each endpoint's origin and its ws/wss
// twin, then the manifest's entries as written, without repeats.
std::vector<std::string> connect_sources(const std::vector<std::string>& endpoints,
    const std::vector<std::string>& manifest_connect);

struct ErrorPage {
    uint16_t status = 500;
    HeaderList headers;
    std::string body;
};

// The HTML page that answers a failed request: its own three headers after
// the security headers of the site's files (`resolution`), or, where no site
// was resolved, after a policy that lets nothing load but the page's style.
ErrorPage site_error_page(const CoreError& error, const SiteResolution* resolution);

// The value of the first content-type header, in any letter case.
std::optional<std::string> find_content_type(const HeaderList& headers);

// A header value as it may leave the core: control characters (but tab)
// become spaces, so nothing can end a header early or start another.
std::string header_value(std::string_view text);

} // namespace vorlen::core
