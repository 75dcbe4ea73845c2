#include "browser/src/app/approval.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/timers.h"

namespace vorlen::browser {

Approval* find_approval(App& app, uint64_t id)
{
    for (Approval& approval : app.approvals)
        if (approval.id == id)
            return &approval;
    return nullptr;
}

void note_approval_shown(App& app, uint64_t id)
{
    if (app.approvals.empty() || app.approvals.front().id != id || app.approvals.front().shown)
        return;
    // A drawing reported again (a chrome reloaded, a dialog hidden by a
    // short window and shown again) does not start the arming over: a page
    // that keeps queueing requests could otherwise keep the approval out of
    // reach.
    app.approvals.front().shown = app.clock->now();
    // Only the head arms; a timer left by one answered before its arming
    // passed would keep the earlier deadline.
    std::erase_if(app.timers, [](const AppTimer& timer) { return timer.kind == TimerKind::ApprovalArmed; });
    schedule_timer(app, kApprovalArming, TimerKind::ApprovalArmed);
}

bool approval_armed(const App& app, uint64_t id)
{
    if (app.approvals.empty())
        return false;
    const Approval& head = app.approvals.front();
    return head.id == id && head.shown && app.clock->now() - *head.shown >= kApprovalArming;
}

bool is_signing_approval(const core::Json& payload)
{
    const core::Json& kind = core::json_member(payload, "kind");
    if (!kind.is_string())
        return false;
    const auto& text = kind.get_ref<const std::string&>();
    return text == "signin" || text == "message" || text == "transaction";
}

void set_payload_member(core::Json& payload, const char* name, core::Json value)
{
    if (!payload.is_object())
        return;
    // An ordered object's operator[] keeps a present member in its place and
    // appends an absent one.
    payload[name] = std::move(value);
}

} // namespace vorlen::browser
