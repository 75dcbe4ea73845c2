/*
 * Builds the HTML shown in place of a page whose process ended, a page that could not be loaded,
 * or the browser's own interface once it is given up. Each document is the shared head, the base
 * sheet and a part of its own, joined in that order. Two of them are fixed text, built once and
 * kept; the failed load's page is built on each call because it carries the address and the
 * reason.
 */
#include "browser/src/shell/stopped_page.h"

#include <string_view>

#include "browser/src/embedded/ui_files.h"
#include "core/src/site_response.h"

namespace vorlen::browser {

namespace {

// The document has no address of its own to load a sheet from, so the
// kit's base sheet comes inline; the policy allows nothing else.
constexpr std::string_view kHead = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="content-security-policy" content="default-src 'none'; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width">
<style>
)";

// Starts inside the style element that `kHead` leaves open and closes it itself, as the other two
// pages' parts do. Its rules follow the base sheet, so they win over rules there of equal
// specificity.
constexpr std::string_view kOwnStyle = R"(
html, body { height: 100%; background: var(--paper); }
body { display: grid; place-items: center; }
main { max-width: 460px; padding: 32px; }
h1 { margin: 0 0 10px; font: 600 22px/1.25 var(--serif); color: var(--ink); }
p { margin: 0 0 8px; font-size: 14px; line-height: 1.5; color: var(--ink-2); }
p.hint { color: var(--muted); }
</style>
</head>
<body>
<main>
<h1>This page stopped</h1>
<p>The process that showed it ended: it crashed, ran out of memory or was stopped. Whatever it was asking of your wallet was turned down.</p>
<p class="hint">Reload to open the page again.</p>
</main>
</body>
</html>
)";

// Ends with main, body and html still open: failed_page_html() appends its paragraphs and then
// closes all three.
constexpr std::string_view kFailedStyle = R"(
html, body { height: 100%; background: var(--paper); }
body { display: grid; place-items: center; }
main { max-width: 560px; padding: 32px; }
h1 { margin: 0 0 10px; font: 600 22px/1.25 var(--serif); color: var(--ink); }
p { margin: 0 0 8px; font-size: 14px; line-height: 1.5; color: var(--ink-2); }
p.address { font-family: var(--mono); font-size: 13px; overflow-wrap: anywhere; color: var(--ink); }
p.hint { color: var(--muted); }
</style>
</head>
<body>
<main>
<h1>This page could not be loaded</h1>
)";

// Fits the chrome's strip: a heading and one line under it.
constexpr std::string_view kInterfaceStyle = R"(
html, body { height: 100%; margin: 0; background: var(--paper); }
body { box-sizing: border-box; padding: 14px 20px; border-bottom: 1px solid var(--rule); }
h1 { margin: 0 0 6px; font: 600 16px/1.25 var(--serif); color: var(--ink); }
p { margin: 0; font-size: 13px; line-height: 1.45; color: var(--ink-2); }
</style>
</head>
<body>
<h1>The browser's interface stopped</h1>
<p>Its pages ended again and again, so they are not loaded any more. Close this window and start Vorlen again.</p>
</body>
</html>
)";

// `own` has to come last, since it closes the style element: a sheet added after it would show up
// as text in the page.
std::string build(std::string_view own)
{
    std::string html(kHead);
    // If the sheet is not found, the page still comes out whole, only without the sheet's rules
    // and variables.
    html += lookup_ui_asset("ui/base.css").value_or("");
    html += own;
    return html;
}

} // namespace

const std::string& stopped_page_html()
{
    // Built on the first call; the reference stays good until the program exits.
    static const std::string html = build(kOwnStyle);
    return html;
}

std::string failed_page_html(std::string_view address, std::string_view reason, std::string_view sent_on)
{
    std::string html = build(kFailedStyle);
    // All three arguments are escaped because they land in markup: an address containing <b> shows
    // those characters instead of turning the text bold.
    html += "<p class=\"address\">" + core::html_escape(address) + "</p>\n";
    html += "<p>" + core::html_escape(reason) + "</p>\n";
    // With an empty `sent_on` the page reads address, reason, hint; otherwise two more paragraphs
    // stand between the reason and the hint.
    if (!sent_on.empty()) {
        html += "<p>The page sent the load on to an address that was refused:</p>\n";
        html += "<p class=\"address\">" + core::html_escape(sent_on) + "</p>\n";
    }
    html += "<p class=\"hint\">Reload to try the address again.</p>\n</main>\n</body>\n</html>\n";
    return html;
}

const std::string& interface_stopped_page_html()
{
    static const std::string html = build(kInterfaceStyle);
    return html;
}

} // namespace vorlen::browser
