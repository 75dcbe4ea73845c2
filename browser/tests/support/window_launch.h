#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

#include "core/tests/support/temp_dir.h"
#include "support/run_program.h"

namespace vorlen::testing {

// Runs a window program as a user would: under an X server of its own
// (the window tests' runner, with a screen wider than the window), in a fresh profile
// (VORLEN_PROFILE) and home, in a process group of its own so that a time
// limit ends it with everything it started.
class WindowLaunch {
public:
    struct Options {
        // More "NAME=value" items for the program's environment.
        std::vector<std::string> environment;
        // From the moment the X server accepts connections to the end of the
        // program; then the whole process group is killed. The server's own
        // start is not counted.
        std::chrono::milliseconds time_limit{std::chrono::seconds(180)};
        // The program's arguments after its name.
        std::vector<std::string> arguments = {};
        // Files written into the fresh profile before the program starts, as
        // (name, contents): a prefs.json, say.
        std::vector<std::pair<std::string, std::string>> profile_files = {};
        // The mode the profile folder has when the program starts; none
        // leaves the one the process's umask gives.
        std::optional<std::filesystem::perms> profile_mode = std::nullopt;
    };

    WindowLaunch(const std::string& program, Options options);
    ~WindowLaunch();
    WindowLaunch(const WindowLaunch&) = delete;
    WindowLaunch& operator=(const WindowLaunch&) = delete;

    const std::filesystem::path& profile() const { return m_profile; }
    // False when the X server never came up; `error()` says why.
    bool started() const { return m_display.size() > 0; }

    // "DISPLAY=…" and "XAUTHORITY=…" of the program's X server, for another
    // program to open its windows there.
    std::vector<std::string> display_environment() const;

    // Runs a command (xdotool, the close helper) on the program's display,
    // stopped after `limit`.
    ProgramRun on_display(
        const std::vector<std::string>& command, std::chrono::seconds limit = std::chrono::seconds(20)) const;

    // The visible top-level window whose title is exactly `title`, waiting
    // for it to be mapped; empty when none appears.
    std::string find_window(const std::string& title) const;

    // The window's pixel at (x, y) as red, green, blue, as the X server
    // shows it; {-1, -1, -1} when it could not be read.
    std::array<int, 3> pixel(const std::string& window, int x, int y) const;
    // Reads that pixel until it passes `test`, at most `limit`: the window
    // may show its title before it paints. The last value read.
    std::array<int, 3> wait_pixel(const std::string& window, int x, int y,
        const std::function<bool(const std::array<int, 3>&)>& test, std::chrono::milliseconds limit) const;

    // Saves the window as `name`.png in the folder VORLEN_TEST_SHOTS names,
    // when it names one, for a person to look at.
    void save_shot(const std::string& window, const std::string& name) const;

    struct Outcome {
        // The exit status; -1 when the program was killed or died of a signal.
        int status = -1;
        bool timed_out = false;
        std::string out;
        std::string err;
        // Processes the run left behind (WebKit's helpers above all), as
        // "pid command line"; they are killed once listed.
        std::vector<std::string> leftovers;
    };
    // Waits for the end, at most until the time limit.
    Outcome wait();

    // What the program has written to standard output so far.
    std::string output_so_far() const;
    // And to standard error, WebKit's processes included: what a test that
    // fails before the end shows of why.
    std::string errors_so_far() const;

private:
    void kill_group();

    TempDir m_dir;
    std::filesystem::path m_profile;
    std::chrono::steady_clock::time_point m_deadline;
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_authority;
};

// Polls until `done` holds, at most `limit`: the window lives in another
// process, so there is no loop of ours to run.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

// What a run whose environment names `profile` (VORLEN_PROFILE) left
// behind once it had `grace` to end, as "pid command line"; each is killed
// once listed.
std::vector<std::string> processes_left(const std::filesystem::path& profile, std::chrono::milliseconds grace);

} // namespace vorlen::testing
