/*
 * Runs real local cluster processes through LocalCluster and checks what callers see over JSON-RPC
 * on the loopback ports. Each test starts its own cluster from a set of options, checks the
 * returned result before using it, and then works through that object, which ends the process when
 * stopped or destroyed. The endpoints of one cluster share a single chain, so state written once
 * is read back through another port, while faults belong to one endpoint.
 */
#include "core/tests/support/local_cluster.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlen::testing {
namespace {

using core::Json;

// The first test expects to find this account in example.json, owned by kSiteProgram and with 200
// bytes of space, so the fixture and these constants must change together.
constexpr const char* kSiteAccount = "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin";
constexpr const char* kSiteProgram = "VorLenSites11111111111111111111111111111111";

std::string example_fixtures()
{
    return std::string(VORLEN_SOURCE_DIR) + "/tests/localnet/fixtures/example.json";
}

bool process_exists(pid_t pid)
{
    // Signal 0 delivers nothing and only checks the target. Just ESRCH means the process is gone;
    // a failure such as EPERM still proves that it exists. A child that has exited but has not
    // been waited for also counts as existing, so the checks after a stop require it to be reaped
    // too.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(LocalCluster, ServesOneChainOnTwoPortsAndStops)
{
    LocalClusterOptions options;
    options.endpoints = 2;
    options.fixtures_path = example_fixtures();
    auto started = LocalCluster::start(options);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // Ownership moves out of the result here, so started must not be used for the cluster below
    // this line.
    LocalCluster cluster = std::move(*started);
    ASSERT_EQ(cluster.endpoint_count(), 2u);
    EXPECT_NE(cluster.port(0), cluster.port(1));
    EXPECT_EQ(cluster.endpoint_url(1), "http://127.0.0.1:" + std::to_string(cluster.port(1)));
    RecordProperty("start_ms", std::to_string(cluster.start_time().count()));

    Json account_params = Json::array({ kSiteAccount, Json { { "encoding", "base64" } } });
    std::string values[2];
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cluster.endpoint_url(i));
        auto health = cluster.call_result(i, "getHealth", Json::array());
        ASSERT_TRUE(health.has_value()) << health.error().message();
        EXPECT_EQ(*health, "ok");
        auto version = cluster.call_result(i, "getVersion", Json::array());
        ASSERT_TRUE(version.has_value()) << version.error().message();
        EXPECT_TRUE((*version)["solana-core"].is_string());

        auto account = cluster.call_result(i, "getAccountInfo", account_params);
        ASSERT_TRUE(account.has_value()) << account.error().message();
        const Json& value = (*account)["value"];
        EXPECT_EQ(value["owner"], kSiteProgram);
        EXPECT_EQ(value["space"], 200);
        // rentEpoch is u64::MAX as bare digits: it must survive as an integer.
        ASSERT_TRUE(value["rentEpoch"].is_number_unsigned());
        EXPECT_EQ(value["rentEpoch"].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
        values[i] = core::dump_json(value);
    }
    // Comparing the serialized values covers every field of the account, including those not
    // checked one by one above.
    EXPECT_EQ(values[0], values[1]);

    pid_t pid = cluster.pid();
    ASSERT_TRUE(process_exists(pid));
    cluster.stop();
    EXPECT_FALSE(process_exists(pid));
    // Stopping an already stopped cluster must be harmless; the call only has to return.
    cluster.stop();
}

TEST(LocalCluster, TestOnlyCallsChangeTheChainAndThePorts)
{
    LocalClusterOptions options;
    options.endpoints = 2;
    auto started = LocalCluster::start(options);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // A const reference is enough, because the calls below change the running process and not the
    // helper; started keeps ownership.
    const LocalCluster& cluster = *started;

    AccountFixture fixture;
    fixture.pubkey = "4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T";
    fixture.lamports = std::numeric_limits<uint64_t>::max();
    fixture.owner = kSiteProgram;
    fixture.data_base64 = "aGk=";
    auto set = cluster.set_account(fixture);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    // The account was set without naming an endpoint, so reading it through endpoint 1 shows that
    // the write reached the shared chain.
    auto balance = cluster.call_result(1, "getBalance", Json::array({ fixture.pubkey }));
    ASSERT_TRUE(balance.has_value()) << balance.error().message();
    EXPECT_EQ((*balance)["value"].get<uint64_t>(), std::numeric_limits<uint64_t>::max());

    auto slot = cluster.call_result(0, "getSlot", Json::array());
    ASSERT_TRUE(slot.has_value());
    auto advanced = cluster.advance_slot(5);
    ASSERT_TRUE(advanced.has_value()) << advanced.error().message();
    // The match is exact: a slot of 40 must become 45, so the chain may not advance by itself
    // between the two calls.
    EXPECT_EQ(*advanced, slot->get<uint64_t>() + 5);

    ASSERT_TRUE(cluster.set_fault(1, Json { { "mode", "status" }, { "status", 500 } }).has_value());
    auto refused = cluster.call(1, "getHealth", Json::array());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("HTTP 500"), std::string::npos) << refused.error().message();
    EXPECT_TRUE(cluster.call_result(0, "getHealth", Json::array()).has_value());
    ASSERT_TRUE(cluster.clear_fault(1).has_value());
    EXPECT_TRUE(cluster.call_result(1, "getHealth", Json::array()).has_value());

    auto unknown = cluster.call_result(0, "getNothing", Json::array());
    ASSERT_FALSE(unknown.has_value());
    // A JSON-RPC error becomes a failed result whose text is the method name followed by the
    // compact error object.
    EXPECT_EQ(unknown.error().message(), R"(getNothing: {"code":-32601,"message":"Method not found"})");
}

TEST(LocalCluster, FaultsGivenAtStartApply)
{
    LocalClusterOptions options;
    options.endpoints = 2;
    // The position in the array selects the endpoint: endpoint 0 drops requests and null leaves
    // endpoint 1 without a fault. The start must still succeed.
    options.faults = core::dump_json(Json::array({ Json { { "mode", "drop" } }, nullptr }));
    auto started = LocalCluster::start(options);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_TRUE(started->call_result(1, "getSlot", Json::array()).has_value());
    auto dropped = started->call(0, "getSlot", Json::array());
    ASSERT_FALSE(dropped.has_value());
    EXPECT_NE(dropped.error().message().find("without an answer"), std::string::npos) << dropped.error().message();

    ASSERT_TRUE(started->set_fault(1, Json { { "mode", "delay" }, { "ms", 2000 } }).has_value());
    // Posting directly allows a 100 ms limit, far below the 2000 ms delay, so the timeout is
    // certain to come first.
    auto slow = http_post_loopback(started->port(1), R"({"jsonrpc":"2.0","id":1,"method":"getSlot"})",
        std::chrono::milliseconds(100));
    ASSERT_FALSE(slow.has_value());
    EXPECT_NE(slow.error().message().find("no answer within 100 ms"), std::string::npos) << slow.error().message();
}

TEST(LocalCluster, AStartThatFailsSaysWhy)
{
    LocalClusterOptions options;
    options.fixtures_path = "/nonexistent/fixtures.json";
    auto started = LocalCluster::start(options);
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().message().find("before it was ready"), std::string::npos) << started.error().message();
}

TEST(LocalCluster, DestroyingTheHelperEndsTheProcess)
{
    // Declared outside the block so that the id outlives the helper, whose destructor runs at the
    // closing brace.
    pid_t pid = -1;
    {
        auto started = LocalCluster::start();
        ASSERT_TRUE(started.has_value()) << started.error().message();
        pid = started->pid();
        EXPECT_TRUE(process_exists(pid));
    }
    EXPECT_FALSE(process_exists(pid));
}

} // namespace
} // namespace vorlen::testing
