/*
 * Checks the settings a Resolver starts with and how it keeps pools of RPC clients. A pool is
 * built on first use for a cluster name and handed out again until set_cluster_endpoints changes
 * the list. A cluster without endpoints gives an error and leaves nothing in the cache.
 */
#include "core/src/resolver.h"

#include <gtest/gtest.h>

namespace vorlen::core {
namespace {

TEST(Endpoints, BuiltInClusters)
{
    EXPECT_EQ(default_cluster_endpoint("localnet"), std::vector<std::string>{"http://127.0.0.1:8899"});
    EXPECT_EQ(default_cluster_endpoint("mainnet")->size(), 1u);
    EXPECT_TRUE(default_cluster_endpoint("mainnet")->front().starts_with("https://"));
    EXPECT_TRUE(default_cluster_endpoint("devnet")->front().starts_with("https://"));
    // Names are matched exactly, so a capital letter is enough to miss.
    for (const char* other : {"testnet", "Mainnet", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(default_cluster_endpoint(other));
    }
}

TEST(Resolver, EndpointMapIsOrderedByName)
{
    auto resolver = Resolver::create();
    std::vector<std::string> names;
    for (const auto& [name, urls] : resolver->cluster_endpoints())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"devnet", "localnet", "mainnet"}));
    EXPECT_EQ(resolver->default_cluster(), "mainnet");
    EXPECT_EQ(resolver->commitment(), "confirmed");
    EXPECT_EQ(resolver->resolution_freshness(), std::chrono::seconds(2));
    EXPECT_EQ(resolver->site_program_id().to_base58(), "VorLenSites11111111111111111111111111111111");
}

TEST(Resolver, PoolsAreCachedUntilTheListChanges)
{
    auto resolver = Resolver::create();
    auto first = build_cluster_clients(*resolver, "devnet");
    ASSERT_TRUE(first);
    // Compares the pools themselves and not their contents: the same pool has to come back.
    EXPECT_EQ(build_cluster_clients(*resolver, "devnet").value(), *first);

    // The new list has to drop the cached pool, or later calls would go on to the old endpoints.
    resolver->set_cluster_endpoints("devnet", {"http://a.invalid/", "http://b.invalid/"});
    auto second = build_cluster_clients(*resolver, "devnet");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    ASSERT_EQ((*second)->size(), 2u);
    // The primary is the first address of the list, so the order given to set_cluster_endpoints
    // matters.
    EXPECT_EQ(primary_rpc_client(*resolver, "devnet").value()->url(), "http://a.invalid/");
    // Building a pool sends no calls.
    EXPECT_EQ(primary_rpc_client(*resolver, "devnet").value()->stats_snapshot().calls, 0u);
    EXPECT_EQ((*second)->front()->retry_limit(), 5u);
    // The old pool still works for whoever holds it.
    EXPECT_EQ((*first)->front()->url(), "https://api.devnet.solana.com");
}

TEST(Resolver, ClusterWithoutEndpoints)
{
    auto resolver = Resolver::create();
    resolver->set_cluster_endpoints("custom", {});
    // A cluster with an empty list is known, unlike testnet, yet asking for a pool fails with the
    // same message for both.
    EXPECT_TRUE(resolver->has_cluster("custom"));
    EXPECT_FALSE(resolver->has_cluster("testnet"));
    for (const char* name : {"custom", "testnet"}) {
        SCOPED_TRACE(name);
        auto pool = build_cluster_clients(*resolver, name);
        ASSERT_FALSE(pool);
        EXPECT_EQ(pool.error().kind(), ErrorKind::SolUrlError);
        EXPECT_EQ(pool.error().message(), std::string("no RPC endpoints configured for cluster ") + name);
    }
    // Nothing was cached: a list set later is used.
    resolver->set_cluster_endpoints("custom", {"http://127.0.0.1:1"});
    EXPECT_TRUE(build_cluster_clients(*resolver, "custom"));
}

} // namespace
} // namespace vorlen::core
