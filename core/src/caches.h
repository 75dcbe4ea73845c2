#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/accounts.h"
#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/clock.h"

namespace vorlen::core {

struct SiteManifest;

// The caches the resolver owns and every thread shares. Each has its own
// lock, held only for one lookup or one store, never across an RPC call or
// a disk access.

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
// of their lengths.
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

// What a `.sol` name stands on.
struct NameFacts {
    std::string name;  // for example "alice.sol"
    Address domain;    // the name service's domain account
    Address binding;   // the site program's name binding
    Address owner;     // the domain's owner, as the binding recorded it
    Address site;      // the bound site

    bool operator==(const NameFacts&) const = default;
};

// The site account as one quorum read found it: possibly absent.
struct SiteRead {
    std::optional<FetchedAccount> account;
    uint64_t slot = 0;
};

// A map whose entries are used for a short time after they were stored
// (stamped with the clock's monotonic time) and replaced by the next store
// of the same key once stale.
template <class V>
class ResolutionCache {
public:
    ResolutionCache(Clock& clock, std::chrono::milliseconds freshness) : m_clock(clock), m_freshness(freshness) { }

    std::optional<V> find(const std::string& key) const
    {
        const auto now = m_clock.now();
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end() || now - it->second.stamp >= m_freshness)
            return std::nullopt;
        return it->second.value;
    }

    void insert(const std::string& key, V value)
    {
        const auto now = m_clock.now();
        std::lock_guard lock(m_mutex);
        m_entries.insert_or_assign(key, Entry{std::move(value), now});
    }

private:
    struct Entry {
        V value;
        std::chrono::steady_clock::time_point stamp;
    };

    Clock& m_clock;
    const std::chrono::milliseconds m_freshness;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

using NameCache = ResolutionCache<NameFacts>;
using SiteCache = ResolutionCache<std::shared_ptr<const SiteRead>>;

} // namespace vorlen::core
