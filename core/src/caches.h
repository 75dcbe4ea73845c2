#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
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
inline constexpr uint64_t kFileCacheLimit = 64u << 20;

// Shared values by key, least recently used first, bounded by the summed
// weights of the entries. Not locked: the caches below lock around it.
template <class T>
class LruMap {
public:
    explicit LruMap(uint64_t limit) : m_limit(limit) { }

    // The value, moved to the most recently used end; null when absent.
    std::shared_ptr<const T> touch(const std::string& key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return nullptr;
        m_order.splice(m_order.end(), m_order, it->second);
        return it->second->value;
    }

    // The value, marked as used but left in place; null when absent. Safe
    // under a shared lock: many readers may call it at once, and a value
    // read again and again writes nothing after its first read, so readers
    // on several threads do not contend for it. The next eviction moves a
    // marked entry to the most recently used end instead of dropping it.
    std::shared_ptr<const T> peek(const std::string& key) const
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return nullptr;
        const Entry& entry = *it->second;
        if (!entry.used.load(std::memory_order_relaxed))
            entry.used.store(true, std::memory_order_relaxed);
        return entry.value;
    }

    // A key already present keeps its entry and place; otherwise the value
    // is added at the end and the oldest entries are dropped until the total
    // fits the limit (which can drop the new value itself).
    void insert(const std::string& key, std::shared_ptr<const T> value, uint64_t weight)
    {
        if (m_index.contains(key))
            return;
        m_total += weight;
        m_order.emplace_back(key, std::move(value), weight);
        m_index.emplace(key, std::prev(m_order.end()));
        // An entry read since it last reached this end gets a second
        // chance; each is moved at most once, so this ends.
        while (m_total > m_limit && !m_order.empty()) {
            Entry& oldest = m_order.front();
            if (oldest.used.load(std::memory_order_relaxed)) {
                oldest.used.store(false, std::memory_order_relaxed);
                m_order.splice(m_order.end(), m_order, m_order.begin());
                continue;
            }
            m_total -= oldest.weight;
            m_index.erase(oldest.key);
            m_order.pop_front();
        }
    }

    size_t size() const { return m_order.size(); }
    uint64_t total() const { return m_total; }
    uint64_t limit() const { return m_limit; }

private:
    struct Entry {
        Entry(std::string k, std::shared_ptr<const T> v, uint64_t w)
            : key(std::move(k))
            , value(std::move(v))
            , weight(w)
        {
        }
        std::string key;
        std::shared_ptr<const T> value;
        uint64_t weight;
        // Read by peek() since the entry last reached the most recently
        // used end.
        mutable std::atomic<bool> used{false};
    };

    const uint64_t m_limit;
    uint64_t m_total = 0;
    std::list<Entry> m_order;
    std::unordered_map<std::string, typename std::list<Entry>::iterator> m_index;
};

// A shared value under a reference count of the calling thread's own:
// copies of the result count on this thread's counter, not on the one every
// thread shares, so a value handed out again and again on many threads
// does not keep them waiting on each other.
template <class T>
std::shared_ptr<const T> own_reference(std::shared_ptr<const T> shared)
{
    auto holder = std::make_shared<const std::shared_ptr<const T>>(std::move(shared));
    const T* value = holder->get();
    return std::shared_ptr<const T>(std::move(holder), value);
}

// The last few lookups of one cache on one thread, each held through
// own_reference(). `owner` tells the caches apart (a number no other cache
// of the process ever had) and `generation` the cache's contents (an entry
// of an older generation is never found). A few entries per thread and
// per kind: what a thread holds here is small and bounded.
template <class T, class Tag, size_t kSlots>
class ThreadMemo {
public:
    struct Entry {
        uint64_t owner = 0;
        uint64_t generation = 0;
        std::string key;
        std::chrono::steady_clock::time_point stamp;
        std::shared_ptr<const T> value;
    };

    static Entry* find(uint64_t owner, uint64_t generation, std::string_view key)
    {
        for (Entry& entry : slots().entries) {
            if (entry.owner == owner && entry.generation == generation && entry.key == key)
                return &entry;
        }
        return nullptr;
    }

    static const Entry& put(uint64_t owner, uint64_t generation, std::string_view key,
        std::chrono::steady_clock::time_point stamp, std::shared_ptr<const T> value)
    {
        Slots& memo = slots();
        Entry* entry = find(owner, generation, key);
        if (!entry) {
            entry = &memo.entries[memo.next];
            memo.next = (memo.next + 1) % kSlots;
        }
        entry->owner = owner;
        entry->generation = generation;
        entry->key.assign(key);
        entry->stamp = stamp;
        entry->value = own_reference(std::move(value));
        return *entry;
    }

private:
    struct Slots {
        std::array<Entry, kSlots> entries;
        size_t next = 0;
    };
    static Slots& slots()
    {
        thread_local Slots memo;
        return memo;
    }
};

// A number no other cache of this process had, for ThreadMemo.
uint64_t next_memo_owner();

struct BlobCacheStats {
    size_t entries = 0;
    uint64_t total_bytes = 0;
};

// Verified blobs in memory, least recently used first, bounded by the total
// of their lengths.
class BlobCache {
public:
    explicit BlobCache(uint64_t limit = kBlobCacheLimit) : m_blobs(limit) { }

    // The memory tier of a fetch: each hash found moves to the most recently
    // used end and goes into `found`; the hashes not found are returned in
    // order.
    std::vector<std::string> take_present(std::span<const std::string> hashes, BlobMap& found);
    // A hash already present keeps its entry and place; otherwise the blob
    // is added at the end and the oldest entries are dropped until the total
    // fits the limit (which can drop the new blob itself).
    void insert(const std::string& hash, BlobContent blob);
    BlobCacheStats stats() const;
    uint64_t limit() const { return m_blobs.limit(); }

private:
    mutable std::mutex m_mutex;
    LruMap<Bytes> m_blobs;
};

// A served file as it passed every check: its decoded content hashed to the
// manifest's sha256, which is the key. Bytes under a hash never change, so
// a later request for the same hash needs no decoding or hashing; the
// stored form is kept to tell it apart from another encoding of the same
// content.
struct CachedFile {
    Bytes body;
    std::string encoding;
    std::vector<std::string> blobs;
    uint64_t stored = 0; // length of the stored, still encoded bytes
};

// Decoded, verified files by sha256, bounded by the total of their lengths.
// Only a file that passed its length and hash check is ever inserted.
// Every request served from memory looks a file up here, from many threads
// at once: lookups share the lock and leave the order alone (a file read
// since it last came to the newest end is kept once more when space is
// needed), so they do not queue behind each other.
class FileCache {
public:
    explicit FileCache(uint64_t limit = kFileCacheLimit) : m_files(limit) { }

    std::shared_ptr<const CachedFile> find(const std::string& sha256) const;
    void insert(const std::string& sha256, std::shared_ptr<const CachedFile> file);
    BlobCacheStats stats() const;

    // Files up to this size are also kept in each thread's memo of its last
    // few lookups, beyond the cache's own bound: at most kMemoSlots of them
    // per thread.
    static constexpr size_t kMemoFileSize = 64u << 10;
    static constexpr size_t kMemoSlots = 8;

private:
    struct MemoTag;
    const uint64_t m_memo_owner = next_memo_owner();
    mutable std::shared_mutex m_mutex;
    LruMap<CachedFile> m_files;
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

    using TimePoint = std::chrono::steady_clock::time_point;

    // A fresh entry's value; `stamp`, when given, receives when it was
    // stored.
    std::optional<V> find(const std::string& key, TimePoint* stamp = nullptr) const
    {
        const auto now = m_clock.now();
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end() || now - it->second.stamp >= m_freshness)
            return std::nullopt;
        if (stamp)
            *stamp = it->second.stamp;
        return it->second.value;
    }

    // Returns the entry's stamp.
    TimePoint insert(const std::string& key, V value)
    {
        const auto now = m_clock.now();
        std::lock_guard lock(m_mutex);
        m_entries.insert_or_assign(key, Entry{std::move(value), now});
        return now;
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

struct SiteResolution;

// Whole resolutions by the URL's "sol://host" text, so that the many
// requests of one page skip re-reading the site account, rebuilding the
// resolution and its headers. An entry is used only while the name and
// site reads it stands on would still be fresh (its stamp is the older of
// theirs); resolutions that needed a version account read are not kept.
class RecentResolutions {
public:
    RecentResolutions(Clock& clock, std::chrono::milliseconds freshness) : m_clock(clock), m_freshness(freshness) { }

    std::shared_ptr<const SiteResolution> find(std::string_view host) const;
    // Taken before resolving: a resolution begun before the last clear() is
    // not kept.
    uint64_t generation() const;
    void insert(std::string_view host, std::shared_ptr<const SiteResolution> resolution,
        std::chrono::steady_clock::time_point stamp, uint64_t generation);
    // After the endpoints change: resolutions list the endpoints.
    void clear();

private:
    struct Entry {
        std::shared_ptr<const SiteResolution> resolution;
        std::chrono::steady_clock::time_point stamp;
    };
    // A host text has many spellings (letter case of a base32 address):
    // past this many entries the stale ones go, then all.
    static constexpr size_t kMaxEntries = 1024;

    Clock& m_clock;
    const std::chrono::milliseconds m_freshness;
    // Every request of a site looks its resolution up here: lookups share
    // the lock.
    struct MemoTag;
    const uint64_t m_memo_owner = next_memo_owner();
    mutable std::shared_mutex m_mutex;
    // Changed under the exclusive lock; read without it by the memo check.
    std::atomic<uint64_t> m_generation{0};
    std::map<std::string, Entry, std::less<>> m_entries;
};

} // namespace vorlen::core
