#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlen::browser {

// Keeps the profile folder to its user: a folder that other users may
// enter or read (a mode wider than 0700) is made 0700. The line that says
// what was done, or why it could not be, when the folder was wider; none
// when it was not, or is not there yet.
std::optional<std::string> keep_profile_private(const std::filesystem::path& profile);

} // namespace vorlen::browser
