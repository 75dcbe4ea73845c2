#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vorlen::browser {

// One file of the browser's own pages, carried inside the program.
struct UiFile {
    std::string_view name;
    std::string_view bytes;
};

using UiFileTable = std::span<const UiFile>;

// The table built into the program from the page folders of the source tree,
// in a fixed order. It is constant for the life of the program and nothing in
// it is ever read from disk.
UiFileTable embedded_ui_files();

// The bytes of the entry whose name is exactly `name` (case and all), or none.
std::optional<std::string_view> lookup_ui_asset(std::string_view name);
std::optional<std::string_view> lookup_ui_asset(UiFileTable table, std::string_view name);

} // namespace vorlen::browser
