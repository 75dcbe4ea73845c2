/*
 * Keeps the visit history as a JSON array in a store, the latest visit first. history_visit moves
 * or creates an entry, while history_touch only updates one that exists; both pass new members
 * through history_entry_json, which applies the size limits. They change the document in memory
 * and set its dirty flag, and write nothing out themselves.
 */
#include "browser/src/profile/history.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "browser/src/profile/json_store.h"

namespace vorlen::browser {

namespace {

uint64_t unsigned_member(const core::Json& entry, const char* name)
{
    if (!entry.is_object())
        return 0;
    auto member = entry.find(name);
    if (member == entry.end() || !member->is_number_integer())
        return 0;
    // A negative number counts as 0, and so does one stored as a signed integer, such as the
    // literal 0 of a new entry.
    return member->is_number_unsigned() ? member->get<uint64_t>() : 0;
}

bool has_url(const core::Json& entry, std::string_view url)
{
    if (!entry.is_object())
        return false;
    auto member = entry.find("url");
    return member != entry.end() && member->is_string() && member->get_ref<const std::string&>() == url;
}

// The title's first bytes up to the limit, ending before a character
// that would not fit whole.
std::string cut_title(std::string_view title)
{
    if (title.size() <= kMaxHistoryTitle)
        return std::string(title);
    size_t end = kMaxHistoryTitle;
    // Looks at the first byte left out and steps back while it continues a character. If a
    // three-byte character starts at byte 1023, byte 1024 is a continuation, so the cut falls at
    // 1023 and the character is dropped whole.
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80)
        --end;
    return std::string(title.substr(0, end));
}

// Members not named in the update keep their old values in the entry.
void merge_into(core::Json& entry, const core::Json& members)
{
    for (const auto& [name, value] : members.items())
        set_member(entry, name, value);
}

} // namespace

core::Json history_entry_json(const HistoryMembers& members)
{
    core::Json entry = core::Json::object();
    for (const auto& [name, value] : members) {
        // Leaving nulls out means a merge cannot blank a stored value: a visit without a title
        // keeps the old one, and an oversized favicon likewise leaves the earlier icon in place.
        if (value.is_null())
            continue;
        if (name == "favicon" && value.is_string() && value.get_ref<const std::string&>().size() > kMaxHistoryFavicon)
            continue;
        if (name == "title" && value.is_string())
            set_member(entry, name, cut_title(value.get_ref<const std::string&>()));
        else
            set_member(entry, name, value);
    }
    return entry;
}

void history_touch(JsonStore& store, std::string_view url, const HistoryMembers& members)
{
    // A document that is not an array is left alone here, whereas history_visit replaces it with
    // an empty one.
    if (!store.document.is_array())
        return;
    for (core::Json& entry : store.document) {
        if (has_url(entry, url)) {
            merge_into(entry, history_entry_json(members));
            store.dirty = true;
            return;
        }
    }
}

void history_visit(JsonStore& history, std::string_view url, const HistoryMembers& members)
{
    core::Json& list = history.document;
    if (!list.is_array())
        list = core::Json::array();
    core::Json entry = {{"url", url}, {"visits", 0}};
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (has_url(*it, url)) {
            entry = it->is_object() ? std::move(*it) : core::Json::object();
            // Erasing invalidates the iterator, so the loop must end here; the entry was moved out
            // just before.
            list.erase(it);
            break;
        }
    }
    const uint64_t previous = unsigned_member(entry, "visits");
    // Stays at the maximum instead of wrapping to 0, which would send the most visited page to the
    // end of the ranking.
    const uint64_t count = previous == UINT64_MAX ? previous : previous + 1;
    merge_into(entry, history_entry_json(members));
    // Set after the merge, so members named "url", "visits" or "at" cannot override the values of
    // this visit.
    set_member(entry, "url", url);
    set_member(entry, "visits", count);
    set_member(entry, "at", now_ms());

    list.insert(list.begin(), std::move(entry));
    // The oldest visits are at the back: a new URL on a full list makes 501 entries, and the last
    // one goes.
    if (list.size() > kHistoryLimit)
        list.erase(list.begin() + kHistoryLimit, list.end());
    history.dirty = true;
}

VisitRank visit_rank(const core::Json& entry) { return {unsigned_member(entry, "visits"), unsigned_member(entry, "at")}; }

void sort_by_visits(std::vector<core::Json>& entries)
{
    // Three visits rank before two however recent the two are; the stable sort is what keeps equal
    // entries in their order.
    std::stable_sort(entries.begin(), entries.end(),
        [](const core::Json& a, const core::Json& b) { return visit_rank(a) < visit_rank(b); });
}

uint64_t now_ms()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

} // namespace vorlen::browser
