/*
 * Gathers what the new-tab page draws from the App's launch settings, history, wallet overview,
 * blob cache figures and tabs. The history takes the longest path: recent_sites derives a group
 * key for each entry, collects a bounded list of groups that point into the history array, and
 * turns them into records only after the last entry has been read. Its results depend on the
 * history being newest first, since it does not sort. The builder changes nothing in the App;
 * fill_newtab_slots makes it reachable through the App's slots.
 */
#include "browser/src/ipc/newtab_snapshot.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/nav/address.h"
#include "browser/src/profile/json_store.h"
#include "browser/src/profile/url_keys.h"

namespace vorlen::browser {

namespace {

// The result points into `object`, so it must not outlive it; a member of any other type than
// string gives nullptr.
const std::string* text_member(const core::Json& object, std::string_view name)
{
    const core::Json& value = core::json_member(object, name);
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

std::string display_of(const core::Json& record)
{
    const std::string* url = text_member(record, "url");
    return url ? display_url(*url) : std::string();
}

// Which group an entry belongs to. A site's key and a web origin's key are
// kept apart by `site`, so no crafted history entry can join the two.
struct GroupKey {
    bool site = false;
    std::string key;
    bool operator==(const GroupKey&) const = default;
};

// A string `site` decides even when a `url` is present: cluster "mainnet" with site "abc" gives
// "mainnet:abc", and the same site without a cluster gives ":abc", a separate group.
std::optional<GroupKey> group_key(const core::Json& entry)
{
    if (const std::string* site = text_member(entry, "site")) {
        const std::string* cluster = text_member(entry, "cluster");
        return GroupKey{true, (cluster ? *cluster : std::string()) + ":" + *site};
    }
    const std::string* url = text_member(entry, "url");
    auto origin = origin_key(url ? std::string_view(*url) : std::string_view());
    if (!origin)
        return std::nullopt;
    return GroupKey{false, std::move(*origin)};
}

bool has_real_title(const core::Json& entry)
{
    const std::string* title = text_member(entry, "title");
    return title && !title->empty() && !title_looks_like_url(*title);
}

// Both pointers borrow from the history array, which has to stay unchanged until site_record has
// copied from them.
struct Group {
    GroupKey key;
    const core::Json* first = nullptr;
    // The newest entry with a real title, if any.
    const core::Json* titled = nullptr;
};

core::Json site_record(const Group& group)
{
    const core::Json& first = *group.first;
    const core::Json& chosen = group.titled ? *group.titled : first;
    core::Json record = first.is_object() ? first : core::Json::object();
    // Title and URL are taken from the same entry, so that the title shown belongs to the page the
    // link opens.
    set_member(record, "title", core::json_member(chosen, "title"));
    set_member(record, "url", core::json_member(chosen, "url"));
    const core::Json& icon = core::json_member(first, "favicon");
    set_member(record, "favicon", icon.is_null() ? core::json_member(chosen, "favicon") : icon);
    // This comes last because it is derived from the `url` just set, which may differ from the one
    // in `first`.
    set_member(record, "display", display_of(record));
    return record;
}

core::Json featured_sites(const core::Json& registry)
{
    core::Json featured = core::Json::array();
    const core::Json& sites = core::json_member(registry, "sites");
    if (!sites.is_array())
        return featured;
    for (const core::Json& site : sites) {
        // Only a replaced registry can hold anything else, and there is
        // nothing in it to show.
        if (!site.is_object())
            continue;
        core::Json copy = site;
        set_member(copy, "display", display_of(site));
        featured.push_back(std::move(copy));
    }
    return featured;
}

// The chrome's wallet pill record, from the kept overview.
core::Json wallet_record(const std::optional<core::Json>& overview)
{
    if (!overview)
        return nullptr;
    core::Json wallet = core::Json::object();
    for (const char* name : {"address", "balance", "cluster"})
        wallet[name] = core::json_member(*overview, name);
    return wallet;
}

} // namespace

bool title_looks_like_url(std::string_view title)
{
    const size_t mark = title.find("://");
    if (mark == std::string_view::npos || mark == 0)
        return false;
    for (const char c : title.substr(0, mark)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

core::Json recent_sites(const core::Json& history, size_t limit)
{
    core::Json sites = core::Json::array();
    if (!history.is_array())
        return sites;
    std::vector<Group> groups;
    groups.reserve(limit);
    for (const core::Json& entry : history) {
        auto key = group_key(entry);
        if (!key)
            continue;
        Group* group = nullptr;
        // A linear search is enough, as the list never grows past `limit`.
        for (Group& known : groups) {
            if (known.key == *key) {
                group = &known;
                break;
            }
        }
        if (!group) {
            // Groups are ordered by their newest entries, so a site first
            // seen after the last place is taken has no place at all.
            if (groups.size() == limit)
                continue;
            group = &groups.emplace_back(Group{std::move(*key), &entry, nullptr});
        }
        // Known groups still get here once the list is full, which is why the loop runs to the end
        // of the history: an older entry may supply the title that the newer ones lack. The first
        // real title found is the newest and is kept.
        if (!group->titled && has_real_title(entry))
            group->titled = &entry;
    }
    for (const Group& group : groups)
        sites.push_back(site_record(group));
    return sites;
}

core::Json build_newtab_snapshot(const App& app)
{
    // Without a resolver the figures stay as a default BlobCacheStats has them, and the page still
    // gets its `cache` member.
    core::BlobCacheStats cache;
    if (app.resolver)
        cache = app.resolver->blob_cache_stats();
    core::Json snapshot = core::Json::object();
    snapshot["cluster"] = app.launch.cluster;
    snapshot["home"] = app.launch.home;
    snapshot["featured"] = featured_sites(app.launch.registry);
    snapshot["sites"] = recent_sites(app.history.document);
    snapshot["wallet"] = wallet_record(app.wallet_overview);
    snapshot["cache"] = {{"blobs", cache.entries}, {"bytes", cache.total_bytes}};
    snapshot["openTabs"] = app.tabs.size();
    return snapshot;
}

void fill_newtab_slots(App& app)
{
    app.slots.build_newtab_snapshot = [](App& a) -> std::optional<core::Json> { return build_newtab_snapshot(a); };
}

} // namespace vorlen::browser
