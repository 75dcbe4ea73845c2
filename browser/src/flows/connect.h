#pragma once

#include <cstdint>
#include <string>

#include "browser/src/app/app_slots.h"

namespace vorlen::browser {

struct App;

// A page's "wallet:connect". A site granted on the requester's cluster gets
// the active account at once; a silent connect never asks and gets null
// otherwise; any other waits for the sidebar's connect card (one card per
// tab and key, every ask of it answered together). Without a wallet the
// setup is asked for first, naming the page.
void request_connect(App& app, uint32_t tab_id, bool silent, PageReply reply);

// The user's answer to a connect request; an unknown id does nothing.
void answer_connect_request(App& app, uint64_t id, bool approved);

// Stores the grant {title, label, cluster, at} under the key; a grant of
// another cluster under it is replaced.
void record_connection(App& app, const std::string& key, std::string title, std::string label, std::string cluster);

// Removes the key's grant; the last grant takes its place in the order.
void forget_connection(App& app, std::string key);

// Puts the connect flow into the App's slots.
void fill_connect_slots(App& app);

} // namespace vorlen::browser
