#include "browser/src/shell/stopped_page.h"

#include <string_view>

#include "browser/src/embedded/ui_files.h"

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

std::string build()
{
    std::string html(kHead);
    html += lookup_ui_asset("ui/base.css").value_or("");
    html += kOwnStyle;
    return html;
}

} // namespace

const std::string& stopped_page_html()
{
    static const std::string html = build();
    return html;
}

} // namespace vorlen::browser
