#include "support/files.h"

#include <fstream>
#include <sstream>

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

std::string numbered_history(int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + std::string(R"({"url":"https://e.example/)") + std::to_string(i) + "\"}";
    return list + "]";
}

} // namespace vorlen::testing
