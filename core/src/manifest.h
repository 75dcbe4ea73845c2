#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/bytes.h"
#include "core/src/error.h"

namespace vorlen::core {

// One file of a site as its manifest lists it.
struct ManifestFile {
    std::string path;
    std::string type;     // served as the content type
    std::string encoding; // "identity", "br" or "gzip": how the stored bytes are encoded
    std::string sha256;   // 64 lower-case hex digits of the decoded content
    std::vector<std::string> blobs; // blob hashes whose contents, joined, are the stored bytes
    // The declared decoded length, up to 2^53 - 1. Outside input: never size
    // an allocation by it.
    uint64_t size = 0;

    bool operator==(const ManifestFile&) const = default;
};

// An account a program-backed route passes: a fixed address, or the
// address a query parameter of the request supplies.
struct RouteAccountSpec {
    enum class Kind { Address, Query };
    Kind kind = Kind::Address;
    std::string value; // base58 text, or the query parameter's name

    bool operator==(const RouteAccountSpec&) const = default;
};

struct ProgramRoute {
    std::string path; // begins with "/"; a final "*" makes it a prefix
    std::string program; // base58 text as written
    std::vector<RouteAccountSpec> accounts;

    bool operator==(const ProgramRoute&) const = default;
};

// A site version's parsed manifest. Immutable once built; shared between
// the manifest cache and its readers.
struct SiteManifest {
    std::vector<ManifestFile> files; // document order
    std::vector<std::string> programs;
    std::vector<std::string> connect;
    std::vector<ProgramRoute> routes;
    std::string index = "index.html";
    std::optional<std::string> title;
    std::optional<std::string> not_found;
    bool spa = false;
    // The document as published, kept whole: the browser serves it back.
    std::shared_ptr<const nlohmann::ordered_json> document;
    // Path to position in `files`.
    std::unordered_map<std::string, size_t> path_index;
};

// Turns a manifest document into a SiteManifest; the first broken rule is a
// ManifestError with its message. The value becomes the kept document.
[[nodiscard]] Result<SiteManifest> parse_manifest(nlohmann::ordered_json document);

// Manifest bytes as stored on chain: decoded as UTF-8 with U+FFFD for bad
// sequences, read as JSON ("manifest is not JSON: ..."), then parsed.
[[nodiscard]] Result<SiteManifest> parse_manifest_bytes(ByteView bytes);

// The file listed under exactly `path`: no normalisation, no fallbacks.
const ManifestFile* manifest_file_lookup(const SiteManifest& manifest, std::string_view path);

// The text JavaScript's String() gives a value; "undefined" for none.
std::string json_as_js_text(const nlohmann::ordered_json* value);

} // namespace vorlen::core
