#include "core/src/caches.h"

namespace vorlen::core {

std::vector<std::string> BlobCache::take_present(std::span<const std::string> hashes, BlobMap& found)
{
    std::vector<std::string> missing;
    std::lock_guard lock(m_mutex);
    for (const std::string& hash : hashes) {
        auto it = m_index.find(hash);
        if (it == m_index.end()) {
            missing.push_back(hash);
            continue;
        }
        m_order.splice(m_order.end(), m_order, it->second);
        found.emplace(hash, it->second->second);
    }
    return missing;
}

void BlobCache::insert(const std::string& hash, BlobContent blob)
{
    std::lock_guard lock(m_mutex);
    if (m_index.contains(hash))
        return;
    m_total += blob->size();
    m_order.emplace_back(hash, std::move(blob));
    m_index.emplace(hash, std::prev(m_order.end()));
    while (m_total > m_limit && !m_order.empty()) {
        m_total -= m_order.front().second->size();
        m_index.erase(m_order.front().first);
        m_order.pop_front();
    }
}

BlobCacheStats BlobCache::stats() const
{
    std::lock_guard lock(m_mutex);
    return {m_order.size(), m_total};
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

} // namespace vorlen::core
