#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/accounts.h"
#include "core/src/address.h"
#include "core/src/clock.h"
#include "core/src/error.h"
#include "core/src/site_accounts.h"
#include "core/src/url.h"

namespace vorlen::core {

class Resolver;
struct SiteManifest;

// What a `.sol` name stands on.
struct NameFacts {
    std::string name;  // for example "alice.sol"
    Address domain;    // the name service's domain account
    Address binding;   // the site program's name binding
    Address owner;     // the domain's owner, as the binding recorded it
    Address site;      // the bound site

    bool operator==(const NameFacts&) const = default;
};

// The site account as one quorum read found it: possibly absent.
struct SiteRead {
    std::optional<FetchedAccount> account;
    uint64_t slot = 0;
};

// Which site and version a sol:// URL serves. Immutable once built and
// shared by everyone who serves or shows it.
struct SiteResolution {
    SolUrl url;
    std::string cluster;
    std::vector<std::string> endpoints; // the cluster's endpoint URLs in configured order
    std::string slug;
    Address creator;
    Address authority;
    uint32_t version_count = 0;
    bool frozen = false;
    uint64_t version = 0; // the pin, or the count when unpinned
    VersionRecord record;
    // The version account read for a pinned older version.
    std::optional<Address> version_account;
    std::optional<NameFacts> name;
    std::shared_ptr<const SiteManifest> manifest;
    Address site;
    uint64_t read_slot = 0; // context slot of the site account's quorum read
    bool pinned = false;
};

// A map whose entries are used for a short time after they were stored
// (stamped with the clock's monotonic time) and replaced by the next store
// of the same key once stale. Its lock is held only for one lookup or one
// store, never across the reads that fill it.
template <class V>
class ResolutionCache {
public:
    ResolutionCache(Clock& clock, std::chrono::milliseconds freshness) : m_clock(clock), m_freshness(freshness) { }

    std::optional<V> find(const std::string& key) const
    {
        const auto now = m_clock.now();
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end() || now - it->second.stamp >= m_freshness)
            return std::nullopt;
        return it->second.value;
    }

    void insert(const std::string& key, V value)
    {
        const auto now = m_clock.now();
        std::lock_guard lock(m_mutex);
        m_entries.insert_or_assign(key, Entry{std::move(value), now});
    }

private:
    struct Entry {
        V value;
        std::chrono::steady_clock::time_point stamp;
    };

    Clock& m_clock;
    const std::chrono::milliseconds m_freshness;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

using NameCache = ResolutionCache<NameFacts>;
using SiteCache = ResolutionCache<std::shared_ptr<const SiteRead>>;

// The name service's domain account of a `.sol` name ("alice.sol" or
// "alice"). Names other than lower-case letters, digits and "-" fail.
[[nodiscard]] Result<Address> sns_name_account(std::string_view name);

// Turns a sol:// URL into the site, version and verified manifest it serves.
// Every account that decides what is served is read from all the cluster's
// endpoints at once; name and site reads are reused for a short time.
[[nodiscard]] Result<std::shared_ptr<const SiteResolution>> resolve_sol_address(Resolver& resolver,
    std::string_view url);

} // namespace vorlen::core
