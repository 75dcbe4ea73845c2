#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen::browser {

struct App;

// The tab zoom factors, smallest first; 1.0 is the default.
inline constexpr std::array<double, 11> zoom_levels{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

// Searches the active tab's page for `text`: a new search, or with
// `find_next` a step to the next (`forward`) or previous match. The page
// answers with its count.
void find_in_page(App& app, std::string_view text, bool forward, bool find_next);
// Opens or closes the find bar; closing clears the page's highlights.
void set_find_open(App& app, bool open);

// Zooms the active tab one level in (+1) or out (-1), or back to 100 % (0).
void zoom_step(App& app, int step);

// Opens or closes the sidebar (none: as it is) and shows `section` (none:
// the current one); the state is saved in the preferences.
void set_sidebar(App& app, std::optional<bool> open, std::optional<std::string> section);
// The preferences' "sidebar" member from the App's state, the width as a
// whole number.
void save_sidebar_prefs(App& app);
// The width as the preferences keep it: rounded half away from zero,
// saturated at the ends of the integer range, 0 for not-a-number.
int64_t stored_sidebar_width(double width);

// "system", "light" or "dark"; anything else is ignored.
void set_appearance(App& app, std::string_view choice);

// Puts the sidebar, zoom and appearance operations into the App's slots.
void fill_view_control_slots(App& app);

} // namespace vorlen::browser
