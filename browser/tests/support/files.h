#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen::testing {

void write_file(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// A history document of `count` entries {"url": "https://e.example/<i>"}.
std::string numbered_history(int count);

} // namespace vorlen::testing
