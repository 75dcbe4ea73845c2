/*
 * Implements the lookups and stores of the resolver's shared in-memory caches. Files and
 * resolutions are looked up first in a memo of the calling thread, then in the shared map under a
 * shared lock, and a hit there is put into the memo. Blobs and manifests go straight to their map
 * under an exclusive lock.
 */
#include "core/src/caches.h"

namespace vorlen::core {

// Numbers start at 1, so an unused memo slot, whose owner is 0, never matches. Relaxed order is
// enough because only uniqueness matters.
uint64_t next_memo_owner()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::vector<std::string> BlobCache::take_present(std::span<const std::string> hashes, BlobMap& found)
{
    std::vector<std::string> missing;
    std::lock_guard lock(m_mutex);
    for (const std::string& hash : hashes) {
        // touch() relinks the usage list, so even this lookup needs the exclusive lock.
        if (BlobContent blob = m_blobs.touch(hash))
            found.emplace(hash, std::move(blob));
        else
            missing.push_back(hash);
    }
    return missing;
}

void BlobCache::insert(const std::string& hash, BlobContent blob)
{
    // Read before the move below empties `blob`, which must not be null.
    const uint64_t weight = blob->size();
    std::lock_guard lock(m_mutex);
    m_blobs.insert(hash, std::move(blob), weight);
}

BlobCacheStats BlobCache::stats() const
{
    std::lock_guard lock(m_mutex);
    return {m_blobs.size(), m_blobs.total()};
}

std::shared_ptr<const CachedFile> FileCache::find(const std::string& sha256) const
{
    // Bytes under a hash never change: a thread's memo entry of a file
    // stays right even after the cache dropped it.
    using Memo = ThreadMemo<CachedFile, MemoTag, kMemoSlots>;
    if (const Memo::Entry* memo = Memo::find(m_memo_owner, 0, sha256))
        return memo->value;
    std::shared_ptr<const CachedFile> file;
    {
        // A shared lock is enough because peek() writes nothing but an atomic flag.
        std::shared_lock lock(m_mutex);
        file = m_files.peek(sha256);
    }
    // Larger files skip the memo, which holds a thread to 8 * 64 KiB = 512 KiB of file bodies per
    // cache.
    if (!file || file->body.size() > kMemoFileSize)
        return file;
    return Memo::put(m_memo_owner, 0, sha256, {}, std::move(file)).value;
}

void FileCache::insert(const std::string& sha256, std::shared_ptr<const CachedFile> file)
{
    const uint64_t weight = file->body.size();
    std::lock_guard lock(m_mutex);
    m_files.insert(sha256, std::move(file), weight);
}

BlobCacheStats FileCache::stats() const
{
    std::shared_lock lock(m_mutex);
    return {m_files.size(), m_files.total()};
}

std::shared_ptr<const SiteManifest> ManifestCache::find(const std::string& manifest_hash) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_manifests.find(manifest_hash);
    return it == m_manifests.end() ? nullptr : it->second;
}

void ManifestCache::insert(const std::string& manifest_hash, std::shared_ptr<const SiteManifest> manifest)
{
    std::lock_guard lock(m_mutex);
    m_manifests.insert_or_assign(manifest_hash, std::move(manifest));
}

std::shared_ptr<const SiteResolution> RecentResolutions::find(std::string_view host) const
{
    using Memo = ThreadMemo<SiteResolution, MemoTag, 4>;
    const auto now = m_clock.now();
    // The memo entry's age is tested again on each use, and a generation raised by clear() hides
    // older entries in every thread's memo.
    if (const Memo::Entry* memo = Memo::find(m_memo_owner, m_generation.load(std::memory_order_acquire), host);
        memo && now - memo->stamp < m_freshness)
        return memo->value;
    Entry found;
    uint64_t generation = 0;
    {
        std::shared_lock lock(m_mutex);
        auto it = m_entries.find(host);
        if (it == m_entries.end() || now - it->second.stamp >= m_freshness)
            return nullptr;
        found = it->second;
        // Read under the same lock as the entry, so the two belong together: clear() changes both
        // under the exclusive lock.
        generation = m_generation.load(std::memory_order_relaxed);
    }
    // Keeps the original stamp, so passing through the memo does not prolong an entry's life.
    return Memo::put(m_memo_owner, generation, host, found.stamp, std::move(found.resolution)).value;
}

uint64_t RecentResolutions::generation() const
{
    return m_generation.load(std::memory_order_acquire);
}

void RecentResolutions::insert(std::string_view host, std::shared_ptr<const SiteResolution> resolution,
    std::chrono::steady_clock::time_point stamp, uint64_t generation)
{
    const auto now = m_clock.now();
    std::lock_guard lock(m_mutex);
    // The resolution was begun before a clear() and may list the former endpoints.
    if (generation != m_generation)
        return;
    // At 1024 entries the stale ones go first, and the whole map only if that freed nothing.
    if (m_entries.size() >= kMaxEntries) {
        std::erase_if(m_entries, [&](const auto& entry) { return now - entry.second.stamp >= m_freshness; });
        if (m_entries.size() >= kMaxEntries)
            m_entries.clear();
    }
    m_entries.insert_or_assign(std::string(host), Entry{std::move(resolution), stamp});
}

void RecentResolutions::clear()
{
    std::lock_guard lock(m_mutex);
    m_generation.fetch_add(1, std::memory_order_release);
    m_entries.clear();
}

} // namespace vorlen::core
