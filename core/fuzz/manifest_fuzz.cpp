// Manifests come from whoever published a site: any bytes either parse or
// fail with a ManifestError, and what parses holds the invariants serving
// relies on.
#include <cstdlib>
#include <string_view>

#include "core/src/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vorlen::core;
    auto manifest = parse_manifest_bytes(ByteView(data, size));
    if (!manifest) {
        if (manifest.error().kind() != ErrorKind::ManifestError)
            std::abort();
        return 0;
    }
    if (!manifest->document || manifest->index.empty() || manifest->path_index.size() != manifest->files.size())
        std::abort();
    for (const ManifestFile& file : manifest->files) {
        if (manifest_file_lookup(*manifest, file.path) != &file || file.path.empty() || file.path[0] != '/'
            || file.sha256.size() != 64 || file.size > 9007199254740991u)
            std::abort();
        for (unsigned char c : file.type) {
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                std::abort();
        }
    }
    for (const std::string& source : manifest->connect) {
        if (source.find_first_of(";,\r\n") != std::string::npos)
            std::abort();
    }
    return 0;
}
