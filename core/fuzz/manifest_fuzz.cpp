// Manifests come from whoever published a site: any bytes either parse or
// fail with a ManifestError, and what parses holds the invariants serving
// relies on. No header built from a manifest (the served file's, the
// content security policy with its connect sources, the information
// record's) holds CR or LF, so a site cannot end a header or add one.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/manifest.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/site_info.h"
#include "core/src/site_response.h"

namespace {

bool breaks_a_header(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void check_headers(const vorlen::core::HeaderList& headers)
{
    for (const auto& [name, value] : headers)
        if (breaks_a_header(name) || breaks_a_header(value))
            std::abort();
}

} // namespace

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

    static const std::shared_ptr<Resolver> resolver = Resolver::create();
    SiteResolution resolution;
    resolution.cluster = "devnet";
    resolution.endpoints = {"https://user:key@api.devnet.solana.com/path?key=1"};
    resolution.slug = manifest->title.value_or("");
    resolution.manifest = std::make_shared<const SiteManifest>(std::move(*manifest));
    const SiteManifest& parsed = *resolution.manifest;

    for (const std::string& source : connect_sources(resolution.endpoints, parsed.connect))
        if (breaks_a_header(source))
            std::abort();
    check_headers(site_response_headers(resolution, {}));
    for (size_t i = 0; i < std::min<size_t>(parsed.files.size(), 4); ++i) {
        const ManifestFile& file = parsed.files[i];
        check_headers(site_response_headers(resolution,
            {{"content-type", file.type}, {"etag", "\"" + file.sha256 + "\""}, {"x-vorlen-path", file.path}}));
    }
    const std::string info = dump_json_pretty(site_info(*resolver, resolution));
    if (!parse_json(info))
        std::abort();
    return 0;
}
