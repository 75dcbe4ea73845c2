#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/accounts.h"
#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/caches.h"
#include "core/src/error.h"

namespace vorlen::core {

class Resolver;
struct SiteManifest;
struct VersionRecord;

// What one serving request took from where.
struct BlobFetchStats {
    uint64_t hits = 0;      // distinct hashes found in memory or on disk
    uint64_t misses = 0;    // distinct hashes left for the chain
    uint64_t rpc_bytes = 0; // content bytes read from the chain
};

// The content store keeps one file per blob at <dir>/<first two digits>/<hash>.
// None unless the hash is 64 hexadecimal digits (either case).
std::optional<std::filesystem::path> blob_store_path(const std::filesystem::path& dir, std::string_view hash);

// Writes a blob's content under its hash through a temporary sibling and a
// rename, so a file named by a hash is never seen half written. Disk
// problems are not errors: false when it was not written.
bool store_blob(const std::filesystem::path& dir, std::string_view hash, ByteView content);

// Reads a blob from the content store. Found only when the file's bytes hash
// to exactly `hash`; then it is also put into `cache` and into `found`. A
// damaged or foreign file is a miss and stays until the chain copy replaces
// it.
bool load_stored_blob(const std::filesystem::path& dir, const std::string& hash, BlobCache& cache, BlobMap& found);

// Checks a blob account read from the chain against the hash it should hold
// and returns its content.
[[nodiscard]] Result<Bytes> verify_blob_account(const std::optional<FetchedAccount>& account,
    const Address& program_id, std::string_view hash, std::string_view account_address);

// Verified blobs for a list of hashes, in request order (a hash listed twice
// gives the same blob twice): memory, then the content store, then one
// getMultipleAccounts on the cluster's primary endpoint. Each distinct hash
// is looked up and read once. Blobs verified before a failure stay cached;
// those from the chain reach the content store in the background.
[[nodiscard]] Result<std::vector<BlobContent>> fetch_site_blobs(Resolver& resolver, std::string_view cluster,
    std::span<const std::string> hashes, BlobFetchStats* stats = nullptr);

// Blobs read from the chain are written into the content store in the
// background; this returns once every write begun so far has finished.
void wait_for_stored_blobs();

// A version's manifest: from the manifest cache, else from its blobs,
// checked against the record's length and hash, then parsed and cached.
[[nodiscard]] Result<std::shared_ptr<const SiteManifest>> load_manifest(Resolver& resolver, std::string_view cluster,
    const VersionRecord& record);

} // namespace vorlen::core
