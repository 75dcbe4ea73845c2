/*
 * Keeps the endpoint list of each cluster and turns it into cached pools of RPC clients. Reads
 * enter through primary_rpc_client or quorum_fetch, and both go through build_cluster_clients,
 * which hands out the cached pool or builds one from the endpoint map. The pool cache and the
 * endpoint map have separate mutexes, and set_cluster_endpoints has to touch them in a fixed order
 * so that no pool of an outdated list stays cached.
 */
#include "core/src/resolver.h"

#include <fmt/format.h>

#include "core/src/constants.h"

namespace vorlen::core {

std::optional<std::vector<std::string>> default_cluster_endpoint(std::string_view cluster)
{
    if (cluster == "mainnet")
        return std::vector<std::string>{std::string(kMainnetEndpoint)};
    if (cluster == "devnet")
        return std::vector<std::string>{std::string(kDevnetEndpoint)};
    if (cluster == "localnet")
        return std::vector<std::string>{std::string(kLocalnetEndpoint)};
    return std::nullopt;
}

EndpointMap default_endpoint_map()
{
    EndpointMap map;
    // The dereference relies on default_cluster_endpoint knowing every name in kClusterNames, so a
    // name added there needs its own case above.
    for (std::string_view cluster : kClusterNames)
        map[std::string(cluster)] = *default_cluster_endpoint(cluster);
    return map;
}

Resolver::Resolver(ResolverOptions options)
    : m_content_store_dir(std::move(options.content_store_dir))
    , m_site_program_id(options.site_program_id)
    , m_route_payers(std::move(options.route_payers))
    , m_clock(options.clock)
    , m_endpoints(std::move(options.endpoints))
{
}

std::shared_ptr<Resolver> Resolver::create(ResolverOptions options)
{
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<Resolver>(new Resolver(std::move(options)));
}

bool Resolver::has_cluster(std::string_view name) const
{
    std::shared_lock lock(m_endpoints_mutex);
    return m_endpoints.contains(std::string(name));
}

EndpointMap Resolver::cluster_endpoints() const
{
    std::shared_lock lock(m_endpoints_mutex);
    return m_endpoints;
}

void Resolver::set_cluster_endpoints(const std::string& name, std::vector<std::string> urls)
{
    {
        // The new list is stored before the pool is erased. In the reverse order, another thread
        // could rebuild and cache a pool from the old URLs between the two steps.
        std::unique_lock lock(m_endpoints_mutex);
        m_endpoints[name] = std::move(urls);
    }
    {
        std::lock_guard lock(m_pools_mutex);
        m_pools.erase(name);
    }
    m_recent_resolutions.clear();
}

Result<std::shared_ptr<const RpcPool>> build_cluster_clients(Resolver& resolver, std::string_view cluster)
{
    // Held until the pool is stored, so two threads asking for the same cluster share one pool
    // instead of building two.
    std::lock_guard pools_lock(resolver.m_pools_mutex);
    if (auto cached = resolver.m_pools.find(cluster); cached != resolver.m_pools.end())
        return cached->second;

    std::vector<std::string> urls;
    {
        std::shared_lock lock(resolver.m_endpoints_mutex);
        if (auto it = resolver.m_endpoints.find(std::string(cluster)); it != resolver.m_endpoints.end())
            urls = it->second;
    }
    // An unknown cluster and an empty list end here alike. This keeps pools non-empty, which the
    // front() in primary_rpc_client needs, and nothing is cached, so endpoints set later are
    // picked up.
    if (urls.empty())
        return fail(ErrorKind::SolUrlError, fmt::format("no RPC endpoints configured for cluster {}", cluster));

    auto pool = std::make_shared<RpcPool>();
    for (std::string& url : urls)
        pool->push_back(std::make_shared<RpcClient>(
            std::move(url), build_http_agent(kPoolTimeoutSeconds), kPoolRetryLimit, resolver.clock()));
    std::shared_ptr<const RpcPool> shared = std::move(pool);
    resolver.m_pools.emplace(std::string(cluster), shared);
    return shared;
}

Result<std::shared_ptr<RpcClient>> primary_rpc_client(Resolver& resolver, std::string_view cluster)
{
    auto pool = TRY(build_cluster_clients(resolver, cluster));
    return pool->front();
}

Result<QuorumRead> quorum_fetch(Resolver& resolver, std::string_view cluster, std::span<const Address> addresses)
{
    std::shared_ptr<const RpcPool> pool = TRY(build_cluster_clients(resolver, cluster));
    // The local shared_ptr keeps the clients alive through the read even if the cluster's pool is
    // replaced meanwhile.
    return quorum_fetch(*pool, addresses, resolver.commitment(), resolver.clock());
}

} // namespace vorlen::core
