#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "core/tests/support/local_cluster.h"

namespace vorlen::testing {

// A fixture whose suite shares one local cluster of `Endpoints` endpoints,
// started before the suite's first test and stopped after its last. Before
// each test the cluster drops its faults and request logs; the chain keeps
// what earlier tests wrote, so each test publishes what it reads. `Suite`
// is the fixture itself, so that every suite gets a cluster of its own.
template <class Suite, size_t Endpoints>
class ClusterSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LocalClusterOptions options;
        options.endpoints = Endpoints;
        start_suite_cluster(s_cluster, options);
    }
    static void TearDownTestSuite() { s_cluster.reset(); }

    // A fixture's own SetUp calls this first and stops on a fatal failure.
    void SetUp() override
    {
        ASSERT_TRUE(s_cluster);
        ASSERT_TRUE(s_cluster->reset());
    }

    static LocalCluster& cluster() { return *s_cluster; }

private:
    static inline std::unique_ptr<LocalCluster> s_cluster;
};

} // namespace vorlen::testing
