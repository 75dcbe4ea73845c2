#pragma once

#include <string>

namespace vorlen::browser {

// The document a tab shows in place of a page whose web process ended: the
// browser's own fixed text, in the interface kit's colours and type, light
// or dark as the window is. Nothing in it comes from the page or its site,
// it runs no script and loads nothing.
const std::string& stopped_page_html();

// The document the chrome shows, in its strip at the window's top, once the
// interface's pages have ended too often to be loaded again: the same
// fixed text of the browser's own, nothing run and nothing loaded.
const std::string& interface_stopped_page_html();

} // namespace vorlen::browser
