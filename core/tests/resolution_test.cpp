#include "core/src/resolution.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/manifest.h"
#include "core/src/resolver.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/site_account_builders.h"
#include "core/tests/support/site_publisher.h"

namespace vorlen::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::LocalCluster;
using testing::PublishedName;
using testing::PublishedSite;
using testing::SiteContent;
using testing::SitePublisher;

TEST(SnsNameAccount, AgreesWithTheNameService)
{
    // The suffix is optional: both spellings have to give the same domain account, since callers
    // may pass a name with or without it.
    for (const char* name : {"bonfida.sol", "bonfida"}) {
        SCOPED_TRACE(name);
        auto domain = sns_name_account(name);
        ASSERT_TRUE(domain) << domain.error().message();
        EXPECT_EQ(domain->to_base58(), "Crf8hzfthWGbGbLTVCiqRqV5MVnbpHB1L9KQMd6gsinb");
    }
    // A lone hyphen is a valid name here, and it too gives one account with or without the suffix.
    EXPECT_EQ(sns_name_account("-.sol").value(), sns_name_account("-").value());
    // Matching is strict: upper case in the name or the suffix, an empty name, an underscore, a
    // further label and bytes outside ASCII are refused. Folding case is left to the caller, and
    // the message repeats the name just as it was passed.
    for (const char* name : {"Bonfida.sol", "bonfida.SOL", "", ".sol", "a_b.sol", "sub.bonfida.sol", "caf\xc3\xa9.sol"}) {
        SCOPED_TRACE(name);
        auto domain = sns_name_account(name);
        ASSERT_FALSE(domain);
        EXPECT_EQ(domain.error().kind(), ErrorKind::Error);
        EXPECT_EQ(domain.error().message(), std::string("unsupported .sol name ") + name);
    }
}

// Builds a site of one HTML page. The title goes into the extra JSON as well as the page, because
// the tests tell versions apart by the title of the resolved manifest and do not read the HTML.
SiteContent page(const std::string& title)
{
    SiteContent content;
    content.files = {{"/index.html", "<title>" + title + "</title>"}};
    content.extra = Json{{"title", title}};
    return content;
}

// A local cluster of two endpoints serving "localnet", and under a second
// name "devnet", to a resolver on a fake clock. The suite shares the
// cluster; each test publishes its own site and rebinds the name to it.
class Resolution : public testing::ClusterSuite<Resolution, 2> {
protected:
    void SetUp() override
    {
        // The base class goes first because it provides the cluster. A fatal failure in there ends
        // only that function, so it has to be looked for here before the cluster is used.
        ClusterSuite::SetUp();
        if (HasFatalFailure())
            return;
        m_cluster = &cluster();
        m_publisher.emplace(*m_cluster);

        ResolverOptions resolver;
        // Both names lead to the same two endpoints, so a read made for devnet shows in the same
        // counts as one made for localnet. That is how the cache test can see that the entries are
        // kept apart by cluster name.
        resolver.endpoints = {{"localnet", m_cluster->endpoint_urls()}, {"devnet", m_cluster->endpoint_urls()}};
        resolver.clock = &m_clock;
        m_resolver = Resolver::create(std::move(resolver));

        auto site = m_publisher->publish("alice", page("one"));
        ASSERT_TRUE(site) << site.error().message();
        // The second version is added before the site is moved into m_site, whose list of versions
        // the tests index by version number minus one.
        ASSERT_TRUE(m_publisher->publish_version(*site, page("two")));
        m_site = std::move(*site);
        auto name = m_publisher->bind_name(m_site, "alice.sol", m_owner);
        ASSERT_TRUE(name) << name.error().message();
        m_name = std::move(*name);
    }

    // Goes through the one resolver of the test, so a second call can be answered from what the
    // first one cached.
    Result<std::shared_ptr<const SiteResolution>> resolve(const std::string& url)
    {
        return resolve_sol_address(*m_resolver, url);
    }

    // How often each endpoint was asked for an account since the last call.
    using Counts = std::array<testing::RequestCounts, 2>;
    // Reads the counts of both endpoints before clearing them; the other way round they would be
    // lost. The clearing is checked with EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    Counts take_counts()
    {
        Counts counts{testing::request_counts(*m_cluster, 0).value(), testing::request_counts(*m_cluster, 1).value()};
        EXPECT_TRUE(m_cluster->clear_requests());
        return counts;
    }
    static int reads(const Counts& counts, size_t endpoint, const Address& account)
    {
        return counts[endpoint].reads(account);
    }

    std::string base58_url(const PublishedSite& site, std::string rest = "/")
    {
        return "sol://" + site.site.to_base58() + ".localnet" + rest;
    }

    // Declared before the resolver, which keeps a pointer to it: members are destroyed in reverse
    // order, so the clock outlives the fixture's hold on the resolver.
    FakeClock m_clock;
    LocalCluster* m_cluster = nullptr;
    // Optional because a publisher needs the cluster when it is built, and the cluster is not at
    // hand until SetUp runs.
    std::optional<SitePublisher> m_publisher;
    std::shared_ptr<Resolver> m_resolver;
    PublishedSite m_site;
    PublishedName m_name;
    // Drawn anew for each test, since the fixture is constructed per test. Bindings made for this
    // owner stop being valid when the name is registered to somebody else.
    const Address m_owner = SitePublisher::random_address();
};

TEST_F(Resolution, ByAddressNameAndPin)
{
    std::string base32_upper = m_site.site.to_base32();
    // Upper case is tried on the base32 form alone. It reads the same in either case, while in
    // base58 a change of case gives another address.
    std::transform(base32_upper.begin(), base32_upper.end(), base32_upper.begin(), ::toupper);
    // Taken once, ahead of the cases, and compared with the read slot of all of them. This relies
    // on the slot standing still while the cases do nothing but read.
    const uint64_t slot = m_cluster->call_result(0, "getSlot", Json::array()).value().get<uint64_t>();
    struct Case {
        std::string url;
        uint64_t version;
        std::string title;
        bool pinned;
        bool named;
    };
    // The forms cover both address encodings, a path with query and fragment, a missing final
    // slash, mixed case in scheme and name, and pins before a name or an address. A pin may have a
    // leading zero: v01 is version 1.
    const std::vector<Case> cases = {
        {base58_url(m_site), 2, "two", false, false},
        {"sol://" + m_site.site.to_base32() + ".localnet/a/b?q=1#f", 2, "two", false, false},
        {"sol://" + base32_upper + ".localnet", 2, "two", false, false},
        {"sol://alice.sol.localnet/", 2, "two", false, true},
        {"SOL://Alice.SOL.localnet", 2, "two", false, true},
        {"sol://v1.alice.sol.localnet/", 1, "one", true, true},
        {"sol://v2." + m_site.site.to_base58() + ".localnet/", 2, "two", true, false},
        {"sol://v01." + m_site.site.to_base58() + ".localnet/", 1, "one", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto resolved = resolve(c.url);
        ASSERT_TRUE(resolved) << resolved.error().message();
        const SiteResolution& r = **resolved;
        // The mainnet argument is the fallback for an address without a cluster. It has no effect
        // here, as all the cases name localnet.
        EXPECT_EQ(r.url, parse_sol_url(c.url, "mainnet").value());
        EXPECT_EQ(r.cluster, "localnet");
        EXPECT_EQ(r.endpoints, m_cluster->endpoint_urls());
        EXPECT_EQ(r.site, m_site.site);
        EXPECT_EQ(r.slug, "alice");
        EXPECT_EQ(r.creator, m_site.authority);
        EXPECT_EQ(r.authority, m_site.authority);
        EXPECT_EQ(r.version_count, 2u);
        EXPECT_FALSE(r.frozen);
        EXPECT_EQ(r.version, c.version);
        // Versions count from 1 and the list from 0, so version 2 is compared with versions[1].
        EXPECT_EQ(r.record, m_site.versions[c.version - 1].record);
        EXPECT_EQ(r.pinned, c.pinned);
        EXPECT_EQ(r.read_slot, slot);
        // Only an older pinned version is read from its own account.
        if (c.version < 2)
            EXPECT_EQ(r.version_account, m_site.versions[0].version_account);
        else
            EXPECT_FALSE(r.version_account);
        // Fatal, because the next line dereferences the manifest.
        ASSERT_TRUE(r.manifest);
        EXPECT_EQ(r.manifest->title, c.title);
        if (c.named) {
            ASSERT_TRUE(r.name);
            // The name comes back in lower case with its suffix, even for Alice.SOL. The
            // parentheses keep the macro from splitting the braced list at its commas.
            EXPECT_EQ(*r.name, (NameFacts{"alice.sol", m_name.domain, m_name.binding, m_owner, m_site.site}));
        } else {
            EXPECT_FALSE(r.name);
        }
    }
}

TEST_F(Resolution, ErrorTexts)
{
    // A binding left behind by a name that is no longer registered.
    const Address ghost_domain = sns_name_account("ghost.sol").value();
    ASSERT_TRUE(m_publisher->put_account(name_binding_address(m_publisher->program_id(), ghost_domain),
        testing::build_name_binding(ghost_domain, m_site.site, m_owner)));
    // Registered but not bound, so the domain account exists and the binding account does not.
    ASSERT_TRUE(m_publisher->register_name("lonely.sol", m_owner));
    // The binding keeps the owner it was made for. Registering the name to a random address
    // afterwards makes the two owners differ, which is what a sale looks like.
    ASSERT_TRUE(m_publisher->bind_name(m_site, "sold.sol", m_owner));
    ASSERT_TRUE(m_publisher->register_name("sold.sol", SitePublisher::random_address()));
    // Bound first and then overwritten with the System program as the owner of the domain account,
    // so the lookup stops at the check of the owning program.
    const Address foreign_domain = m_publisher->bind_name(m_site, "foreign.sol", m_owner).value().domain;
    ASSERT_TRUE(m_publisher->put_account(foreign_domain, testing::build_domain_account(m_owner),
        parse_builtin_address(kSystemProgramId)));

    const PublishedSite empty = m_publisher->create_site("empty").value();
    const std::string empty_site = empty.site.to_base58();

    // Version 1 of this site is rewritten to claim another site, and
    // version 1 of a third site to claim number 2.
    PublishedSite stolen = m_publisher->publish("stolen", page("s1")).value();
    // The second version is needed: while version 1 is the newest it is served from the site
    // account, and the rewritten version account would not be read.
    ASSERT_TRUE(m_publisher->publish_version(stolen, page("s2")));
    ASSERT_TRUE(m_publisher->put_account(stolen.versions[0].version_account,
        testing::build_version_account(1, m_site.site, {})));
    PublishedSite renumbered = m_publisher->publish("renumbered", page("r1")).value();
    ASSERT_TRUE(m_publisher->publish_version(renumbered, page("r2")));
    // The site is right and the number alone is wrong, yet the error is the same as for a foreign
    // site. Both have to match.
    ASSERT_TRUE(m_publisher->put_account(renumbered.versions[0].version_account,
        testing::build_version_account(2, renumbered.site, {})));

    SiteContent bad_manifest;
    // The JSON escape puts a real line break into the content type. The expected message shows it
    // escaped again, so the error stays on one line.
    bad_manifest.manifest_override = R"({"vorlen":1,"files":{"/a":{"type":"text/html\n"}}})";
    const PublishedSite broken = m_publisher->publish("broken", bad_manifest).value();

    const std::string site = m_site.site.to_base58();
    const std::string nowhere = SitePublisher::random_address().to_base58();
    struct Case {
        std::string url;
        ErrorKind kind;
        std::string message;
    };
    // The long pin gets as far as the version count and is not refused as a bad address. The
    // domain account of the name fails on its owner, whereas the binding account passes that check
    // and fails on its contents. An address without a cluster falls to mainnet, for which this
    // resolver has no endpoints.
    const std::vector<Case> cases = {
        {"sol://ghost.sol.localnet/", ErrorKind::NotFoundError, "ghost.sol is not registered on localnet"},
        {"sol://lonely.sol.localnet/", ErrorKind::NotFoundError,
            "\"lonely.sol\" is not bound to a vorlen site on localnet"},
        {"sol://sold.sol.localnet/", ErrorKind::NotFoundError,
            "sold.sol changed hands since it was bound; the new owner has to bind it again"},
        {"sol://foreign.sol.localnet/", ErrorKind::AccountError,
            "domain account is owned by 11111111111111111111111111111111, not SNS"},
        {"sol://" + empty_site + ".localnet/", ErrorKind::NotFoundError,
            "site " + empty_site + " has not published anything yet"},
        {"sol://v1." + empty_site + ".localnet/", ErrorKind::NotFoundError,
            "site " + empty_site + " has not published anything yet"},
        {"sol://v3.alice.sol.localnet/", ErrorKind::NotFoundError, "site " + site + " only has 2 versions"},
        {"sol://v9007199254740991.alice.sol.localnet/", ErrorKind::NotFoundError,
            "site " + site + " only has 2 versions"},
        {"sol://v1." + stolen.site.to_base58() + ".localnet/", ErrorKind::IntegrityError,
            "version account " + stolen.versions[0].version_account.to_base58() + " does not belong to "
                + stolen.site.to_base58()},
        {"sol://v1." + renumbered.site.to_base58() + ".localnet/", ErrorKind::IntegrityError,
            "version account " + renumbered.versions[0].version_account.to_base58() + " does not belong to "
                + renumbered.site.to_base58()},
        {"sol://" + nowhere + ".localnet/", ErrorKind::AccountError, "site does not exist"},
        {"sol://" + m_name.domain.to_base58() + ".localnet/", ErrorKind::AccountError,
            "site is owned by namesLPneVptA9Z5rqUDD9tMTWEJwofgaYwp8cawRkX, not "
                + m_publisher->program_id().to_base58()},
        {"sol://" + m_name.binding.to_base58() + ".localnet/", ErrorKind::AccountError, "site is not a vorlen site"},
        {"sol://" + broken.site.to_base58() + ".localnet/", ErrorKind::ManifestError,
            "/a has a bad content type \"text/html\\n\""},
        {"sol://a_b.sol.localnet/", ErrorKind::SolUrlError, "bad .sol name a_b.sol"},
        {"sol://alice.sol/", ErrorKind::SolUrlError, "no RPC endpoints configured for cluster mainnet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto resolved = resolve(c.url);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().kind(), c.kind);
        EXPECT_EQ(resolved.error().message(), c.message);
    }
}

TEST_F(Resolution, NamesAndSitesAreReusedForTwoSeconds)
{
    const std::string url = "sol://alice.sol.localnet/";
    ASSERT_TRUE(resolve(url));
    Counts counts = take_counts();
    // Accounts are read from both endpoints so that the answers can be compared, hence one read on
    // each and not one in total.
    for (size_t endpoint : {0u, 1u}) {
        SCOPED_TRACE(endpoint);
        EXPECT_EQ(reads(counts, endpoint, m_name.domain), 1);
        EXPECT_EQ(reads(counts, endpoint, m_name.binding), 1);
        EXPECT_EQ(reads(counts, endpoint, m_site.site), 1);
    }
    // The manifest's blobs come from the primary alone.
    const Address manifest_blob = blob_address(m_publisher->program_id(), m_site.versions[1].record.blob_hashes[0]);
    EXPECT_EQ(reads(counts, 0, manifest_blob), 1);
    EXPECT_EQ(reads(counts, 1, manifest_blob), 0);

    // One millisecond short of the limit. The address form finds the site entry that the name left
    // behind, so neither call sends anything.
    m_clock.advance(1999ms);
    ASSERT_TRUE(resolve(url));
    ASSERT_TRUE(resolve(base58_url(m_site)));
    EXPECT_TRUE(take_counts()[0].methods.empty());

    // Two seconds after the first read, both are read again; the manifest
    // stays cached by its hash.
    m_clock.advance(1ms);
    // The age is now exactly 2000 ms, which already counts as stale.
    ASSERT_TRUE(resolve(url));
    counts = take_counts();
    EXPECT_EQ(reads(counts, 0, m_name.domain), 1);
    EXPECT_EQ(reads(counts, 0, m_site.site), 1);
    EXPECT_EQ(reads(counts, 0, manifest_blob), 0);

    // Another cluster has entries of its own.
    ASSERT_TRUE(resolve("sol://alice.sol.devnet/"));
    // The localnet entries are still fresh at this point, so these reads show that they were not
    // used for devnet.
    counts = take_counts();
    EXPECT_EQ(reads(counts, 0, m_name.domain), 1);
    EXPECT_EQ(reads(counts, 0, m_site.site), 1);
}

TEST_F(Resolution, TransferIsNoticedOnceTheNameEntryIsStale)
{
    const std::string url = "sol://alice.sol.localnet/";
    ASSERT_TRUE(resolve(url));
    // Changes the owner in the domain account and leaves the binding as it was. The next call
    // still succeeds from the cached name.
    ASSERT_TRUE(m_publisher->register_name("alice.sol", SitePublisher::random_address()));
    EXPECT_TRUE(resolve(url));
    m_clock.advance(2s);
    auto resolved = resolve(url);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(),
        "alice.sol changed hands since it was bound; the new owner has to bind it again");

    // The new owner binds it again.
    ASSERT_TRUE(m_publisher->bind_name(m_site, "alice.sol", SitePublisher::random_address()));
    // Works without moving the clock, because the failure just before was not kept.
    EXPECT_TRUE(resolve(url));
}

TEST_F(Resolution, FailedNamesAreNotCachedButMissingSitesAre)
{
    ASSERT_TRUE(m_publisher->register_name("lonely.sol", m_owner));
    const Address lonely = sns_name_account("lonely.sol").value();
    EXPECT_FALSE(resolve("sol://lonely.sol.localnet/"));
    EXPECT_FALSE(resolve("sol://lonely.sol.localnet/"));
    // Two calls made two reads: a name that fails is looked up again at once, so binding it takes
    // effect without a wait.
    EXPECT_EQ(reads(take_counts(), 0, lonely), 2);

    const Address nowhere = SitePublisher::random_address();
    const std::string url = "sol://" + nowhere.to_base58() + ".localnet/";
    EXPECT_FALSE(resolve(url));
    EXPECT_FALSE(resolve(url));
    // The missing site was read once for two calls. Its absence is kept as long as a site that was
    // found.
    EXPECT_EQ(reads(take_counts(), 0, nowhere), 1);

    // Published meanwhile, it shows once the absence is stale.
    m_clock.advance(1s);
    testing::SiteFields fields;
    fields.slug = "late";
    ASSERT_TRUE(m_publisher->put_account(nowhere, testing::build_site_account(fields)));
    auto still = resolve(url);
    ASSERT_FALSE(still);
    // The account is there by now, but the absence is one second old and still answers.
    EXPECT_EQ(still.error().message(), "site does not exist");
    m_clock.advance(1s);
    auto now = resolve(url);
    ASSERT_FALSE(now);
    // The changed message shows that the account was read: it is a site now, though one without a
    // version.
    EXPECT_EQ(now.error().message(), "site " + nowhere.to_base58() + " has not published anything yet");
}

TEST_F(Resolution, PinnedOlderVersionsReadTheirAccountEveryTime)
{
    const std::string url = "sol://v1.alice.sol.localnet/";
    ASSERT_TRUE(resolve(url));
    ASSERT_TRUE(resolve(url));
    const Counts counts = take_counts();
    // Two resolutions give two reads on each endpoint, while the name's domain was read once in
    // the same time. Version accounts are not cached as names and sites are.
    EXPECT_EQ(reads(counts, 0, m_site.versions[0].version_account), 2);
    EXPECT_EQ(reads(counts, 1, m_site.versions[0].version_account), 2);
    EXPECT_EQ(reads(counts, 0, m_name.domain), 1);

    // A pin of the newest version is served from the site account.
    ASSERT_TRUE(resolve("sol://v2.alice.sol.localnet/"));
    EXPECT_EQ(reads(take_counts(), 0, m_site.versions[1].version_account), 0);
}

TEST_F(Resolution, EndpointsThatDisagreeAreAQuorumError)
{
    ASSERT_TRUE(m_cluster->set_fault(1, Json{{"mode", "divergent"}}));
    auto resolved = resolve(base58_url(m_site));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind(), ErrorKind::QuorumError);
    EXPECT_TRUE(resolved.error().message().starts_with("RPC endpoints disagree on " + m_site.site.to_base58()))
        << resolved.error().message();
    // The disagreement is given three pauses of 750 ms to settle before it becomes an error. They
    // pass on the fake clock, so the test does not wait.
    EXPECT_EQ(m_clock.sleeps(), (std::vector<std::chrono::milliseconds>{750ms, 750ms, 750ms}));
}

TEST_F(Resolution, ManyThreadsAtOnce)
{
    // Filled with an error first, so a slot that no thread wrote would show as not run. The vector
    // keeps its size and each thread writes its own element, so no lock is needed.
    std::vector<Result<std::shared_ptr<const SiteResolution>>> results(8, fail(ErrorKind::Error, "not run"));
    {
        // The threads join when this scope closes, which must come before the results are read.
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] { results[i] = resolve(i % 2 ? "sol://alice.sol.localnet/" : base58_url(m_site)); });
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ((*result)->manifest->title, "two");
    }
}

} // namespace
} // namespace vorlen::core
