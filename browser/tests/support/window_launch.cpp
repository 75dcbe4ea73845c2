#include "support/window_launch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/files.h"

namespace vorlen::testing {

namespace {

using namespace std::chrono_literals;

// How long a window may take to appear, and the helpers of an ended
// program to end. Both are waits that end as soon as what they wait for
// happens; only a fault makes them run out, so they are generous enough
// for a machine several times busier than a quiet one.
constexpr auto kWindowLimit = std::chrono::seconds(120);
constexpr auto kHelpersGrace = 30s;

// How long the runner's X server may take to accept connections. It is not
// part of the program's time limit: on a busy machine the server alone can
// take seconds, which says nothing about the program under test.
constexpr auto kServerStartLimit = 60s;

// Writes the server's display and cookie file where the test finds them,
// then becomes the program.
constexpr const char* announce = R"(printf '%s\n%s\n' "$DISPLAY" "$XAUTHORITY" > "$0.tmp" && mv "$0.tmp" "$0"; exec "$@")";

// Processes whose environment names this profile: the program and every
// helper it started.
std::vector<std::pair<pid_t, std::string>> processes_of(const std::filesystem::path& profile)
{
    const std::string marker = "VORLEN_PROFILE=" + profile.string();
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string environ = read_file(entry.path() / "environ");
        bool ours = false;
        for (size_t at = 0; at < environ.size();) {
            const size_t end = environ.find('\0', at);
            if (environ.compare(at, (end == std::string::npos ? environ.size() : end) - at, marker) == 0)
                ours = true;
            at = end == std::string::npos ? environ.size() : end + 1;
        }
        if (!ours)
            continue;
        std::string command = read_file(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.emplace_back(std::stoi(name), command);
    }
    return found;
}

} // namespace

WindowLaunch::WindowLaunch(const std::string& program, Options options)
    : m_profile(m_dir.path() / "profile")
    , m_deadline(std::chrono::steady_clock::now() + kServerStartLimit)
{
    std::filesystem::create_directories(m_dir.path() / "home");
    std::filesystem::create_directories(m_profile);
    for (const auto& [name, contents] : options.profile_files)
        write_file(m_profile / name, contents);
    if (options.profile_mode)
        std::filesystem::permissions(m_profile, *options.profile_mode);
    const std::string info = (m_dir.path() / "display").string();
    const std::string out = (m_dir.path() / "out").string();
    const std::string err = (m_dir.path() / "err").string();
    std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
        "HOME=" + (m_dir.path() / "home").string(), "VORLEN_PROFILE=" + m_profile.string()};
    for (std::string& item : options.environment)
        environment.push_back(std::move(item));
    // The window tests' own runner: its X server picks a free display itself,
    // so launches side by side never race for one as `xvfb-run -a` can.
    std::vector<std::string> arguments{VORLEN_RUN_WITH_DISPLAY, "sh", "-c", announce, info, program};
    for (std::string& item : options.arguments)
        arguments.push_back(std::move(item));

    m_pid = start_job(arguments, environment, out, err);
    if (m_pid < 0)
        return;

    // The runner starts the server before the command, so once the file is
    // there the display accepts connections, and the program's time starts.
    while (std::chrono::steady_clock::now() < m_deadline) {
        std::istringstream lines(read_file(info));
        std::string display;
        std::string authority;
        if (std::getline(lines, display) && std::getline(lines, authority) && !display.empty()) {
            m_display = display;
            m_authority = authority;
            m_deadline = std::chrono::steady_clock::now() + options.time_limit;
            break;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
}

WindowLaunch::~WindowLaunch()
{
    if (m_pid > 0) {
        kill_group();
        ::waitpid(m_pid, nullptr, 0);
    }
    for (const auto& [pid, command] : processes_of(m_profile))
        ::kill(pid, SIGKILL);
}

void WindowLaunch::kill_group()
{
    // The X server goes with the group; a polite signal first lets the runner
    // remove its files.
    ::kill(-m_pid, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(-m_pid, nullptr, WNOHANG) >= 0; ++i) {
        if (::kill(-m_pid, 0) != 0)
            return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-m_pid, SIGKILL);
}

std::vector<std::string> WindowLaunch::display_environment() const
{
    std::vector<std::string> environment{"DISPLAY=" + m_display};
    if (!m_authority.empty())
        environment.push_back("XAUTHORITY=" + m_authority);
    return environment;
}

ProgramRun WindowLaunch::on_display(const std::vector<std::string>& command, std::chrono::seconds limit) const
{
    std::vector<std::string> argv{"/usr/bin/timeout", "-s", "KILL", std::to_string(limit.count())};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<std::string> environment = display_environment();
    environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    return run_command(argv, environment);
}

std::string WindowLaunch::find_window(const std::string& title) const
{
    // GTK also makes a hidden leader window with the same title. xdotool
    // gives up at once when a window it is looking at goes away during the
    // search (an X error), which a starting program's short-lived windows
    // can cause: such a search is asked again until the limit.
    const auto end = std::chrono::steady_clock::now() + kWindowLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
        const ProgramRun run = on_display(
            {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, std::max(left, 1s));
        std::istringstream lines(run.out);
        std::string id;
        std::getline(lines, id);
        if (!id.empty() || std::chrono::steady_clock::now() >= end)
            return id;
        std::this_thread::sleep_for(100ms);
    }
}

std::array<int, 3> WindowLaunch::pixel(const std::string& window, int x, int y) const
{
    const ProgramRun run = on_display({VORLEN_WINDOW_PIXEL, window, std::to_string(x), std::to_string(y)});
    std::array<int, 3> rgb{-1, -1, -1};
    std::istringstream values(run.out);
    if (run.status != 0 || !(values >> rgb[0] >> rgb[1] >> rgb[2]))
        return {-1, -1, -1};
    return rgb;
}

std::array<int, 3> WindowLaunch::wait_pixel(const std::string& window, int x, int y,
    const std::function<bool(const std::array<int, 3>&)>& test, std::chrono::milliseconds limit) const
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::array<int, 3> seen = pixel(window, x, y);
    while (!test(seen) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(100ms);
        seen = pixel(window, x, y);
    }
    return seen;
}

void WindowLaunch::save_shot(const std::string& window, const std::string& name) const
{
    const char* folder = std::getenv("VORLEN_TEST_SHOTS");
    if (!folder)
        return;
    std::filesystem::create_directories(folder);
    on_display({VORLEN_WINDOW_SHOT, window, (std::filesystem::path(folder) / (name + ".png")).string()});
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(40ms);
    }
    return true;
}

std::string WindowLaunch::output_so_far() const { return read_file(m_dir.path() / "out"); }

std::string WindowLaunch::errors_so_far() const { return read_file(m_dir.path() / "err"); }

WindowLaunch::Outcome WindowLaunch::wait()
{
    Outcome outcome;
    while (m_pid > 0) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= m_deadline) {
            outcome.timed_out = true;
            kill_group();
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    outcome.out = read_file(m_dir.path() / "out");
    outcome.err = read_file(m_dir.path() / "err");
    // Helpers end shortly after the program; give them a moment.
    outcome.leftovers = processes_left(m_profile, kHelpersGrace);
    return outcome;
}

std::vector<std::string> processes_left(const std::filesystem::path& profile, std::chrono::milliseconds grace)
{
    const auto give_up = std::chrono::steady_clock::now() + grace;
    auto left = processes_of(profile);
    while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
        left = processes_of(profile);
    }
    std::vector<std::string> listed;
    for (const auto& [pid, command] : left) {
        listed.push_back(std::to_string(pid) + " " + command);
        ::kill(pid, SIGKILL);
    }
    return listed;
}

} // namespace vorlen::testing
