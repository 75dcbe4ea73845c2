#include "browser/src/ipc/nav_suggest.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/ucasemap.h>

#include "browser/src/app/app.h"
#include "browser/src/nav/address.h"
#include "browser/src/profile/history.h"
#include "core/src/text.h"
#include "core/src/url.h"

namespace vorlen::browser {

namespace {

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The root locale's lower-case mapping, made once; it works on UTF-8 as it
// stands, without a round trip through UTF-16, and only reads the map.
const UCaseMap* root_case_map()
{
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = ucasemap_open("", 0, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return map;
}

// Lower-cases `text` into `out`, reusing its memory: this runs over the
// whole history on every keystroke. Bytes that are not UTF-8 stay as they
// are.
void lower_into(std::string& out, std::string_view text)
{
    out.assign(text);
    if (is_ascii(text)) {
        std::ranges::transform(out, out.begin(), ascii_lower_char);
        return;
    }
    const UCaseMap* map = root_case_map();
    const auto length = static_cast<int32_t>(text.size());
    for (int attempt = 0; map && attempt < 2; ++attempt) {
        // Lower case takes at most three times the bytes; a first guess of
        // the same size fits nearly always.
        out.resize(attempt == 0 ? text.size() + 8 : out.size());
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = ucasemap_utf8ToLower(
            map, out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(written));
            continue;
        }
        if (U_SUCCESS(status)) {
            out.resize(static_cast<size_t>(written));
            return;
        }
        break;
    }
    // Without the map (ICU without its data) only ASCII letters are lowered.
    out.assign(text);
    std::ranges::transform(out, out.begin(), ascii_lower_char);
}

// A history entry that the lower-cased text picks: by its address or title
// in lower case, or by its name as stored. `scratch` holds the lower-cased
// member between calls.
bool history_matches(const core::Json& entry, std::string_view lower, std::string& scratch)
{
    if (!entry.is_object())
        return false;
    for (const char* member : {"url", "title"}) {
        const core::Json& value = core::json_member(entry, member);
        if (!value.is_string())
            continue;
        lower_into(scratch, value.get_ref<const std::string&>());
        if (scratch.find(lower) != std::string::npos)
            return true;
    }
    const core::Json& name = core::json_member(entry, "name");
    return name.is_string() && name.get_ref<const std::string&>().find(lower) != std::string::npos;
}

// "site 7xKX…AsU" or ".sol name alice.sol", where the URL goes, on which
// cluster, and the version it is pinned to.
std::string sol_label(const core::SolUrl& url)
{
    std::string target;
    if (const core::Address* address = url.address()) {
        const std::string text = address->to_base58();
        target = "site " + text.substr(0, 4) + "\u2026" + text.substr(text.size() - 4);
    } else {
        target = ".sol name " + *url.name();
    }
    const std::string pin = url.pin ? ", pinned to v" + std::to_string(*url.pin) : "";
    return "Open " + target + " on " + url.cluster + pin;
}

core::Json top_choice(const App& app, std::string_view q)
{
    if (q.empty())
        return nullptr;
    NavTarget target = classify_input(q, app.launch.cluster);
    if (auto* invalid = std::get_if<NavInvalid>(&target))
        return {{"url", nullptr}, {"label", invalid->message}, {"kind", "invalid"}};
    const std::string& url = std::get<NavUrl>(target).url;
    if (url.starts_with("sol://")) {
        // A host without a cluster suffix is a mainnet site.
        auto parsed = core::parse_sol_url(url, "mainnet");
        return {{"url", url}, {"display", core::sol_url_display(url)},
            {"label", parsed ? sol_label(*parsed) : std::string("Open")}, {"kind", "sol"}};
    }
    return {{"url", url}, {"display", url}, {"label", url.starts_with("https://") ? "Open web page" : "Open"},
        {"kind", "web"}};
}

core::Json match_json(const core::Json& entry)
{
    const core::Json& url = core::json_member(entry, "url");
    return {{"url", url}, {"display", url.is_string() ? display_url(url.get_ref<const std::string&>()) : ""},
        {"title", core::json_member(entry, "title")}, {"favicon", core::json_member(entry, "favicon")},
        {"verified", core::json_member(entry, "verified") == true},
        {"frozen", core::json_member(entry, "frozen") == true}};
}

core::Json history_matches_of(const App& app, std::string_view q)
{
    core::Json matches = core::Json::array();
    const std::string lower = lower_text(q);
    const core::Json& history = app.history.document;
    if (lower.empty() || !history.is_array())
        return matches;
    // The rank of each hit, with its place in the history so that equal
    // ranks keep the history's order: the first few of that order are all
    // that is needed, not a sort of every hit.
    struct Hit {
        VisitRank rank;
        size_t place;
        const core::Json* entry;
        bool operator<(const Hit& other) const
        {
            if (rank < other.rank || other.rank < rank)
                return rank < other.rank;
            return place < other.place;
        }
    };
    std::vector<Hit> hits;
    std::string scratch;
    for (size_t i = 0; i < history.size(); ++i)
        if (history_matches(history[i], lower, scratch))
            hits.push_back({visit_rank(history[i]), i, &history[i]});
    const size_t shown = std::min(hits.size(), kSuggestedMatches);
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(shown), hits.end());
    for (size_t i = 0; i < shown; ++i)
        matches.push_back(match_json(*hits[i].entry));
    return matches;
}

} // namespace

std::string lower_text(std::string_view text)
{
    std::string lower;
    lower_into(lower, text);
    return lower;
}

core::Json suggest_reply(const App& app, const core::Json& typed)
{
    const std::string text = typed.is_string() ? typed.get<std::string>() : std::string();
    const std::string_view q = core::trim_blanks(text);
    core::Json top = top_choice(app, q);
    core::Json matches = history_matches_of(app, q);
    if (top.is_object() && top["kind"] == "invalid" && !matches.empty()) {
        // The refusal is not shown when history has something to offer.
        top = nullptr;
    } else if (top.is_object()) {
        // The typed address is not offered twice.
        const core::Json& url = top["url"];
        matches.erase(std::remove_if(matches.begin(), matches.end(),
                          [&](const core::Json& match) { return match["url"] == url; }),
            matches.end());
    }
    return {{"top", std::move(top)}, {"matches", std::move(matches)}};
}

} // namespace vorlen::browser
