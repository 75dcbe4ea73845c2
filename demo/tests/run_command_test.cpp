// The README's run command as a new user meets it: scripts/run opens the
// demo site in a window, says clearly what is missing instead of hanging,
// and leaves nothing running once the window is closed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/window_launch.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;

const std::string kRun = std::string(VORLEN_SOURCE_DIR) + "/scripts/run";
const std::string kPath = "PATH=/usr/local/bin:/usr/bin:/bin";

// A listening socket on a free loopback port, closed when dropped.
class BusyPort {
public:
    BusyPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_fd, 1) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~BusyPort() { ::close(m_fd); }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

bool accepts_connections(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

TEST(RunCommand, WithoutADisplayItNamesXvfbRun)
{
    const ProgramRun run = run_command({kRun}, {kPath});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("xvfb-run -a -s \"-screen 0 1600x1000x24\" scripts/run"), std::string::npos) << run.err;
}

// An install that fails (the package tools say so) stops the command with
// a sentence saying what to do, before any build.
TEST(RunCommand, AFailedInstallIsSaidAndStops)
{
    TempDir dir;
    write_file(dir.path() / "dpkg-query", "#!/bin/sh\nexit 1\n");
    write_file(dir.path() / "apt-get", "#!/bin/sh\necho 'E: Unable to locate package' >&2\nexit 100\n");
    for (const char* tool : {"dpkg-query", "apt-get"})
        std::filesystem::permissions(dir.path() / tool, std::filesystem::perms::owner_all);
    const ProgramRun run = run_command({kRun},
        {"PATH=" + dir.path().string() + ":/usr/local/bin:/usr/bin:/bin", "DISPLAY=:77",
            "VORLEN_BUILD_DIR=" + (dir.path() / "build").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("run: installing the Debian packages failed"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "build"));
}

TEST(PublishDemo, ABusyPortIsNamed)
{
    BusyPort busy;
    ASSERT_NE(busy.port(), 0);
    const std::string port = std::to_string(busy.port());
    const ProgramRun run = run_command({VORLEN_PUBLISH_DEMO, "--port", port, "--", "/bin/true"}, {kPath});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("port " + port + " on 127.0.0.1 cannot be bound: Address already in use"),
        std::string::npos)
        << run.err;
}

// The command runs against the cluster, its status is the program's, and
// the cluster is gone with it.
TEST(PublishDemo, RunsTheCommandAgainstItsClusterAndStopsIt)
{
    WindowLaunch launch(VORLEN_PUBLISH_DEMO,
        {.environment = {}, .time_limit = 60s,
            .arguments = {"--", "/bin/sh", "-c", "echo \"$VORLEN_CLUSTER $VORLEN_RPC_LOCALNET\"; exit 3"}});
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    const std::string prefix = "localnet http://127.0.0.1:";
    ASSERT_EQ(outcome.out.rfind(prefix, 0), 0u) << outcome.out;
    const int port = std::stoi(outcome.out.substr(prefix.size()));
    EXPECT_FALSE(accepts_connections(static_cast<uint16_t>(port)));
    EXPECT_NE(outcome.err.find("published sol://vorlen-demo.sol.localnet/ (7 files"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("local cluster stopped"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.leftovers, std::vector<std::string>{});
}

// A termination (as Ctrl+C in the terminal, which the window tests' runner
// cannot send: its background commands ignore interrupts) reaches the
// command, the cluster stops, and the status says how the command ended.
TEST(PublishDemo, ATerminationReachesTheCommandAndStopsTheCluster)
{
    // The command names its parent, the publisher, then waits.
    WindowLaunch launch(VORLEN_PUBLISH_DEMO,
        {.environment = {}, .time_limit = 60s, .arguments = {"--", "/bin/sh", "-c", "echo $PPID; exec sleep 60"}});
    ASSERT_TRUE(launch.started());
    const std::filesystem::path dir = launch.profile().parent_path();
    std::string out;
    for (int i = 0; i < 2000 && out.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        out = read_file(dir / "out");
    }
    ASSERT_NE(out.find('\n'), std::string::npos);
    const std::string said = read_file(dir / "err");
    const std::string prefix = "local cluster at http://127.0.0.1:";
    ASSERT_NE(said.find(prefix), std::string::npos) << said;
    const int port = std::stoi(said.substr(said.find(prefix) + prefix.size()));
    EXPECT_TRUE(accepts_connections(static_cast<uint16_t>(port)));

    ASSERT_EQ(::kill(std::stoi(out), SIGTERM), 0);
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 128 + SIGTERM) << outcome.err;
    EXPECT_FALSE(accepts_connections(static_cast<uint16_t>(port)));
    EXPECT_NE(outcome.err.find("local cluster stopped"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.leftovers, std::vector<std::string>{});
}

#ifdef VORLEN_PROGRAM
struct Shot {
    size_t page = 0; // pixels in the style sheet's page colour
    size_t seal = 0; // pixels in the picture's own violet
};

// Counts two colours in a binary PPM of a window.
Shot count_colours(const std::string& ppm)
{
    Shot shot;
    size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        at = ppm.find_first_of(field == 0 ? "\n" : " \n", at);
        if (at == std::string::npos)
            return shot;
        ++at;
    }
    for (; at + 2 < ppm.size(); at += 3) {
        const auto r = static_cast<unsigned char>(ppm[at]);
        const auto g = static_cast<unsigned char>(ppm[at + 1]);
        const auto b = static_cast<unsigned char>(ppm[at + 2]);
        if (r == 16 && g == 26 && b == 51)
            ++shot.page;
        else if (r == 92 && g == 44 && b == 190)
            ++shot.seal;
    }
    return shot;
}

std::string demo_motto()
{
    std::ifstream in(std::string(VORLEN_SOURCE_DIR) + "/demo/site/files/facts.json");
    const auto facts = core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
    return facts && facts->is_object() && (*facts)["motto"].is_string() ? (*facts)["motto"].get<std::string>()
                                                                        : "";
}

// The command installs the cluster's npm packages again when their lock
// file is newer; done in the middle of the suite, that would pull the
// packages from under every other test's cluster. The suite's own
// installation comes first (scripts/test does it).
void expect_npm_packages_current()
{
    const std::filesystem::path tests = std::string(VORLEN_SOURCE_DIR) + "/tests";
    std::error_code error;
    const auto installed = std::filesystem::last_write_time(tests / "node_modules" / ".package-lock.json", error);
    ASSERT_FALSE(error) << "the npm packages of tests/ are not installed: run npm ci there first";
    ASSERT_GE(installed, std::filesystem::last_write_time(tests / "package-lock.json"))
        << "tests/package-lock.json changed since the npm packages were installed: run npm ci in tests/ first";
}

TEST(RunCommand, OpensTheDemoHomeAndEndsWhenItsWindowCloses)
{
    ASSERT_NO_FATAL_FAILURE(expect_npm_packages_current());
    WindowLaunch launch(kRun, {.environment = {"VORLEN_BUILD_DIR=" VORLEN_BUILD_DIR}, .time_limit = 180s});
    ASSERT_TRUE(launch.started());
    // The page's title, then the value its script fetched from the site.
    const std::string title = "vorlen demo · " + demo_motto() + " · vorlen";
    std::string window;
    for (int attempt = 0; attempt < 6 && window.empty(); ++attempt)
        window = launch.find_window(title);
    ASSERT_FALSE(window.empty()) << "no window titled " << title;

    // Styled (the page colour) and with its picture (the seal's violet,
    // which nothing else on the page uses); it may still be painting.
    const std::string shot = (launch.profile().parent_path() / "demo.ppm").string();
    Shot seen;
    for (int attempt = 0; attempt < 50 && (seen.page < 100000 || seen.seal < 5000); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(100ms);
        const ProgramRun run = launch.on_display({VORLEN_WINDOW_SHOT, window, shot});
        ASSERT_EQ(run.status, 0) << run.err;
        seen = count_colours(read_file(shot));
    }
    EXPECT_GE(seen.page, 100000u);
    EXPECT_GE(seen.seal, 5000u);

    EXPECT_EQ(launch.on_display({VORLEN_CLOSE_WINDOW, window}).status, 0);
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("demo: local cluster stopped"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.leftovers, std::vector<std::string>{});
}

// A sol:// URL opens instead of the demo home, on the same cluster: here
// the demo's not-found page, styled by the site's sheet.
TEST(RunCommand, OpensAGivenUrlOnTheCluster)
{
    ASSERT_NO_FATAL_FAILURE(expect_npm_packages_current());
    WindowLaunch launch(kRun,
        {.environment = {"VORLEN_BUILD_DIR=" VORLEN_BUILD_DIR}, .time_limit = 180s,
            .arguments = {"sol://vorlen-demo.sol.localnet/no-such-page"}});
    ASSERT_TRUE(launch.started());
    std::string window;
    for (int attempt = 0; attempt < 6 && window.empty(); ++attempt)
        window = launch.find_window("Not found · vorlen demo · vorlen");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(launch.on_display({VORLEN_CLOSE_WINDOW, window}).status, 0);
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.leftovers, std::vector<std::string>{});
}
#endif

} // namespace
} // namespace vorlen::testing
