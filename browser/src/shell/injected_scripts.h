#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "browser/src/shell/natives.h"

namespace vorlen::browser {

// Shown behind a plain-text document in a tab, in the page's own colours.
inline constexpr std::string_view plain_text_style
    = "html{background:#fbfaf6;color:#1c1b19}@media (prefers-color-scheme:dark){html{background:#131310;color:#"
      "e7e4da}}body{margin:0}pre{box-sizing:border-box;max-width:84ch;margin:0 auto;padding:3.5em 2em 5em;font:13."
      "5px/1.55 ui-monospace,'SF Mono',Menlo,Consolas,monospace;white-space:pre-wrap}";

// The bridge script of the interface web views with the platform filled in
// ("linux" in this build; "darwin" would mean macOS): `window.vorlen` with
// send, invoke and on, the `__vorlenEmit` and `__vorlenSettle` hooks,
// dragging the window from the tab strip, shortcut forwarding and the tab
// strip's margin.
std::string interface_bridge_script(std::string_view platform = "linux");

// The page script of a tab's web view, with the page token, the platform,
// the channel to the native side and the plain-text style filled in. Its
// page-world half gives pages the wallet and the internal pages their API;
// its browser-world half reports the page, forwards shortcuts, finds and
// applies reading styles out of page code's reach.
DocumentScripts page_scripts(std::string_view page_token);

// A JavaScript function of a key-down event: the browser's Linux shortcut
// it is, as {key, code, ctrl, shift, alt}, or null (also for a key that page
// code dispatched). The interface pages and every tab forward with it.
std::string linux_shortcut_script();

// Replaces every placeholder name in `text` by its value.
std::string fill_script_placeholders(
    std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values);

} // namespace vorlen::browser
