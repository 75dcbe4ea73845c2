#include "core/src/site_request.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/content_decode.h"
#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/json.h"
#include "core/src/manifest.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/site_info.h"
#include "core/src/store.h"
#include "core/src/utf8.h"

namespace vorlen::core {

namespace {

constexpr std::string_view kInfoPath = "/.well-known/vorlen";
constexpr std::string_view kManifestPath = "/.well-known/vorlen/manifest";

struct Chosen {
    const ManifestFile* file;
    uint16_t status;
};

// Tries names from the most exact to the most general, and the first one in the manifest wins.
// With the index "index.html", "/docs" is looked up as "/docs", "/docs/index.html" and
// "/docs.html", while "/docs/" is looked up only as "/docs/index.html". The index is stored
// without a leading slash, so one is put in wherever the path does not end in it.
Result<Chosen> choose_file(const SiteManifest& manifest, const std::string& path)
{
    const std::string& index = manifest.index;
    auto lookup = [&](const std::string& candidate) { return manifest_file_lookup(manifest, candidate); };
    if (path.ends_with('/')) {
        if (const ManifestFile* file = lookup(path + index))
            return Chosen{file, 200};
    } else {
        for (const std::string& candidate : {path, path + "/" + index, path + ".html"}) {
            if (const ManifestFile* file = lookup(candidate))
                return Chosen{file, 200};
        }
    }
    // The fallback answers 200, since the page's own script is to handle the path. A missing
    // "/logo.png" skips it and goes on to the not-found page, so an image request is not answered
    // with HTML.
    if (manifest.spa && !looks_like_file_name(path)) {
        if (const ManifestFile* file = lookup("/" + index))
            return Chosen{file, 200};
    }
    if (manifest.not_found) {
        if (const ManifestFile* file = lookup(*manifest.not_found))
            return Chosen{file, 404};
    }
    return fail(ErrorKind::NotFoundError, fmt::format("{} is not in this site's manifest", path));
}

// Counts a hash only where it first occurs: a, b, a gives 2. A cache hit thus adds as much to the
// statistics as fetch_site_blobs would, which also counts a repeated blob once.
size_t distinct_count(const std::vector<std::string>& hashes)
{
    size_t count = 0;
    for (size_t i = 0; i < hashes.size(); ++i) {
        if (std::find(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(i), hashes[i])
            == hashes.begin() + static_cast<std::ptrdiff_t>(i))
            ++count;
    }
    return count;
}

// The returned pointer points at the body but shares ownership of the whole cached file, so the
// bytes live on while a response holds them, even if the cache lets go. The address is taken first
// because the move leaves `file` empty.
SharedBytes share_body(std::shared_ptr<const CachedFile> file)
{
    const Bytes* body = &file->body;
    return SharedBytes(std::shared_ptr<const Bytes>(std::move(file), body));
}

// Loads, decodes and checks one file of the manifest.
Result<SharedBytes> load_file(Resolver& resolver, const SiteResolution& resolution, const ManifestFile& file,
    BlobFetchStats& stats, uint64_t& stored_length)
{
    if (file.size > kMaxServedFileSize)
        return fail(ErrorKind::ManifestError,
            fmt::format("{} declares {} bytes, more than the {} a file may have", file.path, file.size,
                kMaxServedFileSize));
    auto mismatch = [&] {
        return fail(ErrorKind::IntegrityError, fmt::format("{} does not match the hash in the manifest", file.path));
    };

    // Bytes that once hashed to this sha256 are the file, whoever asks: no
    // need to fetch, decode or hash them again. The cache holds nothing
    // that failed a check.
    if (auto cached = resolver.file_cache().find(file.sha256);
        cached && cached->body.size() == file.size && cached->encoding == file.encoding && cached->blobs == file.blobs) {
        // Its blobs were verified when it was cached: found in memory.
        stats.hits += distinct_count(file.blobs);
        stored_length = cached->stored;
        return share_body(std::move(cached));
    }

    std::vector<BlobContent> blobs = TRY(fetch_site_blobs(resolver, resolution.cluster, file.blobs, &stats));
    uint64_t total = 0;
    for (const BlobContent& blob : blobs)
        total += blob->size();
    stored_length = total;
    // Stored identity bytes are the file itself: more than declared can
    // never pass the checks, so it is not even joined.
    if (file.encoding == "identity" && total != file.size)
        return mismatch();
    if (total > kMaxServedFileSize)
        return fail(ErrorKind::IntegrityError,
            fmt::format("{} is stored in more than {} bytes", file.path, kMaxServedFileSize));

    Bytes stored;
    stored.reserve(total);
    for (const BlobContent& blob : blobs)
        stored.insert(stored.end(), blob->begin(), blob->end());

    // The limit handed to the decoder is one byte above the declared size: 1,001 for a file of
    // 1,000. Reaching it already proves the file too long, and the check below accepts exactly
    // 1,000 bytes with the right hash.
    Bytes decoded = file.encoding == "identity" ? std::move(stored)
                                                : TRY(decode_content(file.encoding, stored, file.size + 1));
    if (decoded.size() != file.size || hex_lower(sha256(decoded)) != file.sha256)
        return mismatch();
    // Inserted only after both checks have passed, which is what lets the lookup above skip them.
    // The stored length goes in as well, because a later hit has no blobs to add up.
    auto checked = std::make_shared<const CachedFile>(CachedFile{std::move(decoded), file.encoding, file.blobs, total});
    resolver.file_cache().insert(file.sha256, checked);
    return share_body(std::move(checked));
}

// `resolution` is an output that is set as soon as the address resolves. A later failure, even a
// bad path, then leaves the caller a site whose headers the error page can use; if resolving
// fails, it stays null.
Result<SiteResponse> serve(Resolver& resolver, std::string_view url, BlobFetchStats& stats,
    std::shared_ptr<const SiteResolution>& resolution)
{
    resolution = TRY(resolve_sol_address(resolver, url));
    const std::string path = TRY(normalise_site_path(resolution->url.path));
    const SiteManifest& manifest = *resolution->manifest;

    SiteResponse response;
    response.resolution = resolution;
    auto text_body = [](const std::string& text) { return Bytes(text.begin(), text.end()); };

    // Both well-known paths are compared before the routes and files, so a manifest cannot put its
    // own answer in their place.
    if (path == kInfoPath) {
        response.body = text_body(dump_json_pretty(site_info(resolver, *resolution)));
        // The explicit no-cache replaces the year-long policy of a pinned or frozen site: the
        // record also holds the latest version and the read slot, which can change while the
        // served files do not.
        response.headers = site_response_headers(*resolution,
            {{"content-type", "application/json"}, {"cache-control", "no-cache"}});
        return response;
    }
    if (path == kManifestPath) {
        response.body = text_body(manifest.document ? dump_json(*manifest.document) : std::string());
        response.headers = site_response_headers(*resolution,
            {{"content-type", "application/json"}, {"etag", "\"" + resolution->record.manifest_hash + "\""}});
        return response;
    }
    for (const ProgramRoute& route : manifest.routes) {
        const bool matches = route.path.ends_with('*')
            ? path.starts_with(std::string_view(route.path).substr(0, route.path.size() - 1))
            : route.path == path;
        if (matches) {
            RouteAnswer answer = TRY(serve_program_route(resolver, route, *resolution, path));
            response.status = answer.status;
            response.headers = std::move(answer.headers);
            response.body = std::move(answer.body);
            response.route = std::move(answer.served);
            return response;
        }
    }

    const Chosen chosen = TRY(choose_file(manifest, path));
    const ManifestFile& file = *chosen.file;
    uint64_t stored_length = 0;
    response.body = TRY(load_file(resolver, *resolution, file, stats, stored_length));
    response.status = chosen.status;
    response.headers = site_response_headers(*resolution,
        {{"content-type", file.type}, {"etag", "\"" + file.sha256 + "\""}});
    response.file = ServedFile{file.path, file.encoding, file.sha256, file.type, stored_length, file.blobs.size(),
        file.size};
    return response;
}

SiteResponse error_response(const CoreError& error, std::shared_ptr<const SiteResolution> resolution)
{
    // The page borrows the resolution through a raw pointer, so it has to be built before the
    // pointer is moved into the response.
    ErrorPage page = site_error_page(error, resolution.get());
    SiteResponse response;
    response.status = page.status;
    response.headers = std::move(page.headers);
    response.body.assign(page.body.begin(), page.body.end());
    response.error_kind = std::string(error_kind_name(error.kind()));
    response.error_message = error.message();
    response.resolution = std::move(resolution);
    return response;
}

} // namespace

// Decodes once and only then splits, so escaped dots and slashes count as real ones: "/a/%2e%2e/b"
// is refused, and "%2F" separates segments. "/a//./b/" becomes "/a/b/", and an empty path becomes
// "/". The result starts with "/", as the keys and routes it is compared with expect.
Result<std::string> normalise_site_path(std::string_view raw_path)
{
    std::string decoded;
    decoded.reserve(raw_path.size());
    for (size_t i = 0; i < raw_path.size(); ++i) {
        if (raw_path[i] != '%') {
            decoded += raw_path[i];
            continue;
        }
        // Both digits must be there: "%4" at the end of the path fails just as non-hex digits do.
        auto byte = i + 2 < raw_path.size() ? hex_decode(raw_path.substr(i + 1, 2)) : std::nullopt;
        if (!byte)
            return fail(ErrorKind::SolUrlError, fmt::format("bad percent-encoding in {}", raw_path));
        decoded += static_cast<char>((*byte)[0]);
        i += 2;
    }
    // Checked on the whole text, since one character may be spread over several escapes: "%C3%A9"
    // is valid only as a pair.
    if (!is_valid_utf8(decoded))
        return fail(ErrorKind::SolUrlError, fmt::format("bad percent-encoding in {}", raw_path));

    std::string normal;
    size_t segments = 0;
    size_t start = 0;
    while (start <= decoded.size()) {
        size_t slash = decoded.find('/', start);
        if (slash == std::string::npos)
            slash = decoded.size();
        std::string_view segment = std::string_view(decoded).substr(start, slash - start);
        if (segment == "..")
            return fail(ErrorKind::SolUrlError, "path traversal is not allowed");
        if (!segment.empty() && segment != ".") {
            normal += '/';
            normal += segment;
            ++segments;
        }
        start = slash + 1;
    }
    if (normal.empty())
        return std::string("/");
    if (decoded.ends_with('/') && segments > 0)
        normal += '/';
    return normal;
}

// Looks at what follows the last dot, which must be letters and digits to the end. "/v1.2/about"
// is no file name because a slash follows that dot, but "/v1.2" is one.
bool looks_like_file_name(std::string_view path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == path.size())
        return false;
    for (char c : path.substr(dot + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

SiteResponse serve_site_request(Resolver& resolver, std::string_view url, BlobFetchStats& stats)
{
    // Declared outside the try block so that the handler can still pass on a site resolved before
    // the exception.
    std::shared_ptr<const SiteResolution> resolution;
    try {
        auto response = serve(resolver, url, stats, resolution);
        if (response)
            return std::move(*response);
        return error_response(response.error(), std::move(resolution));
    } catch (const std::exception& e) {
        // A bug or exhausted memory must not take the serve worker down.
        return error_response(make_core_error(ErrorKind::Error, fmt::format("internal error: {}", e.what())),
            std::move(resolution));
    }
}

} // namespace vorlen::core
