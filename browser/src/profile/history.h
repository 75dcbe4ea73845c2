#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/json.h"

namespace vorlen::browser {

struct JsonStore;

// At most this many entries after a visit.
inline constexpr size_t kHistoryLimit = 500;
// Longer favicon texts never enter the history.
inline constexpr size_t kMaxHistoryFavicon = 24000;
// A page's title enters the history cut to at most this many bytes, between
// characters: a page sets any title it likes, and the whole of one could
// make the history file as large as the page wished.
inline constexpr size_t kMaxHistoryTitle = 1024;

using HistoryMembers = std::vector<std::pair<std::string, core::Json>>;

// The members in their order, without null values and without a favicon
// text longer than the limit; a title longer than its limit is cut.
core::Json history_entry_json(const HistoryMembers& members);

// Merges the members into the entry of `url`; a URL without an entry gets
// none.
void history_touch(JsonStore& store, std::string_view url, const HistoryMembers& members);

// A visit of `url`: its entry, with the members merged in, moves to the
// front with one more visit and the time, and the list keeps its first 500
// entries.
void history_visit(JsonStore& history, std::string_view url, const HistoryMembers& members);

// Most visits first, then the most recent; ties keep their order.
void sort_by_visits(std::vector<core::Json>& entries);
// What that order compares: the entry's "visits", then its "at"; a missing
// or malformed count or time counts as 0.
struct VisitRank {
    uint64_t visits = 0;
    uint64_t at = 0;
    // More visits first, then the later visit.
    bool operator<(const VisitRank& other) const
    {
        return visits != other.visits ? visits > other.visits : at > other.at;
    }
};
VisitRank visit_rank(const core::Json& entry);

// Wall-clock milliseconds since the Unix epoch; 0 before it.
uint64_t now_ms();

} // namespace vorlen::browser
