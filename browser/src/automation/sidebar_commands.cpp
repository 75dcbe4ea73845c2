#include "browser/src/automation/sidebar_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/automation/automation_queries.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "browser/src/ipc/site_inspector.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// After a figure is ready, before it is read: the sidebar gets to draw it.
constexpr auto kFiguresSettle = 300ms;
// Before a shot, for the window to settle.
constexpr auto kShotSettle = 300ms;

size_t list_size(const core::Json& value) { return value.is_array() ? value.size() : 0; }

core::Json version_summary(const core::Json& version)
{
    const core::Json& diff = core::json_member(version, "diff");
    core::Json counts = nullptr;
    if (!diff.is_null()) {
        counts = core::Json{{"added", list_size(core::json_member(diff, "added"))},
            {"removed", list_size(core::json_member(diff, "removed"))},
            {"changed", list_size(core::json_member(diff, "changed"))}};
    }
    return core::Json{{"version", core::json_member(version, "version")}, {"files", core::json_member(version, "files")},
        {"diff", std::move(counts)}};
}

core::Json program_summary(const core::Json& program)
{
    return core::Json{{"address", core::json_member(program, "address")},
        {"loader", core::json_member(program, "loader")}, {"upgradeable", core::json_member(program, "upgradeable")},
        {"roles", core::json_member(program, "roles")}};
}

core::Json summaries(const core::Json& list, core::Json (*summary)(const core::Json&))
{
    core::Json out = core::Json::array();
    if (list.is_array())
        for (const core::Json& element : list)
            out.push_back(summary(element));
    return out;
}

// The data of the active tab's site inspection, null when there is none.
core::Json active_site_data(App& app) { return core::json_member(active_site_json(app), "data"); }

bool site_metrics_ready(App& app) { return core::json_string(active_site_json(app), "status") == "ready"; }

bool storage_ready(App& app) { return !core::json_member(active_site_data(app), "storage").is_null(); }

bool chain_ready(App& app)
{
    if (!app.chain_metrics)
        return false;
    const auto slot = core::json_u64(core::json_member(*app.chain_metrics, "slot"));
    return slot && *slot > 0;
}

// Waits for the figure, lets the sidebar draw it, then reads it.
template <class Read>
auto wait_then_read(AutomationContext& context, std::string_view label, bool (*ready)(App&), Read read)
    -> std::expected<std::invoke_result_t<Read&, App&>, StepFailure>
{
    TRY(wait_until_ready(context, label, kFiguresLimit, [&] { return ask_browser(context, ready); }));
    context.sleep(kFiguresSettle);
    auto figures = ask_browser(context, std::move(read));
    if (!figures)
        return std::unexpected(figures.error());
    return std::move(*figures);
}

} // namespace

core::Json ui_state_report(App& app)
{
    std::optional<core::Json> chrome;
    if (app.slots.build_chrome_snapshot)
        chrome = app.slots.build_chrome_snapshot(app);
    const Layout layout = compute_layout(app);
    core::Json report = core::Json::object();
    report["chrome"] = chrome ? std::move(*chrome) : core::Json(nullptr);
    report["sidebar"] = build_sidebar_snapshot(app);
    report["layout"] = core::Json{{"width", finite_or_null(layout.width)}, {"height", finite_or_null(layout.height)},
        {"top", finite_or_null(layout.page_top)}, {"side", finite_or_null(layout.sidebar_width)},
        {"full", finite_or_null(layout.sidebar_full_width)}, {"find", finite_or_null(layout.find_progress)},
        {"handle", layout.handle_shown}, {"overlay", layout.overlay}};
    return report;
}

StepOutcome write_snapshot_files(AutomationContext& context, const std::filesystem::path& path)
{
    const core::Json report = TRY(ask_browser(context, ui_state_report));
    const std::string text = core::dump_json_pretty(report);
    auto failed = [&path](int error) {
        return std::unexpected(StepFailure(fmt::format("could not write {}: {}", path.string(), std::strerror(error))));
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return failed(errno);
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
        return failed(errno);
    // A full disk may show only when the buffered bytes go out.
    if (std::fclose(file.release()) != 0)
        return failed(errno);
    return {};
}

StepOutcome wait_site_metrics(AutomationContext& context, const core::Json&, const core::Json&)
{
    const core::Json data = TRY(wait_then_read(context, "site metrics", site_metrics_ready, active_site_data));
    context.print({{"step", "siteMetrics"}, {"versions", summaries(core::json_member(data, "versions"), version_summary)},
        {"programs", summaries(core::json_member(data, "programs"), program_summary)}});
    return {};
}

StepOutcome wait_storage(AutomationContext& context, const core::Json&, const core::Json&)
{
    const core::Json storage = TRY(wait_then_read(
        context, "storage metrics", storage_ready, [](App& app) { return core::json_member(active_site_data(app), "storage"); }));
    context.print({{"step", "storage"}, {"totals", core::json_member(storage, "totals")},
        {"rent", core::json_member(storage, "rent")}, {"writers", list_size(core::json_member(storage, "writers"))}});
    return {};
}

StepOutcome wait_chain(AutomationContext& context, const core::Json&, const core::Json&)
{
    const core::Json chain = TRY(wait_then_read(context, "chain metrics", chain_ready,
        [](App& app) { return app.chain_metrics ? *app.chain_metrics : core::Json(nullptr); }));
    core::Json endpoints = core::Json::array();
    if (const core::Json& list = core::json_member(chain, "endpoints"); list.is_array())
        for (const core::Json& endpoint : list)
            endpoints.push_back(
                {{"endpoint", core::json_member(endpoint, "endpoint")}, {"ok", core::json_member(endpoint, "ok")}});
    context.print({{"step", "chain"}, {"slot", core::json_member(chain, "slot")},
        {"epoch", core::json_member(chain, "epoch")}, {"tpsSamples", list_size(core::json_member(chain, "tps"))},
        {"endpoints", std::move(endpoints)}});
    return {};
}

StepOutcome shot(AutomationContext& context, const core::Json& value, const core::Json&)
{
    const std::string name = value.get<std::string>();
    context.sleep(kShotSettle);
    // The window toolkit gives no picture on Linux: only the interface
    // state is written.
    TRY(ask_browser(context, [](App& app) { return app.shell->capture_window_png().has_value(); }));
    std::string base = name;
    while (base.ends_with(".png"))
        base.resize(base.size() - 4);
    TRY(write_snapshot_files(context, base + ".ui.json"));
    context.print({{"step", "shot"}, {"path", name}, {"skipped", true}});
    return {};
}

StepOutcome ui(AutomationContext& context, const core::Json& value, const core::Json&)
{
    TRY(write_snapshot_files(context, value.get<std::string>()));
    context.print({{"step", "ui"}, {"path", value}});
    return {};
}

} // namespace vorlen::browser
