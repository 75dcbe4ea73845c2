#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "browser/src/embedded/ui_files.h"
#include "core/src/site_response.h"

namespace vorlen::browser {

// The answer of a custom-scheme responder before it goes to WebKit: status,
// headers in the order they are sent, body bytes.
struct SchemeResponse {
    uint16_t status = 200;
    core::HeaderList headers;
    std::string body;
};

// The content security policies of the two internal schemes. Interface pages
// may use inline style attributes, internal pages may not; neither may run
// inline scripts.
inline constexpr std::string_view internal_page_policy
    = "default-src 'self'; img-src 'self' data: https:; script-src 'self'; style-src 'self'";
inline constexpr std::string_view ui_file_policy
    = "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self'";

SchemeResponse build_response(uint16_t status, core::HeaderList headers, std::string body);

// 404 with one header (content-type text/plain) and the body "not found".
SchemeResponse not_found_response();

// The content type of a file by its extension: the text after the last "." of
// the name, or the whole name without one. The match is exact and
// case-sensitive; anything unknown is application/octet-stream.
std::string_view mime_for_path(std::string_view name);

// The `vorlen` scheme: internal pages shown in tabs (vorlen://newtab/). The
// host, lower-case letters only, names the page; a one-segment name is looked
// up among that page's files, then the interface kit, then the icons, so a
// page can refer to kit.js or icon.png by its bare name.
SchemeResponse serve_internal_page(std::string_view uri, UiFileTable table = embedded_ui_files());

// The `vorlen-ui` scheme: any table entry by its whole name
// (vorlen-ui://app/chrome/index.html). The host is not examined.
SchemeResponse serve_ui_file(std::string_view uri, UiFileTable table = embedded_ui_files());

} // namespace vorlen::browser
