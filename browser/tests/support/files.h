#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlen::testing {

void write_file(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Cuts the square (x, y, side by side) out of a binary PPM picture (as the
// window picture tool writes one) into another PPM; false when the picture
// is not one or the square leaves it.
bool crop_ppm(const std::filesystem::path& from, const std::filesystem::path& to, int x, int y, int side);

// A history document of `count` entries {"url": "https://e.example/<i>"}.
std::string numbered_history(int count);

} // namespace vorlen::testing
