#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorlen::core {
struct SiteResponse;
}

namespace vorlen::browser {

struct App;

// Icons at least this long are not inlined.
inline constexpr size_t kFaviconLimit = 64000;

// Resolves a sol:// tab's site in the background; the tab's trust
// information becomes {"kind": "sol", "info": the site's information} or
// {"kind": "error", "message", "error": the kind's name}, unless the tab has
// moved on by then.
void resolve_site_job(App& app, uint32_t tab_id, std::string url);

// Fetches the sol:// icon a page named through the serving core and gives
// it to the tab as a data URL, which the interface pages accept.
void fetch_favicon_job(App& app, uint32_t tab_id, std::string page_url, std::string icon_url);

// A served icon as a data URL: only a 200 answer of an image/ type whose
// body is shorter than the limit.
std::optional<std::string> favicon_data_url(const core::SiteResponse& response);

// Puts the two jobs into the App's slots.
void fill_site_job_slots(App& app);

} // namespace vorlen::browser
