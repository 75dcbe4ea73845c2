// How long an automation run takes from exec to its "done" line: an empty
// script, and one go to a site published on the local cluster (warm: the
// same profile as an unmeasured first run, so the content store holds the
// site's files).
//
//     xvfb-run -a -s "-screen 0 1600x1000x24" build/browser/automation_bench [runs]
//
// Each run is the real program with VORLEN_PROFILE, VORLEN_RPC_LOCALNET and
// VORLEN_AUTOMATION; the figure includes the runner's 500 ms pause before
// the first step.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the program once; the milliseconds from exec to the last line, and
// that line.
std::pair<double, std::string> run_once(const std::string& profile, const std::string& script,
    const std::string& endpoint)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        std::exit(1);
    std::vector<std::string> environment{"VORLEN_PROFILE=" + profile, "VORLEN_AUTOMATION=" + script,
        "VORLEN_RPC_LOCALNET=" + endpoint, "VORLEN_HOME=vorlen://newtab/"};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("VORLEN_"))
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& item : environment)
        envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string program = VORLEN_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    double at = 0;
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
        if (text.find("\"step\":\"done\"") != std::string::npos || text.find("\"step\":\"fatal\"") != std::string::npos) {
            at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    const size_t last = text.rfind('\n', text.size() - 2);
    return {at, text.substr(last == std::string::npos ? 0 : last + 1)};
}

void measure(const char* label, const std::string& script_text, const std::string& endpoint, int runs)
{
    vorlen::testing::TempDir dir;
    const std::string script = (dir.path() / "script.json").string();
    if (FILE* file = std::fopen(script.c_str(), "w")) {
        std::fputs(script_text.c_str(), file);
        std::fclose(file);
    }
    const std::string profile = (dir.path() / "profile").string();
    const auto [first, first_line] = run_once(profile, script, endpoint);
    std::vector<double> times;
    std::string line;
    for (int i = 0; i < runs; ++i) {
        auto [ms, last] = run_once(profile, script, endpoint);
        times.push_back(ms);
        line = last;
    }
    std::ranges::sort(times);
    fmt::print("{:<28} first {:6.0f} ms; warm median {:6.0f} ms, min {:6.0f}, max {:6.0f} ({} runs)\n", label, first,
        times[times.size() / 2], times.front(), times.back(), runs);
    fmt::print("  last line: {}", line);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto cluster = vorlen::testing::LocalCluster::start();
    if (!cluster) {
        std::fprintf(stderr, "automation_bench: %s\n", cluster.error().message().c_str());
        return 1;
    }
    vorlen::testing::SitePublisher publisher(*cluster);
    vorlen::testing::SiteContent content;
    content.files = {{"/index.html", "<!doctype html><title>Bench</title><script src=\"/app.js\"></script><p>bench</p>"},
        {"/app.js", "document.body && (document.body.dataset.ready = '1');", "text/javascript"}};
    auto site = publisher.publish("bench", content);
    if (!site) {
        std::fprintf(stderr, "automation_bench: %s\n", site.error().message().c_str());
        return 1;
    }
    const std::string url = "sol://" + site->site.to_base32() + ".localnet/";
    measure("[]", "[]", cluster->endpoint_url(0), runs);
    measure("[{go: site}]", vorlen::core::dump_json(nlohmann::ordered_json::array({{{"go", url}}})),
        cluster->endpoint_url(0), runs);
    return 0;
}
