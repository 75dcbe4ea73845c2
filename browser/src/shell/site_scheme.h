#pragma once

#include <memory>

#include "browser/src/serve/serve_pool.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vorlen::browser {

// sol:// on the tabs' context, served by the serve pool behind `requests`.
// The handler runs on the main thread and only queues a copy of the
// request; WebKit's request object stays on the main thread, where the
// worker's answer finishes it. Register before the context's first load.
void register_site_scheme(WebKitWebContext* context, std::shared_ptr<SiteRequestSender> requests);

} // namespace vorlen::browser
