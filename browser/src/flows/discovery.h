#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/address.h"

namespace vorlen::core {
class Resolver;
}

namespace vorlen::browser {

struct App;

// A derived account that may be in use: its derivation index and address.
struct DiscoveryCandidate {
    uint32_t index = 0;
    core::Address public_key;
};

// The indices found in use, ascending; a failed read finds nothing.
struct DiscoveryResult {
    bool failed = false;
    std::vector<uint32_t> found;
};

// The indices past the first that discovery looks at.
inline constexpr uint32_t kDiscoveryCandidates = 19;
// Discovery stops after this many candidates in a row that are not in use.
inline constexpr uint32_t kDiscoveryMisses = 5;

// Reads each candidate's latest signature and balance, in order, on a task
// thread: an account with either is in use. It holds neither the App nor
// the wallet.
DiscoveryResult discover_accounts_job(
    const std::string& cluster, const std::vector<DiscoveryCandidate>& candidates, core::Resolver& resolver);

// After a restore: derives the candidates on the wallet worker (the seed
// never leaves it), reads them on the active tab's cluster, and adds the
// accounts found in use, again on the wallet worker. A locked wallet, one
// without a phrase, or a failed read adds nothing and reports nothing.
void start_account_discovery(App& app);

// Adds the found accounts and reports them.
void on_accounts_discovered(App& app, DiscoveryResult result);

} // namespace vorlen::browser
