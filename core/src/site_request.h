#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/bytes.h"
#include "core/src/dynamic.h"
#include "core/src/error.h"
#include "core/src/site_response.h"

namespace vorlen::core {

class Resolver;
struct SiteResolution;
struct BlobFetchStats;

// The largest decoded file the browser serves. A manifest that declares
// more is refused before any blob is read, whatever the encoding.
inline constexpr uint64_t kMaxServedFileSize = 256u << 20;

// Set only when a file of the manifest was served.
struct ServedFile {
    std::string path; // the manifest key served (maybe the index, fallback or not-found page)
    std::string encoding;
    std::string sha256;
    std::string content_type;
    uint64_t stored = 0;     // length of the stored, still encoded bytes
    uint64_t blob_count = 0;
    uint64_t size = 0;       // the declared decoded size
};

struct SiteResponse {
    std::optional<RouteServed> route; // set only for an answer from a program-backed route
    HeaderList headers;
    SharedBytes body; // shared with the file cache, never copied
    std::optional<ServedFile> file;
    std::optional<std::string> error_kind; // "NotFoundError", ...
    std::string error_message;
    std::shared_ptr<const SiteResolution> resolution;
    uint16_t status = 200;
};

// Percent-decodes a request path and normalises it: empty and "."
// segments dropped, ".." refused, a trailing "/" kept.
[[nodiscard]] Result<std::string> normalise_site_path(std::string_view raw_path);

// Whether a path's last segment looks like a file name ("logo.png"): the
// single-page fallback never stands in for those.
bool looks_like_file_name(std::string_view path);

// Answers one sol:// request. Never fails and never throws: every failure
// is the HTML error page with the status of its kind and x-vorlen-error.
SiteResponse serve_site_request(Resolver& resolver, std::string_view url, BlobFetchStats& stats);

} // namespace vorlen::core
