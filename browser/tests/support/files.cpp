/*
 * Moves whole files between disk and strings in binary mode, cuts squares out of PPM pictures and
 * builds history JSON; the cropper goes through the same reader and writer.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace vorlen::testing {

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool crop_ppm(const std::filesystem::path& from, const std::filesystem::path& to, int x, int y, int side)
{
    const std::string bytes = read_file(from);
    std::istringstream in(bytes);
    std::string magic;
    int width = 0;
    int height = 0;
    int depth = 0;
    in >> magic >> width >> height >> depth;
    // One whitespace byte parts the depth from the pixels, so exactly one is taken: the first
    // pixel byte may itself have the value of a space.
    in.get();
    if (!in || magic != "P6" || depth != 255 || side <= 0 || x < 0 || y < 0 || x + side > width || y + side > height)
        return false;
    const size_t start = static_cast<size_t>(in.tellg());
    if (bytes.size() < start + static_cast<size_t>(width) * height * 3)
        return false;
    std::string out = fmt::format("P6\n{} {}\n255\n", side, side);
    // Row r begins (r * width + x) * 3 bytes into the pixels: with width 10, x 2 and row 1, at
    // byte 36.
    for (int row = y; row < y + side; ++row)
        out += bytes.substr(start + (static_cast<size_t>(row) * width + x) * 3, static_cast<size_t>(side) * 3);
    write_file(to, out);
    return true;
}

std::string numbered_history(int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + std::string(R"({"url":"https://e.example/)") + std::to_string(i) + "\"}";
    return list + "]";
}

} // namespace vorlen::testing
