#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app_slots.h"
#include "core/src/address.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Who asks: the page behind a wallet call, as the approvals and grants
// name it.
struct Requester {
    // The .sol name a site was reached by, else its address; a web page's
    // origin.
    std::string label;
    std::string cluster;
    // An on-chain site's address, with the programs its manifest declares.
    std::optional<std::string> site;
    std::optional<std::vector<std::string>> declared;
    // Whether the site publishes a manifest: only then are its
    // transactions checked against the programs it declares.
    bool manifest = false;
    // A site whose tab holds its resolution: the browser read it from the
    // chain and checked what it serves.
    bool verified = false;
    // What the page calls itself (its manifest's title, even an empty one,
    // else its document's title): shown, if at all, after the label and as
    // the page's own words, never in its place.
    std::optional<std::string> title;
};

// The requester of the page that sent `reply` in its tab. The tab's trust
// counts only while it belongs to the address that page committed at: a
// tab whose address moved on (a refused download, a load on its way) still
// shows, and is asked by, the page before. The tab must exist.
Requester requester_json(const App& app, uint32_t tab_id, const PageReply& reply);

// {label, site, declared, cluster, verified, title}, the `requester` of
// approval payloads.
core::Json requester_brief_json(const Requester& requester);

// The key a grant is stored under: the site's address, else the page's
// origin, else its address.
std::string connection_key(const App& app, const Requester& requester, uint32_t tab_id, const PageReply& reply);

// The site title a grant is stored with: the requester's own title, else
// its label.
std::string site_title(const Requester& requester);

// The active account's key, read from the wallet's published state.
std::expected<core::Address, std::string> active_account_key(const App& app);

// {address, publicKey} of the active account (null and [] without one), as
// a page's connect is answered.
core::Json connected_account_json(const App& app);

// The grant under `key` when it exists and was given on `cluster`.
bool has_grant(const App& app, const std::string& key, const std::string& cluster);

} // namespace vorlen::browser
