/*
 * Answers requests for the browser's own pages from a table of embedded files. Both responders
 * split the URI, check the name, look it up in the table and wrap the bytes in a response with a
 * content type and a security policy. A name that fails a check or has no entry gets the shared
 * 404 response. No state is kept between requests.
 */
#include "browser/src/serve/internal_schemes.h"

#include <algorithm>
#include <optional>
#include <ranges>

namespace vorlen::browser {

namespace {

struct UriParts {
    std::string_view host;
    std::string_view path; // without query or fragment
};

// Splits scheme://host/path?query#fragment. Nothing is decoded: a name with a
// percent escape matches no entry and is refused like any other unknown name.
UriParts split_uri(std::string_view uri)
{
    UriParts parts;
    const size_t colon = uri.find(':');
    std::string_view rest = colon == std::string_view::npos ? std::string_view{} : uri.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        parts.host = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    parts.path = rest;
    return parts;
}

bool is_lower_letter(char c)
{
    return c >= 'a' && c <= 'z';
}

bool is_page_name_char(char c)
{
    return is_lower_letter(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

SchemeResponse file_response(std::string_view name, std::string_view bytes, std::string_view policy)
{
    return build_response(200,
        {{"content-type", std::string(mime_for_path(name))}, {"content-security-policy", std::string(policy)}},
        std::string(bytes));
}

} // namespace

SchemeResponse build_response(uint16_t status, core::HeaderList headers, std::string body)
{
    return {status, std::move(headers), std::move(body)};
}

SchemeResponse not_found_response()
{
    return build_response(404, {{"content-type", "text/plain"}}, "not found");
}

std::string_view mime_for_path(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"css", "text/css"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"js", "text/javascript"},
        {"html", "text/html; charset=utf-8"},
        {"json", "application/json"},
    };
    const size_t dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
    for (const auto& [known, type] : types)
        if (extension == known)
            return type;
    return "application/octet-stream";
}

SchemeResponse serve_internal_page(std::string_view uri, UiFileTable table)
{
    const UriParts parts = split_uri(uri);
    // all_of holds for an empty range, so an empty host needs its own test.
    if (parts.host.empty() || !std::ranges::all_of(parts.host, is_lower_letter))
        return not_found_response();

    // With a host present, a non-empty path begins with "/", so dropping one character leaves the
    // bare name.
    const std::string_view name = parts.path.empty() || parts.path == "/" ? "index.html" : parts.path.substr(1);
    if (name.empty() || !std::ranges::all_of(name, is_page_name_char))
        return not_found_response();

    const std::string candidates[] = {
        "pages/" + std::string(parts.host) + "/" + std::string(name),
        "ui/" + std::string(name),
        "assets/" + std::string(name),
    };
    for (const std::string& candidate : candidates)
        if (auto bytes = lookup_ui_asset(table, candidate))
            return file_response(candidate, *bytes, internal_page_policy);
    return not_found_response();
}

SchemeResponse serve_ui_file(std::string_view uri, UiFileTable table)
{
    std::string_view name = split_uri(uri).path;
    // For an empty or all-slash path the search returns npos; min clamps it to the size, because
    // remove_prefix must not go past the end.
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));

    // Doubled and trailing slashes give an empty segment, so "a//b" and "a/" are refused.
    for (auto segment : std::views::split(name, '/')) {
        const std::string_view text(segment.begin(), segment.end());
        if (text.empty() || text == "..")
            return not_found_response();
    }
    // Splitting an empty name yields no segments, so the loop above lets it through.
    if (name.empty())
        return not_found_response();

    if (auto bytes = lookup_ui_asset(table, name))
        return file_response(name, *bytes, ui_file_policy);
    return not_found_response();
}

} // namespace vorlen::browser
