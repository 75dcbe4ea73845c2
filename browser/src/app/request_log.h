#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

struct Tab;

// Entries a tab keeps of its page's requests; the totals count them all.
inline constexpr size_t kRequestLogLimit = 200;
// Longer request paths are cut in the log.
inline constexpr size_t kRequestLogPathLength = 160;

// A request's path as the log records it: the URI's path as written, then
// "?" and the query when there is one, without the fragment, cut to its
// first 160 characters; "/" when the URI does not parse or has no path.
std::string request_log_path(std::string_view uri);

// Counts the entry into the tab's totals and puts it first in the log,
// which keeps its newest 200 entries. An entry that is not an object is
// counted as a request and kept, and adds nothing else.
void push_request_log(Tab& tab, core::Json entry);

// The tab's totals and its log, newest first: {"started", "requests",
// "failed", "bytes", "stored", "blobs", "hits", "misses", "rpcBytes",
// "dynamic", "computeUnits", "ms", "log"}.
core::Json request_log_summary_json(const Tab& tab);

// A new page starts loading `url` in the tab: the log starts over when the
// navigation that led to the load began, when that is known, so the page's
// own document and first requests stay however late they are reported.
// Otherwise it starts at the page's own document request when that was
// answered within the last minute (it may arrive before the load-start
// event), else now. Entries of the earlier page leave the log and the
// totals.
void rebase_request_log(
    Tab& tab, std::string_view url, uint64_t now_ms, std::optional<uint64_t> navigation_ms = std::nullopt);

} // namespace vorlen::browser
