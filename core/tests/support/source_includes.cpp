/*
 * Walks a source tree and collects, for each header and source file, the names it includes in
 * quotes. The matching is purely textual, one line at a time: no preprocessor runs, so includes
 * under an inactive #if are listed too, and no name is resolved to a file.
 */
#include "core/tests/support/source_includes.h"

#include <algorithm>
#include <fstream>

namespace vorlen::testing {

namespace fs = std::filesystem;

// Eats the line from the front, one token after another, and gives up at the first mismatch. `#
// include "a.h" // x` gives a.h; `#include <a>` and a name without its closing quote give nothing.
std::optional<std::string> quoted_include(std::string_view line)
{
    auto skip_spaces = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skip_spaces();
    if (!line.starts_with('#'))
        return std::nullopt;
    line.remove_prefix(1);
    skip_spaces();
    if (!line.starts_with("include"))
        return std::nullopt;
    line.remove_prefix(7);
    skip_spaces();
    if (!line.starts_with('"'))
        return std::nullopt;
    line.remove_prefix(1);
    const size_t end = line.find('"');
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(line.substr(0, end));
}

std::vector<SourceIncludes> read_source_includes(const fs::path& root)
{
    std::vector<SourceIncludes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp"))
            continue;
        // The generic form uses forward slashes on every platform, so names compare equal
        // everywhere.
        SourceIncludes file{fs::relative(path, root).generic_string(), {}};
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (auto included = quoted_include(line))
                file.includes.push_back(std::move(*included));
        }
        files.push_back(std::move(file));
    }
    // Directory iteration has no specified order; sorting makes the result repeatable.
    std::ranges::sort(files, {}, &SourceIncludes::name);
    return files;
}

} // namespace vorlen::testing
