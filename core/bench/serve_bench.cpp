// Measures serving sol:// requests from a fixture site published on a
// two-endpoint local cluster: a 1 KB html page (identity and br) and a
// 16 KB image, served warm from memory, from a warm content store and
// cold, on 1 and 8 threads; then the JSON-RPC requests and sequential
// round trips of one cold and one warm-disk page load against the least
// the design allows and against the same reads made by bare libcurl and
// through the client's own HTTP layer.
//
//   build/core/serve_bench [seconds per measurement, default 2] [pages|front|memory]
//
// With "pages" only the page loads are measured (for a profiler), with
// "front" only the HTTP front against nginx, with "memory" only the warm
// memory figures. A page load also reports the CPU time its thread spent,
// against the bare libcurl reads: the difference is the client's own work
// (reading the answers, checking and decoding the files).
//
// When nginx and wrk are installed (scripts/install-deps --bench), the same
// files are also served by a minimal one-thread HTTP front around the serve
// call and by a one-worker nginx, both loaded by the same wrk command, and
// compared by requests per CPU-second of the serving thread or process.
//
// A program to run by hand, not a test. Other load on the machine shows
// in every figure: run it a few times.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/http.h"
#include "core/src/resolver.h"
#include "core/src/site_request.h"
#include "core/src/store.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/temp_dir.h"
#include "http_front.h"
#include "per_second.h"

using namespace vorlen;
using namespace vorlen::core;
using WallClock = std::chrono::steady_clock;

namespace {

std::string filler(size_t size, const std::string& word)
{
    std::string text = "<!doctype html><title>bench</title><p>";
    while (text.size() < size)
        text += word;
    text.resize(size);
    return text;
}

std::string image_bytes(size_t size)
{
    // Incompressible like a real png: a simple generator is enough.
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

struct Target {
    std::string label;
    std::string url;
};

void serve_or_die(Resolver& resolver, const std::string& url)
{
    BlobFetchStats stats;
    SiteResponse response = serve_site_request(resolver, url, stats);
    if (response.status != 200) {
        std::fprintf(stderr, "serve_bench: %s answered %u: %s\n", url.c_str(), response.status,
            response.error_message.c_str());
        std::exit(1);
    }
}

std::shared_ptr<Resolver> make_resolver(const testing::LocalCluster& cluster,
    const std::optional<std::filesystem::path>& store)
{
    ResolverOptions options;
    options.endpoints = {{"localnet", cluster.endpoint_urls()}};
    options.content_store_dir = store;
    return Resolver::create(std::move(options));
}

// One request as an endpoint logged it, and whether the other endpoint was
// asked the same at the same time (a quorum read).
struct LoggedRead {
    std::string body;
    bool both = false;
};

std::vector<LoggedRead> logged_reads(const testing::LocalCluster& cluster)
{
    Json primary = cluster.requests(0).value();
    Json other = cluster.requests(1).value();
    std::multiset<std::string> others;
    for (const Json& request : other)
        others.insert(request["method"].get<std::string>() + request["params"].dump());
    std::vector<LoggedRead> reads;
    for (const Json& request : primary) {
        const std::string key = request["method"].get<std::string>() + request["params"].dump();
        LoggedRead read;
        read.body = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", request["method"]}, {"params", request["params"]}}
                        .dump();
        if (auto it = others.find(key); it != others.end()) {
            read.both = true;
            others.erase(it);
        }
        reads.push_back(std::move(read));
    }
    return reads;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same reads in the same round trips by bare libcurl, on fresh
// connections as a cold load has them: quorum reads go to both endpoints
// at once, the others to the primary.
void replay_with_curl(const std::vector<std::string>& urls, const std::vector<LoggedRead>& reads)
{
    static curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    for (const std::string& url : urls) {
        CURL* handle = curl_easy_init();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        handles.push_back(handle);
    }
    for (const LoggedRead& read : reads) {
        const size_t count = read.both ? handles.size() : 1;
        for (size_t i = 0; i < count; ++i) {
            curl_easy_setopt(handles[i], CURLOPT_POSTFIELDS, read.body.c_str());
            curl_multi_add_handle(multi, handles[i]);
        }
        int running = 1;
        while (running) {
            curl_multi_perform(multi, &running);
            if (running)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        for (size_t i = 0; i < count; ++i)
            curl_multi_remove_handle(multi, handles[i]);
    }
    for (CURL* handle : handles)
        curl_easy_cleanup(handle);
    curl_multi_cleanup(multi);
}

// The same reads through the client's own HTTP layer (new agents, so new
// connections, per page) without reading the answers: what the HTTP layer
// costs beyond bare libcurl, apart from the work on the answers.
void replay_with_agents(const std::vector<std::string>& urls, const std::vector<LoggedRead>& reads)
{
    std::vector<std::shared_ptr<HttpAgent>> agents;
    for (size_t i = 0; i < urls.size(); ++i)
        agents.push_back(build_http_agent(30));
    std::vector<HttpPost> posts;
    for (const LoggedRead& read : reads) {
        posts.clear();
        const size_t count = read.both ? agents.size() : 1;
        for (size_t i = 0; i < count; ++i)
            posts.push_back(HttpPost{*agents[i], urls[i], read.body});
        (void)post_json_together(posts);
    }
}

double thread_cpu_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Milliseconds per call, from as many calls as fit in `seconds`, and the
// calling thread's CPU milliseconds per call.
struct PerCall {
    double wall_ms = 0;
    double cpu_ms = 0;
};

template <class Work>
PerCall ms_each(double seconds, Work work)
{
    const auto start = WallClock::now();
    const double cpu_start = thread_cpu_ms();
    int calls = 0;
    while (WallClock::now() - start < std::chrono::duration<double>(seconds)) {
        work();
        ++calls;
    }
    const std::chrono::duration<double, std::milli> elapsed = WallClock::now() - start;
    return {elapsed.count() / calls, (thread_cpu_ms() - cpu_start) / calls};
}

// CPU seconds (user + system) of a process or thread from its stat file.
double cpu_seconds(const std::string& stat_path)
{
    std::ifstream file(stat_path);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint16_t free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

double wrk_requests_per_second(uint16_t port, const std::string& path, double seconds)
{
    const std::string command = fmt::format("wrk -t1 -c8 -d{}s http://127.0.0.1:{}{} 2>&1",
        std::max(1, static_cast<int>(seconds)), port, path);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe))
        output += line;
    if (pipe)
        ::pclose(pipe);
    const size_t at = output.find("Requests/sec:");
    return at == std::string::npos ? 0 : std::atof(output.c_str() + at + 13);
}

void http_answer(Resolver& resolver, std::string_view path, bench::HttpFront::Answer& answer)
{
    BlobFetchStats stats;
    std::string url = "sol://bench.sol.localnet";
    url += path;
    SiteResponse response = serve_site_request(resolver, url, stats);
    std::string& head = answer.head;
    head = response.status == 200 ? "HTTP/1.1 200 OK\r\n" : fmt::format("HTTP/1.1 {} Error\r\n", response.status);
    for (const auto& [name, value] : response.headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "content-length: ";
    head += std::to_string(response.body.size());
    head += "\r\n\r\n";
    answer.body = std::move(response.body);
}

// The same files through the front and through nginx, each loaded by the
// same wrk command, one after the other per file.
void front_against_nginx(Resolver& resolver, const std::vector<Target>& targets,
    const std::vector<std::pair<std::string, std::string>>& files, double seconds)
{
    if (std::system("command -v nginx >/dev/null && command -v wrk >/dev/null") != 0) {
        fmt::print("front and nginx: skipped (run scripts/install-deps --bench for nginx-light and wrk)\n");
        return;
    }
    testing::TempDir root;
    std::filesystem::create_directories(root.path() / "html");
    std::filesystem::create_directories(root.path() / "logs");
    for (const auto& [name, bytes] : files)
        std::ofstream(root.path() / "html" / name, std::ios::binary) << bytes;
    const uint16_t nginx_port = free_port();
    std::ofstream(root.path() / "nginx.conf") << fmt::format(
        "worker_processes 1; master_process off; daemon off; pid {0}/nginx.pid; error_log {0}/logs/error.log;\n"
        "events {{ worker_connections 1024; }}\n"
        "http {{ types {{ text/html html; image/png png; }} access_log off; sendfile on; tcp_nodelay on;\n"
        "  keepalive_requests 1000000; open_file_cache max=100;\n"
        "  server {{ listen 127.0.0.1:{1}; root {0}/html; index index.html; }} }}\n",
        root.path().string(), nginx_port);
    const pid_t nginx = ::fork();
    if (nginx == 0) {
        ::execlp("nginx", "nginx", "-p", root.path().c_str(), "-c", (root.path() / "nginx.conf").c_str(), nullptr);
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    bench::HttpFront front(
        [&](std::string_view path, bench::HttpFront::Answer& answer) { http_answer(resolver, path, answer); });
    std::jthread loop([&] { front.run(); });
    while (front.thread_id() == 0)
        std::this_thread::yield();
    const std::string front_stat = fmt::format("/proc/self/task/{}/stat", front.thread_id());
    const std::string nginx_stat = fmt::format("/proc/{}/stat", nginx);

    fmt::print("wrk -t1 -c8 over loopback: requests/s, and requests per CPU-second of the server\n");
    for (const Target& target : targets) {
        const std::string path = target.url.substr(target.url.find('/', 6));
        const std::string nginx_path = path == "/" ? "/index.html" : path;
        double cpu = cpu_seconds(front_stat);
        const double ours = wrk_requests_per_second(front.port(), path, seconds);
        const double ours_cpu = cpu_seconds(front_stat) - cpu;
        cpu = cpu_seconds(nginx_stat);
        const double theirs = wrk_requests_per_second(nginx_port, nginx_path, seconds);
        const double theirs_cpu = cpu_seconds(nginx_stat) - cpu;
        const double ours_per_cpu = ours * std::max(1.0, seconds) / std::max(ours_cpu, 1e-3);
        const double theirs_per_cpu = theirs * std::max(1.0, seconds) / std::max(theirs_cpu, 1e-3);
        fmt::print("  {:<22} front {:>8.0f}/s ({:>8.0f}/CPU-s)  nginx {:>8.0f}/s ({:>8.0f}/CPU-s)  per CPU {:.2f}x\n",
            target.label, ours, ours_per_cpu, theirs, theirs_per_cpu, ours_per_cpu / theirs_per_cpu);
    }
    front.stop();
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string_view only = argc > 2 ? argv[2] : "";
    const bool pages_only = only == "pages";
    const bool memory_only = only == "memory";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    testing::LocalClusterOptions options;
    options.endpoints = 2;
    auto cluster = testing::LocalCluster::start(options);
    if (!cluster) {
        std::fprintf(stderr, "serve_bench: %s\n", cluster.error().message().c_str());
        return 1;
    }

    testing::SitePublisher publisher(*cluster);
    testing::SiteContent content;
    content.files = {
        {"/index.html", filler(1024, "plain words in a page ")},
        {"/br.html", filler(1024, "compressed words in a page "), "text/html", testing::FileEncoding::Br},
        {"/image.png", image_bytes(16 * 1024), "image/png"},
    };
    auto site = publisher.publish("bench", content);
    if (!site || !publisher.bind_name(*site, "bench.sol", testing::SitePublisher::random_address())) {
        std::fprintf(stderr, "serve_bench: could not publish the fixture site\n");
        return 1;
    }
    const std::vector<Target> targets = {
        {"1 KB html, identity", "sol://bench.sol.localnet/"},
        {"1 KB html, br", "sol://bench.sol.localnet/br.html"},
        {"16 KB png, identity", "sol://bench.sol.localnet/image.png"},
    };
    testing::TempDir store;
    {
        auto filler_resolver = make_resolver(*cluster, store.path());
        for (const Target& target : targets)
            serve_or_die(*filler_resolver, target.url);
        wait_for_stored_blobs();
    }

    fmt::print("requests/s (and microseconds per request on one thread)\n");
    auto warm = make_resolver(*cluster, std::nullopt);
    for (const Target& target : targets)
        serve_or_die(*warm, target.url);
    for (const Target& target : only.empty() || memory_only ? std::span(targets) : std::span<const Target>()) {
        auto memory = [&] { serve_or_die(*warm, target.url); };
        auto disk = [&] { serve_or_die(*make_resolver(*cluster, store.path()), target.url); };
        auto cold = [&] { serve_or_die(*make_resolver(*cluster, std::nullopt), target.url); };
        for (int threads : {1, 8}) {
            const double m = bench::per_second(threads, seconds, [&] { return memory; });
            const double d = memory_only ? 0 : bench::per_second(threads, seconds, [&] { return disk; });
            const double c = memory_only ? 0 : bench::per_second(threads, seconds, [&] { return cold; });
            fmt::print("  {:<22} {} thread(s): warm memory {:>9.0f}/s ({:6.2f} us)  warm disk {:>6.0f}/s  "
                       "cold {:>6.0f}/s\n",
                target.label, threads, m, threads == 1 ? 1e6 / m : 1e6 * threads / m, d, c);
        }
    }
    wait_for_stored_blobs();

    if (memory_only)
        return 0;
    if (!pages_only) {
        std::vector<std::pair<std::string, std::string>> files;
        for (const testing::SiteFile& file : content.files)
            files.emplace_back(file.path.substr(1), file.content);
        front_against_nginx(*warm, targets, files, seconds);
    }
    if (only == "front")
        return 0;

    // One page: the three files one after another, as a fresh browser
    // loads them.
    const std::map<std::string, std::optional<std::filesystem::path>> loads = {
        {"cold", std::nullopt}, {"warm disk", store.path()}};
    for (const auto& [label, dir] : loads) {
        auto page = [&] {
            auto resolver = make_resolver(*cluster, dir);
            for (const Target& target : targets)
                serve_or_die(*resolver, target.url);
        };
        if (!cluster->clear_requests())
            return 1;
        page();
        wait_for_stored_blobs();
        const std::vector<LoggedRead> reads = logged_reads(*cluster);
        size_t requests = 0;
        for (const LoggedRead& read : reads)
            requests += read.both ? 2 : 1;
        // Name and binding in one quorum read, the site in another, then
        // the primary alone: manifest blobs (cold only) and each file's blobs.
        const size_t least_round_trips = label == "cold" ? 2 + 1 + targets.size() : 2;
        const size_t least_requests = 2 * 2 + (least_round_trips - 2);

        // Alternating slices, so both see the same load on the machine.
        double ours = 0;
        double bare = 0;
        double http = 0;
        double ours_cpu = 0;
        double bare_cpu = 0;
        double http_cpu = 0;
        const int slices = 6;
        const std::vector<std::string> urls = cluster->endpoint_urls();
        for (int i = 0; i < slices; ++i) {
            const PerCall mine = ms_each(seconds / slices, page);
            const PerCall floor = ms_each(seconds / slices, [&] { replay_with_curl(urls, reads); });
            const PerCall layer = ms_each(seconds / slices, [&] { replay_with_agents(urls, reads); });
            ours += mine.wall_ms;
            ours_cpu += mine.cpu_ms;
            bare += floor.wall_ms;
            bare_cpu += floor.cpu_ms;
            http += layer.wall_ms;
            http_cpu += layer.cpu_ms;
        }
        wait_for_stored_blobs();
        fmt::print("{} page of {} files: {} JSON-RPC requests in {} sequential round trips (least {} in {}); "
                   "{:.2f} ms a page, bare libcurl {:.2f} ms ({:.2f}x); client CPU {:.2f} ms against {:.2f} ms; "
                   "the reads alone through the client's HTTP layer {:.2f} ms (CPU {:.2f} ms)\n",
            label, targets.size(), requests, reads.size(), least_requests, least_round_trips, ours / slices,
            bare / slices, ours / bare, ours_cpu / slices, bare_cpu / slices, http / slices, http_cpu / slices);
    }
    curl_global_cleanup();
    return 0;
}
