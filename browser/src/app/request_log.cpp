/*
 * Keeps a tab's request log and the running totals beside it. push_request_log counts an entry
 * before the log is cut to its limit, so the totals also cover entries that have dropped off the
 * end. When a new page starts, rebase_request_log empties both and pushes the entries that belong
 * to the new page again, which rebuilds the totals from them. Finding the page's own document
 * request relies on entries carrying paths in the form request_log_path gives.
 */
#include "browser/src/app/request_log.h"

#include <deque>
#include <memory>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "core/src/json.h"

namespace vorlen::browser {

namespace {

struct UriFree {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using UriHandle = std::unique_ptr<GUri, UriFree>;

// The value of a member that is an integer of at least 0.
std::optional<uint64_t> unsigned_member(const core::Json& entry, const char* name)
{
    return core::json_u64(core::json_member(entry, name));
}

// False for a missing member or one of another type, which get_ref would throw on.
bool string_member_is(const core::Json& entry, const char* name, std::string_view value)
{
    const core::Json& member = core::json_member(entry, name);
    return member.is_string() && member.get_ref<const std::string&>() == value;
}

// When the page's own document request started, found among the entries
// answered within the last minute; the latest when there are several.
std::optional<uint64_t> document_start(const Tab& tab, std::string_view url, uint64_t now_ms)
{
    // The page's own document request is logged under the path the serve
    // worker saw, so it is looked for under the same rule.
    const std::string path = request_log_path(url);
    // An answer 59,999 ms old is still accepted, one 60,000 ms old is not.
    constexpr uint64_t kDocumentWindowMs = 59'999;

    std::optional<uint64_t> start;
    for (const core::Json& entry : tab.request_log) {
        if (!entry.is_object() || !string_member_is(entry, "type", "mainFrame") || !string_member_is(entry, "path", path))
            continue;
        auto at = unsigned_member(entry, "at");
        auto started = unsigned_member(entry, "startedAt");
        // The comparison comes before the subtraction because the times are unsigned: an `at`
        // later than `now_ms` would wrap to a huge age. Such an entry counts as recent.
        if (!at || !started || (*at < now_ms && now_ms - *at > kDocumentWindowMs))
            continue;
        start = std::max(start.value_or(0), *started);
    }
    return start;
}

} // namespace

std::string request_log_path(std::string_view uri)
{
    // GLib reads up to a null byte, which a string_view does not promise, so the text is copied.
    const std::string text(uri);
    // Percent-encoding is kept (GLib only normalises unreserved characters),
    // so the log shows what the page asked for.
    UriHandle parsed(g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr));
    if (!parsed)
        return "/";
    std::string path = g_uri_get_path(parsed.get());
    if (path.empty())
        path.push_back('/');
    // A path "/x" with the query "q=1" becomes "/x?q=1".
    if (const char* query = g_uri_get_query(parsed.get())) {
        path += '?';
        path += query;
    }
    // The limit counts bytes. Without the min, resize would pad a shorter path with null bytes up
    // to the limit.
    path.resize(std::min(path.size(), kRequestLogPathLength));
    return path;
}

void push_request_log(Tab& tab, core::Json entry)
{
    RequestTotals& totals = tab.log_totals;
    totals.requests += 1;
    if (entry.is_object()) {
        // An entry without a usable status is not a failure; 399 is not counted as one either, 400
        // is.
        if (auto status = unsigned_member(entry, "status"); status && *status >= 400)
            totals.failed += 1;
        const std::pair<const char*, uint64_t*> sums[] = {{"bytes", &totals.bytes}, {"stored", &totals.stored},
            {"blobs", &totals.blobs}, {"hits", &totals.hits}, {"misses", &totals.misses},
            {"rpcBytes", &totals.rpc_bytes}, {"ms", &totals.ms}};
        // A member that is missing or not an unsigned integer adds 0, so partial entries can be
        // pushed.
        for (const auto& [name, sum] : sums)
            *sum += unsigned_member(entry, name).value_or(0);
        // Compute units are summed for "program" entries alone; on another kind the member is
        // ignored.
        if (string_member_is(entry, "kind", "program")) {
            totals.dynamic += 1;
            totals.compute_units += unsigned_member(entry, "computeUnits").value_or(0);
        }
    }
    tab.request_log.push_front(std::move(entry));
    // New entries go in at the front, so cutting the end removes the oldest.
    if (tab.request_log.size() > kRequestLogLimit)
        tab.request_log.resize(kRequestLogLimit);
}

core::Json request_log_summary_json(const Tab& tab)
{
    // In the order the sidebar and automation show them.
    static constexpr std::pair<const char*, uint64_t RequestTotals::*> totals[] = {{"requests", &RequestTotals::requests},
        {"failed", &RequestTotals::failed}, {"bytes", &RequestTotals::bytes}, {"stored", &RequestTotals::stored},
        {"blobs", &RequestTotals::blobs}, {"hits", &RequestTotals::hits}, {"misses", &RequestTotals::misses},
        {"rpcBytes", &RequestTotals::rpc_bytes}, {"dynamic", &RequestTotals::dynamic},
        {"computeUnits", &RequestTotals::compute_units}, {"ms", &RequestTotals::ms}};
    core::Json summary = core::Json::object();
    // The start time is no total, so it is set apart from the table.
    summary["started"] = tab.log_start;
    for (const auto& [name, member] : totals)
        summary[name] = tab.log_totals.*member;
    core::Json log = core::Json::array();
    for (const core::Json& entry : tab.request_log)
        log.push_back(entry);
    summary["log"] = std::move(log);
    return summary;
}

void rebase_request_log(Tab& tab, std::string_view url, uint64_t now_ms, std::optional<uint64_t> navigation_ms)
{
    // Worked out before the log is moved away, since document_start searches it. A known
    // navigation time wins over the document's own request, and `now_ms` is the last resort.
    const uint64_t log_start = navigation_ms ? *navigation_ms : document_start(tab, url, now_ms).value_or(now_ms);

    std::deque<core::Json> old = std::move(tab.request_log);
    // A moved-from deque has no promised content, so it is cleared before it is filled again.
    tab.request_log.clear();
    tab.log_totals = {};
    tab.log_start = log_start;
    // Walked from oldest to newest, because each push goes to the front and the log must end up
    // newest first.
    for (auto entry = old.rbegin(); entry != old.rend(); ++entry) {
        const uint64_t started = entry->is_object() ? unsigned_member(*entry, "startedAt").value_or(0) : 0;
        // With a log start of 5000, an entry started at 5000 stays and one at 4999 goes. An entry
        // without a start time counts as 0 and goes too, unless the log itself starts at 0.
        if (started >= log_start)
            push_request_log(tab, std::move(*entry));
    }
}

} // namespace vorlen::browser
