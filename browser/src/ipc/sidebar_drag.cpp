/*
 * Runs the sidebar's resizing as a small state machine in the App: a start leads from Idle to
 * Dragging, pointer moves switch between Dragging and Collapsing, and the release returns to Idle.
 * Each accepted step ends in a new layout, directly or by closing the sidebar.
 */
#include "browser/src/ipc/sidebar_drag.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/view_controls.h"

namespace vorlen::browser {

namespace {

double clamped(App& app, double width) { return full_sidebar_width(app.shell->window_size().first, width); }

} // namespace

double sidebar_width_shown(App& app) { return clamped(app, app.sidebar_width); }

void start_sidebar_drag(App& app)
{
    if (app.overlay)
        return;
    // Kept for a release in Collapsing, which restores this width.
    app.sidebar_drag.start_width = clamped(app, app.sidebar_width);
    app.sidebar_drag.state = SidebarDrag::State::Dragging;
    layout_webviews(app);
}

void drag_sidebar_to(App& app, const core::Json& data)
{
    const core::Json& width = core::json_member(data, "width");
    if (app.sidebar_drag.state == SidebarDrag::State::Idle || !width.is_number())
        return;
    const double wanted = width.get<double>();
    // The width is left alone here, so moving to 150 only previews the closing, and moving back to
    // 230 resumes Dragging from the pointer.
    if (wanted < sidebar_collapse_width) {
        app.sidebar_drag.state = SidebarDrag::State::Collapsing;
    } else {
        app.sidebar_drag.state = SidebarDrag::State::Dragging;
        app.sidebar_width = std::max(wanted, sidebar_min_width);
    }
    layout_webviews(app);
}

void end_sidebar_drag(App& app)
{
    switch (app.sidebar_drag.state) {
    case SidebarDrag::State::Idle:
        return;
    case SidebarDrag::State::Dragging:
        app.sidebar_width = clamped(app, app.sidebar_width);
        // Idle is set before the layout runs, so that it no longer sees a drag.
        app.sidebar_drag.state = SidebarDrag::State::Idle;
        save_sidebar_prefs(app);
        layout_webviews(app);
        return;
    case SidebarDrag::State::Collapsing:
        app.sidebar_width = clamped(app, app.sidebar_drag.start_width);
        app.sidebar_drag.state = SidebarDrag::State::Idle;
        // Already out of sight: it closes without the animation.
        app.progress["sidebar"] = 0;
        set_sidebar(app, false, std::nullopt);
        return;
    }
}

void reset_sidebar_width(App& app)
{
    // The drag state stays, so the next pointer move replaces this width.
    app.sidebar_width = sidebar_default_width;
    save_sidebar_prefs(app);
    layout_webviews(app);
}

} // namespace vorlen::browser
