#include "browser/src/shell/schemes.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>

namespace vorlen::browser {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using ObjectRef = std::unique_ptr<GObject, ObjectUnref>;

// An HTTP token (RFC 9110, 5.6.2).
bool is_header_name(std::string_view name)
{
    static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || specials.find(c) != std::string_view::npos;
    });
}

bool is_header_value(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The standard phrase of a known status. An unknown one gets an empty phrase,
// which HTTP allows, rather than the library's "Unknown Error" on a status
// that may well be a success.
const char* reason_phrase(uint16_t status)
{
    const char* phrase = soup_status_get_phrase(status);
    return phrase && std::string_view(phrase) != "Unknown Error" ? phrase : "";
}

using Responder = SchemeResponse (*)(std::string_view uri, UiFileTable table);

struct Registration {
    Responder responder;
    UiFileTable table;
};

void register_scheme(WebKitWebContext* context, const char* scheme, Responder responder, UiFileTable table)
{
    mark_scheme_secure(context, scheme);
    webkit_web_context_register_uri_scheme(
        context, scheme,
        +[](WebKitURISchemeRequest* request, gpointer data) {
            const auto* registration = static_cast<const Registration*>(data);
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            finish_scheme_response(request, registration->responder(uri ? uri : "", registration->table));
        },
        new Registration{responder, table}, +[](gpointer data) { delete static_cast<Registration*>(data); });
}

// Answers with the body `bytes`, whose reference it takes.
void finish_with_body(WebKitURISchemeRequest* request, uint16_t status, const core::HeaderList& headers_in,
    GBytes* bytes)
{
    const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
    ObjectRef stream(G_OBJECT(g_memory_input_stream_new_from_bytes(bytes)));
    g_bytes_unref(bytes);

    ObjectRef answer(G_OBJECT(webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), size)));
    auto* scheme_response = WEBKIT_URI_SCHEME_RESPONSE(answer.get());
    webkit_uri_scheme_response_set_status(scheme_response, status, reason_phrase(status));

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers_in)
        if (is_header_name(name) && is_header_value(value))
            soup_message_headers_append(headers, name.c_str(), value.c_str());
    // WebKit takes the media type and the charset from this; a page's fetch()
    // sees only the header.
    if (const char* type = soup_message_headers_get_one(headers, "content-type"))
        webkit_uri_scheme_response_set_content_type(scheme_response, type);
    webkit_uri_scheme_response_set_http_headers(scheme_response, headers); // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, scheme_response);
}

} // namespace

void finish_scheme_response(WebKitURISchemeRequest* request, SchemeResponse response)
{
    // The body moves into the GBytes and is freed when WebKit is done with it.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer data) { delete static_cast<std::string*>(data); }, body);
    finish_with_body(request, response.status, response.headers, bytes);
}

void finish_site_answer(WebKitURISchemeRequest* request, SiteAnswer answer)
{
    // The GBytes keeps the cache's bytes alive instead of copying them.
    using Keeper = std::shared_ptr<const core::Bytes>;
    auto* keeper = new Keeper(answer.body.shared());
    const core::Bytes& body = answer.body.bytes();
    GBytes* bytes = g_bytes_new_with_free_func(
        body.data(), body.size(), +[](gpointer data) { delete static_cast<Keeper*>(data); }, keeper);
    finish_with_body(request, answer.status, answer.headers, bytes);
}

void mark_scheme_secure(WebKitWebContext* context, const char* scheme)
{
    // Custom schemes are already secure and CORS-checked in the WebKit we
    // build on; saying so keeps them that way across updates.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void register_internal_page_scheme(WebKitWebContext* context, UiFileTable table)
{
    register_scheme(context, internal_page_scheme, serve_internal_page, table);
}

void register_ui_file_scheme(WebKitWebContext* context, UiFileTable table)
{
    register_scheme(context, ui_file_scheme, serve_ui_file, table);
}

} // namespace vorlen::browser
