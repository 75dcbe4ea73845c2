#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlen::browser {

struct App;
struct LaunchConfig;

// The first argument, the program's name included, that begins with
// "sol://"; the ones after it are not looked at.
std::optional<std::string> launch_url(std::span<const std::string> arguments);

// One tab of the saved session, and whether it was the active one.
struct SavedTab {
    std::string url;
    bool active = false;
};

// The tabs a launch opens first, read once at start-up: what is read
// ahead and what the restore opens are the same.
struct FirstTabs {
    // The launch URL: the only tab, whatever the session holds.
    std::optional<std::string> launch_url;
    // Without one, the saved session's tabs in order; none in automation
    // mode, or when "session.json" is missing, malformed or names no tab.
    std::vector<SavedTab> saved;
};

// Reads the launch URL from the arguments and, only when there is none and
// the launch is not automated, the saved session.
FirstTabs read_first_tabs(const LaunchConfig& launch, std::span<const std::string> arguments);

// The address the launch's tab loads first, as `restore_session` will open
// it: the launch URL, else the home page when no saved tabs open instead
// (none then: which saved tab shows is the restore's to say).
std::optional<std::string> launch_page_url(const FirstTabs& first, const LaunchConfig& launch);

// Runs once before the event loop, after the window took its appearance:
// opens the launch URL, else the saved tabs, else the home page, and starts
// the periodic wallet and chain refreshes. The session file is left alone:
// the first save of this run replaces it.
void restore_session(App& app, const FirstTabs& first);

} // namespace vorlen::browser
