#include "browser/src/ipc/activity_status.h"

#include <nlohmann/json.hpp>

namespace vorlen::browser {

bool activity_awaits_status(const core::Json& record)
{
    const auto status = core::json_string(record, "status");
    return core::json_member(record, "signature").is_string() && (status == "signed" || status == "processed");
}

std::optional<std::string> next_pending_signature(std::span<const core::Json> records, size_t& position)
{
    while (position < records.size()) {
        const core::Json& record = records[position++];
        if (activity_awaits_status(record))
            return record["signature"].get<std::string>();
    }
    return std::nullopt;
}

void apply_history_statuses(std::vector<core::Json>& activities, const core::Json& history)
{
    if (!history.is_array())
        return;
    for (core::Json& activity : activities) {
        const auto signature = core::json_string(activity, "signature");
        // An entry that lists its transactions has a watch of its own, on
        // the cluster it was signed for, which may not be the one the
        // history reads.
        if (!signature || activity.contains("transactions"))
            continue;
        for (const core::Json& entry : history) {
            if (core::json_string(entry, "signature") != signature)
                continue;
            const core::Json& failed = core::json_member(entry, "failed");
            activity["status"] = failed.is_boolean() && failed.get<bool>() ? core::Json("failed")
                                                                           : core::json_member(entry, "status");
            break;
        }
    }
}

} // namespace vorlen::browser
