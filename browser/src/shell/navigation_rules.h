#pragma once

#include <string_view>

#include "browser/src/app/shell.h"

namespace vorlen::browser {

// Whether a tab's web view may go to `url`. Pages never reach the interface
// files; an internal page is reached only from another internal page, when
// the browser itself asked for it, or by a move back or forward in the tab's
// own history (where the user saw it before). Everything else is allowed.
bool tab_navigation_allowed(std::string_view url, bool back_forward, NavigationGuard& guard);

// Interface web views stay on the interface files.
bool ui_navigation_allowed(std::string_view url);

} // namespace vorlen::browser
