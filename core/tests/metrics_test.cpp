/*
 * Checks the chain facts that are read over RPC and reported as JSON: cluster statistics, program
 * details, balances and signatures, storage use of a site, and its version history. A test first
 * shapes a local cluster by putting accounts, publishing sites or setting faults, then calls the
 * function under test and compares its JSON with values worked out by hand or read from the node
 * directly. Several tests also read the cluster's request log to pin the parameters sent. Endpoint
 * 0 is the primary, so a fault there hits the main reads, while one on endpoint 1 touches that
 * endpoint's probe.
 */
#include "core/src/metrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/http.h"
#include "core/src/manifest.h"
#include "core/src/pda.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/site_account_builders.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

using testing::AccountFixture;
using testing::PublishedSite;
using testing::PublishedVersion;
using testing::SiteContent;
using testing::SitePublisher;

// Returns the keys in the order the object holds them, so comparing the result pins the layout of
// the output and not just which members it has.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Chain facts read from a two-port local cluster.
class ChainFacts : public testing::ClusterSuite<ChainFacts, 2> {
protected:
    // Makes one client for each endpoint, in endpoint order, so m_clients[i] talks to the endpoint
    // that fault(i, ...) disturbs. They share one HTTP agent and the fixture's clock.
    void SetUp() override
    {
        ClusterSuite::SetUp();
        auto agent = HttpAgent::create(5, {});
        for (size_t i = 0; i < cluster().endpoint_count(); ++i)
            m_clients.push_back(std::make_shared<RpcClient>(cluster().endpoint_url(i), agent, 0, m_clock));
    }

    RpcClient& primary() { return *m_clients.front(); }

    // ASSERT_TRUE inside a helper leaves the helper and not the test, so after a failed fault the
    // test goes on and may report further failures that follow from it.
    void fault(size_t endpoint, const Json& description) { ASSERT_TRUE(cluster().set_fault(endpoint, description)); }
    // The message names the method, and the tests search for "<method> is down" to see that the
    // failure came from this fault. `skip` lets that many calls of the method through first, so a
    // later read of the same kind can be made to fail.
    void error_for(size_t endpoint, const std::string& method, int skip = 0)
    {
        Json description = {{"mode", "rpcError"}, {"method", method}, {"message", method + " is down"}};
        if (skip > 0)
            description["skip"] = skip;
        fault(endpoint, description);
    }
    // Makes the endpoint give a fixed result for one method, which is how replies get in that a
    // healthy node would not give.
    void answer(size_t endpoint, const std::string& method, Json result)
    {
        fault(endpoint, Json{{"mode", "answer"}, {"method", method}, {"result", std::move(result)}});
    }

    // The params of the first call of `method` an endpoint saw.
    static Json params_of(const std::string& method, size_t endpoint = 0)
    {
        // Searches from the start of the log, so when a method was called several times the
        // parameters of the earliest call come back.
        const Json log = cluster().requests(endpoint).value();
        for (const Json& request : log) {
            if (request["method"] == method)
                return request["params"];
        }
        // A function that returns a value cannot use ASSERT, so the failure is recorded here and
        // the null returned makes the caller's comparison fail as well.
        ADD_FAILURE() << "no " << method;
        return nullptr;
    }

    std::shared_ptr<Resolver> resolver()
    {
        // The name "localnet" is what the tests use as the suffix of a site address and as the
        // cluster argument of site_version_diff, so the three must agree.
        ResolverOptions options;
        options.endpoints = {{"localnet", cluster().endpoint_urls()}};
        // The options take a pointer to the fixture's clock. The resolver must not be used after
        // the fixture is gone, which holds for the local variables of a test.
        options.clock = &m_clock;
        return Resolver::create(std::move(options));
    }

    // Writes an account straight into the cluster, with no program involved, so owner, data and
    // the executable flag can be combined at will.
    void put(const std::string& address, const std::string& owner, Bytes data, bool executable = false,
        uint64_t lamports = 5'000'000)
    {
        AccountFixture account;
        account.pubkey = address;
        account.owner = owner;
        account.executable = executable;
        account.lamports = lamports;
        account.data_base64 = base64_encode(data);
        ASSERT_TRUE(cluster().set_account(account));
    }

    // Declared before the clients, and therefore destroyed after them, because they are
    // constructed with it.
    testing::FakeClock m_clock;
    std::vector<std::shared_ptr<RpcClient>> m_clients;
};

TEST_F(ChainFacts, ClusterStatsOfAHealthyCluster)
{
    // Moves the cluster on so that the node has several performance samples; the check of their
    // order below means nothing with fewer than two.
    ASSERT_TRUE(cluster().advance_slot(130));
    auto stats = cluster_stats(m_clients, m_clock);
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(keys_of(*stats), (std::vector<std::string>{"at", "slot", "blockHeight", "epoch", "version", "tps",
                                   "nonVoteTps", "slotsPerSecond", "endpoints"}));
    // The node is asked directly as well, so the slot and the block height are compared with a
    // second source.
    const Json info = cluster().call_result(0, "vorlen_info", Json::array()).value();
    EXPECT_EQ((*stats)["slot"], info["slot"]);
    EXPECT_EQ((*stats)["blockHeight"], info["blockHeight"]);
    EXPECT_EQ(keys_of((*stats)["epoch"]), (std::vector<std::string>{"epoch", "slotIndex", "slotsInEpoch"}));
    EXPECT_EQ((*stats)["epoch"]["slotsInEpoch"], 432000);
    EXPECT_EQ((*stats)["version"], "2.3.0");
    // `at` counts milliseconds: the same moment in seconds would be around 1.7 billion and fall
    // far short of this bound.
    EXPECT_GT((*stats)["at"].get<uint64_t>(), 1'700'000'000'000u);

    // Samples come newest first from the node and oldest first here.
    const Json samples = cluster().call_result(0, "getRecentPerformanceSamples", Json::array({30})).value();
    ASSERT_GE(samples.size(), 2u);
    ASSERT_EQ((*stats)["tps"].size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Walks the node's list from its end. With two samples, index 0 here is compared with the
        // node's sample 1, the older one.
        const Json& sample = samples[samples.size() - 1 - i];
        // A sample covers 60 seconds, so the rate is the number of transactions divided by 60.
        EXPECT_DOUBLE_EQ((*stats)["tps"][i].get<double>(), sample["numTransactions"].get<double>() / 60);
        EXPECT_DOUBLE_EQ((*stats)["slotsPerSecond"][i].get<double>(), 1.0);
    }

    const Json& endpoints = (*stats)["endpoints"];
    ASSERT_EQ(endpoints.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // A probe that worked has "slot" and "pingMs" and no "error"; "lastError" is there in
        // either case, next to the client's running counts.
        EXPECT_EQ(keys_of(endpoints[i]), (std::vector<std::string>{"endpoint", "ok", "slot", "pingMs", "calls", "errors",
                                             "totalMs", "lastMs", "lastError"}));
        EXPECT_EQ(endpoints[i]["endpoint"], cluster().endpoint_url(i));
        EXPECT_EQ(endpoints[i]["slot"], info["slot"]);
    }
    // The four cluster reads and the probe all went to the primary, with
    // the confirmed commitment where the reads take one.
    EXPECT_EQ(params_of("getBlockHeight"), Json::array({Json{{"commitment", "confirmed"}}}));
    EXPECT_EQ(params_of("getEpochInfo"), Json::array({Json{{"commitment", "confirmed"}}}));
    EXPECT_EQ(params_of("getVersion"), Json::array());
    EXPECT_EQ(params_of("getRecentPerformanceSamples"), Json::array({30}));
    // The second endpoint is probed for its slot too, with the same commitment, so the slots of
    // the two can be compared.
    EXPECT_EQ(params_of("getSlot", 1), Json::array({Json{{"commitment", "confirmed"}}}));
}

TEST_F(ChainFacts, ClusterStatsWhenReadsFail)
{
    // Every probe fails: the slot comes from the epoch information.
    error_for(0, "getSlot");
    error_for(1, "getSlot");
    auto stats = cluster_stats(m_clients, m_clock);
    ASSERT_TRUE(stats) << stats.error().message();
    // Read after the statistics, so the comparison holds only while the cluster's slot stands
    // still between the two calls.
    const Json epoch = cluster().call_result(0, "getEpochInfo", Json::array()).value();
    EXPECT_EQ((*stats)["slot"], epoch["absoluteSlot"]);
    for (const Json& probe : (*stats)["endpoints"]) {
        // A failed probe has "error" where a good one has "slot" and "pingMs".
        EXPECT_EQ(keys_of(probe), (std::vector<std::string>{"endpoint", "ok", "error", "calls", "errors", "totalMs",
                                      "lastMs", "lastError"}));
        EXPECT_EQ(probe["ok"], false);
        // The error of this probe is also the latest one the client has recorded, so the two texts
        // must be the same.
        EXPECT_EQ(probe["error"], probe["lastError"]);
        EXPECT_NE(probe["error"].get<std::string>().find("getSlot is down"), std::string::npos);
    }

    // The block height is required, then the epoch; the other endpoint's
    // good probe does not help.
    for (const std::string method : {"getBlockHeight", "getEpochInfo"}) {
        // Removes the faults of the previous round, so that each round has one failing method on
        // the primary and a healthy second endpoint.
        ASSERT_TRUE(cluster().reset());
        error_for(0, method);
        auto failed = cluster_stats(m_clients, m_clock);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), ErrorKind::RpcError);
        EXPECT_NE(failed.error().message().find(method + " is down"), std::string::npos) << failed.error().message();
    }

    // Version and samples are optional.
    ASSERT_TRUE(cluster().reset());
    error_for(0, "getRecentPerformanceSamples");
    stats = cluster_stats(m_clients, m_clock);
    ASSERT_TRUE(stats);
    // Failed samples give empty lists and not null, so the rest of the statistics still arrives
    // and readers can go through the lists without a check.
    EXPECT_EQ((*stats)["tps"], Json::array());
    EXPECT_EQ((*stats)["slotsPerSecond"], Json::array());
    error_for(0, "getVersion");
    EXPECT_EQ(cluster_stats(m_clients, m_clock).value()["version"], nullptr);
    // A reply that came back well but has no version text in it is treated like a failed read: the
    // version is null.
    answer(0, "getVersion", Json{{"feature-set", 1}});
    EXPECT_EQ(cluster_stats(m_clients, m_clock).value()["version"], nullptr);
}

TEST_F(ChainFacts, OddPerformanceSamples)
{
    // The newest sample comes first: 120 transactions, 60 of them not votes, in 60 seconds. The
    // second has a period of 0, by which nothing can be divided, and the third has no period at
    // all.
    answer(0, "getRecentPerformanceSamples",
        Json::array({Json{{"numTransactions", 120}, {"numNonVoteTransactions", 60}, {"samplePeriodSecs", 60}},
            Json{{"numTransactions", 5}, {"numSlots", 10}, {"samplePeriodSecs", 0}},
            Json{{"numTransactions", 90.5}, {"numNonVoteTransactions", -30}, {"numSlots", "many"}}}));
    const Json stats = cluster_stats(m_clients, m_clock).value();
    // Reversed to oldest first, so the good sample ends up last with 120 / 60 = 2. Samples that
    // cannot be used stay in the list as null, which keeps the three lists equally long and their
    // indexes in step.
    EXPECT_EQ(stats["tps"], (Json::array({nullptr, nullptr, 2.0})));
    EXPECT_EQ(stats["nonVoteTps"], (Json::array({nullptr, nullptr, 1.0})));
    // The good sample has no slot count, which counts as 0 slots and gives 0 / 60 = 0.0 and not
    // null.
    EXPECT_EQ(stats["slotsPerSecond"], (Json::array({nullptr, nullptr, 0.0})));

    answer(0, "getRecentPerformanceSamples", Json{{"not", "a list"}});
    // A result that is not a list is taken as no samples; the call itself still succeeds.
    EXPECT_EQ(cluster_stats(m_clients, m_clock).value()["tps"], Json::array());
}

// Puts accounts of the different loaders side by side and asks for them in one call, so the
// records must come back in the order asked for and no account's layout may be mistaken for
// another's.
TEST_F(ChainFacts, ProgramInformation)
{
    const Json elves = testing::load_vectors("route_programs.json");
    const Bytes elf = base64_decode(elves["page"].get<std::string>()).value();
    const std::string upgradeable = "BPFLoaderUpgradeab1e11111111111111111111111";
    const std::string authority = SitePublisher::random_address().to_base58();

    // Upgradeable programs: a program account naming its program data,
    // which holds the slot, the optional authority and the program.
    auto deploy_upgradeable = [&](uint8_t flag, const Address& authority_key) {
        const Address program = SitePublisher::random_address();
        const std::array<ByteView, 1> seeds = {program.view()};
        // The address of the program data is derived from the program's key under the loader, and
        // the program account stores it too, so both ways of finding it agree.
        const Address data_address = find_program_address(seeds, parse_base58_address(upgradeable).value()).first;
        // The 45 bytes are a tag of 4, a slot of 8, the flag for the authority and its key of 32.
        // The ELF follows directly behind them.
        Bytes data(45, 0);
        data[0] = 3;
        // The slot is little-endian: 0x39 is 57 and 0x05 in the next byte is 5 * 256, together
        // 1337.
        data[4] = 0x39; // slot 1337
        data[5] = 0x05;
        data[12] = flag;
        std::copy(authority_key.bytes.begin(), authority_key.bytes.end(), data.begin() + 13);
        data.insert(data.end(), elf.begin(), elf.end());
        put(data_address.to_base58(), upgradeable, data);
        // The program account is a tag of 4 bytes, here 2, and the 32-byte address of its program
        // data, 36 bytes in all. The tag 3 above marks the program data itself.
        Bytes account(36, 0);
        account[0] = 2;
        std::copy(data_address.bytes.begin(), data_address.bytes.end(), account.begin() + 4);
        put(program.to_base58(), upgradeable, account, true);
        return std::pair{program.to_base58(), data_address.to_base58()};
    };
    const auto [with_authority, data1] = deploy_upgradeable(1, parse_base58_address(authority).value());
    // The key is still written behind the flag, but the flag is 0. The expected authority is null,
    // so the flag decides and the leftover bytes must not be reported.
    const auto [no_flag, data2] = deploy_upgradeable(0, parse_base58_address(authority).value());
    const auto [zero_authority, data3] = deploy_upgradeable(1, Address{});
    // The size reported is that of the whole program data account, its 45-byte header included.
    const size_t data_size = 45 + elf.size();

    // The header is a slot of 8 bytes, the authority's key of 32 from offset 8, and the status
    // from offset 40, 48 bytes in all. The account holds nothing else and is not marked
    // executable.
    auto loader_v4 = [&](uint64_t status) {
        Bytes header(48, 0);
        header[0] = 7; // slot 7
        const Address key = parse_base58_address(authority).value();
        std::copy(key.bytes.begin(), key.bytes.end(), header.begin() + 8);
        header[40] = static_cast<uint8_t>(status);
        const std::string address = SitePublisher::random_address().to_base58();
        put(address, "LoaderV411111111111111111111111111111111111", header);
        return address;
    };
    // Status 2 means finalized: although the key is in the header, the record must say that the
    // program cannot be upgraded and name no authority. Status 1 leaves it open and shows the key.
    const std::string finalized = loader_v4(2);
    const std::string retracted = loader_v4(1);
    const std::string v2 = SitePublisher::random_address().to_base58();
    put(v2, "BPFLoader2111111111111111111111111111111111", elf, true);
    const std::string v1 = SitePublisher::random_address().to_base58();
    put(v1, "BPFLoader1111111111111111111111111111111111", elf, true);
    const std::string wallet = SitePublisher::random_address().to_base58();
    put(wallet, "11111111111111111111111111111111", {});
    const std::string absent = SitePublisher::random_address().to_base58();

    const std::vector<std::string> addresses = {with_authority, no_flag, zero_authority, finalized, retracted, v2, v1,
        wallet, absent, "11111111111111111111111111111111"};
    auto info = program_info(primary(), addresses);
    ASSERT_TRUE(info) << info.error().message();
    // "upgradeable" is worked out from the authority, so the two cannot contradict each other in
    // the expected records.
    auto upgradeable_record = [&](const std::string& address, const std::string& data, const Json& who) {
        return Json{{"address", address}, {"exists", true}, {"executable", true}, {"owner", upgradeable},
            {"loader", "upgradeable"}, {"size", data_size}, {"upgradeable", !who.is_null()}, {"upgradeAuthority", who},
            {"programData", data}, {"deploySlot", 1337}};
    };
    // Has neither "programData" nor "deploySlot"; those members are left out for these loaders and
    // not set to null.
    auto plain = [&](const std::string& address, const std::string& owner, Json loader, size_t size, bool executable) {
        return Json{{"address", address}, {"exists", true}, {"executable", executable}, {"owner", owner},
            {"loader", std::move(loader)}, {"size", size}, {"upgradeable", false}, {"upgradeAuthority", nullptr}};
    };
    Json v4_finalized = plain(finalized, "LoaderV411111111111111111111111111111111111", "loader-v4", 48, false);
    // Appended last because that is its place in the output. The records are compared as text, so
    // the order of members counts.
    v4_finalized["deploySlot"] = 7;
    // Overwriting members that exist keeps their position, so this copy has the same layout as the
    // finalized record.
    Json v4_open = v4_finalized;
    v4_open["address"] = retracted;
    v4_open["upgradeable"] = true;
    v4_open["upgradeAuthority"] = authority;
    const Json expected = Json::array({
        upgradeable_record(with_authority, data1, authority),
        upgradeable_record(no_flag, data2, nullptr),
        upgradeable_record(zero_authority, data3, nullptr),
        v4_finalized,
        v4_open,
        plain(v2, "BPFLoader2111111111111111111111111111111111", "loader-v2", elf.size(), true),
        plain(v1, "BPFLoader1111111111111111111111111111111111", "loader-v1", elf.size(), true),
        plain(wallet, "11111111111111111111111111111111", nullptr, 0, false),
        Json{{"address", absent}, {"exists", false}},
        plain("11111111111111111111111111111111", "NativeLoader1111111111111111111111111111111", "native", 21, true),
    });
    EXPECT_EQ(dump_json(*info), dump_json(expected));
    // A slice of 48 bytes covers the longest of the headers, 36, 45 and 48 bytes, so no program
    // code is transferred. The sizes expected above are still those of the full accounts, and so
    // cannot be taken from the length of the data received.
    EXPECT_EQ(params_of("getMultipleAccounts")[1],
        (Json{{"encoding", "base64"}, {"commitment", "confirmed"}, {"dataSlice", {{"offset", 0}, {"length", 48}}}}));

    EXPECT_EQ(program_info(primary(), {}).value(), Json::array());
    // The program-data read failing fails the whole call.
    error_for(0, "getMultipleAccounts", 1);
    // The first read, of the programs themselves, gets through because of the skip; the second
    // one, for the program data, fails. No partial records are given for the programs that did not
    // need it.
    auto failed = program_info(primary(), addresses);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("getMultipleAccounts is down"), std::string::npos);
}

TEST_F(ChainFacts, BalanceAndSignatures)
{
    // A random address that nothing has been sent to: its balance is 0 and its list of signatures
    // empty, and neither is an error.
    const std::string fresh = SitePublisher::random_address().to_base58();
    EXPECT_EQ(fetch_balance(primary(), fresh).value()["value"], 0);
    EXPECT_EQ(fetch_signatures(primary(), fresh), Json::array());
    EXPECT_EQ(params_of("getBalance"), Json::array({fresh, Json{{"commitment", "confirmed"}}}));
    EXPECT_EQ(params_of("getSignaturesForAddress"), Json::array({fresh, Json{{"limit", 8}, {"commitment", "confirmed"}}}));

    // Nine airdrops are one more than the limit of 8 signatures, so the cut can be seen below.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", Json::array({fresh, 1'000'000 + i})));
    // The amounts are 1,000,000 plus 0 to 8, and 0 + 1 + ... + 8 = 36.
    EXPECT_EQ(fetch_balance(primary(), fresh).value()["value"], 9 * 1'000'000 + 36);
    const Json list = fetch_signatures(primary(), fresh);
    ASSERT_EQ(list.size(), 8u);
    const Json node = cluster().call_result(0, "getSignaturesForAddress", Json::array({fresh, Json{{"limit", 8}}})).value();
    // The node's entries are passed on as they are, in its order and with its members.
    EXPECT_EQ(list, node);

    error_for(0, "getBalance");
    auto failed = fetch_balance(primary(), fresh);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::RpcError);
    // A fault on the balance leaves the signatures readable, and both ways of reading them give
    // the same list.
    EXPECT_EQ(read_recent_signatures(primary(), fresh).value(), list);
    error_for(0, "getSignaturesForAddress");
    // This form turns a failure into an empty list, so its caller cannot tell an unused address
    // from a node that is down.
    EXPECT_EQ(fetch_signatures(primary(), fresh), Json::array());
    // The reporting form says why.
    auto refused = read_recent_signatures(primary(), fresh);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("getSignaturesForAddress is down"), std::string::npos);
    // Neither checks the address: the node judges it.
    ASSERT_TRUE(cluster().reset());
    EXPECT_FALSE(fetch_balance(primary(), "not an address"));
    // The same bad address is an error for the balance and an empty list here, since this form
    // does not report errors.
    EXPECT_EQ(fetch_signatures(primary(), "not an address"), Json::array());
}

TEST_F(ChainFacts, StorageStatistics)
{
    // Blobs of at most 16 bytes, so that the 40-byte text is split in three while the 10-byte
    // texts take one each.
    SitePublisher publisher(cluster(), 16);
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    SiteContent content;
    // "/a.txt" and "/b.txt" have the same content and therefore the same blobs, which the totals
    // must count once. The files are not listed in the order expected in the result.
    content.files = {{"/c.txt", "ten bytes!", "text/plain"}, {"/a.txt", forty, "text/plain"},
        {"/d.txt", "ten bytes?", "text/plain"}, {"/b.txt", forty, "text/plain"}};
    PublishedSite site = publisher.publish("stored", content).value();
    auto resolver_ = resolver();
    // Resolved before the accounts are changed below, so the resolution describes the intact site
    // while the blob accounts read later do not match it.
    auto resolution = resolve_sol_address(*resolver_, "sol://" + site.site.to_base58() + ".localnet/").value();

    const PublishedVersion& version = site.versions[0];
    const std::vector<std::string>& forty_blobs = version.files[1].blobs; // 16 + 16 + 8 bytes
    ASSERT_EQ(forty_blobs.size(), 3u);
    ASSERT_EQ(version.files[3].blobs, forty_blobs);
    const std::string c_blob = version.files[0].blobs.at(0);
    const std::string d_blob = version.files[2].blobs.at(0);
    const Address program = publisher.program_id();
    const Address other_writer = SitePublisher::random_address();
    // Puts a blob account at the address that belongs to the hash, with a writer of the test's
    // choice. The callers pass the bytes the blob already had, so the writer is what changes.
    auto rewrite = [&](const std::string& hash, std::string_view bytes, const Address& writer) {
        testing::BlobFields blob;
        blob.content.assign(bytes.begin(), bytes.end());
        blob.writer = writer;
        ASSERT_TRUE(publisher.put_account(blob_address(program, hash), testing::build_blob_account(blob)));
    };
    rewrite(forty_blobs[0], forty.substr(0, 16), site.authority);
    rewrite(d_blob, "ten bytes?", other_writer);
    // One blob account too short to hold a header, one gone.
    ASSERT_TRUE(publisher.put_account(blob_address(program, forty_blobs[1]), Bytes(71, 1)));
    ASSERT_TRUE(publisher.remove_account(blob_address(program, c_blob)));

    ASSERT_TRUE(cluster().clear_requests());
    auto stats = site_storage_stats(primary(), *resolution, program);
    ASSERT_TRUE(stats) << stats.error().message();
    const size_t manifest_blobs = version.record.blob_hashes.size();
    // The balance the publisher gives each account here, the site's included, so rent can be
    // worked out by counting accounts.
    const uint64_t lamports = 1'000'000'000;
    auto file = [](const std::string& path, uint64_t stored, uint64_t size, size_t blobs) {
        return Json{{"path", path}, {"type", "text/plain"}, {"encoding", "identity"}, {"size", size},
            {"stored", stored}, {"blobs", blobs}};
    };
    const std::string zero = Address{}.to_base58();
    // Files are ordered by stored bytes, largest first. "/a.txt" has 16 + 8 = 24 stored, its
    // middle blob being too short, and "/c.txt" has 0. In the totals the shared 24 count once,
    // next to 10 and the manifest, while "raw" adds the declared sizes, 40 + 40 + 10 + 10 = 100.
    // Of 5 distinct file blobs 2 are missing, so rent covers 3. "own" marks the writer that is the
    // site's authority.
    const Json expected = {
        {"files", Json::array({file("/a.txt", 24, 40, 3), file("/b.txt", 24, 40, 3), file("/d.txt", 10, 10, 1),
                      file("/c.txt", 0, 10, 1)})},
        {"totals", {{"files", 4}, {"raw", 100}, {"stored", 24 + 10 + version.manifest.size()},
                       {"blobs", 5 + manifest_blobs}, {"missing", 2}, {"manifestBytes", version.manifest.size()},
                       {"manifestBlobs", manifest_blobs}}},
        {"rent", {{"blobs", (3 + manifest_blobs) * lamports}, {"site", lamports}}},
        {"writers", Json::array({Json{{"address", zero}, {"count", 1 + manifest_blobs}, {"own", false}},
                        Json{{"address", site.authority.to_base58()}, {"count", 1}, {"own", true}},
                        Json{{"address", other_writer.to_base58()}, {"count", 1}, {"own", false}}})},
    };
    EXPECT_EQ(dump_json(*stats), dump_json(expected));
    const Json log = cluster().requests(0).value();
    // One request for the blob headers and one for the site account, however many files share a
    // blob.
    ASSERT_EQ(log.size(), 2u);
    for (const Json& request : log) {
        // The request for a single address is the one for the site. Nothing but its balance is
        // needed, so it asks for 0 bytes of data, while blobs need their 72-byte header.
        const bool one = request["params"][0].size() == 1;
        EXPECT_EQ(request["params"][1]["dataSlice"], (Json{{"offset", 0}, {"length", one ? 0 : 72}}));
    }

    // Without the site account its rent is 0; a failed blob read fails.
    ASSERT_TRUE(publisher.remove_account(site.site));
    // The resolution made earlier is still used, so the call works without the site account.
    EXPECT_EQ(site_storage_stats(primary(), *resolution, program).value()["rent"]["site"], 0);
    error_for(0, "getMultipleAccounts");
    EXPECT_FALSE(site_storage_stats(primary(), *resolution, program));
}

TEST_F(ChainFacts, VersionHistory)
{
    SitePublisher publisher(cluster(), 1024);
    PublishedSite site = publisher.create_site("history").value();
    // Each call adds a version to site.versions, so version n is found there at index n - 1.
    auto publish = [&](std::vector<testing::SiteFile> files) {
        SiteContent content;
        content.files = std::move(files);
        ASSERT_TRUE(publisher.publish_version(site, content));
    };
    publish({{"/a", "one"}, {"/b", "two"}});
    publish({{"/a", "ONE"}, {"/c", "new"}, {"/b", "two"}});
    // Version 3 lists /a with its own sha256 but another size.
    publish({{"/a", "ONE"}, {"/c", "new"}, {"/d", "four"}});
    // Version 4 is the manifest of version 3 with the size of "/a" set to 99 and its sha256 left
    // alone, to see which of the two a comparison goes by.
    Json third = parse_json(site.versions[2].manifest).value();
    third["files"]["/a"]["size"] = 99;
    SiteContent edited;
    edited.manifest_override = dump_json(third);
    ASSERT_TRUE(publisher.publish_version(site, edited)); // version 4
    ASSERT_TRUE(cluster().advance_slot());

    auto resolver_ = resolver();
    // The last argument is the number of the newest version to look at; the list runs down from
    // there, newest first.
    auto history = site_version_diff(*resolver_, primary(), "localnet", site.site, 4);
    ASSERT_TRUE(history) << history.error().message();
    ASSERT_EQ(history->size(), 4u);
    const Json& newest = (*history)[0];
    EXPECT_EQ(keys_of(newest), (std::vector<std::string>{"version", "account", "lamports", "slot", "time",
                                   "manifestHash", "manifestBytes", "files", "bytes", "diff"}));
    const PublishedVersion& v4 = site.versions[3];
    EXPECT_EQ(newest["version"], 4);
    EXPECT_EQ(newest["account"], v4.version_account.to_base58());
    EXPECT_EQ(newest["lamports"], 1'000'000'000);
    EXPECT_EQ(newest["slot"], v4.record.slot);
    EXPECT_EQ(newest["time"], cluster().call_result(0, "getBlockTime", Json::array({v4.record.slot})).value());
    EXPECT_EQ(newest["manifestHash"], v4.record.manifest_hash);
    EXPECT_EQ(newest["manifestBytes"], v4.manifest.size());
    EXPECT_EQ(newest["files"], 3);
    // The sum of the sizes the manifest declares: 99 for "/a", 3 for "new" and 4 for "four". The
    // content of "/a" really has 3 bytes, so the sum does not come from the blobs.
    EXPECT_EQ(newest["bytes"], 99 + 3 + 4);
    auto diff = [](Json added, Json removed, Json changed) {
        return Json{{"added", std::move(added)}, {"removed", std::move(removed)}, {"changed", std::move(changed)}};
    };
    // The size of "/a" differs from version 3 but its sha256 does not, so nothing counts as
    // changed.
    EXPECT_EQ(newest["diff"], diff(Json::array(), Json::array(), Json::array()));
    // Version 3 against version 2: "/d" is new and "/b" is gone, while "/a" and "/c" are the same
    // in both.
    EXPECT_EQ((*history)[1]["diff"], diff({"/d"}, {"/b"}, Json::array()));
    EXPECT_EQ((*history)[2]["diff"], diff({"/c"}, Json::array(), {"/a"}));
    EXPECT_EQ((*history)[3]["version"], 1);
    // The first version has nothing to be compared with, which is null, unlike the three empty
    // lists of a version that changed nothing.
    EXPECT_EQ((*history)[3]["diff"], nullptr);

    // Version 2 gone: 3 compares with 1. A count of 0 lists nothing.
    ASSERT_TRUE(publisher.remove_account(site.versions[1].version_account));
    history = site_version_diff(*resolver_, primary(), "localnet", site.site, 3);
    ASSERT_EQ(history->size(), 2u);
    // Compared with version 1, the changes of versions 2 and 3 appear together: "/c" came with 2,
    // "/d" with 3, and "/a" changed in 2.
    EXPECT_EQ((*history)[0]["diff"], diff({"/c", "/d"}, {"/b"}, {"/a"}));
    EXPECT_EQ(site_version_diff(*resolver_, primary(), "localnet", site.site, 0).value(), Json::array());

    // No block time from the node: null.
    answer(0, "getBlockTime", nullptr);
    EXPECT_EQ(site_version_diff(*resolver_, primary(), "localnet", site.site, 1).value()[0]["time"], nullptr);
    error_for(0, "getBlockTime");
    // A failed read of the time gives the same null as a node that has none, so the history is not
    // lost over it.
    EXPECT_EQ(site_version_diff(*resolver_, primary(), "localnet", site.site, 1).value()[0]["time"], nullptr);
    // A version account of another kind fails the call.
    ASSERT_TRUE(cluster().reset());
    // An account that is there but is no version account fails the whole call, while one that is
    // gone was simply passed over above.
    ASSERT_TRUE(publisher.put_account(site.versions[1].version_account, Bytes(400, 0)));
    auto refused = site_version_diff(*resolver_, primary(), "localnet", site.site, 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::AccountError);
}

TEST_F(ChainFacts, VersionHistoryKeepsTheNewestTwelve)
{
    SitePublisher publisher(cluster(), 1024);
    PublishedSite site = publisher.create_site("long-history").value();
    for (int i = 1; i <= 20; ++i) {
        SiteContent content;
        content.files = {{"/index.html", "version " + std::to_string(i)}};
        // Gives version 15 a manifest that cannot be parsed, in the middle of the twelve listed,
        // so that the effect on both neighbours can be seen.
        if (i == 15)
            content.manifest_override = "not a manifest";
        ASSERT_TRUE(publisher.publish_version(site, content));
    }
    auto resolver_ = resolver();
    const Json history = site_version_diff(*resolver_, primary(), "localnet", site.site, 20).value();
    ASSERT_EQ(history.size(), 12u);
    // Index i holds version 20 - i, so the list ends with version 9 at index 11.
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(history[i]["version"], 20 - i);
    EXPECT_EQ(history[11]["diff"], nullptr); // version 9, though 8 exists
    EXPECT_EQ(history[10]["diff"]["changed"], Json::array({"/index.html"}));
    // Version 15's manifest does not load: no facts, no diffs on either side.
    const Json& broken = history[5];
    // The broken version keeps its place in the list, so a reader still sees that it exists.
    EXPECT_EQ(broken["version"], 15);
    EXPECT_EQ(broken["files"], 0);
    EXPECT_EQ(broken["bytes"], 0);
    EXPECT_EQ(broken["diff"], nullptr);
    // Version 16 loads, but the version before it does not, so there is nothing to compare it
    // with. It is not compared with version 14 instead, unlike the case of a version account that
    // is gone.
    EXPECT_EQ(history[4]["diff"], nullptr);
    // Version 14 is read as usual, so one broken manifest does not end the history at that point.
    EXPECT_EQ(history[6]["files"], 1);
}

} // namespace
} // namespace vorlen::core
