#pragma once

#include <functional>

#include "browser/src/app/events.h"

namespace vorlen::browser {

// The program's start-up: settings from the environment, the wallet, the
// window with its web views and menus, the App, then the event loop until
// the window closes. Returns the exit status. `observe`, when given, sees
// every event before the App does (start-up measurements).
int start_browser(std::function<void(const AppEvent&)> observe = {});

} // namespace vorlen::browser
