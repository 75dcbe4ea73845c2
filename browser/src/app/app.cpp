/*
 * Builds the browser's state at start-up and answers lookups on it. Loading reads the stores from
 * the profile, derives the view settings from the preferences, then takes over the shell, resolver
 * and wallet that later steps depend on. The lookups find a tab by id, and the cluster a tab
 * belongs to, from the state as it is at the call.
 */
#include "browser/src/app/app.h"

#include <nlohmann/json.hpp>

#include "browser/src/app/saved_endpoints.h"
#include "browser/src/profile/history.h"
#include "browser/src/profile/json_file.h"
#include "browser/src/profile/user_css.h"
#include "core/src/url.h"

namespace vorlen::browser {

namespace {

// The sidebar and appearance as the preferences give them; members of the
// wrong type fall back to their defaults one by one.
void read_view_prefs(App& app)
{
    const core::Json& prefs = app.prefs.document;
    auto sidebar = prefs.find("sidebar");
    if (sidebar != prefs.end() && sidebar->is_object()) {
        auto open = sidebar->find("open");
        // Only a stored boolean false closes the sidebar; a missing member or one such as "no"
        // leaves it open.
        app.sidebar_open = !(open != sidebar->end() && open->is_boolean() && !open->get<bool>());
        auto section = sidebar->find("section");
        if (section != sidebar->end() && section->is_string())
            app.sidebar_section = section->get<std::string>();
        auto width = sidebar->find("width");
        if (width != sidebar->end() && width->is_number())
            app.sidebar_width = width->get<double>();
    }
    auto appearance = prefs.find("appearance");
    if (appearance != prefs.end() && appearance->is_string())
        app.appearance = appearance->get<std::string>();
}

} // namespace

// The pointer goes into the `tabs` vector, so adding or removing tabs can invalidate it; keep the
// id and look it up again.
Tab* App::find_tab(uint32_t id)
{
    for (Tab& tab : tabs)
        if (tab.id == id)
            return &tab;
    return nullptr;
}

const Tab* App::find_tab(uint32_t id) const
{
    for (const Tab& tab : tabs)
        if (tab.id == id)
            return &tab;
    return nullptr;
}

// Null both when no tab is active and when the active id matches no tab.
Tab* App::active() { return active_tab ? find_tab(*active_tab) : nullptr; }

uint64_t App::now_ms() const { return wall_clock_ms ? wall_clock_ms() : browser::now_ms(); }

App load_app_from_profile(std::unique_ptr<Shell> shell, std::shared_ptr<core::Resolver> resolver,
    std::shared_ptr<core::SharedWallet> wallet, LaunchConfig launch, core::Clock& clock)
{
    App app;
    // A reference into `launch`, usable only until that is moved into the App below; the style
    // sheet's path is therefore taken from `app.launch`.
    const std::filesystem::path& profile = launch.profile;
    app.history = read_history_store(profile / "history.json");
    app.prefs = read_prefs_store(profile / "prefs.json");
    app.touch_id_record = read_touch_id_record(profile / "wallet-touchid.json");
    read_view_prefs(app);
    // Starts at the resting position of the preferences just read, so an open sidebar begins at 1
    // and needs no opening animation.
    app.progress = {{"sidebar", app.sidebar_open ? 1.0 : 0.0}, {"find", 0.0}};
    app.history_cache = std::make_shared<core::HistoryCache>();
    app.token_facts_cache = std::make_shared<core::TokenFactsCache>();
    app.touch_id_note = touch_id_unavailable_text();
    app.launch = std::move(launch);
    app.shell = std::move(shell);
    app.resolver = std::move(resolver);
    app.wallet = std::move(wallet);
    // Nothing else holds the wallet yet.
    if (app.wallet)
        if (auto guard = app.wallet->try_lock())
            app.rent_cache = (*guard)->rent_cache();
    // Covers a missing wallet, a lock not obtained and a wallet that gave no cache, so
    // `rent_cache` is set in each case.
    if (!app.rent_cache)
        app.rent_cache = std::make_shared<core::RentCache>();
    // Only the address is kept: the clock must outlive the App.
    app.clock = &clock;
    // Needs the resolver, which was moved into the App above.
    apply_saved_endpoints(app);
    app.user_css = read_small_file(ensure_user_css(app.launch.profile)).value_or(std::string());
    return app;
}

std::string tab_cluster(const App& app, const Tab* tab)
{
    if (!tab)
        return app.launch.cluster;
    if (tab->info.is_object()) {
        auto kind = tab->info.find("kind");
        auto info = tab->info.find("info");
        // Only a resolved sol site names its cluster here; while the trust information still says
        // "loading", the URL below decides.
        if (kind != tab->info.end() && *kind == "sol" && info != tab->info.end() && info->is_object()) {
            auto cluster = info->find("cluster");
            if (cluster != info->end() && cluster->is_string())
                return cluster->get<std::string>();
        }
    }
    if (tab->url.starts_with("sol://")) {
        // A sol:// host without a suffix is a mainnet site, whatever cluster
        // the browser runs on.
        if (auto parsed = core::parse_sol_url(tab->url, "mainnet")) {
            // A cluster the resolver doesn't have is not returned: such a URL falls through to the
            // configured cluster, as does one that fails to parse.
            if (app.resolver && app.resolver->has_cluster(parsed->cluster))
                return parsed->cluster;
        }
    }
    return app.launch.cluster;
}

} // namespace vorlen::browser
