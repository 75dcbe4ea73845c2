/*
 * Turns the page behind a wallet call into the label, cluster and key that approvals and grants
 * use. requester_json first decides whether the tab's trust belongs to the calling page; with
 * trust of kind "sol" it fills the on-chain fields, otherwise it falls back to an origin and the
 * launch cluster. connection_key makes the same decision again from the tab and the reply, so it
 * needs the same pair the requester was built from. The account functions read the wallet's
 * published snapshot and has_grant reads the preferences document; the App is not changed.
 */
#include "browser/src/flows/requester.h"

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/profile/url_keys.h"

namespace vorlen::browser {

namespace {

// Without a '#', find gives npos and substr keeps the whole text; "a/b#c" gives "a/b". The result
// is a view into the caller's text and must not outlive it.
std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

// The tab's trust tells of the page that sent the call: the tab's address
// is that page's own (a move within its document aside).
const core::Json* page_trust(const App& app, uint32_t tab_id, const PageReply& reply)
{
    const Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return nullptr;
    // A reply without a page address cannot be compared, so the tab's trust is then taken as it
    // stands.
    if (!reply.page.empty() && without_fragment(reply.page) != without_fragment(tab->url))
        return nullptr;
    // This points into the tab itself, so it holds only as long as the tab does.
    return &tab->info;
}

// The address sent with the call wins over the tab's, which may have moved on since. The result is
// empty when there is neither.
std::string page_address(const App& app, uint32_t tab_id, const PageReply& reply)
{
    if (!reply.page.empty())
        return reply.page;
    const Tab* tab = app.find_tab(tab_id);
    return tab ? tab->url : std::string();
}

// A member that is not text gives nothing, while an empty string counts as a value and stops the
// callers' fallbacks.
std::optional<std::string> text_member(const core::Json& object, const char* name)
{
    const core::Json& value = core::json_member(object, name);
    if (value.is_string())
        return value.get<std::string>();
    return std::nullopt;
}

// The manifest's title (even an empty one), else the tab's title, of a tab
// whose trust belongs to the asking page.
std::optional<std::string> page_title(const App& app, uint32_t tab_id, const core::Json& trust)
{
    const core::Json& title = core::json_member(core::json_member(core::json_member(trust, "info"), "manifest"), "title");
    if (title.is_string())
        return title.get<std::string>();
    const Tab* tab = app.find_tab(tab_id);
    if (tab && !tab->title.empty())
        return tab->title;
    return std::nullopt;
}

} // namespace

Requester requester_json(const App& app, uint32_t tab_id, const PageReply& reply)
{
    Requester requester;
    const core::Json* trust = page_trust(app, tab_id, reply);
    if (trust && core::json_member(*trust, "kind") == "sol") {
        const core::Json& info = core::json_member(*trust, "info");
        const std::string site = text_member(core::json_member(info, "site"), "address").value_or("");
        requester.label = text_member(core::json_member(info, "via"), "name").value_or(site);
        requester.cluster = text_member(info, "cluster").value_or("");
        requester.site = site;
        std::vector<std::string> declared;
        const core::Json& programs = core::json_member(core::json_member(info, "manifest"), "programs");
        if (programs.is_array())
            for (const core::Json& program : programs)
                if (program.is_string())
                    declared.push_back(program.get<std::string>());
        // The list is set, though empty, even when the manifest has no programs array; `manifest`
        // tells that case from an array that declares nothing.
        requester.declared = std::move(declared);
        requester.manifest = programs.is_array();
        requester.verified = true;
        requester.title = page_title(app, tab_id, *trust);
        return requester;
    }
    const std::string page = page_address(app, tab_id, reply);
    // When trust is present only its own origin counts; if that is missing, the label becomes the
    // full page address.
    const auto origin = trust ? text_member(*trust, "origin") : origin_key(page);
    requester.label = origin.value_or(page);
    requester.cluster = app.launch.cluster;
    if (trust)
        requester.title = page_title(app, tab_id, *trust);
    return requester;
}

core::Json requester_brief_json(const Requester& requester)
{
    // Null means the requester is no on-chain site; a site that declares nothing gives [] instead.
    core::Json declared = nullptr;
    if (requester.declared)
        declared = *requester.declared;
    return core::Json{{"label", requester.label},
        {"site", requester.site ? core::Json(*requester.site) : core::Json(nullptr)}, {"declared", std::move(declared)},
        {"cluster", requester.cluster}, {"verified", requester.verified},
        {"title", requester.title ? core::Json(*requester.title) : core::Json(nullptr)}};
}

std::string connection_key(const App& app, const Requester& requester, uint32_t tab_id, const PageReply& reply)
{
    if (requester.site)
        return *requester.site;
    const core::Json* trust = page_trust(app, tab_id, reply);
    const std::string page = page_address(app, tab_id, reply);
    // This is the choice requester_json makes for a web page's label, so the two agree.
    const auto origin = trust ? text_member(*trust, "origin") : origin_key(page);
    return origin.value_or(page);
}

// Only an absent title gives way to the label; an empty one is returned as it is.
std::string site_title(const Requester& requester) { return requester.title.value_or(requester.label); }

std::expected<core::Address, std::string> active_account_key(const App& app)
{
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    if (!snapshot || !snapshot->active_key)
        return std::unexpected(std::string("this browser has no wallet yet; connect first"));
    return *snapshot->active_key;
}

core::Json connected_account_json(const App& app)
{
    auto key = active_account_key(app);
    if (!key)
        return core::Json{{"address", nullptr}, {"publicKey", core::Json::array()}};
    core::Json bytes = core::Json::array();
    for (uint8_t byte : key->bytes)
        bytes.push_back(byte);
    return core::Json{{"address", key->to_base58()}, {"publicKey", std::move(bytes)}};
}

bool has_grant(const App& app, const std::string& key, const std::string& cluster)
{
    const core::Json& grant = core::json_member(core::json_member(app.prefs.document, "connections"), key);
    // A grant whose cluster is missing or differs counts as none.
    return !grant.is_null() && core::json_member(grant, "cluster") == cluster;
}

} // namespace vorlen::browser
