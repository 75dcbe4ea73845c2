#include "core/src/caches.h"

namespace vorlen::core {

std::vector<std::string> BlobCache::take_present(std::span<const std::string> hashes, BlobMap& found)
{
    std::vector<std::string> missing;
    std::lock_guard lock(m_mutex);
    for (const std::string& hash : hashes) {
        if (BlobContent blob = m_blobs.touch(hash))
            found.emplace(hash, std::move(blob));
        else
            missing.push_back(hash);
    }
    return missing;
}

void BlobCache::insert(const std::string& hash, BlobContent blob)
{
    const uint64_t weight = blob->size();
    std::lock_guard lock(m_mutex);
    m_blobs.insert(hash, std::move(blob), weight);
}

BlobCacheStats BlobCache::stats() const
{
    std::lock_guard lock(m_mutex);
    return {m_blobs.size(), m_blobs.total()};
}

std::shared_ptr<const CachedFile> FileCache::find(const std::string& sha256)
{
    std::lock_guard lock(m_mutex);
    return m_files.touch(sha256);
}

void FileCache::insert(const std::string& sha256, std::shared_ptr<const CachedFile> file)
{
    const uint64_t weight = file->body.size();
    std::lock_guard lock(m_mutex);
    m_files.insert(sha256, std::move(file), weight);
}

BlobCacheStats FileCache::stats() const
{
    std::lock_guard lock(m_mutex);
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
    const auto now = m_clock.now();
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(host);
    if (it == m_entries.end() || now - it->second.stamp >= m_freshness)
        return nullptr;
    return it->second.resolution;
}

uint64_t RecentResolutions::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

void RecentResolutions::insert(std::string_view host, std::shared_ptr<const SiteResolution> resolution,
    std::chrono::steady_clock::time_point stamp, uint64_t generation)
{
    const auto now = m_clock.now();
    std::lock_guard lock(m_mutex);
    if (generation != m_generation)
        return;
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
    ++m_generation;
    m_entries.clear();
}

} // namespace vorlen::core
