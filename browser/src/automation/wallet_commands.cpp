#include "browser/src/automation/wallet_commands.h"

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/automation/automation_queries.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/touchid/touch_id.h"
#include "core/src/error.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kApprovalLimit{20};
// The dialog draws before the report.
constexpr auto kApprovalSettle = 400ms;
constexpr auto kWalletBusyPause = 50ms;
constexpr auto kArmingPause = 50ms;
constexpr std::chrono::seconds kWalletJobsLimit{60};
// The card draws before the answer.
constexpr auto kConnectSettle = 300ms;

// A signed 64-bit integer, or none.
std::optional<int64_t> signed_integer(const core::Json& value)
{
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        return n <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(static_cast<int64_t>(n)) : std::nullopt;
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    return std::nullopt;
}

// balanceAfter − balanceBefore of a simulation; none when either is not a
// signed 64-bit integer or the difference does not fit one.
core::Json balance_delta(const core::Json& simulation)
{
    const auto before = signed_integer(core::json_member(simulation, "balanceBefore"));
    const auto after = signed_integer(core::json_member(simulation, "balanceAfter"));
    int64_t delta = 0;
    if (!before || !after || __builtin_sub_overflow(*after, *before, &delta))
        return nullptr;
    return delta;
}

// "{name or address}:{declared}" for each reviewed program.
core::Json program_texts(const core::Json& programs)
{
    if (!programs.is_array())
        return nullptr;
    core::Json texts = core::Json::array();
    for (const core::Json& program : programs) {
        const core::Json& name = core::json_member(program, "name");
        const core::Json& address = core::json_member(program, "address");
        const std::string label = name.is_string() ? name.get<std::string>()
            : address.is_string()                  ? address.get<std::string>()
                                                   : std::string();
        texts.push_back(fmt::format("{}:{}", label, core::dump_json(core::json_member(program, "declared"))));
    }
    return texts;
}

// A member that is not a string reads as the empty text.
core::SecretBytes secret_field(const core::Json& step, const char* name)
{
    const core::Json& member = core::json_member(step, name);
    return member.is_string() ? core::secret_from_text(member.get_ref<const std::string&>()) : core::SecretBytes();
}

} // namespace

core::Json approval_report_line(const std::optional<core::Json>& payload, const core::Json& touch_id)
{
    const core::Json empty = core::Json::object();
    const core::Json& p = payload ? *payload : empty;
    const core::Json& analysis = core::json_member(p, "analysis");
    const core::Json& simulation = core::json_member(analysis, "simulation");
    const core::Json& words = core::json_member(p, "words");
    core::Json line = core::Json::object();
    line["step"] = "waitApproval";
    line["kind"] = core::json_member(p, "kind");
    line["mode"] = core::json_member(p, "mode");
    line["what"] = core::json_member(p, "what");
    line["words"] = words.is_array() ? core::Json(words.size()) : core::Json(nullptr);
    // Whatever a payload holds under "key", a key is never printed.
    line["key"] = nullptr;
    line["error"] = core::json_member(p, "error");
    line["undeclared"] = core::json_member(analysis, "undeclared");
    line["programs"] = program_texts(core::json_member(analysis, "programs"));
    line["simulationOk"] = core::json_member(simulation, "ok");
    line["transfer"] = core::json_member(core::json_member(p, "transfer"), "summary");
    line["upkeep"] = core::json_member(p, "upkeep");
    line["domain"] = core::json_member(p, "domain");
    line["host"] = core::json_member(p, "host");
    line["mismatch"] = core::json_member(p, "mismatch");
    line["touchId"] = payload ? touch_id : core::Json(nullptr);
    line["risks"] = core::json_member(analysis, "risks");
    line["tokenChanges"] = core::json_member(analysis, "tokenChanges");
    line["delta"] = balance_delta(simulation);
    return line;
}

StepOutcome wait_approval_command(AutomationContext& context, const core::Json&, const core::Json&)
{
    // A head whose job is running waits for no answer: the wait goes on
    // until the job has finished it, or left it with its error, or put the
    // next request (a new wallet's phrase) in front.
    TRY(wait_until_ready(context, "an approval request", kApprovalLimit, [&] {
        return ask_browser(context, [](App& app) {
            return !app.approvals.empty() && core::json_member(app.approvals.front().payload, "busy") != true;
        });
    }));
    context.sleep(kApprovalSettle);
    // The queue may have emptied meanwhile (answered in the dialog): the
    // report then names nothing.
    const auto payload = TRY(ask_browser(context, [](App& app) -> std::optional<core::Json> {
        if (app.approvals.empty())
            return std::nullopt;
        return app.approvals.front().payload;
    }));
    const core::Json touch_id = TRY(ask_browser(context, [](App& app) -> core::Json {
        if (!app.slots.build_chrome_snapshot)
            return nullptr;
        auto snapshot = app.slots.build_chrome_snapshot(app);
        return snapshot ? core::json_member(core::json_member(*snapshot, "approval"), "touchId") : core::Json(nullptr);
    }));
    context.print(approval_report_line(payload, touch_id));
    return {};
}

StepOutcome answer_command(AutomationContext& context, const core::Json& value, const core::Json& step)
{
    const bool approve = value == "approve";
    const bool touch_id = core::json_member(step, "touchId") == true;
    std::optional<DialogReplyFields> fields;
    if (step.contains("password") || step.contains("text")) {
        fields = DialogReplyFields{
            secret_field(step, "password"), secret_field(step, "confirm"), secret_field(step, "text")};
    }
    // An approval waits, as a person would, until the dialog has been on
    // screen for its arming time; a rejection goes at once. A head the
    // chrome never draws is not approved: the wait gives up and the answer
    // is dropped, as the dialog's would be.
    if (approve) {
        const auto start = context.clock.now();
        while (TRY(ask_browser(context, [](App& app) {
            return !app.approvals.empty() && !approval_armed(app, app.approvals.front().id);
        })) && context.clock.now() - start < kApprovalLimit)
            context.sleep(kArmingPause);
    }
    TRY(tell_browser(context, [approve, touch_id, fields = std::move(fields)](App& app) mutable {
        if (app.approvals.empty())
            return;
        const uint64_t id = app.approvals.front().id;
        if (approve && !approval_armed(app, id))
            return;
        if (approve && touch_id)
            start_touch_id_unlock(app, id);
        else
            answer_approval(app, id, approve, std::move(fields));
    }));
    context.print({{"step", "answer"}, {"answer", value}});
    return {};
}

core::Json connect_report_line(App& app, bool approve)
{
    core::Json line{{"step", "connect"}, {"title", nullptr}, {"section", app.sidebar_section}, {"open", app.sidebar_open}};
    // The queue may have emptied meanwhile (answered on the card): the line
    // then names no title, and nothing is answered.
    if (app.connect_requests.empty())
        return line;
    line["title"] = app.connect_requests.front().title;
    call(app.slots.answer_connect_request, app, app.connect_requests.front().id, approve);
    return line;
}

StepOutcome connect_command(AutomationContext& context, const core::Json& value, const core::Json&)
{
    TRY(wait_until_ready(context, "a connect request", kApprovalLimit,
        [&] { return ask_browser(context, [](App& app) { return !app.connect_requests.empty(); }); }));
    context.sleep(kConnectSettle);
    const bool approve = value == "approve";
    context.print(TRY(ask_browser(context, [approve](App& app) { return connect_report_line(app, approve); })));
    return {};
}

core::Json wallet_report(const App& app)
{
    // From the wallet's published state: the answer never waits for a job
    // that holds the wallet.
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    core::Json status = snapshot && snapshot->status ? *snapshot->status : core::Json(nullptr);
    return core::Json{{"step", "wallet"}, {"wallet", std::move(status)}, {"touchId", touch_id_matches_wallet(app)}};
}

StepOutcome wallet_command(AutomationContext& context, const core::Json&, const core::Json&)
{
    // The wallet as the jobs already started on it leave it (an approved
    // phrase marked backed up, a wallet just made): the script waits for
    // them here, while the browser goes on answering at once. A job that
    // never ends leaves the report as the wallet stands.
    const auto start = context.clock.now();
    while (TRY(ask_browser(context, [](App& app) { return app.wallet_jobs > 0; }))
        && context.clock.now() - start < kWalletJobsLimit)
        context.sleep(kWalletBusyPause);
    context.print(TRY(ask_browser(context, [](App& app) { return wallet_report(app); })));
    return {};
}

StepOutcome touch_id_off_command(AutomationContext& context, const core::Json&, const core::Json&)
{
    TRY(tell_browser(context, [](App& app) { turn_off_touch_id(app, "turned off Touch ID"); }));
    context.print({{"step", "touchIdOff"}});
    return {};
}

} // namespace vorlen::browser
