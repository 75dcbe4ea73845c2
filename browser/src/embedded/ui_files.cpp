/*
 * Finds an embedded file by a linear search for its name; the result is a view of the table's own
 * bytes, not a copy.
 */
#include "browser/src/embedded/ui_files.h"

#include <algorithm>

namespace vorlen::browser {

std::optional<std::string_view> lookup_ui_asset(UiFileTable table, std::string_view name)
{
    auto it = std::ranges::find(table, name, &UiFile::name);
    if (it == table.end())
        return std::nullopt;
    return it->bytes;
}

std::optional<std::string_view> lookup_ui_asset(std::string_view name)
{
    return lookup_ui_asset(embedded_ui_files(), name);
}

} // namespace vorlen::browser
