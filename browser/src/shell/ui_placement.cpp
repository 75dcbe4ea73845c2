/*
 * Turns the window's layout into one rectangle per interface web view, by plain arithmetic on the
 * layout's numbers, with nothing kept between calls.
 */
#include "browser/src/shell/ui_placement.h"

#include <algorithm>

namespace vorlen::browser {

std::array<std::optional<Rect>, 3> ui_webview_bounds(const Layout& layout)
{
    const double w = layout.width;
    const double h = layout.height;
    const double top = layout.page_top;
    // A window shorter than page_top would give a negative height: 30 high with page_top at 40
    // becomes 0, not -10.
    const double below = std::max(h - top, 0.0);
    std::array<std::optional<Rect>, 3> bounds;
    if (layout.sidebar_width > 0)
        bounds[size_t(UiWebviewId::Sidebar)] = Rect{w - layout.sidebar_width, top, layout.sidebar_full_width, below};
    if (layout.handle_shown)
        bounds[size_t(UiWebviewId::Handle)]
            = layout.resizing ? Rect{0, 0, w, h} : Rect{w - layout.sidebar_width - 4, top, 8, below};
    bounds[size_t(UiWebviewId::Chrome)] = layout.overlay ? Rect{0, 0, w, h} : Rect{0, 0, w, top};
    return bounds;
}

} // namespace vorlen::browser
