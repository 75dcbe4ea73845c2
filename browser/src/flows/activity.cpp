/*
 * Keeps the App's activity list, newest entry first, as JSON objects. Wallet entries pass through
 * the same recording step as others, and the seq it returns is how an entry is found again.
 */
#include "browser/src/flows/activity.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/timers.h"

namespace vorlen::browser {

uint64_t record_activity(App& app, core::Json entry)
{
    // The number is taken before the entry is checked; anything but an object is replaced by an
    // empty one, so that members can be set.
    const uint64_t seq = app.take_id();
    if (!entry.is_object())
        entry = core::Json::object();
    entry["at"] = app.now_ms();
    entry["seq"] = seq;
    app.activities.insert(app.activities.begin(), std::move(entry));
    if (app.activities.size() > kActivityLimit)
        app.activities.resize(kActivityLimit);
    if (app.sidebar_open)
        schedule_timer(app, std::chrono::milliseconds(60), TimerKind::SidebarSnapshot);
    return seq;
}

void record_wallet_activity(App& app, std::string label, std::optional<std::string> error)
{
    core::Json entry = {{"kind", "wallet"}, {"label", std::move(label)}, {"approved", !error}};
    if (error)
        entry["error"] = std::move(*error);
    record_activity(app, std::move(entry));
}

// The pointer refers into the vector, so it must not be kept across another record_activity, which
// moves the entries.
core::Json* find_activity(std::vector<core::Json>& list, uint64_t seq)
{
    for (core::Json& entry : list)
        if (core::json_u64(core::json_member(entry, "seq")) == seq)
            return &entry;
    return nullptr;
}

} // namespace vorlen::browser
