#pragma once

#include <cstddef>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The new-tab page keeps this many recently read sites; it shows fewer.
inline constexpr size_t kRecentSiteLimit = 12;

// What the new-tab page draws, built afresh on each of its requests and
// kept nowhere: {cluster, home, featured, sites, wallet, cache, openTabs}.
// `featured` copies the registry's site objects with their address-bar form
// as `display`; `sites` holds one record per recently read site (see
// recent_sites); `wallet` is {address, balance, cluster} of the kept wallet
// overview, or null while there is none.
core::Json build_newtab_snapshot(const App& app);

// The history (newest first) grouped by site, at most `limit` groups in the
// order of their newest entries. A sol:// entry belongs to its site on its
// cluster, so every version of a site shares a group; any other entry
// belongs to its web origin, and one without an origin to no group. Each
// record is the group's newest entry, with the title and URL of its newest
// entry whose title is real text rather than an address, the newest icon,
// and `display`.
core::Json recent_sites(const core::Json& history, size_t limit = kRecentSiteLimit);

// A title that is only an address a page fell back to ("https://…"): letters,
// then "://".
bool title_looks_like_url(std::string_view title);

// Puts build_newtab_snapshot into the App's slots.
void fill_newtab_slots(App& app);

} // namespace vorlen::browser
