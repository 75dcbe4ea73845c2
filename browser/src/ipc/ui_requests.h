#pragma once

#include <cstdint>
#include <string>

#include "browser/src/app/shell.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Routes an interface request and answers it exactly once: "nav:suggest" at
// once, the endpoint and wallet requests through the flows that own their
// reply from then on. An unknown request, or one from a page it does not
// belong to, is refused at once with "no " and the channel; a request whose
// flow is not built yet with "{channel}: not available in this build yet".
void dispatch_ui_invoke(
    App& app, UiWebviewId from, std::string channel, core::Json data, uint64_t request_id, uint64_t load);

} // namespace vorlen::browser
