/*
 * Makes sure the profile has a user style sheet, writing the embedded template only when stat
 * finds nothing at the path, so the user's edits are kept.
 */
#include "browser/src/profile/user_css.h"

#include <sys/stat.h>

#include "browser/src/embedded/ui_files.h"
#include "browser/src/profile/json_file.h"

namespace vorlen::browser {

std::filesystem::path ensure_user_css(const std::filesystem::path& profile)
{
    std::filesystem::path path = profile / "user.css";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return path;
    if (auto css = lookup_ui_asset("styles/user-template.css"))
        (void)write_file_atomic(path, *css);
    return path;
}

} // namespace vorlen::browser
