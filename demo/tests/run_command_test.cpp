// The README's run command as a new user meets it: scripts/run opens the
// demo site in a window, says clearly what is missing instead of hanging,
// and leaves nothing running once the window is closed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/temp_dir.h"
#include "support/automation_launch.h"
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

// Without a display, a run that has everything installed and built names
// xvfb-run in one line and stops; a build with nothing to do says nothing.
TEST(RunCommand, WithoutADisplayItNamesXvfbRun)
{
    const ProgramRun run = run_command({kRun}, {kPath, "VORLEN_BUILD_DIR=" VORLEN_BUILD_DIR});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("run: no display to open the window on; run it under a virtual X server: "
                           "xvfb-run -a -s \"-screen 0 1600x1000x24\" scripts/run\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("building"), std::string::npos) << run.err;
}

// Package tools that find nothing installed; apt-get prints as much as a
// first install does, then `apt_status`.
std::string fake_package_tools(const std::filesystem::path& dir, int apt_status)
{
    write_file(dir / "dpkg-query", "#!/bin/sh\nexit 1\n");
    write_file(dir / "apt-get",
        "#!/bin/sh\necho \"apt-get $*\"\n[ \"$1\" = update ] && exit 0\ni=0\n"
        "case \"$*\" in *APT::Status-Fd=3*) echo 'dlstatus:1:40.0:Retrieving file 1 of 2' >&3;"
        " echo 'pmstatus:cmake:amd64:50.0:Installing cmake (amd64)' >&3;; esac\n"
        "while [ $i -lt 4400 ]; do echo \"Get:$i http://deb.debian.org/debian bookworm/main\"; i=$((i+1)); done\n"
        "echo 'E: Unable to locate package' >&2\nexit "
            + std::to_string(apt_status) + "\n");
    for (const char* tool : {"dpkg-query", "apt-get"})
        std::filesystem::permissions(dir / tool, std::filesystem::perms::owner_all);
    return "PATH=" + dir.string() + ":/usr/local/bin:/usr/bin:/bin";
}

// A first run says what it installs and how long that takes, counts apt's
// progress, keeps apt's output in a log instead of the terminal, and when
// the install fails, shows the log's end, names it and stops with a
// sentence saying what to do, before anything is configured or built. A
// machine without a display installs too (the virtual X server among it).
TEST(RunCommand, AFailedInstallIsSaidAndStops)
{
    struct Case {
        const char* name;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"with a display", {"DISPLAY=:77"}},
        {"without one", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path build = dir.path() / "build";
        std::vector<std::string> environment = c.environment;
        environment.push_back(fake_package_tools(dir.path(), 100));
        environment.push_back("VORLEN_BUILD_DIR=" + build.string());
        const ProgramRun run = run_command({kRun}, environment);
        EXPECT_EQ(run.status, 1);
        const std::string log = (build / "logs" / "apt.log").string();
        EXPECT_NE(run.err.find(" Debian packages and what they need (first run: about 10 minutes; apt's output goes to "
                      + log + ")"),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("run: Debian packages: downloading, 40 %\nrun: Debian packages: installing, 50 %\n"),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("run: installing the Debian packages failed"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("E: Unable to locate package"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("run: the whole output is in " + log), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Get:4000 "), std::string::npos) << "apt's output reached the terminal";
        EXPECT_EQ(run.err.find("no display"), std::string::npos) << run.err;
        EXPECT_LT(run.err.size(), 4000u) << run.err;
        const std::string kept = read_file(log);
        EXPECT_NE(kept.find("--no-install-recommends -o APT::Status-Fd=3 cmake "), std::string::npos)
            << kept.substr(0, 500);
        EXPECT_NE(kept.find(" xvfb "), std::string::npos) << kept.substr(0, 500);
        EXPECT_EQ(kept.find("clang"), std::string::npos) << "a run installs the fuzz compiler";
        EXPECT_NE(kept.find("Get:0 "), std::string::npos);
        EXPECT_NE(kept.find("Get:4399 "), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(build / "build.ninja"));
    }
}

// The fuzz build's compiler is installed only when a fuzz build asks.
TEST(InstallDeps, ClangOnlyForAFuzzBuild)
{
    TempDir dir;
    const std::string path = fake_package_tools(dir.path(), 0);
    const std::string install = std::string(VORLEN_SOURCE_DIR) + "/scripts/install-deps";
    const ProgramRun plain = run_command({install, "--missing"}, {path});
    const ProgramRun fuzz = run_command({install, "--fuzz", "--missing"}, {path});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("libwebkit2gtk-4.1-dev"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("clang"), std::string::npos) << plain.out;
    EXPECT_EQ(fuzz.status, 0) << fuzz.err;
    EXPECT_NE(fuzz.out.find("clang-16 libclang-rt-16-dev"), std::string::npos) << fuzz.out;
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

// A run whose starter is gone before the cluster would start (it ended
// while the run was still building) starts nothing.
TEST(PublishDemo, AGoneStarterStartsNothing)
{
    const ProgramRun run = run_command({VORLEN_PUBLISH_DEMO, "--parent", "1", "--", "/bin/true"}, {kPath});
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_NE(run.err.find("what started the run has ended; nothing is started"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("local cluster at"), std::string::npos) << run.err;
}

// The command runs against the cluster, its status is the program's, and
// the cluster is gone with it.
TEST(PublishDemo, RunsTheCommandAgainstItsClusterAndStopsIt)
{
    WindowLaunch launch(VORLEN_PUBLISH_DEMO,
        {.environment = {}, .time_limit = 240s,
            .arguments = {"--", "/bin/sh", "-c", "echo \"$VORLEN_CLUSTER $VORLEN_RPC_LOCALNET\"; exit 3"}});
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    const std::string prefix = "localnet http://127.0.0.1:";
    ASSERT_EQ(outcome.out.rfind(prefix, 0), 0u) << outcome.out;
    const int port = std::stoi(outcome.out.substr(prefix.size()));
    EXPECT_FALSE(accepts_connections(static_cast<uint16_t>(port)));
    EXPECT_NE(outcome.err.find("published sol://vorlen-demo.sol.localnet/ (9 files"), std::string::npos)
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
        {.environment = {}, .time_limit = 240s, .arguments = {"--", "/bin/sh", "-c", "echo $PPID; exec sleep 600"}});
    ASSERT_TRUE(launch.started());
    const std::filesystem::path dir = launch.profile().parent_path();
    // The command starts once the cluster listens and the demo is published:
    // on a busy machine that can take a minute or more.
    std::string out;
    for (int i = 0; i < 18000 && out.find('\n') == std::string::npos; ++i) {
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

// The demo's window on the launch's display, once its title shows the
// page's own, then the value its script fetched from the site.
std::string demo_window(const WindowLaunch& launch)
{
    const std::string title = "vorlen demo · " + demo_motto() + " · vorlen";
    std::string window;
    for (int attempt = 0; attempt < 6 && window.empty(); ++attempt)
        window = launch.find_window(title);
    return window;
}

TEST(RunCommand, OpensTheDemoHomeAndEndsWhenItsWindowCloses)
{
    ASSERT_NO_FATAL_FAILURE(expect_npm_packages_current());
    WindowLaunch launch(kRun, {.environment = {"VORLEN_BUILD_DIR=" VORLEN_BUILD_DIR}, .time_limit = 180s});
    ASSERT_TRUE(launch.started());
    const std::string window = demo_window(launch);
    ASSERT_FALSE(window.empty()) << "no window titled with the demo's motto";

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
// A keypair file with a fresh key, as VORLEN_WALLET takes it; its address.
std::string write_keypair(const std::filesystem::path& path)
{
    const core::Keypair key = core::Keypair::from_seed(core::system_random(32)).value();
    std::string numbers;
    const core::SecretBytes bytes = key.to_bytes();
    for (uint8_t byte : bytes.span())
        numbers += (numbers.empty() ? "" : ",") + std::to_string(byte);
    write_file(path, "[" + numbers + "]");
    return key.public_key().to_base58();
}

// Reads the balance of the site's publisher (its authority) from the
// cluster in the page, by way of the endpoint the site's record names, into
// a hidden element named `name`; waits for it, then reads it out.
void read_publisher_balance(core::Json& script, const std::string& name)
{
    const std::string id = core::json_quote(name);
    script.push_back({{"eval", "(() => { const out = document.createElement('output'); out.id = " + id
        + "; out.hidden = true; document.body.append(out); fetch('/.well-known/vorlen').then((r) => r.json())"
          ".then((info) => fetch(info.endpoints[0], {method: 'POST', headers: {'content-type': 'application/json'}, "
          "body: JSON.stringify({jsonrpc: '2.0', id: 1, method: 'getBalance', params: [info.site.authority, "
          "{commitment: 'confirmed'}]})})).then((r) => r.json()).then((a) => { out.textContent = "
          "`lamports ${a.result.value}`; }); return 'asked'; })()"}});
    script.push_back({{"waitForText", {{"selector", "#" + name}, {"includes", "lamports "}}}});
    script.push_back({{"eval", "Number(document.getElementById(" + id + ").textContent.slice(9))"}});
}

// The last value an eval of `code` gave.
core::Json last_eval(const std::vector<core::Json>& lines, const std::string& code)
{
    core::Json value;
    for (const core::Json& line : lines)
        if (line.value("step", "") == "eval" && line.value("code", "") == code && !line["result"].is_null())
            value = line["result"];
    return value;
}

// The demo's wallet page on the run command's own cluster, as a visitor
// uses it: it connects, is funded by the cluster, signs a message and sends
// a transfer whose programs the review finds declared, the balances moved
// on chain; its button for an undeclared program gets the firewall's
// warning. The route answers from its program, and the Site section lists
// every program of the site as found on the cluster.
TEST(RunCommand, TheDemoShowsTheWalletTheRouteAndItsPrograms)
{
    ASSERT_NO_FATAL_FAILURE(expect_npm_packages_current());
    TempDir dir;
    const std::string address = write_keypair(dir.path() / "key.json");
    const std::string home = "sol://vorlen-demo.sol.localnet/";
    auto wait_text = [](const std::string& selector, const std::string& text) {
        return core::Json{{"waitForText", {{"selector", selector}, {"includes", text}}}};
    };
    core::Json script = core::Json::array({
        {{"go", home + "wallet.html"}},
        {{"click", "#connect"}},
        {{"connect", "approve"}},
        wait_text("#account", address),
        {{"click", "#airdrop"}},
        wait_text("#balance", "1 SOL"),
        {{"click", "#sign"}},
        {{"waitApproval", true}},
        {{"answer", "approve"}},
        wait_text("#signed", "Signed: "),
    });
    read_publisher_balance(script, "before");
    for (const core::Json& step : core::Json::array({
             {{"click", "#send"}},
             {{"waitApproval", true}},
             {{"answer", "approve"}},
             wait_text("#sent", "Confirmed: "),
             {{"eval", "document.getElementById('balance').textContent"}},
         }))
        script.push_back(step);
    read_publisher_balance(script, "after");
    for (const core::Json& step : core::Json::array({
             {{"click", "#undeclared"}},
             {{"waitApproval", true}},
             {{"answer", "reject"}},
             {{"go", home + "from-a-program"}},
             {{"sidebar", "site"}},
             {{"waitSiteMetrics", true}},
         }))
        script.push_back(step);
    // The section draws what the inspection found a moment later; the last
    // of a few reads is what it shows.
    for (int i = 0; i < 5; ++i) {
        script.push_back({{"wait", 400}});
        script.push_back({{"sidebarEval", "document.body.innerText"}});
    }

    AutomationLaunch launch(kRun,
        {.script = script,
            .environment = {"VORLEN_BUILD_DIR=" VORLEN_BUILD_DIR, "VORLEN_WALLET=" + (dir.path() / "key.json").string()},
            .time_limit = 300s,
            .arguments = {home}});
    const AutomationLaunch::Outcome outcome = launch.wait();
    std::string said;
    for (const std::string& line : dump_lines(outcome.lines))
        said += line + "\n";
    said += outcome.run.err;
    ASSERT_FALSE(outcome.run.timed_out) << said;
    ASSERT_EQ(outcome.run.status, 0) << said;

    std::vector<core::Json> approvals;
    core::Json route;
    core::Json metrics;
    std::string sidebar;
    for (const core::Json& line : outcome.lines) {
        const std::string step = line.value("step", "");
        if (step == "waitApproval")
            approvals.push_back(line);
        else if (step == "go" && line.value("url", "").ends_with("/from-a-program"))
            route = line;
        else if (step == "siteMetrics")
            metrics = line;
        else if (step == "sidebarEval" && line["result"].is_string())
            sidebar = line["result"].get<std::string>();
    }
    ASSERT_EQ(approvals.size(), 3u) << said;
    // The transfer calls only what the manifest declares; the one with a
    // memo is warned about the program it does not.
    EXPECT_EQ(approvals[1]["undeclared"], 0) << said;
    EXPECT_EQ(approvals[1]["programs"], core::Json::array({"System:true"})) << said;
    EXPECT_EQ(approvals[1]["simulationOk"], true) << said;
    EXPECT_EQ(approvals[2]["undeclared"], 1) << said;
    EXPECT_EQ(approvals[2]["programs"], core::Json::array({"System:true", "Memo v1:false"})) << said;

    // 1 SOL from the cluster, less the 0.01 sent and one signature's fee.
    EXPECT_EQ(last_eval(outcome.lines, "document.getElementById('balance').textContent"), "0.989995 SOL") << said;
    const core::Json before = last_eval(outcome.lines, "Number(document.getElementById(\"before\").textContent.slice(9))");
    const core::Json after = last_eval(outcome.lines, "Number(document.getElementById(\"after\").textContent.slice(9))");
    ASSERT_TRUE(before.is_number_unsigned() && after.is_number_unsigned()) << said;
    EXPECT_EQ(after.get<uint64_t>() - before.get<uint64_t>(), 10'000'000u);

    EXPECT_EQ(route["title"], "From a program · vorlen demo") << said;
    ASSERT_TRUE(metrics["programs"].is_array()) << said;
    EXPECT_EQ(metrics["programs"].size(), 3u) << said;
    for (const core::Json& program : metrics["programs"])
        EXPECT_FALSE(program["loader"].is_null()) << said;
    // The site program's row, read as a deployed program, not as missing.
    EXPECT_NE(sidebar.find("hosts this site"), std::string::npos) << sidebar;
    EXPECT_NE(sidebar.find("BPF loader v3, no upgrade authority"), std::string::npos) << sidebar;
    EXPECT_EQ(sidebar.find("account not found"), std::string::npos) << sidebar;
}

// scripts/run started as a terminal starts a job: on the display of
// `launch`, in a process group of its own, in a profile of its own
// (`dir`/profile, which names every process of the run), its output kept in
// `dir`. `argv` is what runs it. The job's process id.
pid_t start_run_job(
    const WindowLaunch& launch, const std::filesystem::path& dir, const std::vector<std::string>& argv)
{
    std::filesystem::create_directories(dir / "home");
    std::vector<std::string> environment{kPath, "LANG=C.UTF-8", "HOME=" + (dir / "home").string(),
        "VORLEN_PROFILE=" + (dir / "profile").string(), "VORLEN_BUILD_DIR=" VORLEN_BUILD_DIR};
    for (const std::string& item : launch.display_environment())
        environment.push_back(item);
    return start_job(argv, environment, (dir / "out").string(), (dir / "err").string());
}

// Whatever started the run can go away without passing a signal on, as
// xvfb-run does when it is terminated: the run then ends as Ctrl+C ends it,
// window closed, cluster stopped, nothing left. Ctrl+C itself (an interrupt
// to the job's whole process group) still ends it so.
TEST(RunCommand, EndsWithWhatStartedItAndOnCtrlC)
{
    ASSERT_NO_FATAL_FAILURE(expect_npm_packages_current());
    // Only the X server for the runs: the placeholder keeps it up.
    WindowLaunch launch("/bin/sleep", {.environment = {}, .time_limit = 600s, .arguments = {"600"}});
    ASSERT_TRUE(launch.started());
    struct Case {
        const char* name;
        // A shell that runs the command and dies of a termination without
        // passing it on, as xvfb-run's shell does; or the command itself.
        std::vector<std::string> argv;
        // The signal, to the job's first process or to its whole group.
        int signal;
        bool group;
    };
    const Case cases[] = {
        {"its parent terminated", {"/bin/sh", "-c", "\"$0\"; exit $?", kRun}, SIGTERM, false},
        {"Ctrl+C", {kRun}, SIGINT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const pid_t job = start_run_job(launch, dir.path(), c.argv);
        ASSERT_GT(job, 0);
        const std::string window = demo_window(launch);
        ASSERT_FALSE(window.empty()) << read_file(dir.path() / "err");
        ASSERT_EQ(::kill(c.group ? -job : job, c.signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(job, &status, 0), job);
        // The browser, its WebKit helpers and the cluster all end; a run
        // left going would still be there long after this.
        EXPECT_EQ(processes_left(dir.path() / "profile", 60s), std::vector<std::string>{})
            << read_file(dir.path() / "err");
        EXPECT_NE(read_file(dir.path() / "err").find("demo: local cluster stopped"), std::string::npos)
            << read_file(dir.path() / "err");
        EXPECT_EQ(launch.on_display({"xdotool", "search", "--onlyvisible", "--name", "vorlen demo"}).out, "");
    }
}
#endif

} // namespace
} // namespace vorlen::testing
