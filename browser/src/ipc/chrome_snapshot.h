#pragma once

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Everything the chrome page draws (tab strip, toolbar, find bar, reading
// styles, the head of the approval queue), as one JSON object whose members
// keep a fixed order. It changes nothing and never waits: the wallet's state
// is read from its published snapshot, so a job holding the wallet does not
// hold up a frame.
core::Json build_chrome_snapshot(App& app);

// Puts `build_chrome_snapshot` into the App's slots.
void fill_chrome_snapshot_slots(App& app);

} // namespace vorlen::browser
