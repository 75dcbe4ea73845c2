#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen::testing {

// The name in `#include "name"`, spaces allowed around `#`; none for any
// other line.
std::optional<std::string> quoted_include(std::string_view line);

// A source file of a tree and the quoted includes it has, as written.
struct SourceIncludes {
    std::string name; // relative to the tree's root: "app/app.cpp"
    std::vector<std::string> includes;
};

// Every .h and .cpp file under `root`, sorted by name.
std::vector<SourceIncludes> read_source_includes(const std::filesystem::path& root);

} // namespace vorlen::testing
