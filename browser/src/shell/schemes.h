#pragma once

#include "browser/src/embedded/ui_files.h"
#include "browser/src/serve/internal_schemes.h"
#include "browser/src/serve/serve_pool.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;

namespace vorlen::browser {

// The custom schemes of the browser's own pages.
inline constexpr const char* internal_page_scheme = "vorlen";
inline constexpr const char* ui_file_scheme = "vorlen-ui";
inline constexpr const char* site_scheme = "sol";

// Hands `response` to WebKit as the request's answer: the status with its
// reason phrase, the headers in order, the body. The content type is also
// given as a header, since a page's fetch() sees only the headers. A header
// that HTTP cannot carry (a name that is not a token, a line break or NUL in
// the value) is left out rather than sent mangled. Call on the main thread,
// once per request.
void finish_scheme_response(WebKitURISchemeRequest* request, SchemeResponse response);
// The same for a served sol:// request; WebKit reads the body where the
// core keeps it, without a copy.
void finish_site_answer(WebKitURISchemeRequest* request, SiteAnswer answer);

// Registers `serve_internal_page` for vorlen:// on `context` (the tabs'
// context) or `serve_ui_file` for vorlen-ui:// (the interface views'
// context). Both answer at once, on the main thread, from `table`, which must
// outlive the context. Register before the context's first load.
void register_internal_page_scheme(WebKitWebContext* context, UiFileTable table = embedded_ui_files());
void register_ui_file_scheme(WebKitWebContext* context, UiFileTable table = embedded_ui_files());

// Registers a custom scheme as secure and CORS-enabled, so that a page's
// fetch() of its own files works; before the context's first load.
void mark_scheme_secure(WebKitWebContext* context, const char* scheme);

} // namespace vorlen::browser
