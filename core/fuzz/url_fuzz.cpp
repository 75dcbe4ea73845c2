// Parses any text as a sol:// URL; what parses must format to a URL that
// parses back to the same value.
#include <cstdlib>
#include <string_view>

#include "core/src/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vorlen::core;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)sol_url_display(text);
    auto parsed = parse_sol_url(text, "mainnet");
    if (!parsed)
        return 0;
    auto again = parse_sol_url(format_sol_url(*parsed), "mainnet");
    if (!again || !(*again == *parsed))
        std::abort();
    return 0;
}
