#pragma once

#include <filesystem>

namespace vorlen::browser {

// "user.css" in the profile, written from the embedded template when
// nothing is at that path yet; failures are ignored. Returns the path.
std::filesystem::path ensure_user_css(const std::filesystem::path& profile);

} // namespace vorlen::browser
