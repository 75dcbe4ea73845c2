#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;
struct Tab;

// How many closed tabs "reopen-tab" can bring back; older ones are dropped.
inline constexpr size_t kClosedTabLimit = 100;

// A fresh page token: 16 random bytes as 32 lower-case hexadecimal digits.
std::string draw_page_token();

// Opens a tab with its own web view and a fresh page token at `index` (the
// end when none or beyond it), activates it when asked or when no tab is
// active, and loads `url` through the address-bar rules.
void open_tab(App& app, std::string url, bool activate, std::optional<size_t> index = std::nullopt);
// Closes the tab; its web page URL goes on the closed-tab stack. The window
// never stays without a tab: the last one is replaced by the new-tab page.
void close_tab(App& app, uint32_t tab_id);
// Brings back the last closed tab at its old place, or at the end when
// fewer tabs remain.
void reopen_tab(App& app);
void activate_tab(App& app, uint32_t tab_id);
// An index at or past the end is ignored.
void move_tab(App& app, uint32_t tab_id, size_t index);
// Activates the tab `step` places from the active one, wrapping at the ends.
void cycle_tab(App& app, int64_t step);
// Snapshots and the session follow a changed tab.
void tab_changed(App& app, uint32_t tab_id);
// The icon a page at `page_url` named for the tab; dropped when the tab has
// since moved to another host. The page's history entry keeps it too.
void set_tab_favicon(App& app, uint32_t tab_id, std::string_view page_url, std::string icon);
// A load start of a page that is not internal: its history entry moves to
// the front with one more visit, the list keeps its first 500 entries and
// the store save is scheduled.
void record_visit(App& app, const Tab& tab);
// The tab shows a sol, http or https page, which may have a reading style.
bool tab_has_site(const Tab* tab);

// Loads the classified text in the tab, or shows why it cannot as the tab's
// trust state while its page stays. Typed text without a cluster suffix
// means the configured cluster.
void navigate_tab(App& app, uint32_t tab_id, std::string_view text);
// The same with the cluster that text without a suffix means.
void navigate_tab(App& app, uint32_t tab_id, std::string_view text, std::string_view cluster);
// Loads the tab's page again; the tab counts as loading from here until
// that load ends.
void reload_tab(App& app, Tab& tab);

// The chrome's view of a tab.
core::Json tab_json(const Tab& tab);

// Puts the tab operations into the App's slots.
void fill_tab_slots(App& app);
// Puts `navigate_tab` into the App's slots.
void fill_navigation_slots(App& app);

} // namespace vorlen::browser
