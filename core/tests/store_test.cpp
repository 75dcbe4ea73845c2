/*
 * Tests how blobs and manifests are found, checked and cached, from single store files up to whole
 * fetches through a resolver. The first tests call the path, write, read and account-check
 * functions directly, on a temporary directory and hand-built accounts. The fixture tests run
 * fetches against a shared cluster, where a hash is looked up in memory, then in the store
 * directory, then on the chain. Store files are written in the background, so a test waits for
 * them before it looks at the directory. Requests are logged per endpoint, and taking the counts
 * also clears them, which separates a fetch from the publishing before it.
 */
#include "core/src/store.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/manifest.h"
#include "core/src/resolver.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/site_account_builders.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/temp_dir.h"

namespace vorlen::core {
namespace {

using testing::FakeClock;
using testing::LocalCluster;
using testing::SitePublisher;
using testing::directory_names;
using testing::TempDir;

// Gives the SHA-256 as 64 lower-case hex digits, which is also the file name that store_blob uses
// for the content.
std::string hash_of(std::string_view text) { return hex_lower(sha256(as_bytes(text))); }

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Plants a file behind the store's back. The parent is created first because a blob sits in a
// subdirectory named after its first two digits, which may not exist yet.
void write_text(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // the next line of a test can read it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(ContentStore, BlobPaths)
{
    const std::filesystem::path dir = "/profile/blobs";
    const std::string lower = hash_of("x");
    EXPECT_EQ(blob_store_path(dir, lower), dir / lower.substr(0, 2) / lower);
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Upper-case digits are accepted and kept as given; the path is not folded to lower case.
    EXPECT_EQ(blob_store_path(dir, upper), dir / upper.substr(0, 2) / upper);
    // In order: 63 digits, 65 digits, 64 characters ending in a non-hex letter, 64 characters that
    // start by climbing out of the directory, and nothing at all. The third and fourth have the
    // right length, so only a check of the characters can refuse them.
    for (std::string bad : {lower.substr(1), lower + "0", std::string(63, 'a') + "g", std::string("../") + lower.substr(3),
             std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(blob_store_path(dir, bad));
    }
}

TEST(ContentStore, WritesThroughATemporaryFile)
{
    TempDir dir;
    const std::string hash = hash_of("hello");
    ASSERT_TRUE(store_blob(dir.path(), hash, as_bytes("hello")));
    const auto path = *blob_store_path(dir.path(), hash);
    EXPECT_EQ(read_text(path), "hello");
    // The blob must be the sole entry: a temporary file left beside it would show up in this
    // listing.
    EXPECT_EQ(directory_names(path.parent_path()), std::vector<std::string>{hash});

    // Replacing a file works the same way.
    write_text(path, "junk");
    ASSERT_TRUE(store_blob(dir.path(), hash, as_bytes("hello")));
    EXPECT_EQ(read_text(path), "hello");

    // When the rename cannot happen, the temporary file goes too.
    const std::string other = hash_of("other");
    const auto blocked = *blob_store_path(dir.path(), other);
    // Puts a non-empty directory at the blob's final path, so a file cannot be renamed over it.
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(store_blob(dir.path(), other, as_bytes("other")));
    EXPECT_EQ(directory_names(blocked.parent_path()), std::vector<std::string>{other});

    // A store directory that cannot be created is no error either.
    write_text(dir.path() / "file", "x");
    // Here the store directory is itself a regular file, so no subdirectory can be made in it. The
    // result is a plain false.
    EXPECT_FALSE(store_blob(dir.path() / "file", hash, as_bytes("hello")));
    EXPECT_FALSE(store_blob(dir.path(), "not a hash", as_bytes("hello")));
}

TEST(ContentStore, ReadsOnlyFilesThatHashToTheirName)
{
    TempDir dir;
    auto resolver = Resolver::create();
    const std::string hash = hash_of("content");
    const auto path = *blob_store_path(dir.path(), hash);
    BlobMap found;

    // Nothing has been written yet, so this is the ordinary miss.
    EXPECT_FALSE(load_stored_blob(dir.path(), hash, resolver->blob_cache(), found));

    write_text(path, "tampered");
    EXPECT_FALSE(load_stored_blob(dir.path(), hash, resolver->blob_cache(), found));
    EXPECT_EQ(read_text(path), "tampered"); // left for the chain copy to replace
    // Bytes that fail the hash check must not reach the memory cache, where a later lookup would
    // find them under this hash.
    EXPECT_EQ(resolver->blob_cache_stats().entries, 0u);

    write_text(path, "content");
    ASSERT_TRUE(load_stored_blob(dir.path(), hash, resolver->blob_cache(), found));
    // A successful load gives the content to the caller through the map and also enters it in the
    // memory cache.
    EXPECT_EQ(as_text(*found.at(hash)), "content");
    EXPECT_EQ(resolver->blob_cache_stats().entries, 1u);

    // The name must match exactly, letter case included.
    std::string upper = hash;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The file is really there, at the path for the upper-case name, so the miss below comes from
    // comparing that name with the lower-case hash of the content and not from an absent file.
    write_text(*blob_store_path(dir.path(), upper), "content");
    EXPECT_FALSE(load_stored_blob(dir.path(), upper, resolver->blob_cache(), found));

    // A directory where the file should be is a miss.
    const std::string dir_hash = hash_of("dir");
    std::filesystem::create_directories(*blob_store_path(dir.path(), dir_hash));
    EXPECT_FALSE(load_stored_blob(dir.path(), dir_hash, resolver->blob_cache(), found));

    // So is a FIFO, without waiting for a writer.
    const std::string fifo_hash = hash_of("fifo");
    const auto fifo = *blob_store_path(dir.path(), fifo_hash);
    std::filesystem::create_directories(fifo.parent_path());
    // A blocking open for reading would wait here until a writer appeared, so a loader that did
    // that would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(load_stored_blob(dir.path(), fifo_hash, resolver->blob_cache(), found));
}

TEST(BlobAccounts, VerifiedAgainstTheirHash)
{
    const Address program = parse_builtin_address(kSiteProgramId);
    const Bytes content{'h', 'i'};
    const std::string hash = hex_lower(sha256(content));
    const std::string other = hash_of("other");
    // Not a real address. The function gets it as text, and the expected messages below show it
    // unchanged.
    const std::string address = "BlobAddress";

    // Builds an account owned by the program that holds "hi", after the caller's change to the
    // fields. The unchanged form is the accepted case, so each refusal can be put down to its
    // change.
    auto blob = [&](auto change) {
        testing::BlobFields fields;
        fields.content = content;
        change(fields);
        return std::optional(testing::fetched(program, testing::build_blob_account(fields)));
    };
    // Writes the sealed byte directly, for values that the boolean field of the builder cannot
    // express.
    auto flag = [&](uint8_t value) {
        auto account = blob([](auto&) { });
        account->data[1] = value;
        return account;
    };
    // Declares 2 bytes of content but holds only the first.
    auto cut_short = blob([](auto&) { });
    // Drops the 'i' of "hi". The case below therefore expects the hash of "h": the bytes present
    // are hashed, and the missing one is neither read nor made up.
    cut_short->data.pop_back();
    struct Case {
        const char* name;
        std::optional<FetchedAccount> account;
        // Ignored for the accepted case, which leaves the loop body before the kind is compared.
        ErrorKind kind;
        std::string message; // empty: accepted
    };
    // The message tells which check refused the account. Where the content is changed to "ho", the
    // header is pinned to the hash of "hi", so the header check passes and the hash of the bytes
    // themselves has to catch it. Where the header names another hash, the content is still right
    // and the header alone is at fault.
    const std::vector<Case> cases = {
        {"sound", blob([](auto&) { }), ErrorKind::Error, ""},
        {"absent", std::nullopt, ErrorKind::AccountError, "blob does not exist"},
        {"foreign owner", testing::fetched(parse_builtin_address(kSystemProgramId), blob([](auto&) { })->data),
            ErrorKind::AccountError, "blob is owned by 11111111111111111111111111111111, not " + program.to_base58()},
        {"not sealed", blob([](auto& f) { f.sealed = false; }), ErrorKind::IntegrityError,
            "blob " + hash + " is not sealed"},
        {"sealed flag 2", flag(2), ErrorKind::IntegrityError, "blob " + hash + " is not sealed"},
        {"header names another hash", blob([&](auto& f) { f.header_hash = sha256(as_bytes("other")); }),
            ErrorKind::IntegrityError, "blob account BlobAddress claims hash " + other},
        {"content changed", blob([&](auto& f) { f.content = {'h', 'o'}; f.header_hash = sha256(content); }),
            ErrorKind::IntegrityError, "RPC returned bytes hashing to " + hash_of("ho") + " for blob " + hash},
        {"declared length past the data", cut_short, ErrorKind::IntegrityError,
            "RPC returned bytes hashing to " + hash_of("h") + " for blob " + hash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same program, hash and address are passed for each case, so the account is all that
        // varies.
        auto verified = verify_blob_account(c.account, program, hash, address);
        if (c.message.empty()) {
            ASSERT_TRUE(verified) << verified.error().message();
            EXPECT_EQ(*verified, content);
            continue;
        }
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().kind(), c.kind);
        EXPECT_EQ(verified.error().message(), c.message);
    }
}

// The tiers against a local cluster of two endpoints, shared by the suite;
// blobs come from the primary only.
class BlobTiers : public testing::ClusterSuite<BlobTiers, 2> {
protected:
    void SetUp() override
    {
        ClusterSuite::SetUp();
        // A fatal assertion in the base SetUp returns from that function only. Without this check
        // the next line would dereference a cluster that never started.
        if (HasFatalFailure())
            return;
        m_cluster = &cluster();
        m_publisher.emplace(*m_cluster);
        m_resolver = make_resolver();
    }

    // Background writes must not land in a removed store directory.
    void TearDown() override { wait_for_stored_blobs(); }

    // Each resolver starts with empty memory but shares the fixture's store directory, so
    // replacing m_resolver stands for a new run of the program. With false, no directory is set
    // and the disk tier is left out.
    std::shared_ptr<Resolver> make_resolver(bool with_store = true)
    {
        ResolverOptions options;
        options.endpoints = {{"localnet", m_cluster->endpoint_urls()}};
        if (with_store)
            options.content_store_dir = m_store.path();
        options.clock = &m_clock;
        return Resolver::create(std::move(options));
    }

    // [{methods, accounts}] per endpoint, then zeroed.
    std::array<testing::RequestCounts, 2> take_counts()
    {
        // The counts cover what was sent since the last call, or since SetUp reset the cluster.
        // That includes requests made by publishing, so tests that compare whole method maps call
        // this once beforehand and drop the result.
        std::array<testing::RequestCounts, 2> counts{
            testing::request_counts(*m_cluster, 0).value(), testing::request_counts(*m_cluster, 1).value()};
        EXPECT_TRUE(m_cluster->clear_requests());
        return counts;
    }

    std::string put(std::string_view content) { return m_publisher->put_blob(as_bytes(content)).value(); }
    // The address follows from the program and the hash alone, so a test can name the account of a
    // blob that was never published.
    Address address_of(const std::string& hash) { return blob_address(m_publisher->program_id(), hash); }

    Result<std::vector<BlobContent>> fetch(std::vector<std::string> hashes, BlobFetchStats* stats = nullptr)
    {
        return fetch_site_blobs(*m_resolver, "localnet", hashes, stats);
    }

    // Members are destroyed in reverse order, so the resolver goes before the clock it points to
    // and before the store directory is removed. Keep m_resolver below both.
    FakeClock m_clock;
    TempDir m_store;
    LocalCluster* m_cluster = nullptr;
    std::optional<SitePublisher> m_publisher;
    std::shared_ptr<Resolver> m_resolver;
};

TEST_F(BlobTiers, MemoryThenStoreThenChain)
{
    const std::string one = put("one");
    const std::string two = put("second blob");
    take_counts();

    BlobFetchStats stats;
    // Four hashes asked for, two of them distinct. The result has one entry per request, in the
    // order asked, while the statistics count each distinct hash once.
    auto blobs = fetch({one, two, one, one}, &stats);
    ASSERT_TRUE(blobs) << blobs.error().message();
    ASSERT_EQ(blobs->size(), 4u);
    EXPECT_EQ(as_text(*(*blobs)[0]), "one");
    EXPECT_EQ(as_text(*(*blobs)[1]), "second blob");
    EXPECT_EQ((*blobs)[0], (*blobs)[3]); // shared, not copied
    EXPECT_EQ(stats.hits, 0u);
    EXPECT_EQ(stats.misses, 2u);
    // The sizes of the two contents, 3 for "one" and 11 for "second blob". Account headers are not
    // counted, nor is the repeated blob.
    EXPECT_EQ(stats.rpc_bytes, 3u + 11u);

    // One request to the primary, each blob account asked for once.
    auto counts = take_counts();
    EXPECT_EQ(counts[0].methods, (std::map<std::string, int>{{"getMultipleAccounts", 1}}));
    EXPECT_EQ(counts[0].reads(address_of(one)), 1);
    EXPECT_EQ(counts[0].reads(address_of(two)), 1);
    // The second endpoint must see nothing, since blobs are read from the primary alone.
    EXPECT_TRUE(counts[1].methods.empty());
    // Needed before reading the file, and also for the new run below, which must find both blobs
    // on disk.
    wait_for_stored_blobs();
    EXPECT_EQ(read_text(*blob_store_path(m_store.path(), one)), "one");
    EXPECT_EQ(m_resolver->blob_cache_stats().entries, 2u);

    // Memory.
    stats = {};
    ASSERT_TRUE(fetch({two, one}, &stats));
    EXPECT_EQ(stats.hits, 2u);
    EXPECT_EQ(stats.misses, 0u);
    EXPECT_EQ(take_counts()[0].methods, (std::map<std::string, int>{}));

    // A new run finds them on disk, then in memory.
    m_resolver = make_resolver();
    // Cleared so that the numbers below can come from this fetch only.
    stats = {};
    ASSERT_TRUE(fetch({one, one, two}, &stats));
    // A blob found on disk counts as a hit just like one found in memory, and the repeated hash
    // counts once: three requests, two hits.
    EXPECT_EQ(stats.hits, 2u);
    EXPECT_EQ(stats.misses, 0u);
    EXPECT_EQ(stats.rpc_bytes, 0u);
    // The files read from disk have been taken into the new resolver's memory.
    EXPECT_EQ(m_resolver->blob_cache_stats().entries, 2u);
    EXPECT_EQ(take_counts()[0].methods, (std::map<std::string, int>{}));
}

TEST_F(BlobTiers, WithoutAStoreEveryRunReadsTheChain)
{
    const std::string one = put("one");
    // Replaces the resolver from SetUp, which does have a store directory.
    m_resolver = make_resolver(false);
    ASSERT_TRUE(fetch({one}));
    m_resolver = make_resolver(false);
    ASSERT_TRUE(fetch({one}));
    // One call for each run: neither memory nor disk carries the blob from the first resolver to
    // the second.
    EXPECT_EQ(take_counts()[0].calls("getMultipleAccounts"), 2);
    EXPECT_TRUE(std::filesystem::is_empty(m_store.path()));
}

TEST_F(BlobTiers, CorruptedStoreFileIsReplacedFromTheChain)
{
    const std::string one = put("one");
    const auto path = *blob_store_path(m_store.path(), one);
    // The file has the right name and the wrong bytes. It is planted before the first fetch, so
    // memory cannot answer in its place.
    write_text(path, "evil");
    take_counts();

    BlobFetchStats stats;
    auto blobs = fetch({one}, &stats);
    ASSERT_TRUE(blobs) << blobs.error().message();
    EXPECT_EQ(as_text(*(*blobs)[0]), "one");
    // A file that fails its hash counts as a miss, exactly as if it were absent.
    EXPECT_EQ(stats.misses, 1u);
    EXPECT_EQ(take_counts()[0].reads(address_of(one)), 1);
    // The replacement is written in the background, so reading the file earlier could still give
    // the old bytes.
    wait_for_stored_blobs();
    EXPECT_EQ(read_text(path), "one");
    EXPECT_EQ(directory_names(path.parent_path()), std::vector<std::string>{one});
}

TEST_F(BlobTiers, TamperedChainBlobsAreRefused)
{
    const Bytes content{'o', 'k'};
    const std::string hash = hex_lower(sha256(content));
    struct Case {
        const char* name;
        testing::BlobFields fields;
        std::string message;
    };
    auto fields = [&](auto change) {
        testing::BlobFields f;
        f.content = content;
        change(f);
        return f;
    };
    // The fields are changed as in the direct test of the account check, but here the account
    // comes through a real fetch, which must pass the same message on.
    const std::vector<Case> cases = {
        {"sealed flag", fields([](auto& f) { f.sealed = false; }), "blob " + hash + " is not sealed"},
        {"header hash", fields([](auto& f) { f.header_hash = sha256(as_bytes("x")); }),
            "blob account " + address_of(hash).to_base58() + " claims hash " + hash_of("x")},
        {"content", fields([&](auto& f) { f.content = {'n', 'o'}; f.header_hash = sha256(content); }),
            "RPC returned bytes hashing to " + hash_of("no") + " for blob " + hash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Address address = blob_address(m_publisher->program_id(), hash);
        // All cases use the address for the same hash, so each one overwrites the account left by
        // the case before.
        ASSERT_TRUE(m_publisher->put_account(address, testing::build_blob_account(c.fields)));
        BlobFetchStats stats;
        auto blobs = fetch({hash}, &stats);
        ASSERT_FALSE(blobs);
        EXPECT_EQ(blobs.error().kind(), ErrorKind::IntegrityError);
        EXPECT_EQ(blobs.error().message(), c.message);
        // Counted before the chain was read.
        EXPECT_EQ(stats.misses, 1u);
        // Had a refused blob been cached, the next case would be answered from memory and would
        // not reach its own account.
        EXPECT_EQ(m_resolver->blob_cache_stats().entries, 0u);
        // Without the wait, a missing file might only mean that a background write had not
        // finished yet.
        wait_for_stored_blobs();
        EXPECT_FALSE(std::filesystem::exists(*blob_store_path(m_store.path(), hash)));
    }

    // The chain outlives each case and each test, so the last bad account has to be removed before
    // the hash can count as absent.
    ASSERT_TRUE(m_publisher->remove_account(blob_address(m_publisher->program_id(), hash)));
    auto missing = fetch({hash});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::AccountError);
    EXPECT_EQ(missing.error().message(), "blob does not exist");
}

TEST_F(BlobTiers, BlobsVerifiedBeforeAFailureStayCached)
{
    const std::string good = put("good");
    // The cluster's chain is shared by the suite, so no test here may publish this text.
    const std::string absent = hash_of("never published");
    auto blobs = fetch({good, absent});
    ASSERT_FALSE(blobs);
    EXPECT_EQ(blobs.error().message(), "blob does not exist");
    // The fetch as a whole fails and returns no blobs, yet the one that passed its check is kept
    // in memory and on disk, so a retry need not read it again.
    EXPECT_EQ(m_resolver->blob_cache_stats().entries, 1u);
    wait_for_stored_blobs();
    EXPECT_EQ(read_text(*blob_store_path(m_store.path(), good)), "good");
}

TEST_F(BlobTiers, UnreachablePrimaryIsAnRpcErrorAfterCounting)
{
    ResolverOptions options;
    // Nothing is expected to listen on this port, so the connection fails at once. No store
    // directory is set, so memory and the chain are the only tiers.
    options.endpoints = {{"localnet", {"http://127.0.0.1:1"}}};
    options.clock = &m_clock;
    m_resolver = Resolver::create(std::move(options));
    BlobFetchStats stats;
    auto blobs = fetch({hash_of("a"), hash_of("b"), hash_of("a")}, &stats);
    ASSERT_FALSE(blobs);
    EXPECT_EQ(blobs.error().kind(), ErrorKind::RpcError);
    // Three hashes with one repeated make two misses. They are counted before the request, so they
    // stand even though it failed.
    EXPECT_EQ(stats.misses, 2u);
}

TEST_F(BlobTiers, ManifestsAreCheckedParsedAndCached)
{
    testing::SiteContent content;
    content.files = {{"/index.html", "<h1>hi</h1>"}};
    content.extra = Json::parse(R"({"title":"Tiers"})");
    auto site = m_publisher->publish("tiers", content);
    ASSERT_TRUE(site) << site.error().message();
    const VersionRecord record = site->versions[0].record;
    // Drops the requests made by publishing, so that the single call counted below belongs to the
    // manifest.
    take_counts();

    auto manifest = load_manifest(*m_resolver, "localnet", record);
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ((*manifest)->title, "Tiers");
    ASSERT_NE(manifest_file_lookup(**manifest, "/index.html"), nullptr);
    EXPECT_EQ(take_counts()[0].calls("getMultipleAccounts"), 1);

    // Cached by hash: no read at all, even with the blobs gone from memory.
    m_resolver->blob_cache().insert("filler", std::make_shared<const Bytes>(65u << 20));
    auto again = load_manifest(*m_resolver, "localnet", record);
    ASSERT_TRUE(again);
    // Compares the pointers, not the text: both calls must return the same parsed object. The
    // missing requests alone would not show this, as the blob could also have come from the store
    // directory.
    EXPECT_EQ(*again, *manifest);
    EXPECT_EQ(take_counts()[0].methods, (std::map<std::string, int>{}));
}

TEST_F(BlobTiers, ManifestFailures)
{
    // Publishes the given text as the manifest, valid or not, and returns the record of the first
    // version. The cases change only this copy of the record; the published blobs stay as they
    // are.
    auto publish = [&](std::string manifest) {
        testing::SiteContent content;
        content.manifest_override = std::move(manifest);
        return m_publisher->publish("bad", content).value().versions[0].record;
    };
    struct Case {
        const char* name;
        VersionRecord record;
        ErrorKind kind;
        std::string message;
    };
    VersionRecord longer = publish(R"({"vorlen":1,"files":{}})");
    // The record now claims one byte more than the blobs hold, and the next one claims one byte
    // less. Both must be refused even though the blobs themselves are intact.
    longer.manifest_length += 1;
    VersionRecord shorter = publish(R"({"vorlen":1,"files":{},"title":"a"})");
    shorter.manifest_length -= 1;
    VersionRecord other_hash = publish(R"({"vorlen":1,"files":{},"title":"b"})");
    other_hash.manifest_hash = hash_of("something else");
    // The kind separates two failures. IntegrityError means the bytes do not match the record;
    // ManifestError means they match but cannot be accepted as a manifest. The nested case closes
    // all its 5000 brackets, so its depth is the only thing wrong with it.
    const std::vector<Case> cases = {
        {"one byte longer", longer, ErrorKind::IntegrityError, "manifest blobs do not hash to " + longer.manifest_hash},
        {"one byte shorter", shorter, ErrorKind::IntegrityError,
            "manifest blobs do not hash to " + shorter.manifest_hash},
        {"other hash", other_hash, ErrorKind::IntegrityError,
            "manifest blobs do not hash to " + other_hash.manifest_hash},
        {"not JSON", publish("<html>"), ErrorKind::ManifestError,
            "manifest is not JSON: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
            "while parsing value - invalid literal; last read: '<'"},
        {"breaks a rule", publish(R"({"vorlen":2,"files":{}})"), ErrorKind::ManifestError,
            "unsupported manifest version 2"},
        {"deeply nested", publish(R"({"vorlen":1,"files":{},"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}"),
            ErrorKind::ManifestError, "manifest is not JSON: JSON nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = load_manifest(*m_resolver, "localnet", c.record);
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error().kind(), c.kind);
        EXPECT_EQ(manifest.error().message(), c.message);
        // A manifest that failed must not be cached, or a second load would return it without
        // repeating the checks.
        EXPECT_EQ(m_resolver->manifest_cache().find(c.record.manifest_hash), nullptr);
    }

    // Bytes that are not UTF-8 are read with U+FFFD in their place.
    auto latin1 = load_manifest(*m_resolver, "localnet", publish("{\"vorlen\":1,\"files\":{},\"title\":\"caf\xe9\"}"));
    ASSERT_TRUE(latin1) << latin1.error().message();
    // The lone byte E9 would open a three-byte sequence in UTF-8, but a quote follows it. It
    // becomes one U+FFFD, which is EF BF BD when encoded, and the rest of the title survives.
    EXPECT_EQ((*latin1)->title, "caf\xEF\xBF\xBD");
}

} // namespace
} // namespace vorlen::core
