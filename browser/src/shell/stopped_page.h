#pragma once

#include <string>
#include <string_view>

namespace vorlen::browser {

// The document a tab shows in place of a page whose web process ended: the
// browser's own fixed text, in the interface kit's colours and type, light
// or dark as the window is. Nothing in it comes from the page or its site,
// it runs no script and loads nothing.
const std::string& stopped_page_html();

// The document a tab shows where a load failed: the browser's own text
// saying what failed, with the address asked for, the reason and the
// address the load was sent on to (none when it was not) written in as
// text. It runs no script and loads nothing.
std::string failed_page_html(std::string_view address, std::string_view reason, std::string_view sent_on);

// The document the chrome shows, in its strip at the window's top, once the
// interface's pages have ended too often to be loaded again: the same
// fixed text of the browser's own, nothing run and nothing loaded.
const std::string& interface_stopped_page_html();

} // namespace vorlen::browser
