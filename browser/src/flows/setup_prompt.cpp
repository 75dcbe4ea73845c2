/*
 * Asks for wallet setup through a single approval, in the form the wallet's published status calls
 * for. setup_mode gives "create" for state "none" and "encrypt" for a plaintext wallet from the
 * profile; the sidebar's slot acts on both, start-up on "encrypt" alone. Both go through
 * queue_setup_approval, which looks for a queued setup approval before it makes one.
 */
#include "browser/src/flows/setup_prompt.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/flows/approval_queue.h"

namespace vorlen::browser {

namespace {

// The form the wallet's published state calls for, or none.
std::optional<std::string> setup_mode(const App& app)
{
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    if (!snapshot || !snapshot->status)
        return std::nullopt;
    const core::Json& state = core::json_member(*snapshot->status, "state");
    if (state == "none")
        return "create";
    if (state == "plaintext" && core::json_member(*snapshot->status, "source") == "profile")
        return "encrypt";
    return std::nullopt;
}

} // namespace

void queue_setup_approval(
    App& app, std::string mode, ApprovalCallback callback, core::Json requester, std::optional<uint32_t> tab)
{
    auto queued = std::ranges::find_if(
        app.approvals, [](const Approval& approval) { return core::json_member(approval.payload, "kind") == "setup"; });
    if (queued != app.approvals.end()) {
        // The queued approval keeps its own mode, requester and tab; those passed with this call
        // are dropped.
        queued->callbacks.push_back(std::move(callback));
        return;
    }
    Approval approval;
    approval.id = app.take_id();
    approval.tab = tab;
    approval.payload = core::Json::object();
    approval.payload["kind"] = "setup";
    approval.payload["mode"] = std::move(mode);
    approval.payload["requester"] = std::move(requester);
    approval.payload["id"] = approval.id;
    approval.payload["tabId"] = tab ? core::Json(*tab) : core::Json(nullptr);
    approval.callbacks.push_back(std::move(callback));
    queue_approval(app, std::move(approval));
}

void start_setup_flow(App& app)
{
    if (auto mode = setup_mode(app))
        queue_setup_approval(app, std::move(*mode), noop_approval_callback());
}

void prompt_encrypt_at_startup(App& app)
{
    if (app.launch.automation)
        return;
    // An empty mode compares unequal to "encrypt", so the value is read only when there is one.
    if (auto mode = setup_mode(app); mode == "encrypt")
        queue_setup_approval(app, std::move(*mode), noop_approval_callback());
}

void fill_setup_slots(App& app) { app.slots.start_setup_flow = start_setup_flow; }

} // namespace vorlen::browser
