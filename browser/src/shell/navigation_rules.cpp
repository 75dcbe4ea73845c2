/*
 * Decides which URLs a web view may go to by comparing scheme prefixes without regard to case;
 * only a tab's move to an internal page also depends on shared state, the guard, which is read
 * under its mutex.
 */
#include "browser/src/shell/navigation_rules.h"

#include <algorithm>
#include <string>

namespace vorlen::browser {

namespace {

// Scheme names are compared without regard to case, as URLs are.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    // The length test comes first because std::equal reads as many characters of the text as the
    // prefix has.
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
           });
}

} // namespace

bool tab_navigation_allowed(std::string_view url, bool back_forward, NavigationGuard& guard)
{
    if (starts_with_ignoring_case(url, "vorlen-ui:"))
        return false;
    // The interface scheme does not match here, since "vorlen-ui:" has '-' where this prefix has
    // ':'; it needs its own test above.
    if (!starts_with_ignoring_case(url, "vorlen://"))
        return true;
    if (back_forward)
        return true;
    // The tab's URL and the request flag are read under one lock, so both belong to the same
    // moment. This function changes neither.
    std::lock_guard lock(guard.mutex);
    return starts_with_ignoring_case(guard.url, "vorlen://") || guard.internal_requested;
}

bool ui_navigation_allowed(std::string_view url) { return starts_with_ignoring_case(url, "vorlen-ui://"); }

} // namespace vorlen::browser
