#include "browser/src/automation/send_commands.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/automation/automation_queries.h"
#include "browser/src/send/send.h"
#include "core/src/error.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kSendLimit{60};

using Flow = void (*)(App&, core::Json, SendReply);

StepOutcome start_flow(AutomationContext& context, Flow flow, const core::Json& value, const char* step)
{
    SendOutcomeSlot& slot = send_outcome_slot();
    const uint64_t number = slot.start();
    TRY(tell_browser(context, [flow, value, number, &slot](App& app) {
        flow(app, value, [number, &slot](App&, std::expected<core::Json, std::string> outcome) {
            slot.fill(number, std::move(outcome));
        });
    }));
    context.print({{"step", step}});
    return {};
}

} // namespace

uint64_t SendOutcomeSlot::start()
{
    std::lock_guard lock(m_mutex);
    m_outcome.reset();
    return ++m_latest;
}

void SendOutcomeSlot::fill(uint64_t flow, std::expected<core::Json, std::string> outcome)
{
    std::lock_guard lock(m_mutex);
    if (flow == m_latest)
        m_outcome = std::move(outcome);
}

bool SendOutcomeSlot::filled() const
{
    std::lock_guard lock(m_mutex);
    return m_outcome.has_value();
}

std::optional<std::expected<core::Json, std::string>> SendOutcomeSlot::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_outcome, std::nullopt);
}

SendOutcomeSlot& send_outcome_slot()
{
    static SendOutcomeSlot slot;
    return slot;
}

StepOutcome send_check_command(AutomationContext& context, const core::Json& value, const core::Json&)
{
    auto [sender, receiver] = make_reply_channel<std::expected<core::Json, std::string>>();
    TRY(tell_browser(context, [value, sender = std::move(sender)](App& app) mutable {
        check_send(app, value, [sender = std::move(sender)](App&, std::expected<core::Json, std::string> outcome) {
            sender.send(std::move(outcome));
        });
    }));
    auto [wait, outcome] = receiver.receive_within(context.clock, kSendLimit);
    if (wait != decltype(receiver)::Wait::Replied || !outcome)
        return std::unexpected(std::string("no reply within a minute"));
    core::Json result = *outcome ? std::move(**outcome) : core::Json{{"error", std::move(outcome->error())}};
    context.print({{"step", "sendCheck"}, {"result", std::move(result)}});
    return {};
}

StepOutcome send_command(AutomationContext& context, const core::Json& value, const core::Json&)
{
    return start_flow(context, send_funds, value, "send");
}

StepOutcome upkeep_command(AutomationContext& context, const core::Json& value, const core::Json&)
{
    return start_flow(context, token_upkeep, value, "upkeep");
}

StepOutcome wait_send_command(AutomationContext& context, const core::Json&, const core::Json&)
{
    SendOutcomeSlot& slot = send_outcome_slot();
    TRY(wait_until_ready(context, "the send to finish", kSendLimit, [&]() -> Reply<bool> { return slot.filled(); }));
    auto outcome = slot.take();
    core::Json line{{"step", "waitSend"}, {"ok", false}, {"result", nullptr}, {"error", nullptr}};
    if (outcome && *outcome) {
        line["ok"] = true;
        line["result"] = std::move(**outcome);
    } else if (outcome) {
        line["error"] = std::move(outcome->error());
    }
    context.print(line);
    return {};
}

} // namespace vorlen::browser
