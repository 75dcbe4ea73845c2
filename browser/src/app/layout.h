#pragma once

#include "browser/src/app/shell.h"

namespace vorlen::browser {

struct App;

constexpr PackedRgb pack_rgb(uint8_t red, uint8_t green, uint8_t blue)
{
    return PackedRgb(red) | PackedRgb(green) << 8 | PackedRgb(blue) << 16;
}

// What shows behind a tab's page until it paints, and behind pages that
// paint no background of their own.
constexpr PackedRgb tab_background(bool dark) { return dark ? pack_rgb(26, 25, 22) : pack_rgb(247, 245, 239); }

// The chrome's height, and what the find bar adds when it is open.
inline constexpr double chrome_height = 84;
inline constexpr double find_bar_height = 40;
// The sidebar is never narrower than this, and never wider than this share
// of the window unless the window is too narrow for the least width.
inline constexpr double sidebar_min_width = 300;
inline constexpr double sidebar_max_share = 0.62;

// The sidebar's full width for the user's width: between the least width
// and the window's share (the least width wins in a narrow window), rounded
// half away from zero; the least width for a width that is not finite.
double full_sidebar_width(double window_width, double user_width);

// The window's layout now: its size, the animated find bar and sidebar, and
// the sidebar edge's drag.
Layout compute_layout(App& app);

// Places the active tab's web view below the chrome and beside the sidebar,
// hides every other tab's, then places the interface web views.
void layout_webviews(App& app);

// Colours the window, the interface and every tab for the effective theme
// and checks the matching appearance menu item.
void apply_theme(App& app);

// Puts layout_webviews and apply_theme in the App's slots, for the event
// loop and the timers.
void fill_layout_slots(App& app);

// The window's first state once the App is built: the slots filled, the
// stored appearance applied (a user who chose dark on a light desktop gets
// dark from the first frame, with its menu item checked) and the web views
// placed.
void prepare_window(App& app);

} // namespace vorlen::browser
