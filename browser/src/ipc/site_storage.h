#pragma once

#include <cstdint>
#include <string>

#include "core/src/error.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Reads the storage figures of the tab's inspected site when its
// inspection has data but no storage yet; one read per site at a time.
void load_site_storage(App& app, uint32_t tab_id);

// Writes a storage read into the site's inspection, when it is still held:
// the figures, or the failure as its `storageError`.
void on_storage_stats(App& app, const std::string& key, core::Result<core::Json> stats);

} // namespace vorlen::browser
