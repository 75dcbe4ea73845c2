#pragma once

#include <cstdint>
#include <string>

#include "browser/src/app/app.h"
#include "core/src/address.h"
#include "core/src/json.h"
#include "support/flows_fixture.h"

namespace vorlen::testing {

// A site's trust as its resolution leaves it, reached by "shop.sol".
core::Json site_trust(const std::string& address, const std::string& cluster, core::Json manifest = nullptr);

// A browser with pages that send wallet calls through the gate; each call's
// settlement is read back from what the page was told.
struct Pages {
    explicit Pages(WalletState state = WalletState::Unlocked);

    // A tab whose page committed at `url`; a site page's trust is given.
    uint32_t open(const std::string& url, core::Json trust = nullptr);
    void load(uint32_t id, const std::string& url, core::Json trust = nullptr);
    // The tab's site resolved to this trust.
    void resolve(uint32_t id, core::Json trust);
    uint64_t send(uint32_t tab, const std::string& method, core::Json params = core::Json::object());
    // [resolved, value] of the call's settlement; null while it is pending.
    core::Json settled(uint64_t call) const;
    core::Json connections() const;
    core::Address active_key() const;

    FlowsFixture f;
    browser::App& app;
    uint64_t next_call = 1;
};

// A settlement as `Pages::settled` reads it.
core::Json resolved(core::Json value);
core::Json refused(const std::string& text);

} // namespace vorlen::testing
