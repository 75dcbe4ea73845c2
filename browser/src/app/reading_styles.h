#pragma once

#include <string>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The reading styles the browser offers, in menu order: each entry's "id",
// "name", "note" and the "specimen" the chrome draws it with.
const core::Json& reading_style_catalogue();

// Stores the user's choice of style `id` for every site (scope "all") or
// for the active tab's site (any other scope), then restyles every tab that
// shows a site. An id that is not in the catalogue is ignored.
void choose_reading_style(App& app, std::string_view id, std::string_view scope);

// Gives the tab's page the style chosen for its site: the page's own
// sheets switched off and the style's sheet adopted, or the page's own look
// for "site". Pages without a site always keep their own look.
void apply_reading_style(App& app, uint32_t tab_id);

// Opens the user's style sheet (created from the template when missing) in
// the desktop's editor and selects it for the active site.
void edit_user_style(App& app);

// Puts `apply_reading_style` into the App's slots.
void fill_reading_style_slots(App& app);

} // namespace vorlen::browser
