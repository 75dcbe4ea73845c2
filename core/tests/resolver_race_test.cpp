#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/resolver.h"
#include "core/tests/support/local_cluster.h"

namespace vorlen::core {
namespace {

// Endpoint swaps race pool builds and calls. Run under ThreadSanitizer
// (-DVORLEN_TSAN=ON) to see the locking hold; in any build every call must
// land on one of the lists that was configured at some point.
TEST(ResolverRace, EndpointSwapsRacePoolBuildsAndCalls)
{
    testing::LocalClusterOptions options;
    options.endpoints = 2;
    auto cluster = testing::LocalCluster::start(options);
    ASSERT_TRUE(cluster) << cluster.error().message();
    auto resolver = Resolver::create();
    const std::vector<std::string> a{cluster->endpoint_url(0)};
    const std::vector<std::string> b{cluster->endpoint_url(1), cluster->endpoint_url(0)};
    resolver->set_cluster_endpoints("localnet", a);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
        // Keep swapping until the callers have made enough calls, however
        // slowly they start on a loaded machine.
        for (int i = 0; calls < 300 && failures == 0; ++i) {
            resolver->set_cluster_endpoints("localnet", i % 2 ? a : b);
            std::this_thread::yield();
        }
        stop = true;
    });
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                auto pool = build_cluster_clients(*resolver, "localnet");
                if (!pool || (*pool)->empty()) {
                    ++failures;
                    continue;
                }
                auto client = (*pool)->front();
                if (!rpc_call(*client, "getSlot", Json::array()))
                    ++failures;
                ++calls;
                (void)client->stats_snapshot();
                (void)resolver->cluster_endpoints();
                (void)resolver->has_cluster("localnet");
            }
        });
    }
    threads.clear();
    EXPECT_EQ(failures, 0);
    EXPECT_GE(calls, 300);
}

} // namespace
} // namespace vorlen::core
