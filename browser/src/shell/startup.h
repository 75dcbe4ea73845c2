#pragma once

#include <functional>
#include <string>
#include <vector>

#include "browser/src/app/events.h"

namespace vorlen::browser {

// The program's start-up: settings from the environment, the wallet, the
// window with its web views and menus, the App, then the event loop until
// the window closes. Returns the exit status. `observe`, when given, sees
// every event before the App does (start-up measurements). `arguments` are
// the process's, its name first: a sol:// URL among them opens instead of
// the saved session.
int start_browser(std::function<void(const AppEvent&)> observe = {}, std::vector<std::string> arguments = {});

} // namespace vorlen::browser
