/*
 * Computes where the page and the interface web views go, and pushes that geometry and the theme
 * colours to the shell and the tabs. Placement works from one computed layout, so the page and the
 * interface agree on the same sidebar and find bar sizes. Both operations are also reachable
 * through the App's slots once those are filled.
 */
#include "browser/src/app/layout.h"

#include <algorithm>
#include <cmath>

#include "browser/src/app/app.h"
#include "browser/src/app/timers.h"

namespace vorlen::browser {

namespace {

double progress_of(const App& app, const char* name)
{
    auto found = app.progress.find(name);
    return found == app.progress.end() ? 0.0 : found->second;
}

} // namespace

double full_sidebar_width(double window_width, double user_width)
{
    // For a window 1000 wide the limit is 620, so a wish for 700 gives 620. At 400 wide the share
    // is only 248, and the least width of 300 applies.
    const double most = std::max(std::floor(sidebar_max_share * window_width), sidebar_min_width);
    const double wanted = std::isfinite(user_width) ? std::max(std::round(user_width), sidebar_min_width)
                                                    : sidebar_min_width;
    return std::min(most, wanted);
}

Layout compute_layout(App& app)
{
    Layout layout;
    const auto [width, height] = app.shell->window_size();
    layout.active_tab = app.active_tab;
    layout.width = width;
    layout.height = height;
    layout.find_progress = progress_of(app, "find");
    // Half-open, the find bar adds 20 and the page starts at 104.
    layout.page_top = chrome_height + std::round(find_bar_height * layout.find_progress);
    layout.sidebar_full_width = full_sidebar_width(width, app.sidebar_width);
    switch (app.sidebar_drag.state) {
    case SidebarDrag::State::Idle:
        layout.sidebar_width = std::round(progress_of(app, "sidebar") * layout.sidebar_full_width);
        layout.resizing = false;
        // Only once the opening animation has ended.
        layout.handle_shown = app.sidebar_open && layout.sidebar_width == layout.sidebar_full_width;
        break;
    case SidebarDrag::State::Dragging:
        // A drag bypasses the animation's progress, so the edge follows the user's width directly.
        layout.sidebar_width = layout.sidebar_full_width;
        layout.resizing = true;
        layout.handle_shown = true;
        break;
    case SidebarDrag::State::Collapsing:
        // The sidebar is drawn closed but the drag is still going on, so the handle stays shown.
        layout.sidebar_width = 0;
        layout.resizing = true;
        layout.handle_shown = true;
        break;
    }
    layout.overlay = app.overlay;
    return layout;
}

void layout_webviews(App& app)
{
    const Layout layout = compute_layout(app);
    const Rect page{0, layout.page_top, layout.width - layout.sidebar_width,
        std::max(layout.height - layout.page_top, 0.0)};
    // Tabs without a web view are skipped. Hidden ones get the same rectangle as the active one.
    for (Tab& tab : app.tabs)
        if (tab.webview)
            tab.webview->set_bounds(app.active_tab == tab.id, page);
    app.shell->layout_ui_webviews(layout);
}

void apply_theme(App& app)
{
    const bool dark = app.shell->system_is_dark();
    app.shell->set_ui_background(dark);
    for (Tab& tab : app.tabs)
        if (tab.webview)
            tab.webview->set_background(tab_background(dark));
    app.shell->set_menu_checked(app.appearance);
    schedule_timer(app, std::chrono::milliseconds(16), TimerKind::ChromeSnapshot);
}

void fill_layout_slots(App& app)
{
    app.slots.layout_webviews = layout_webviews;
    app.slots.apply_theme = apply_theme;
}

void prepare_window(App& app)
{
    fill_layout_slots(app);
    // The theme is set before apply_theme, which asks the shell whether it is dark and colours
    // everything by the answer.
    app.shell->set_theme(app.appearance);
    apply_theme(app);
    layout_webviews(app);
}

} // namespace vorlen::browser
