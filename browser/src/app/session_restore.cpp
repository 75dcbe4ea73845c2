#include "browser/src/app/session_restore.h"

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/launch_config.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/profile/json_file.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// The saved tabs; none when the file is missing or malformed.
std::optional<core::Json> saved_session(const std::filesystem::path& profile)
{
    auto document = read_json_file(profile / "session.json");
    if (!document || !document->is_object())
        return std::nullopt;
    const auto tabs = document->find("tabs");
    if (tabs == document->end() || !tabs->is_array() || tabs->empty())
        return std::nullopt;
    return document;
}

// Opens the saved tabs; a missing or malformed file opens nothing.
void open_saved_tabs(App& app)
{
    const auto document = saved_session(app.launch.profile);
    if (!document)
        return;
    const auto tabs = document->find("tabs");
    const auto active_member = document->find("active");
    const uint64_t active = active_member != document->end() && active_member->is_number_unsigned()
        ? active_member->get<uint64_t>()
        : 0;
    for (size_t i = 0; i < tabs->size(); ++i) {
        // Elements that are not texts still count for the active position.
        if (const auto& url = (*tabs)[i]; url.is_string())
            open_tab(app, url.get<std::string>(), i == active);
    }
}

} // namespace

std::optional<std::string> launch_url(std::span<const std::string> arguments)
{
    for (const auto& argument : arguments)
        if (argument.starts_with("sol://"))
            return argument;
    return std::nullopt;
}

std::optional<std::string> launch_page_url(const LaunchConfig& launch, std::span<const std::string> arguments)
{
    if (auto url = launch_url(arguments))
        return url;
    if (!launch.automation && saved_session(launch.profile))
        return std::nullopt;
    return launch.home;
}

void restore_session(App& app, std::span<const std::string> arguments)
{
    if (auto url = launch_url(arguments))
        open_tab(app, std::move(*url), true);
    else if (!app.launch.automation)
        open_saved_tabs(app);
    if (app.tabs.empty())
        open_tab(app, app.launch.home, true);

    if (app.slots.refresh_wallet_overview)
        app.slots.refresh_wallet_overview(app, true);
    schedule_timer(app, 12s, TimerKind::WalletRefresh);
    schedule_timer(app, 6s, TimerKind::ChainMetrics);
}

} // namespace vorlen::browser
