#pragma once

#include <array>
#include <optional>

#include "browser/src/app/shell.h"

namespace vorlen::browser {

// Where the interface web views go for a layout, indexed by UiWebviewId;
// none hides the view (it keeps its last place). The sidebar keeps its full
// width and slides under the window's right edge while it animates; the
// handle is an 8-pixel strip centred on the sidebar's edge, or the whole
// window while the edge is dragged; the chrome covers the whole window
// while the overlay is up.
std::array<std::optional<Rect>, 3> ui_webview_bounds(const Layout& layout);

} // namespace vorlen::browser
