// Normalises any request path. What it accepts is a clean absolute path
// that normalises to itself, without "." or ".." segments.
#include <cstdlib>
#include <string_view>

#include "core/src/site_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vorlen::core;
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    (void)looks_like_file_name(raw);
    auto path = normalise_site_path(raw);
    if (!path)
        return 0;
    if (path->empty() || (*path)[0] != '/' || path->find("//") != std::string::npos
        || path->find("/../") != std::string::npos || path->ends_with("/..") || path->find("/./") != std::string::npos)
        std::abort();
    // Percent signs that survived decoding would be decoded again, so only
    // check idempotence for paths without them.
    if (path->find('%') == std::string::npos) {
        auto again = normalise_site_path(*path);
        if (!again || *again != *path)
            std::abort();
    }
    return 0;
}
