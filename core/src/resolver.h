#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/address.h"
#include "core/src/caches.h"
#include "core/src/clock.h"
#include "core/src/constants.h"
#include "core/src/error.h"
#include "core/src/quorum.h"
#include "core/src/rpc.h"

namespace vorlen::core {

// Cluster name to endpoint URLs in configured order; the first is the
// primary. Ordered by name.
using EndpointMap = std::map<std::string, std::vector<std::string>>;

// The built-in endpoint of "mainnet", "devnet" or "localnet"; none for any
// other name.
std::optional<std::vector<std::string>> default_cluster_endpoint(std::string_view cluster);
EndpointMap default_endpoint_map();

struct ResolverOptions {
    EndpointMap endpoints = default_endpoint_map();
    std::optional<std::filesystem::path> content_store_dir;
    Address site_program_id = parse_builtin_address(kSiteProgramId);
    std::map<std::string, Address> route_payers;
    Clock* clock = &system_clock();
};

// The core state that every thread shares: endpoints, fixed read settings,
// the site program's address and the caches.
class Resolver {
public:
    static std::shared_ptr<Resolver> create(ResolverOptions options = {});

    const std::string& default_cluster() const { return m_default_cluster; }
    const std::string& commitment() const { return m_commitment; }
    std::chrono::milliseconds resolution_freshness() const { return m_freshness; }
    const std::optional<std::filesystem::path>& content_store_dir() const { return m_content_store_dir; }
    const Address& site_program_id() const { return m_site_program_id; }
    // Fixed at start-up, so read without a lock.
    const std::map<std::string, Address>& route_payers() const { return m_route_payers; }
    Clock& clock() const { return *m_clock; }

    bool has_cluster(std::string_view name) const;
    EndpointMap cluster_endpoints() const;
    // Replaces (or adds) a cluster's list and drops its cached pool, so the
    // next call builds new clients. Holders of the old pool keep it.
    void set_cluster_endpoints(const std::string& name, std::vector<std::string> urls);

    // Each cache has its own lock and none is held across an RPC call or a
    // disk access.
    BlobCache& blob_cache() { return m_blob_cache; }
    ManifestCache& manifest_cache() { return m_manifest_cache; }
    NameCache& name_cache() { return m_name_cache; }
    SiteCache& site_cache() { return m_site_cache; }
    FileCache& file_cache() { return m_file_cache; }
    RecentResolutions& recent_resolutions() { return m_recent_resolutions; }
    BlobCacheStats blob_cache_stats() const { return m_blob_cache.stats(); }

private:
    explicit Resolver(ResolverOptions options);

    friend Result<std::shared_ptr<const RpcPool>> build_cluster_clients(Resolver& resolver, std::string_view cluster);

    const std::string m_default_cluster = "mainnet";
    const std::string m_commitment = "confirmed";
    const std::chrono::milliseconds m_freshness{2000};
    const std::optional<std::filesystem::path> m_content_store_dir;
    const Address m_site_program_id;
    const std::map<std::string, Address> m_route_payers;
    Clock* const m_clock;

    mutable std::shared_mutex m_endpoints_mutex;
    EndpointMap m_endpoints;

    // Taken before the endpoint map's read lock, never after it.
    std::mutex m_pools_mutex;
    std::map<std::string, std::shared_ptr<const RpcPool>, std::less<>> m_pools;

    BlobCache m_blob_cache{kBlobCacheLimit};
    ManifestCache m_manifest_cache;
    NameCache m_name_cache{*m_clock, m_freshness};
    SiteCache m_site_cache{*m_clock, m_freshness};
    FileCache m_file_cache{kFileCacheLimit};
    RecentResolutions m_recent_resolutions{*m_clock, m_freshness};
};

// The cluster's pool, built on first use and cached: one client per URL with
// a 30-second agent and 5 retries. A cluster without endpoints is a
// SolUrlError "no RPC endpoints configured for cluster <name>".
[[nodiscard]] Result<std::shared_ptr<const RpcPool>> build_cluster_clients(Resolver& resolver, std::string_view cluster);
[[nodiscard]] Result<std::shared_ptr<RpcClient>> primary_rpc_client(Resolver& resolver, std::string_view cluster);

// A quorum read over the cluster's pool at the resolver's commitment,
// waiting on the resolver's clock.
[[nodiscard]] Result<QuorumRead> quorum_fetch(Resolver& resolver, std::string_view cluster,
    std::span<const Address> addresses);

} // namespace vorlen::core
