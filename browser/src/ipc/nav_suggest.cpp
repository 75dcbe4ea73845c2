#include "browser/src/ipc/nav_suggest.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "browser/src/app/app.h"
#include "browser/src/app/environment.h"
#include "browser/src/nav/address.h"
#include "browser/src/profile/history.h"
#include "core/src/url.h"

namespace vorlen::browser {

namespace {

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the lower-cased text holds `needle` (already lower case). Most
// addresses and titles are ASCII: those are searched in place, without a
// lower-cased copy, since this runs over the whole history per keystroke.
bool lower_holds(std::string_view text, std::string_view needle)
{
    if (is_ascii(text)) {
        auto found = std::ranges::search(
            text, needle, [](char a, char b) { return ascii_lower_char(a) == b; });
        return !found.empty() || needle.empty();
    }
    return lower_text(text).find(needle) != std::string::npos;
}

bool string_holds(const core::Json& entry, std::string_view member, std::string_view needle, bool lowered)
{
    const core::Json& value = core::json_member(entry, member);
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    return lowered ? lower_holds(text, needle) : text.find(needle) != std::string::npos;
}

// A history entry that the lower-cased text picks: by its address or title
// in lower case, or by its name as stored.
bool history_matches(const core::Json& entry, std::string_view lower)
{
    return string_holds(entry, "url", lower, true) || string_holds(entry, "title", lower, true)
        || string_holds(entry, "name", lower, false);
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
    std::vector<const core::Json*> kept;
    for (const core::Json& entry : history)
        if (history_matches(entry, lower))
            kept.push_back(&entry);
    std::ranges::stable_sort(kept, [](const core::Json* a, const core::Json* b) { return visited_before(*a, *b); });
    for (size_t i = 0; i < kept.size() && i < kSuggestedMatches; ++i)
        matches.push_back(match_json(*kept[i]));
    return matches;
}

} // namespace

std::string lower_text(std::string_view text)
{
    if (is_ascii(text)) {
        std::string lower(text);
        std::ranges::transform(lower, lower.begin(), ascii_lower_char);
        return lower;
    }
    icu::UnicodeString unicode
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string lower;
    unicode.toUTF8String(lower);
    return lower;
}

core::Json suggest_reply(const App& app, const core::Json& typed)
{
    const std::string text = typed.is_string() ? typed.get<std::string>() : std::string();
    const std::string_view q = trim_blanks(text);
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
