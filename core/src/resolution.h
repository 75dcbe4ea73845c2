#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/address.h"
#include "core/src/caches.h"
#include "core/src/error.h"
#include "core/src/site_accounts.h"
#include "core/src/url.h"

namespace vorlen::core {

class Resolver;
struct SiteManifest;

// The headers every successful answer for a resolution begins with, built
// on first use and shared by the copies of the resolution made for other
// paths of the same site.
struct ResolutionHeaders {
    std::once_flag built;
    std::vector<std::pair<std::string, std::string>> headers;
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
    std::shared_ptr<ResolutionHeaders> headers = std::make_shared<ResolutionHeaders>();
};

// The name service's domain account of a `.sol` name ("alice.sol" or
// "alice"). Names other than lower-case letters, digits and "-" fail.
[[nodiscard]] Result<Address> sns_name_account(std::string_view name);

// Turns a sol:// URL into the site, version and verified manifest it serves.
// Every account that decides what is served is read from all the cluster's
// endpoints at once; name and site reads are reused for a short time.
[[nodiscard]] Result<std::shared_ptr<const SiteResolution>> resolve_sol_address(Resolver& resolver,
    std::string_view url);

} // namespace vorlen::core
