/*
 * Tests how addresses of the two internal schemes are answered from a table of named files.
 * serve_internal_page takes the host as the page name and one path segment as the file, falling
 * back to ui/ and then assets/; serve_ui_file ignores the host and looks up the path as a whole
 * name. Both answer 200 with a content type and their own security policy, or one uniform 404. The
 * content type comes from mime_for_path, which has its own table of cases, and a last test checks
 * that binary bodies survive.
 */
#include "browser/src/serve/internal_schemes.h"

#include <gtest/gtest.h>

#include <array>

namespace vorlen::browser {
namespace {

// The last entries have names no real entry has, so that it is the path rules,
// not a failed lookup, that refuse the requests for them.
constexpr std::array<UiFile, 17> test_files{{
    {"pages/newtab/index.html", "<p>new tab</p>"},
    {"pages/newtab/newtab.css", "newtab css"},
    {"pages/newtab/shared.css", "page's shared"},
    {"ui/shared.css", "kit's shared"},
    {"ui/base.css", "base css"},
    {"ui/kit.js", "kit js"},
    {"ui/base.CSS", "upper-case extension"},
    {"ui/dup.png", "kit's dup"},
    {"assets/dup.png", "asset's dup"},
    {"assets/icon.png", "icon png"},
    {"assets/README", "no extension"},
    {"chrome/index.html", "<p>chrome</p>"},
    {"pages/NewTab/index.html", "upper-case host"},
    {"pages/new-tab/index.html", "hyphenated host"},
    {"pages/newtab/x/y.js", "two segments"},
    {"chrome//index.html", "empty segment"},
    {"ui/../chrome/index.html", "dot-dot segment"},
}};

// Selects both the function under test and the policy header expected from it.
enum class Scheme { Page, Ui };

// For any status other than 200, content_type and body are not looked at; such answers are
// compared with the fixed 404 text instead.
struct Case {
    Scheme scheme;
    std::string_view uri;
    uint16_t status;
    std::string_view content_type; // the 200 answers' only
    std::string_view body;
};

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view css = "text/css";
constexpr std::string_view octets = "application/octet-stream";

TEST(InternalSchemes, ResponsesByUri)
{
    const Case cases[] = {
        // Internal pages: the host names the page.
        {Scheme::Page, "vorlen://newtab/", 200, html, "<p>new tab</p>"},
        {Scheme::Page, "vorlen://newtab", 200, html, "<p>new tab</p>"},
        {Scheme::Page, "vorlen://newtab/index.html", 200, html, "<p>new tab</p>"},
        {Scheme::Page, "vorlen://newtab/newtab.css", 200, css, "newtab css"},
        {Scheme::Page, "vorlen://NewTab/", 404, "", ""},
        {Scheme::Page, "vorlen://new-tab/", 404, "", ""},
        {Scheme::Page, "vorlen://abc/index.html", 404, "", ""},
        {Scheme::Page, "vorlen:///index.html", 404, "", ""},
        {Scheme::Page, "vorlen:index.html", 404, "", ""},
        {Scheme::Page, "vorlen://newtab:80/", 404, "", ""},
        {Scheme::Page, "vorlen://user@newtab/", 404, "", ""},
        // Fallback: the page's own files, then the kit, then the icons.
        {Scheme::Page, "vorlen://newtab/base.css", 200, css, "base css"},
        {Scheme::Page, "vorlen://newtab/icon.png", 200, "image/png", "icon png"},
        {Scheme::Page, "vorlen://newtab/shared.css", 200, css, "page's shared"},
        {Scheme::Page, "vorlen://newtab/dup.png", 200, "image/png", "kit's dup"},
        {Scheme::Page, "vorlen://abc/kit.js", 200, "text/javascript", "kit js"},
        // One segment of plain characters only.
        {Scheme::Page, "vorlen://newtab/x/y.js", 404, "", ""},
        {Scheme::Page, "vorlen://newtab//index.html", 404, "", ""},
        {Scheme::Page, "vorlen://newtab/..", 404, "", ""},
        {Scheme::Page, "vorlen://newtab/%2e%2e", 404, "", ""},
        {Scheme::Page, "vorlen://newtab/..%2findex.html", 404, "", ""},
        {Scheme::Page, "vorlen://newtab/kit.js\\", 404, "", ""},
        {Scheme::Page, "vorlen://newtab/missing.css", 404, "", ""},
        // A query or fragment never changes the lookup.
        {Scheme::Page, "vorlen://newtab/?x=1", 200, html, "<p>new tab</p>"},
        {Scheme::Page, "vorlen://newtab/kit.js?v=../../x/y", 200, "text/javascript", "kit js"},
        {Scheme::Page, "vorlen://newtab/#top", 200, html, "<p>new tab</p>"},
        {Scheme::Page, "vorlen://newtab/missing.css?kit.js", 404, "", ""},
        // Extensions without a match.
        {Scheme::Page, "vorlen://newtab/README", 200, octets, "no extension"},
        {Scheme::Page, "vorlen://newtab/base.CSS", 200, octets, "upper-case extension"},

        // Interface files: any entry by its whole name.
        {Scheme::Ui, "vorlen-ui://app/chrome/index.html", 200, html, "<p>chrome</p>"},
        {Scheme::Ui, "vorlen-ui://app//chrome/index.html", 200, html, "<p>chrome</p>"},
        {Scheme::Ui, "vorlen-ui://app///chrome/index.html", 200, html, "<p>chrome</p>"},
        {Scheme::Ui, "vorlen-ui://other/pages/newtab/index.html", 200, html, "<p>new tab</p>"},
        {Scheme::Ui, "vorlen-ui://app/assets/README", 200, octets, "no extension"},
        {Scheme::Ui, "vorlen-ui://app/ui/base.CSS", 200, octets, "upper-case extension"},
        {Scheme::Ui, "vorlen-ui://app/chrome/index.html?x=1", 200, html, "<p>chrome</p>"},
        {Scheme::Ui, "vorlen-ui://app/chrome/index.html#x", 200, html, "<p>chrome</p>"},
        {Scheme::Ui, "vorlen-ui://app/chrome//index.html", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/ui/../chrome/index.html", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/../chrome/index.html", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/chrome/..", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/chrome%2findex.html", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/chrome/index.html/", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/chrome/", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/CHROME/index.html", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app", 404, "", ""},
        {Scheme::Ui, "vorlen-ui://app/?chrome/index.html", 404, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // Both schemes read the same table, so a difference between their answers comes from the
        // path rules alone.
        const SchemeResponse response
            = c.scheme == Scheme::Page ? serve_internal_page(c.uri, test_files) : serve_ui_file(c.uri, test_files);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            // The whole header list is compared, so an added or missing header fails the test too.
            const core::HeaderList expected{{"content-type", std::string(c.content_type)},
                {"content-security-policy",
                    std::string(c.scheme == Scheme::Page ? internal_page_policy : ui_file_policy)}};
            EXPECT_EQ(response.headers, expected);
            EXPECT_EQ(response.body, c.body);
        } else {
            // A refused path and a name that is simply absent get the same answer, and neither
            // carries a policy header.
            EXPECT_EQ(response.headers, (core::HeaderList{{"content-type", "text/plain"}}));
            EXPECT_EQ(response.body, "not found");
        }
    }
}

TEST(InternalSchemes, ContentTypeByExtension)
{
    // The extension is what follows the last ".", so a.min.js counts as js. In a.css/b it is
    // "css/b", since a slash does not end it, and that matches nothing. An empty name and a name
    // ending in "." leave an empty extension, which also falls back to the octet-stream type.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a.css", "text/css"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.js", "text/javascript"},
        {"a.html", "text/html; charset=utf-8"},
        {"a.json", "application/json"},
        {"pages/newtab/horizon.jpg", "image/jpeg"},
        {"a.min.js", "text/javascript"},
        {"a.CSS", "application/octet-stream"},
        {"a.Html", "application/octet-stream"},
        {"css", "text/css"}, // no ".": the whole name is the extension
        {"a.htm", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {"a.css/b", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // mime_for_path works on the name alone; none of these names needs to be in a file table.
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mime_for_path(name), type);
    }
}

// The served bytes are the table's, whatever they hold.
TEST(InternalSchemes, BodyKeepsEveryByte)
{
    // The length is given because a view built from the bare literal would stop at the zero byte,
    // after 4 of the 8 bytes. The bytes also include a line break pair and 0xff, which is not
    // valid UTF-8, so any text conversion on the way would show.
    static constexpr std::string_view bytes{"\x89PNG\0\r\n\xff", 8};
    static constexpr std::array<UiFile, 1> table{{{"assets/icon.png", bytes}}};
    // The page lookup reaches the icon through its assets/ fallback, the interface lookup by its
    // whole name.
    EXPECT_EQ(serve_internal_page("vorlen://newtab/icon.png", table).body, bytes);
    EXPECT_EQ(serve_ui_file("vorlen-ui://app/assets/icon.png", table).body, bytes);
}

} // namespace
} // namespace vorlen::browser
