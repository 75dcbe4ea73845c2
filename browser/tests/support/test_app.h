#pragma once

#include <filesystem>
#include <string>

#include "browser/src/app/app.h"
#include "core/tests/support/fake_clock.h"
#include "support/fake_shell.h"

namespace vorlen::testing {

// An App built from a profile directory as start-up builds it, over a
// recording shell, the built-in endpoints, no wallet and a fake clock.
struct TestApp {
    explicit TestApp(const std::filesystem::path& profile, std::string cluster = "devnet");

    FakeClock clock;
    // Owned by the App.
    FakeShell* shell = nullptr;
    browser::App app;

    // A tab record without a web view, appended to the App's tabs.
    browser::Tab& add_tab(std::string url);
    // The same with a fake web view that answers the given history.
    browser::Tab& add_shown_tab(std::string url, std::pair<bool, bool> history = {false, false});
};

// Runs the jobs the test App's shell holds, oldest first, handing each
// result back as the event loop does, until none is left; returns how many
// ran.
size_t run_held_jobs(TestApp& test);

} // namespace vorlen::testing
