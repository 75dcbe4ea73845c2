/*
 * Looks for a GPU render node and decides from that and the environment whether to request CPU
 * painting.
 */
#include "browser/src/app/page_painting.h"

#include <system_error>

namespace vorlen::browser {

bool has_render_node(const std::filesystem::path& dri)
{
    // A missing or unreadable directory sets the error, ends the loop and counts as no node.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

bool paint_on_cpu(const Environment& environment, bool render_node)
{
    return !render_node && !environment.raw(kCpuPaintingVariable);
}

} // namespace vorlen::browser
