#pragma once

#include <optional>
#include <span>
#include <string>

namespace vorlen::browser {

struct App;
struct LaunchConfig;

// The first argument, the program's name included, that begins with
// "sol://"; the ones after it are not looked at.
std::optional<std::string> launch_url(std::span<const std::string> arguments);

// The address the launch's tab loads first, as `restore_session` will open
// it: the launch URL, else the home page when no saved tabs open instead
// (none then: which saved tab shows is the restore's to say).
std::optional<std::string> launch_page_url(const LaunchConfig& launch, std::span<const std::string> arguments);

// Runs once before the event loop, after the window took its appearance:
// opens the launch URL, else the saved tabs (never in automation mode), else the home page,
// and starts the periodic wallet and chain refreshes. The session file is
// left alone: the first save of this run replaces it.
void restore_session(App& app, std::span<const std::string> arguments);

} // namespace vorlen::browser
