#pragma once

namespace vorlen::browser {

struct App;

// Applies the endpoint lists saved in the preferences' `rpc` to the
// resolver: only for clusters it knows, that the environment does not lock,
// and with at least one URL text. Other members stay in the preferences
// untouched.
void apply_saved_endpoints(App& app);

} // namespace vorlen::browser
