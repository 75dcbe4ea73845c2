/*
 * Checks the profile folder's permission bits, narrows them to the owner when needed and hands the
 * caller a line to print.
 */
#include "browser/src/profile/profile_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vorlen::browser {

std::optional<std::string> keep_profile_private(const std::filesystem::path& profile)
{
    struct stat info {};
    // stat follows symbolic links, so a linked profile is judged by its target.
    if (::stat(profile.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    const unsigned mode = info.st_mode & 07777;
    // 0755 & 077 leaves 055, so it is narrowed; 0700 leaves 0.
    if ((mode & 077) == 0)
        return std::nullopt;
    if (::chmod(profile.c_str(), 0700) != 0)
        return fmt::format("vorlen: the profile folder {} is open to other users (mode {:04o}) and could not be "
                           "made private: {}\n",
            profile.string(), mode, std::strerror(errno));
    return fmt::format(
        "vorlen: the profile folder {} was open to other users (mode {:04o}); it is now 0700\n", profile.string(), mode);
}

} // namespace vorlen::browser
