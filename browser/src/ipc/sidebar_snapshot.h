#pragma once

#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Everything the sidebar page draws, built from what the App holds now: the
// active tab with its trust and request log, the stored site inspection,
// chain figures and wallet overview, the activity list, the endpoint map,
// the connect request to show, the grants, the wallet's published status
// and the receive code. It reads only: no network, no job, and never the
// wallet's lock (the published snapshot stands in for it). Main thread.
core::Json build_sidebar_snapshot(App& app);

// Sends a new snapshot to the sidebar page as "sidebar:snapshot".
void emit_sidebar_snapshot(App& app);

// Asks for a snapshot while the sidebar is open: in 60 ms through the one
// pending snapshot timer, or at once, dropping that timer so the same state
// is not sent twice.
void sidebar_tick(App& app, bool immediate);

// The pending connect request the sidebar shows: the first from the active
// tab, else the first of the queue, as {id, title, label, cluster, here,
// pageTitle, verified, manifest}; null for an empty queue.
core::Json connect_request_json(const App& app);

// Puts the snapshot, the sidebar's jobs and the site inspector into the
// App's slots.
void fill_sidebar_slots(App& app);

} // namespace vorlen::browser
