// Publishes the demo site to a local cluster of its own and keeps that
// cluster up for as long as a command runs (the browser, for scripts/run),
// or, without a command, until it is interrupted. Built with the tests and
// run from the build tree; never installed.
//
//   publish_demo --home
//       prints the demo home on the local cluster and ends
//   publish_demo [--port N] [--site FOLDER] [--parent PID] [-- COMMAND [ARGUMENT]...]
//       N: the cluster's loopback port (default: a free one)
//       FOLDER: the site to publish (default: the demo site of the sources),
//       with the programs its programs.json holds
//       PID: the process that started the run (for scripts/run, whatever
//       ran it); when it is gone already, nothing starts
//
// The command runs with VORLEN_CLUSTER=localnet and VORLEN_RPC_LOCALNET
// naming the cluster; its exit status becomes this program's. When the
// parent of this program goes away (a terminal closed, xvfb-run ended by a
// signal it does not pass on), the run ends as an interrupt ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "browser/src/app/launch_config.h"
#include "demo_site.h"

namespace {

using vorlen::testing::LocalCluster;
using vorlen::testing::LocalClusterOptions;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Options {
    bool home = false;
    uint16_t port = 0;
    std::optional<pid_t> parent;
    std::filesystem::path site = std::filesystem::path(VORLEN_SOURCE_DIR) / "demo" / "site";
    std::vector<std::string> command;
};

void say(const std::string& line)
{
    std::fputs(fmt::format("demo: {}\n", line).c_str(), stderr);
}

std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            options.command.assign(argv + i + 1, argv + argc);
            if (options.command.empty()) {
                say("-- needs a command after it");
                return std::nullopt;
            }
            break;
        }
        if (argument == "--home") {
            options.home = true;
        } else if ((argument == "--port" || argument == "--site" || argument == "--parent") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "--site") {
                options.site = value;
                continue;
            }
            const unsigned long limit = argument == "--port" ? 65535 : std::numeric_limits<pid_t>::max();
            char* end = nullptr;
            errno = 0;
            const unsigned long number = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || number > limit) {
                say(fmt::format("the {} {} is not a number from 0 to {}", argument.substr(2), value, limit));
                return std::nullopt;
            }
            if (argument == "--port")
                options.port = static_cast<uint16_t>(number);
            else
                options.parent = static_cast<pid_t>(number);
        } else {
            say(fmt::format("unknown argument {}; usage: publish_demo [--home] [--port N] [--site FOLDER] "
                            "[--parent PID] [-- COMMAND...]",
                argument));
            return std::nullopt;
        }
    }
    return options;
}

// Whether the cluster will be able to listen on the port; the system's
// reason when not. The server sets SO_REUSEADDR too, so a port that only
// has connections closing on it counts as free.
std::optional<std::string> port_unavailable(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string(std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::string> reason;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        reason = std::strerror(errno);
    ::close(fd);
    return reason;
}

// Runs the command and waits for it. Interrupts and terminations sent to
// this program are passed on to it, so the cluster is stopped only once
// the command has gone.
int run_command(const std::vector<std::string>& command, const sigset_t& signals)
{
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        say(fmt::format("cannot start {}: {}", command[0], std::strerror(errno)));
        return kFailed;
    }
    if (child == 0) {
        // Without the cluster the command has nothing to show: it goes
        // when this program goes, however that happens.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(kFailed);
        ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        ::execvp(argv[0], argv.data());
        const std::string message = fmt::format("demo: cannot run {}: {}\n", command[0], std::strerror(errno));
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
        ::_exit(127);
    }
    for (;;) {
        int signal = 0;
        if (::sigwait(&signals, &signal) != 0)
            continue;
        if (signal != SIGCHLD) {
            ::kill(child, signal);
            continue;
        }
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done != child)
            continue;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }
}

int run(const Options& options)
{
    if (options.home) {
        std::puts(vorlen::browser::demo_home("localnet").c_str());
        return 0;
    }

    if (auto reason = port_unavailable(options.port)) {
        say(options.port == 0
                ? fmt::format("no free port on 127.0.0.1 for the local cluster: {}", *reason)
                : fmt::format("port {} on 127.0.0.1 cannot be bound: {}. Choose another one "
                              "(VORLEN_DEMO_PORT for scripts/run), or none to take a free one.",
                      options.port, *reason));
        return kFailed;
    }

    LocalClusterOptions cluster_options;
    if (options.port != 0)
        cluster_options.ports = {options.port};
    auto cluster = LocalCluster::start(cluster_options);
    if (!cluster) {
        std::string hint;
        const auto modules = std::filesystem::path(VORLEN_SOURCE_DIR) / "tests" / "node_modules" / "litesvm";
        if (!std::filesystem::exists(modules))
            hint = " Its packages are missing: run `npm ci` in tests/ (scripts/run does).";
        say(fmt::format("the local cluster did not start: {}.{}", cluster.error().message(), hint));
        return kFailed;
    }
    // From here on these signals are taken by sigwait, so that an interrupt
    // still stops the cluster properly. (Blocked any earlier, they would
    // stay blocked in the cluster's server too.)
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&signals, s);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);

    auto published = vorlen::demo::publish_demo_site(*cluster, options.site);
    if (!published) {
        say(fmt::format("could not publish the demo site: {}", published.error().message()));
        return kFailed;
    }
    const std::string endpoint = cluster->endpoint_url(0);
    say(fmt::format("local cluster at {}; published {} ({} files, site {})", endpoint,
        vorlen::browser::demo_home("localnet"), published->files, published->site.site.to_base58()));

    int status = 0;
    if (options.command.empty()) {
        say("press Ctrl+C to stop the cluster");
        int signal = 0;
        while (::sigwait(&signals, &signal) != 0 || signal == SIGCHLD) { }
    } else {
        ::setenv("VORLEN_CLUSTER", "localnet", 1);
        ::setenv("VORLEN_RPC_LOCALNET", endpoint.c_str(), 1);
        status = run_command(options.command, signals);
    }
    cluster->stop();
    say("local cluster stopped");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Asked first, so that a parent gone before the request is noticed too.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const auto options = parse_options(argc, argv);
    if (!options)
        return kUsage;
    if (::getppid() != parent || (options->parent && *options->parent != parent)) {
        say("what started the run has ended; nothing is started");
        return 128 + SIGTERM;
    }
    return run(*options);
}
