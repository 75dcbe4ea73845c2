#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/accounts.h"
#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/error.h"

namespace vorlen::core {

class Resolver;
struct SiteManifest;
struct VersionRecord;

// The verified content of one blob. Shared, never copied, between the
// caches and every caller holding it.
using BlobContent = std::shared_ptr<const Bytes>;
// Blob hash (64 lower-case hex digits) to blob: the blobs one fetch found.
using BlobMap = std::unordered_map<std::string, BlobContent>;

inline constexpr uint64_t kBlobCacheLimit = 64u << 20;

struct BlobCacheStats {
    size_t entries = 0;
    uint64_t total_bytes = 0;
};

// Verified blobs in memory, least recently used first, bounded by the total
// of their lengths. Safe to share between threads; its lock is held only
// for one pass over the entries or one insert, never across disk or
// network work.
class BlobCache {
public:
    explicit BlobCache(uint64_t limit = kBlobCacheLimit) : m_limit(limit) { }

    // The memory tier of a fetch: each hash found moves to the most recently
    // used end and goes into `found`; the hashes not found are returned in
    // order.
    std::vector<std::string> take_present(std::span<const std::string> hashes, BlobMap& found);
    // A hash already present keeps its entry and place; otherwise the blob
    // is added at the end and the oldest entries are dropped until the total
    // fits the limit (which can drop the new blob itself).
    void insert(const std::string& hash, BlobContent blob);
    BlobCacheStats stats() const;
    uint64_t limit() const { return m_limit; }

private:
    using Entry = std::pair<std::string, BlobContent>;

    mutable std::mutex m_mutex;
    const uint64_t m_limit;
    uint64_t m_total = 0;
    std::list<Entry> m_order;
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
};

// Parsed manifests by manifest hash. No limit and no eviction: a manifest
// is small and a hash always names the same document.
class ManifestCache {
public:
    std::shared_ptr<const SiteManifest> find(const std::string& manifest_hash) const;
    // Replaces an entry another thread may have put there meanwhile (both
    // are equal).
    void insert(const std::string& manifest_hash, std::shared_ptr<const SiteManifest> manifest);

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const SiteManifest>> m_manifests;
};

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
// to exactly `hash`; then it is also put into the resolver's blob cache and
// into `found`. A damaged or foreign file is a miss and stays until the
// chain copy replaces it.
bool load_stored_blob(const std::filesystem::path& dir, const std::string& hash, Resolver& resolver, BlobMap& found);

// Checks a blob account read from the chain against the hash it should hold
// and returns its content.
[[nodiscard]] Result<Bytes> verify_blob_account(const std::optional<FetchedAccount>& account,
    const Address& program_id, std::string_view hash, std::string_view account_address);

// Verified blobs for a list of hashes, in request order (a hash listed twice
// gives the same blob twice): memory, then the content store, then one
// getMultipleAccounts on the cluster's primary endpoint. Each distinct hash
// is looked up and read once. Blobs verified before a failure stay cached.
[[nodiscard]] Result<std::vector<BlobContent>> fetch_site_blobs(Resolver& resolver, std::string_view cluster,
    std::span<const std::string> hashes, BlobFetchStats* stats = nullptr);

// A version's manifest: from the manifest cache, else from its blobs,
// checked against the record's length and hash, then parsed and cached.
[[nodiscard]] Result<std::shared_ptr<const SiteManifest>> load_manifest(Resolver& resolver, std::string_view cluster,
    const VersionRecord& record);

} // namespace vorlen::core
