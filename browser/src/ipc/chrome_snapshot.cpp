/*
 * Gathers the browser's state into the one JSON object that the chrome page draws from.
 * `build_chrome_snapshot` takes the active tab and the wallet's published lock state once, then
 * lets a small builder make each larger section. No active tab, wallet overview, open find bar or
 * waiting approval is normal, and each shows up as null or a default. The App calls the builder
 * through a slot that `fill_chrome_snapshot_slots` sets.
 */
#include "browser/src/ipc/chrome_snapshot.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/approval.h"
#include "browser/src/app/reading_styles.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/nav/address.h"
#include "browser/src/profile/url_keys.h"

namespace vorlen::browser {

namespace {

// JSON has no form for NaN or infinity, so such a value becomes an explicit null.
core::Json finite_or_null(double value) { return std::isfinite(value) ? core::Json(value) : core::Json(nullptr); }

core::Json nav_json(Tab& tab)
{
    // A tab without a webview yet can go neither way.
    const auto [back, forward] = tab.webview ? tab.webview->can_go_back_forward() : std::pair{false, false};
    core::Json nav = core::json_object_with_room(7);
    nav["url"] = tab.url;
    nav["display"] = display_url(tab.url);
    nav["loading"] = tab.loading;
    nav["canGoBack"] = back;
    nav["canGoForward"] = forward;
    nav["zoom"] = finite_or_null(tab.zoom);
    nav["internal"] = tab.url.starts_with("vorlen://");
    return nav;
}

// The overview's three members the pill shows; the rest (history, holdings)
// stays with the sidebar.
core::Json wallet_json(const std::optional<core::Json>& overview)
{
    if (!overview)
        return nullptr;
    core::Json wallet;
    for (const char* name : {"address", "balance", "cluster"})
        wallet[name] = core::json_member(*overview, name);
    return wallet;
}

core::Json style_json(const App& app, const Tab* tab)
{
    const core::Json& prefs = core::json_member(app.prefs.document, "style");
    // `tab` may be null: `tab->url` is read below only when this is true, so `tab_has_site` has to
    // answer false for null.
    const bool available = tab_has_site(tab);
    bool own = false;
    if (available) {
        const core::Json& sites = core::json_member(prefs, "sites");
        // A null entry for the site counts as no choice of its own.
        if (auto key = site_key(tab->url))
            own = !core::json_member(sites, *key).is_null();
    }
    core::Json style = core::json_object_with_room(6);
    style["available"] = available;
    style["id"] = available ? site_pref(prefs, tab->url) : "site";
    style["own"] = own;
    style["defaultId"] = core::json_member(prefs, "default");
    style["styles"] = reading_style_catalogue();
    style["userPath"] = (app.launch.profile / "user.css").string();
    return style;
}

core::Json find_json(const App& app, const Tab* tab)
{
    if (!app.find_open)
        return nullptr;
    // An open bar without a result yet reports a default `FindResult`; null is kept for a closed
    // bar.
    const FindResult result = tab && tab->find_result ? *tab->find_result : FindResult{};
    return {{"matches", result.matches}, {"active", result.active}};
}

// The head of the queue as its flow stored it, with what the dialog needs
// of the wallet set on it. A payload that already names a member keeps its
// place, as stored records are updated in place.
core::Json approval_json(App& app, bool locked)
{
    if (app.approvals.empty())
        return nullptr;
    const core::Json& head = app.approvals.front().payload;
    if (!head.is_object())
        return head;
    // Room for the payload's members plus `locked`, `touchId` and `armed`.
    core::Json approval = core::json_object_with_room(head.size() + 3);
    // Appends straight to the underlying storage, with no key lookup; the source is an object
    // already, so its keys are unique.
    auto& members = approval.get_ref<core::Json::object_t&>();
    for (const auto& member : head.get_ref<const core::Json::object_t&>())
        members.emplace_back(member);
    // Set after the copy, so these values win over members of the same name in the payload.
    approval["locked"] = locked;
    // Offered only for a signing approval on a locked wallet; the slot is tested before the call
    // because it may be empty.
    const bool touch_id
        = locked && is_signing_approval(approval) && app.slots.touch_id_matches_wallet && app.slots.touch_id_matches_wallet(app);
    approval["touchId"] = touch_id;
    // The dialog's approve button stays inert until the native side would
    // take its answer.
    approval["armed"] = approval_armed(app, app.approvals.front().id);
    return approval;
}

} // namespace

core::Json build_chrome_snapshot(App& app)
{
    Tab* tab = app.active();
    const bool locked = wallet_published_locked(app);

    core::Json tabs = core::Json::array();
    for (const Tab& each : app.tabs)
        tabs.push_back(tab_json(each));

    // Members appear in the order they are assigned here, so moving a line changes the output; the
    // 13 matches their number.
    core::Json snapshot = core::json_object_with_room(13);
    snapshot["appearance"] = {{"source", app.appearance}, {"dark", app.shell->system_is_dark()}};
    snapshot["tabs"] = std::move(tabs);
    snapshot["activeId"] = tab ? core::Json(tab->id) : core::Json(nullptr);
    snapshot["nav"] = tab ? nav_json(*tab) : core::Json(nullptr);
    snapshot["trust"] = tab ? tab->info : core::Json{{"kind", "loading"}};
    snapshot["cluster"] = tab_cluster(app, tab);
    snapshot["wallet"] = wallet_json(app.wallet_overview);
    snapshot["sidebar"]
        = {{"open", app.sidebar_open}, {"section", app.sidebar_section}, {"width", finite_or_null(app.sidebar_width)}};
    snapshot["style"] = style_json(app, tab);
    snapshot["find"] = find_json(app, tab);
    snapshot["approval"] = approval_json(app, locked);
    snapshot["still"] = motion_reduced(app);
    // Counts the approvals behind the one shown, so three waiting give 2. The empty case is
    // separate because 0 - 1 would wrap to a huge unsigned number.
    snapshot["queued"] = app.approvals.empty() ? 0 : app.approvals.size() - 1;
    return snapshot;
}

void fill_chrome_snapshot_slots(App& app)
{
    app.slots.build_chrome_snapshot = [](App& target) -> std::optional<core::Json> {
        return build_chrome_snapshot(target);
    };
}

} // namespace vorlen::browser
