/*
 * Turns a .sol URL into a site's resolution: its record, version, manifest and endpoints.
 * resolve_sol_address first tries a recent result for the same URL head; failing that, it goes
 * from name, if there is one, to site account, version and manifest, each step needing the one
 * before. The name and site caches also hand back a stamp, and the earlier of the two goes with
 * the finished resolution into the recent ones. An error returns at once, before anything is
 * stored there.
 */
#include "core/src/resolution.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "core/src/constants.h"
#include "core/src/hash.h"
#include "core/src/manifest.h"
#include "core/src/pda.h"
#include "core/src/resolver.h"
#include "core/src/store.h"

namespace vorlen::core {

namespace {

constexpr std::string_view kNameServicePrefix = "SPL Name Service";

// A binding keeps the owner it was made under, so it is checked against the domain's present
// owner. If A bound the name and then passed it to B, the binding still says A, and the name is
// refused until B binds it again.
Result<NameFacts> check_name_accounts(std::string_view name, std::string_view cluster, const Address& program_id,
    const Address& domain, const Address& binding, const std::optional<FetchedAccount>& binding_account,
    const std::optional<FetchedAccount>& domain_account)
{
    // The domain decides first: a binding left behind by an expired name
    // must not make it look registered.
    if (!domain_account)
        return fail(ErrorKind::NotFoundError, fmt::format("{} is not registered on {}", name, cluster));
    if (!binding_account)
        return fail(ErrorKind::NotFoundError, fmt::format("\"{}\" is not bound to a vorlen site on {}", name, cluster));
    NameBindingRecord bound = TRY(parse_name_binding(binding_account, program_id));
    Address owner = TRY(parse_domain_account(*domain_account));
    if (owner != bound.owner)
        return fail(ErrorKind::NotFoundError,
            fmt::format("{} changed hands since it was bound; the new owner has to bind it again", name));
    return NameFacts{std::string(name), domain, binding, bound.owner, bound.site};
}

using Stamp = std::chrono::steady_clock::time_point;

// stamp is set on both successful paths, from the cached entry or from the insert. Failures return
// before the insert, so an unregistered or unbound name is not remembered here.
Result<NameFacts> resolve_name(Resolver& resolver, const std::string& name, const std::string& cluster, Stamp& stamp)
{
    const std::string key = fmt::format("{}:name:{}", cluster, name);
    if (auto cached = resolver.name_cache().find(key, &stamp))
        return *cached;

    const Address domain = TRY(sns_name_account(name));
    const Address binding = name_binding_address(resolver.site_program_id(), domain);
    // The order fixes which answer is which below: accounts[0] is the binding, accounts[1] the
    // domain.
    const std::array<Address, 2> keys{binding, domain};
    QuorumRead read = TRY(quorum_fetch(resolver, cluster, keys));
    NameFacts facts = TRY(check_name_accounts(
        name, cluster, resolver.site_program_id(), domain, binding, read.accounts[0], read.accounts[1]));
    stamp = resolver.name_cache().insert(key, facts);
    return facts;
}

Result<std::shared_ptr<const SiteRead>> read_site(Resolver& resolver, const Address& site, const std::string& cluster,
    Stamp& stamp)
{
    const std::string key = fmt::format("{}:site:{}", cluster, site.to_base58());
    if (auto cached = resolver.site_cache().find(key, &stamp))
        return *cached;

    const std::array<Address, 1> keys{site};
    QuorumRead read = TRY(quorum_fetch(resolver, cluster, keys));
    // Filled while still mutable, then shared as const. The account is stored unparsed, so the
    // caller parses it on a cache hit too.
    auto entry = std::make_shared<SiteRead>();
    entry->account = std::move(read.accounts[0]);
    entry->slot = read.slot;
    std::shared_ptr<const SiteRead> shared = std::move(entry);
    // An absent site is stored too: a page's many requests for a missing
    // site read the chain once.
    stamp = resolver.site_cache().insert(key, shared);
    return shared;
}

Result<VersionAccountRecord> read_pinned_version(Resolver& resolver, const std::string& cluster, const Address& site,
    uint32_t pin)
{
    const Address address = version_address(resolver.site_program_id(), site, pin);
    const std::array<Address, 1> keys{address};
    QuorumRead read = TRY(quorum_fetch(resolver, cluster, keys));
    VersionAccountRecord version = TRY(parse_version_account(read.accounts[0], resolver.site_program_id()));
    // The site and number the account states must match those its address was derived from;
    // parsing alone does not compare them with this request.
    if (version.site != site || version.number != pin)
        return fail(ErrorKind::IntegrityError,
            fmt::format("version account {} does not belong to {}", address.to_base58(), site.to_base58()));
    return version;
}

} // namespace

Result<Address> sns_name_account(std::string_view name)
{
    // The .sol suffix is optional. Once it is gone a dot is invalid, so a.b.sol is refused, as are
    // upper-case letters and an empty name.
    std::string_view rest = name;
    if (rest.ends_with(".sol"))
        rest.remove_suffix(4);
    bool valid = !rest.empty();
    for (char c : rest) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            valid = false;
    }
    if (!valid)
        return fail(ErrorKind::Error, fmt::format("unsupported .sol name {}", name));

    // Prefix and name are joined with nothing between them: example.sol hashes "SPL Name
    // Serviceexample". The hash also brings a name of any length to 32 bytes, the longest seed
    // find_program_address takes.
    std::string hashed_input(kNameServicePrefix);
    hashed_input += rest;
    const Hash32 hashed = sha256(as_bytes(hashed_input));
    const Hash32 no_class{};
    const Address root = parse_builtin_address(kSolRootDomain);
    // Seeds are hashed in this order, so the class slot has to be filled even when there is no
    // class.
    const std::array<ByteView, 3> seeds{ByteView(hashed), ByteView(no_class), root.view()};
    return find_program_address(seeds, parse_builtin_address(kNameServiceProgramId)).first;
}

namespace {

// A recent resolution of the same host serves another path of the same
// site: only the URL's path, query and fragment differ.
std::shared_ptr<const SiteResolution> recent_resolution(Resolver& resolver, std::string_view url,
    std::string_view head)
{
    std::shared_ptr<const SiteResolution> recent = resolver.recent_resolutions().find(head);
    if (!recent)
        return nullptr;
    // This thread's last copies for other paths, by the resolution they
    // copy (held, so its address names no other while the copy is kept)
    // and the whole URL.
    struct Copy {
        std::shared_ptr<const SiteResolution> source;
        std::string url;
        std::shared_ptr<const SiteResolution> copy;
    };
    // One set per thread, so no lock is needed. The eight slots are overwritten in turn, next_copy
    // going from 7 back to 0.
    thread_local std::array<Copy, 8> copies;
    thread_local size_t next_copy = 0;
    for (const Copy& kept : copies) {
        if (kept.source.get() == recent.get() && kept.url == url)
            return kept.copy;
    }
    SolUrl same = recent->url;
    set_sol_url_tail(same, url.substr(head.size()));
    if (same == recent->url)
        return recent;
    // The recent resolution is shared and const, so the new tail goes into a copy; the manifest
    // itself stays shared through its pointer.
    auto copy = std::make_shared<SiteResolution>(*recent);
    copy->url = std::move(same);
    copies[next_copy] = Copy{recent, std::string(url), copy};
    next_copy = (next_copy + 1) % copies.size();
    return copy;
}

} // namespace

Result<std::shared_ptr<const SiteResolution>> resolve_sol_address(Resolver& resolver, std::string_view url)
{
    const std::string_view head = sol_url_head(url);
    if (!head.empty()) {
        if (auto recent = recent_resolution(resolver, url, head))
            return recent;
    }
    // Taken before the caches and the chain are read and passed to insert at the end, so it marks
    // the state this work began from.
    const uint64_t generation = resolver.recent_resolutions().generation();

    SolUrl parsed = TRY(parse_sol_url(url, resolver.default_cluster()));
    const std::string cluster = parsed.cluster;

    std::optional<NameFacts> name;
    Address site;
    // max() lets the site's stamp win the minimum below when the URL holds an address and no name
    // is read.
    Stamp stamp = Stamp::max();
    if (const std::string* text = parsed.name()) {
        name = TRY(resolve_name(resolver, *text, cluster, stamp));
        site = name->site;
    } else {
        site = *parsed.address();
    }

    Stamp site_stamp;
    std::shared_ptr<const SiteRead> site_read = TRY(read_site(resolver, site, cluster, site_stamp));
    // The result counts as no fresher than its older half: stamps of 10 s for the name and 25 s
    // for the site give 10 s.
    stamp = std::min(stamp, site_stamp);
    SiteRecord record = TRY(parse_site_account(site_read->account, resolver.site_program_id()));

    if (record.version_count == 0)
        return fail(ErrorKind::NotFoundError, fmt::format("site {} has not published anything yet", site.to_base58()));
    const uint64_t count = record.version_count;
    if (parsed.pin && *parsed.pin > count)
        return fail(ErrorKind::NotFoundError,
            fmt::format("site {} only has {} versions", site.to_base58(), record.version_count));

    auto resolution = std::make_shared<SiteResolution>();
    // A pin on the newest version uses the record already in the site account and saves a read:
    // with 5 versions, pin 5 comes here and pin 3 goes to its own version account.
    if (!parsed.pin || *parsed.pin == count) {
        resolution->record = std::move(*record.newest);
        resolution->version = count;
    } else {
        const auto pin = static_cast<uint32_t>(*parsed.pin);
        VersionAccountRecord version = TRY(read_pinned_version(resolver, cluster, site, pin));
        resolution->record = std::move(version.record);
        resolution->version = pin;
        resolution->version_account = version_address(resolver.site_program_id(), site, pin);
    }

    resolution->manifest = TRY(load_manifest(resolver, cluster, resolution->record));

    std::shared_ptr<const RpcPool> pool = TRY(build_cluster_clients(resolver, cluster));
    for (const auto& client : *pool)
        resolution->endpoints.push_back(client->url());

    resolution->cluster = cluster;
    resolution->slug = std::move(record.slug);
    resolution->creator = record.creator;
    resolution->authority = record.authority;
    resolution->version_count = record.version_count;
    resolution->frozen = record.frozen;
    resolution->name = std::move(name);
    resolution->site = site;
    resolution->read_slot = site_read->slot;
    resolution->pinned = parsed.pin.has_value();
    // Moved only now because the pin is still read from parsed on the line before.
    resolution->url = std::move(parsed);
    std::shared_ptr<const SiteResolution> shared = std::move(resolution);
    // An older pinned version stands on a version account read each time.
    if (!shared->version_account)
        resolver.recent_resolutions().insert(head, shared, stamp, generation);
    return shared;
}

} // namespace vorlen::core
