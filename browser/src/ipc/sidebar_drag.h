#pragma once

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The handle page drags the sidebar's edge. While a drag runs the screen
// follows the layout at every moment: a width past the window's share shows
// the widest allowed, one below the collapse point shows no sidebar at all
// as a preview of closing it. The App's width follows the pointer, with no
// upper limit until the release settles it.

// The width below which a release closes the sidebar, and the width a
// reset gives.
inline constexpr double sidebar_collapse_width = 200;
inline constexpr double sidebar_default_width = 410;

// A new drag from the sidebar's width now; ignored while an approval or a
// popup covers the window.
void start_sidebar_drag(App& app);
// The pointer's width, as `{"width": number}`; ignored unless a drag runs.
void drag_sidebar_to(App& app, const core::Json& data);
// The release: the width is settled and saved, or below the collapse point
// the sidebar closes at once, keeping the width the drag began with.
void end_sidebar_drag(App& app);
// Back to the default width; a drag, if any, goes on.
void reset_sidebar_width(App& app);

// The sidebar's full width as the layout bounds it now, from the window's
// width and the App's sidebar width.
double sidebar_width_shown(App& app);

} // namespace vorlen::browser
