/*
 * Reads accounts through quorum_fetch and get_multiple_accounts and checks the values, error
 * texts, request counts and back-offs. The fixture's tests share one local cluster of three
 * endpoints, filled once with accounts whose contents follow from their index, so expected values
 * can be computed. Before each test, faults and logged requests are cleared and a new resolver is
 * pointed at the cluster; a test then typically sets a fault on an endpoint, reads, and compares.
 * Back-offs go to a fake clock, whose recorded sleeps show how many retries were made.
 */
#include "core/src/accounts.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/src/base64.h"
#include "core/src/hash.h"
#include "core/src/quorum.h"
#include "core/src/resolver.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/local_cluster.h"

namespace vorlen::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::LocalCluster;

// Hashing the index gives the same address on each call, so the suite setup and the tests can name
// an account by its number alone.
Address address_of(int i) { return Address{sha256(as_bytes("quorum account " + std::to_string(i)))}; }

TEST(QuorumFetch, AnEmptyPoolIsAnError)
{
    FakeClock clock;
    const std::array<Address, 1> addresses{address_of(0)};
    // No endpoint means no answer to agree on, so the read must fail instead of reporting the
    // account as absent.
    auto read = quorum_fetch(RpcPool{}, addresses, "confirmed", clock);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::RpcError);
    EXPECT_EQ(read.error().message(), "no RPC endpoints to read from");
}

// The cluster is static and lives for the whole suite, while the clock and resolver are new for
// each test. Accounts are written only in the suite setup; a test that changed one would change
// what later tests see.
class AccountReads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing::LocalClusterOptions options;
        options.endpoints = 3;
        testing::start_suite_cluster(s_cluster, options);
        ASSERT_TRUE(s_cluster);
        // 250 accounts; every third one is left absent.
        for (int i = 0; i < 250; ++i) {
            // Indexes 2, 5, 8 and so on have an address but no account, which gives the tests a
            // known absent key.
            if (i % 3 == 2)
                continue;
            testing::AccountFixture fixture;
            fixture.pubkey = address_of(i).to_base58();
            fixture.lamports = 1000 + static_cast<uint64_t>(i);
            fixture.owner = "VorLenSites11111111111111111111111111111111";
            // Account i holds i % 7 bytes, each of value i: account 6 holds six bytes of 6, and
            // account 7 holds none. Indexes stay below 250, so the value fits in a byte.
            fixture.data_base64 = base64_encode(Bytes(static_cast<size_t>(i % 7), static_cast<uint8_t>(i)));
            ASSERT_TRUE(s_cluster->set_account(fixture));
        }
    }
    static void TearDownTestSuite()
    {
        s_cluster.reset();
    }
    void SetUp() override
    {
        // Faults and the request log live in the shared cluster, so anything left by an earlier
        // test would change this one's answers and counts.
        for (size_t i = 0; i < s_cluster->endpoint_count(); ++i)
            ASSERT_TRUE(s_cluster->clear_fault(i));
        ASSERT_TRUE(s_cluster->clear_requests());
        ResolverOptions options;
        options.clock = &m_clock;
        m_resolver = Resolver::create(options);
        m_resolver->set_cluster_endpoints("localnet", s_cluster->endpoint_urls());
    }

    std::vector<std::string> keys(int count)
    {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(address_of(i).to_base58());
        return out;
    }

    static inline std::unique_ptr<LocalCluster> s_cluster;
    // Declared before m_resolver, which is given a pointer to it, so the clock is destroyed after
    // the fixture's own reference to the resolver.
    FakeClock m_clock;
    std::shared_ptr<Resolver> m_resolver;
};

TEST_F(AccountReads, WorkerThatThrowsIsAnErrorNotTheEnd)
{
    // One endpoint makes its reader wait before a retry, and the wait throws.
    testing::ThrowingClock clock(testing::ThrowingClock::Throws::FromSleep);
    ResolverOptions options;
    options.clock = &clock;
    auto resolver = Resolver::create(options);
    resolver->set_cluster_endpoints("localnet", s_cluster->endpoint_urls());
    ASSERT_TRUE(s_cluster->set_fault(1, {{"mode", "rateLimit"}}));
    const std::vector<Address> addresses{address_of(0)};
    // An exception that leaves a thread's function ends the process through std::terminate, so
    // getting an error back here shows that the throw was caught and turned into a result.
    auto read = quorum_fetch(*resolver, "localnet", addresses);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::RpcError);
    EXPECT_EQ(read.error().message(), "RPC worker panicked");
}

TEST_F(AccountReads, EndpointsAreReadHereWhenNoThreadStarts)
{
    // Threads asking for an impossible stack cannot be created.
    pthread_attr_t normal;
    // The process-wide default is saved first, because the change below applies to threads created
    // anywhere in the process.
    ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
    pthread_attr_t impossible;
    pthread_attr_init(&impossible);
    // 1 << 46 bytes is a stack of 64 TiB.
    pthread_attr_setstacksize(&impossible, size_t{1} << 46);
    ASSERT_EQ(pthread_setattr_default_np(&impossible), 0);
    // Probes that thread creation really fails; otherwise the read below could pass using ordinary
    // threads. The outcome is only stored here, since a failed assertion would return before the
    // default is restored.
    const bool threads_fail = [] {
        try {
            std::jthread([] {});
            return false;
        } catch (const std::system_error&) {
            return true;
        }
    }();
    const std::vector<Address> addresses{address_of(0), address_of(2)};
    auto read = quorum_fetch(*m_resolver, "localnet", addresses);
    // Restored ahead of the assertions on the read: an ASSERT that fails leaves the function, and
    // later tests would then be unable to start threads.
    ASSERT_EQ(pthread_setattr_default_np(&normal), 0);
    pthread_attr_destroy(&impossible);
    pthread_attr_destroy(&normal);

    ASSERT_TRUE(threads_fail) << "a thread still started";
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->accounts.size(), 2u);
    EXPECT_EQ(read->accounts[0]->lamports, 1000u);
    // Account 2 is one of the absent ones; an absent key gives an empty entry in its place, not a
    // shorter list.
    EXPECT_FALSE(read->accounts[1]);
    EXPECT_EQ(read->endpoints.size(), 3u);
}

TEST_F(AccountReads, ChunksOfAHundredInKeyOrderWithTheHighestSlot)
{
    auto client = primary_rpc_client(*m_resolver, "localnet").value();
    // The slot moves on between chunks; the read reports the highest.
    ASSERT_TRUE(s_cluster->advance_slot(5));
    auto read = get_multiple_accounts(*client, keys(250), "confirmed");
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->accounts.size(), 250u);
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE(i);
        const auto& account = read->accounts[static_cast<size_t>(i)];
        ASSERT_EQ(account.has_value(), i % 3 != 2);
        if (!account)
            continue;
        EXPECT_EQ(account->lamports, 1000u + static_cast<uint64_t>(i));
        EXPECT_EQ(account->owner, "VorLenSites11111111111111111111111111111111");
        EXPECT_EQ(account->data, Bytes(static_cast<size_t>(i % 7), static_cast<uint8_t>(i)));
        EXPECT_EQ(account->space, static_cast<uint64_t>(i % 7));
    }
    std::vector<size_t> chunk_sizes;
    // Taken before the getSlot call and the empty read below, so the log holds just this read's
    // requests: 250 keys go out as 100, 100 and 50.
    const Json requests = s_cluster->requests(0).value();
    for (const Json& request : requests) {
        if (request["method"] == "getMultipleAccounts")
            chunk_sizes.push_back(request["params"][0].size());
    }
    EXPECT_EQ(chunk_sizes, (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(read->slot, s_cluster->call_result(0, "getSlot", Json::array()).value().get<uint64_t>());

    // No keys is a success with no accounts, and the slot stays 0 as no answer supplied one.
    auto empty = get_multiple_accounts(*client, {}, "confirmed");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->accounts.empty());
    EXPECT_EQ(empty->slot, 0u);
}

TEST_F(AccountReads, DataSlice)
{
    auto client = primary_rpc_client(*m_resolver, "localnet").value();
    std::vector<std::string> key{address_of(6).to_base58()};
    // Skips 2 of the account's six bytes and takes 3. The space field still gives the full size of
    // 6, so a caller can tell that the data was cut.
    auto read = get_multiple_accounts(*client, key, "confirmed", DataSlice{2, 3});
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(read->accounts[0]);
    EXPECT_EQ(read->accounts[0]->data, Bytes(3, 6));
    EXPECT_EQ(read->accounts[0]->space, 6u);
}

TEST_F(AccountReads, AnswerOfTheWrongLengthIsRefused)
{
    auto client = primary_rpc_client(*m_resolver, "localnet").value();
    for (bool extra : {false, true}) {
        SCOPED_TRACE(extra);
        // The fault makes the endpoint answer one account too few or too many, 2 or 4 for 3 keys.
        // Answers are matched to keys by position, so either must fail the whole read.
        ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "wrongCount"}, {"extra", extra}}));
        auto read = get_multiple_accounts(*client, keys(3), "confirmed");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), ErrorKind::RpcError);
        EXPECT_EQ(read.error().message(), fmt::format(
            "getMultipleAccounts: the endpoint answered {} accounts for 3 keys", extra ? 4 : 2));
    }
}

TEST_F(AccountReads, QuorumAgrees)
{
    std::vector<Address> addresses{address_of(0), address_of(2), address_of(4)};
    auto read = quorum_fetch(*m_resolver, "localnet", addresses);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->accounts.size(), 3u);
    EXPECT_TRUE(read->accounts[0]);
    // Endpoints that agree an account is absent are in agreement too, so the read succeeds with an
    // empty entry.
    EXPECT_FALSE(read->accounts[1]);
    EXPECT_EQ(read->endpoints, s_cluster->endpoint_urls());
    EXPECT_EQ(read->slots.size(), 3u);
    EXPECT_EQ(read->slot, read->slots[0]);
    // No recorded sleep means the first round of answers was enough.
    EXPECT_TRUE(m_clock.sleeps().empty());
}

TEST_F(AccountReads, QuorumDisagreementAfterFourAttempts)
{
    ASSERT_TRUE(s_cluster->set_fault(2, {{"mode", "divergent"}}));
    std::vector<Address> addresses{address_of(0), address_of(1)};
    auto read = quorum_fetch(*m_resolver, "localnet", addresses);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::QuorumError);
    EXPECT_EQ(read.error().message(), "RPC endpoints disagree on " + address_of(0).to_base58() + ", "
            + address_of(1).to_base58() + ": " + s_cluster->endpoint_url(0) + " vs " + s_cluster->endpoint_url(2));
    // Four attempts have three waits between them, and none follows the last.
    EXPECT_EQ(m_clock.sleeps(), (std::vector<std::chrono::milliseconds>{750ms, 750ms, 750ms}));

    // A disagreement that clears up within the attempts is no error.
    ASSERT_TRUE(s_cluster->set_fault(2, {{"mode", "divergent"}, {"count", 2}}));
    // The fault is used up after two answers, which leaves attempts in which the endpoints agree.
    EXPECT_TRUE(quorum_fetch(*m_resolver, "localnet", addresses));
}

TEST_F(AccountReads, ConcurrentQuorumReadsKeepTheirTexts)
{
    // Many callers at once share the endpoints' agents; each still gets its
    // own answer, and a disagreement its own text.
    const std::vector<Address> addresses{address_of(0), address_of(1)};
    auto read_from_threads = [&] {
        // Each slot starts as an error, so a thread that never stored its answer would fail the
        // checks.
        std::vector<Result<QuorumRead>> reads(8, fail(ErrorKind::Error, "not read"));
        {
            // The inner scope joins the threads before reads is returned. The vector keeps its
            // size meanwhile, so each thread writes to its own element.
            std::vector<std::jthread> threads;
            for (auto& read : reads)
                threads.emplace_back([&] { read = quorum_fetch(*m_resolver, "localnet", addresses); });
        }
        return reads;
    };
    for (const auto& read : read_from_threads()) {
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(read->accounts[0]->lamports, 1000u);
        EXPECT_EQ(read->accounts[1]->lamports, 1001u);
        EXPECT_EQ(read->endpoints, s_cluster->endpoint_urls());
    }

    ASSERT_TRUE(s_cluster->set_fault(1, {{"mode", "divergent"}}));
    for (const auto& read : read_from_threads()) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), ErrorKind::QuorumError);
        EXPECT_EQ(read.error().message(), "RPC endpoints disagree on " + address_of(0).to_base58() + ", "
                + address_of(1).to_base58() + ": " + s_cluster->endpoint_url(0) + " vs " + s_cluster->endpoint_url(1));
    }
}

TEST_F(AccountReads, EndpointsAskingForRetriesAreAskedAgainTogether)
{
    // Endpoints still asking are all at the same attempt: one back-off
    // serves them, and an endpoint that answered is not asked again.
    struct Case {
        const char* name;
        std::vector<size_t> faulty;
        Json fault;
        std::vector<std::chrono::milliseconds> sleeps;
        // Requests expected at each endpoint, by index. In the first case endpoint 0 answers at
        // once and is asked once, while 1 and 2 are asked twice but share a single 400ms wait. In
        // the second, two drops cost 400ms and then 800ms, so endpoint 0 is asked three times.
        std::vector<size_t> asked;
    } cases[] = {
        {"two rate-limited once", {1, 2}, {{"mode", "rateLimit"}, {"count", 1}}, {400ms}, {1, 2, 2}},
        {"one dropped twice", {0}, {{"mode", "drop"}, {"count", 2}}, {400ms, 800ms}, {3, 1, 1}},
    };
    const std::vector<Address> addresses{address_of(0), address_of(1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the cluster, so the log is emptied to count one case's requests; the new
        // clock below does the same for the sleeps.
        ASSERT_TRUE(s_cluster->clear_requests());
        for (size_t endpoint : c.faulty)
            ASSERT_TRUE(s_cluster->set_fault(endpoint, c.fault));
        FakeClock clock;
        ResolverOptions options;
        options.clock = &clock;
        auto resolver = Resolver::create(options);
        resolver->set_cluster_endpoints("localnet", s_cluster->endpoint_urls());
        auto read = quorum_fetch(*resolver, "localnet", addresses);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(read->accounts[1]->lamports, 1001u);
        EXPECT_EQ(clock.sleeps(), c.sleeps);
        for (size_t endpoint = 0; endpoint < c.asked.size(); ++endpoint)
            EXPECT_EQ(s_cluster->requests(endpoint).value().size(), c.asked[endpoint]) << endpoint;
    }
}

TEST_F(AccountReads, QuorumWithOneEndpointNeverCompares)
{
    m_resolver->set_cluster_endpoints("localnet", {s_cluster->endpoint_url(2)});
    // The same fault causes a disagreement when other endpoints are read; alone, its answer is
    // accepted without a retry.
    ASSERT_TRUE(s_cluster->set_fault(2, {{"mode", "divergent"}}));
    std::vector<Address> addresses{address_of(0)};
    EXPECT_TRUE(quorum_fetch(*m_resolver, "localnet", addresses));
    EXPECT_TRUE(m_clock.sleeps().empty());
}

TEST_F(AccountReads, QuorumFailsWithTheFirstFailedEndpoint)
{
    auto urls = s_cluster->endpoint_urls();
    // Placed between working endpoints, so the read must fail although the others can answer. The
    // path stands in for a key carried in an endpoint URL.
    urls.insert(urls.begin() + 1, "http://127.0.0.1:1/secret-key");
    m_resolver->set_cluster_endpoints("localnet", urls);
    std::vector<Address> addresses{address_of(0)};
    auto read = quorum_fetch(*m_resolver, "localnet", addresses);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::RpcError);
    // The text goes straight from the port to "unreachable", which shows that the path is left out
    // of the message.
    EXPECT_TRUE(read.error().message().starts_with("http://127.0.0.1:1 unreachable: ")) << read.error().message();
}

} // namespace
} // namespace vorlen::core
