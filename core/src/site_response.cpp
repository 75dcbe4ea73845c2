#include "core/src/site_response.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/base64.h"
#include "core/src/hash.h"
#include "core/src/http.h"
#include "core/src/manifest.h"
#include "core/src/resolution.h"

namespace vorlen::core {

namespace {

// The closed policy names this text by its hash, so the page must put exactly these bytes between
// its style tags. Even an added space or line break there would make the browser drop the style.
constexpr std::string_view kErrorStyle =
    ":root{color-scheme:light dark}"
    "body{font:17px/1.6 \"Iowan Old Style\",Palatino,Charter,Georgia,serif;background:#fbfaf6;color:#1c1b19;"
    "max-width:36em;margin:14vh auto;padding:0 1.4em}"
    "h1{font-weight:400;font-size:2.2em;margin:0 0 .2em}"
    ".k{font:11px ui-monospace,Menlo,monospace;letter-spacing:.14em;text-transform:uppercase;color:#6c695f}"
    "pre{font:12px/1.5 ui-monospace,Menlo,monospace;white-space:pre-wrap;border-top:1px solid #dcd8cc;"
    "border-bottom:1px solid #dcd8cc;padding:.8em 0;color:#6c695f}"
    "@media (prefers-color-scheme:dark){body{background:#131310;color:#e7e4da}.k,pre{color:#9a968a}"
    "pre{border-color:#34322b}}";

// Names are compared byte by byte, so callers must pass them in lower case; "Cache-Control" would
// be added beside "cache-control" instead of replacing it.
void merge_header(HeaderList& headers, const std::string& name, const std::string& value)
{
    auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
    if (it != headers.end())
        it->second = header_value(value);
    else
        headers.emplace_back(name, header_value(value));
}

} // namespace

// Goes over the input once, so the "&" of an entity it has just written is not escaped again. Text
// that is already escaped does change: "&lt;" becomes "&amp;lt;".
std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Replaces byte for byte, so the length stays the same: a CR LF pair becomes two spaces. Bytes
// from 0x80 up, and with them UTF-8 text, pass unchanged; the unsigned cast keeps them from
// comparing as negative and being blanked.
std::string header_value(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F)
            c = ' ';
    }
    return out;
}

// An endpoint whose origin cannot be read is left out, not reported. Only the four letters "http"
// are replaced, so "http" turns into "ws" and "https" into "wss". Repeats are dropped last,
// keeping the first occurrence, so two endpoints on one origin add a single pair.
std::vector<std::string> connect_sources(const std::vector<std::string>& endpoints,
    const std::vector<std::string>& manifest_connect)
{
    std::vector<std::string> sources{"'self'"};
    for (const std::string& endpoint : endpoints) {
        auto origin = url_origin(endpoint);
        if (!origin)
            continue;
        sources.push_back(*origin);
        std::string twin = *origin;
        if (auto at = twin.find("http"); at != std::string::npos)
            twin.replace(at, 4, "ws");
        sources.push_back(std::move(twin));
    }
    sources.insert(sources.end(), manifest_connect.begin(), manifest_connect.end());
    std::vector<std::string> unique;
    for (std::string& source : sources) {
        if (std::find(unique.begin(), unique.end(), source) == unique.end())
            unique.push_back(std::move(source));
    }
    return unique;
}

namespace {

HeaderList base_headers(const SiteResolution& resolution)
{
    static const std::vector<std::string> kNoConnect;
    const auto& manifest_connect = resolution.manifest ? resolution.manifest->connect : kNoConnect;
    const std::string policy = fmt::format(
        "default-src 'self' data: blob:; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; "
        "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src {}; "
        "frame-ancestors 'none'; base-uri 'self'",
        fmt::join(connect_sources(resolution.endpoints, manifest_connect), " "));

    HeaderList headers;
    headers.reserve(9);
    headers.emplace_back("content-security-policy", header_value(policy));
    headers.emplace_back("x-content-type-options", "nosniff");
    // A pinned version or a frozen site keeps its content, so browsers may hold it for 31,536,000
    // seconds, or 365 days, without asking. Other sites can publish again, so their files are
    // checked on each use.
    headers.emplace_back("cache-control",
        resolution.frozen || resolution.pinned ? "public, max-age=31536000, immutable" : "no-cache");
    headers.emplace_back("x-vorlen-site", resolution.site.to_base58());
    headers.emplace_back("x-vorlen-version", std::to_string(resolution.version));
    headers.emplace_back("x-vorlen-manifest", header_value(resolution.record.manifest_hash));
    headers.emplace_back("x-vorlen-cluster", header_value(resolution.cluster));
    return headers;
}

} // namespace

HeaderList site_response_headers(const SiteResolution& resolution, const HeaderList& extras)
{
    HeaderList headers;
    // Requests that share a resolution may arrive together: one builds the list while the others
    // wait, and from then on it is only read. The extras go into a copy, or one answer's content
    // type would turn up in the next. A resolution's fields must not change after the first call,
    // since the list would not follow.
    if (ResolutionHeaders* cached = resolution.headers.get()) {
        // Built once per resolution: the policy parses every endpoint URL.
        std::call_once(cached->built, [&] { cached->headers = base_headers(resolution); });
        headers.reserve(cached->headers.size() + extras.size());
        headers = cached->headers;
    } else {
        headers = base_headers(resolution);
    }
    for (const auto& [name, value] : extras)
        merge_header(headers, name, value);
    return headers;
}

namespace {

// Where no site was resolved there is no site policy to borrow: nothing may
// load, connect or frame the page, and only the error page's own style
// (named by its hash) applies.
HeaderList unresolved_headers(const HeaderList& extras)
{
    static const std::string policy = fmt::format(
        "default-src 'none'; style-src 'sha256-{}'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
        base64_encode(sha256(as_bytes(kErrorStyle))));
    HeaderList headers{{"content-security-policy", policy}, {"x-content-type-options", "nosniff"}};
    for (const auto& [name, value] : extras)
        merge_header(headers, name, value);
    return headers;
}

} // namespace

ErrorPage site_error_page(const CoreError& error, const SiteResolution* resolution)
{
    ErrorPage page;
    page.status = error.http_status();
    const std::string kind(error_kind_name(error.kind()));
    // An error answer is still the site's answer: it keeps the site's
    // policy, so a page can never reach through one what its files could
    // not.
    const HeaderList own = {
        {"content-type", "text/html; charset=utf-8"},
        {"cache-control", "no-store"},
        {"x-vorlen-error", kind},
    };
    // The merge puts no-store in place of the site's cache policy, so a passing failure on a
    // pinned site is not kept for a year. Both policies let the inline style through: the site's
    // allows inline styles, the other allows this one by hash.
    page.headers = resolution ? site_response_headers(*resolution, own) : unresolved_headers(own);
    std::string details;
    if (!error.details().empty())
        details = "<pre>" + html_escape(fmt::format("{}", fmt::join(error.details(), "\n"))) + "</pre>";
    // The style goes in unescaped because it is a constant; the message is escaped because it can
    // repeat parts of the request, such as its path.
    page.body = fmt::format(
        "<!doctype html><meta charset=\"utf-8\"><title>{0} \u00b7 vorlen</title><style>{1}</style>"
        "<div class=\"k\">sol:// &middot; {2}</div><h1>{0}</h1><p>{3}</p>{4}",
        page.status, kErrorStyle, html_escape(error_kind_default_text(error.kind())), html_escape(error.message()),
        details);
    return page;
}

std::optional<std::string> find_content_type(const HeaderList& headers)
{
    for (const auto& [name, value] : headers) {
        // The length is tested first because std::equal is given no end for the literal and would
        // read past it on a longer name. The cast is needed since tolower is undefined for
        // negative values.
        if (name.size() == 12
            && std::equal(name.begin(), name.end(), "content-type", [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               }))
            return value;
    }
    return std::nullopt;
}

} // namespace vorlen::core
