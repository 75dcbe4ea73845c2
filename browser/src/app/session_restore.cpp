/*
 * Settles which tabs a launch opens, then opens them. `read_first_tabs` looks at the arguments
 * and, failing a launch URL, at the profile's session; the resulting `FirstTabs` feeds both
 * `launch_page_url` and `restore_session`. Those two each spell out the same precedence (launch
 * URL, saved tabs, home page), so a change to one needs the same change in the other.
 */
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

// The saved tabs; none when the file is missing or malformed. Elements
// that are not texts open nothing but still count for the active position.
std::vector<SavedTab> saved_tabs(const std::filesystem::path& profile)
{
    auto document = read_json_file(profile / "session.json");
    if (!document || !document->is_object())
        return {};
    const auto tabs = document->find("tabs");
    if (tabs == document->end() || !tabs->is_array())
        return {};
    const auto active_member = document->find("active");
    // A position in the file's own array. A missing, negative, fractional or non-numeric value
    // falls back to 0.
    const uint64_t active = active_member != document->end() && active_member->is_number_unsigned()
        ? active_member->get<uint64_t>()
        : 0;
    std::vector<SavedTab> saved;
    // `i` counts skipped elements too: with tabs ["a", 5, "b"] and active 2, "b" is saved as the
    // active tab although it ends up second in `saved`.
    for (size_t i = 0; i < tabs->size(); ++i)
        if (const auto& url = (*tabs)[i]; url.is_string())
            saved.push_back({url.get<std::string>(), i == active});
    return saved;
}

} // namespace

std::optional<std::string> launch_url(std::span<const std::string> arguments)
{
    for (const auto& argument : arguments)
        if (argument.starts_with("sol://"))
            return argument;
    return std::nullopt;
}

FirstTabs read_first_tabs(const LaunchConfig& launch, std::span<const std::string> arguments)
{
    FirstTabs first{launch_url(arguments), {}};
    if (!first.launch_url && !launch.automation)
        first.saved = saved_tabs(launch.profile);
    return first;
}

std::optional<std::string> launch_page_url(const FirstTabs& first, const LaunchConfig& launch)
{
    if (first.launch_url)
        return first.launch_url;
    if (!first.saved.empty())
        return std::nullopt;
    return launch.home;
}

void restore_session(App& app, const FirstTabs& first)
{
    if (first.launch_url)
        open_tab(app, *first.launch_url, true);
    else
        for (const SavedTab& tab : first.saved)
            open_tab(app, tab.url, tab.active);
    // Reached with no tabs when there was neither a launch URL nor a saved tab, which is the case
    // where `launch_page_url` answers with the home page.
    if (app.tabs.empty())
        open_tab(app, app.launch.home, true);

    if (app.slots.refresh_wallet_overview)
        app.slots.refresh_wallet_overview(app, true);
    schedule_timer(app, 12s, TimerKind::WalletRefresh);
    schedule_timer(app, 6s, TimerKind::ChainMetrics);
}

} // namespace vorlen::browser
