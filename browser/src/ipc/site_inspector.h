#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::core {
class Resolver;
struct SiteResolution;
} // namespace vorlen::core

namespace vorlen::browser {

struct App;
struct Tab;

// Results are reused this long per site key before a new look is taken.
inline constexpr uint64_t kInspectionFreshMs = 20000;

// The site version a resolved sol:// tab shows, as "cluster:address:
// manifestHash:latestVersion" (the last written as JSON), so a new publish
// or another served version is another key. None for any other tab.
std::optional<std::string> site_cache_key(const Tab& tab);

// The inspection the App holds for the active tab's site, or null.
core::Json active_site_json(App& app);

// Starts an inspection of the tab's resolved site unless a fresh one (under
// 20 s) or a running one exists; a forced one always starts. The entry shows
// "loading" with its older data meanwhile.
void refresh_tab_status(App& app, uint32_t tab_id, bool forced);

// What the job needs of the App, taken on the main thread.
struct InspectionRequest {
    // The tab's site information.
    core::Json info;
    // A mainnet endpoint list exists, to look for programs missing here.
    bool has_mainnet = false;
    // The sidebar shows storage: its figures come with the inspection.
    bool storage = false;
};

// The site's versions with their changes, its programs with their roles
// (as this cluster has them), and its storage when asked for: {versions,
// storage, programs}; or the text of the read that failed. Runs on a task
// thread.
std::expected<core::Json, std::string> site_inspector_job(
    const InspectionRequest& request, core::Resolver& resolver, const core::SiteResolution& resolution);

// Stores a finished inspection under its key, unless a newer one started
// since (`generation` is the start's own number). With `on_mainnet_too`,
// an inspection that found programs missing is stored still loading, shown
// as it is, while a second job looks for them on mainnet.
void on_site_inspected(App& app, const std::string& key, uint32_t tab_id, uint64_t generation,
    std::expected<core::Json, std::string> result, bool on_mainnet_too);

// The records of programs missing here replaced by their mainnet records,
// marked with `cluster` "mainnet" and keeping their roles, where mainnet
// has them. All are asked for in one request, sent once. Any failure keeps
// them missing. Runs on a task thread.
void look_up_on_mainnet(core::Resolver& resolver, core::Json& programs);

// The address of the next program record from `position` whose `exists` is
// false, moving `position` past it; records without a boolean `exists` or a
// text address are passed over.
std::optional<std::string> first_missing_program(const core::Json& programs, size_t& position);

// The programs a site names, in order without repeats: its declared
// programs, its routes' programs, then the site-hosting program.
std::vector<std::string> site_program_list(const core::Json& info, std::string_view site_program);

// Each program's roles by address: "declared", "route <path>" per route it
// serves, "hosts this site".
core::Json program_roles(const core::Json& info, std::string_view site_program);

} // namespace vorlen::browser
