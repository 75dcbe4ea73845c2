// Serving sol:// pages in the browser, measured against what lies beneath.
//
//     build/browser/site_bench [requests, default 20000]
//     xvfb-run -a -s "-screen 0 1600x1000x24" build/browser/site_bench [requests] [runs, default 10]
//
// First, in this process: the same warm request (a 1 KB html file held in
// memory) served by the bare core call in a loop, against the same request
// sent through the serve pool and finished on the main loop as WebKit's
// requests are (all queued at once, and one at a time), with the log entry
// posted to the event loop. The difference per request is what the pool
// and the main-thread finish add.
//
// Then, with a display: exec to the first sol:// page loaded, from a new
// profile whose content store is already warm, beside a bare WebKitGTK
// window loading the same bytes from an in-memory scheme; once for a page
// of one file and once for a page of 20 files (the html, 6 scripts, 6 style
// sheets, 7 SVG images). Every probe is run once unmeasured first, then
// the two probes' runs alternate. Each run also reads the memory (PSS) of
// the probe and all its WebKit processes two seconds after the page loaded
// (VORLEN_BENCH_SETTLE_MS to wait otherwise), in all and without the
// mapped files (see `TreeMemory`).
//
// A program to run by hand, not a test (after `npm ci` in tests/). Other
// load on the machine shows in every figure: run it a few times.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "browser/src/app/event_loop.h"
#include "browser/src/serve/serve_pool.h"
#include "browser/src/serve/site_answers.h"
#include "browser/src/shell/startup.h"
#include "core/src/resolver.h"
#include "core/src/site_request.h"
#include "core/src/store.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/temp_dir.h"
#include "probe_run.h"

using namespace vorlen;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- The pages ----

struct PageFile {
    std::string path;
    std::string type;
    std::string content;
};

std::string kilobyte_html()
{
    std::string text = "<!doctype html><title>bench</title><p>";
    while (text.size() < 1024)
        text += "warm words ";
    text.resize(1024);
    return text;
}

// The one-file page, or the html with 19 files it loads.
std::vector<PageFile> page_files(int files)
{
    if (files == 1)
        return {{"/index.html", "text/html", "<!doctype html><title>one</title><body style=\"background:#456\">"}};
    std::string html = "<!doctype html><title>twenty</title>";
    std::vector<PageFile> rest;
    for (int i = 0; i < 6; ++i) {
        rest.push_back({fmt::format("/s{}.css", i), "text/css", fmt::format(".c{} {{ color: #{}{}{} }}\n", i, i, i, i)});
        html += fmt::format("<link rel=\"stylesheet\" href=\"/s{}.css\">", i);
        rest.push_back({fmt::format("/j{}.js", i), "text/javascript", fmt::format("window.v{} = {};\n", i, i)});
        html += fmt::format("<script src=\"/j{}.js\"></script>", i);
    }
    for (int i = 0; i < 7; ++i) {
        rest.push_back({fmt::format("/i{}.svg", i), "image/svg+xml",
            fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"{}\" "
                        "height=\"8\"/></svg>",
                i + 1)});
        html += fmt::format("<img src=\"/i{}.svg\">", i);
    }
    std::vector<PageFile> all{{"/index.html", "text/html", html}};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

testing::SiteContent site_content(const std::vector<PageFile>& files)
{
    testing::SiteContent content;
    for (const PageFile& f : files)
        content.files.push_back({f.path, f.content, f.type});
    return content;
}

// ---- In-process: the pool and the finish against the bare call ----

void measure_pool(const testing::LocalCluster& cluster, int requests)
{
    testing::SitePublisher publisher(cluster);
    testing::SiteContent content;
    content.files = {{"/index.html", kilobyte_html()}};
    auto site = publisher.publish("bench", content);
    if (!site) {
        std::fprintf(stderr, "site_bench: %s\n", site.error().message().c_str());
        std::exit(1);
    }
    core::ResolverOptions options;
    options.endpoints = {{"localnet", cluster.endpoint_urls()}};
    auto resolver = core::Resolver::create(std::move(options));
    const std::string url = "sol://" + site->site.to_base58() + ".localnet/index.html";
    core::BlobFetchStats stats;
    if (core::serve_site_request(*resolver, url, stats).status != 200) {
        std::fputs("site_bench: the warm-up request failed\n", stderr);
        std::exit(1);
    }

    auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        core::BlobFetchStats s;
        (void)core::serve_site_request(*resolver, url, s);
    }
    const double bare = seconds_since(start);

    size_t logged = 0;
    browser::EventLoop loop([&](std::optional<browser::AppEvent> event) -> browser::WakeUp {
        logged += event.has_value();
        return browser::WaitForEvent{};
    });
    int answered = 0;
    browser::SiteAnswerQueue answers([&](uint64_t, browser::SiteAnswer) { ++answered; });
    auto pool = browser::start_serve_pool({.resolver = resolver, .poster = loop.poster()});
    const auto wait_for = [&](int count) {
        while (answered < count || logged < static_cast<size_t>(count))
            g_main_context_iteration(nullptr, TRUE);
    };

    start = Clock::now();
    for (int i = 0; i < requests; ++i)
        pool->send({"tab-1", url, "", answers.responder(static_cast<uint64_t>(i))});
    wait_for(requests);
    const double queued = seconds_since(start);

    answered = 0;
    logged = 0;
    const int one_by_one = std::max(1, requests / 4);
    start = Clock::now();
    for (int i = 0; i < one_by_one; ++i) {
        pool->send({"tab-1", url, "", answers.responder(static_cast<uint64_t>(i))});
        wait_for(i + 1);
    }
    const double serial = seconds_since(start);

    const auto per = [](double total, int n) { return total / n * 1e6; };
    std::printf("warm 1 KB html, %d requests\n", requests);
    std::printf("  bare serve call, 1 thread         %9.0f req/s  %7.2f us/request\n", requests / bare,
        per(bare, requests));
    std::printf("  pool + main-thread finish, queued %9.0f req/s  %7.2f us/request  (%d workers)\n",
        requests / queued, per(queued, requests), static_cast<int>(browser::kServeWorkers));
    std::printf("  pool + main-thread finish, 1 by 1 %9.0f req/s  %7.2f us/request  (%d requests)\n",
        one_by_one / serial, per(serial, one_by_one), one_by_one);
    std::printf("  added by the pool and the finish: %.2f us/request queued, %.2f us one by one\n",
        per(queued, requests) - per(bare, requests), per(serial, one_by_one) - per(bare, requests));
}

// ---- With a display: exec to the page loaded ----

int browser_probe(const std::string& url)
{
    return browser::start_browser(
        [](const browser::AppEvent& event) {
            if (const auto* user = std::get_if<browser::UserEvent>(&event))
                if (const auto* load = std::get_if<browser::PageLoad>(user);
                    load && load->stage == browser::LoadStage::Finished && load->url.starts_with("sol://"))
                    bench::ready();
        },
        {"vorlen", url});
}

int bare_probe(const std::string& profile, int files)
{
    GtkWidget* fixed = bench::bare_window();
    WebKitWebContext* context = bench::bare_context(profile + "/webview");
    static std::map<std::string, PageFile> served;
    for (PageFile& f : page_files(files))
        served[f.path] = std::move(f);
    webkit_web_context_register_uri_scheme(
        context, "bare",
        +[](WebKitURISchemeRequest* request, gpointer) {
            auto found = served.find(webkit_uri_scheme_request_get_path(request));
            const std::string& body = found == served.end() ? std::string() : found->second.content;
            GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
            webkit_uri_scheme_response_set_status(response, found == served.end() ? 404 : 200, nullptr);
            webkit_uri_scheme_response_set_content_type(
                response, found == served.end() ? "text/plain" : found->second.type.c_str());
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
        },
        nullptr, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_FINISHED)
            bench::ready();
    }),
        nullptr);
    gtk_fixed_put(GTK_FIXED(fixed), GTK_WIDGET(view), 0, 84);
    gtk_widget_set_size_request(GTK_WIDGET(view), 950, 796);
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "bare://page/index.html");
    gtk_main();
    return 1;
}

// One run from exec to "ready" in milliseconds; negative on failure. The
// profile is new; its content store is a copy of `blobs` when given.
double measure(const std::string& self, const std::vector<std::string>& probe, const std::filesystem::path& blobs,
    bench::TreeMemory* memory = nullptr)
{
    testing::TempDir profile;
    std::error_code error;
    if (!blobs.empty())
        std::filesystem::copy(blobs, profile.path() / "blobs", std::filesystem::copy_options::recursive, error);
    std::vector<std::string> arguments{self, "--probe", profile.path().string()};
    arguments.insert(arguments.end(), probe.begin(), probe.end());
    return bench::time_until_ready(std::move(arguments), profile.path().string(), memory);
}

bool measure_pages(const testing::LocalCluster& cluster, const std::string& self, int runs)
{
    testing::SitePublisher publisher(cluster);
    for (int files : {1, 20}) {
        auto site = publisher.publish(fmt::format("page{}", files), site_content(page_files(files)));
        if (!site)
            return false;
        const std::string url = "sol://" + site->site.to_base58() + ".localnet/";
        // The content store of one earlier visit, copied into each new profile.
        testing::TempDir warm;
        {
            testing::TempDir first;
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child == 0) {
                ::freopen("/dev/null", "w", stdout);
                ::setenv("VORLEN_PROFILE", first.path().c_str(), 1);
                ::execl(self.c_str(), self.c_str(), "--probe", first.path().c_str(), "vorlen", url.c_str(),
                    static_cast<char*>(nullptr));
                ::_exit(127);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ::usleep(500 * 1000);
            std::error_code error;
            std::filesystem::copy(first.path() / "blobs", warm.path() / "blobs",
                std::filesystem::copy_options::recursive, error);
            if (error || status != 0)
                return false;
        }
        std::printf("exec to a %d-file sol:// page loaded (%d runs each)\n", files, runs);
        const std::vector<std::pair<std::string, std::vector<std::string>>> probes = {
            {"vorlen, warm store", {"vorlen", url}},
            {"bare WebKitGTK, memory", {"bare", std::to_string(files)}},
        };
        const auto blobs_for = [&](const std::vector<std::string>& probe) {
            return probe[0] == "vorlen" ? warm.path() / "blobs" : std::filesystem::path();
        };
        for (const auto& [name, probe] : probes)
            if (measure(self, probe, blobs_for(probe)) < 0)
                return false;
        // The probes' runs alternate, so load that comes and goes on the
        // machine falls on both alike.
        std::vector<bench::ProbeSeries> series(probes.size());
        for (int i = 0; i < runs; ++i)
            for (size_t p = 0; p < probes.size(); ++p) {
                bench::TreeMemory memory;
                const double ms = measure(self, probes[p].second, blobs_for(probes[p].second), &memory);
                if (ms < 0)
                    return false;
                series[p].add(ms, std::move(memory));
            }
        for (size_t p = 0; p < probes.size(); ++p) {
            const std::string& name = probes[p].first;
            bench::report_times("  " + name, series[p].ms);
            bench::report_times("  " + name + ", PSS", series[p].pss_mb, "MB");
            bench::report_times("  " + name + ", anon+shmem", series[p].own_mb, "MB");
            bench::report_processes("  " + name, series[p]);
        }
        bench::report_ratios("  vorlen / bare", series[0], series[1]);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--probe") {
        const std::string kind = argv[3];
        if (kind == "vorlen" && argc == 5)
            return browser_probe(argv[4]);
        if (kind == "bare" && argc == 5)
            return bare_probe(argv[2], std::atoi(argv[4]));
        return 2;
    }
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    auto cluster = testing::LocalCluster::start();
    if (!cluster) {
        std::fprintf(stderr, "site_bench: the local cluster did not start: %s\n", cluster.error().message().c_str());
        return 1;
    }
    measure_pool(*cluster, requests);

    if (!std::getenv("DISPLAY")) {
        std::puts("(no display: run under xvfb-run for the page loads)");
        return 0;
    }
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return 2;
    path[length] = '\0';
    ::setenv("VORLEN_RPC_LOCALNET", cluster->endpoint_url(0).c_str(), 1);
    if (!measure_pages(*cluster, path, runs)) {
        std::fputs("site_bench: a page-load probe failed\n", stderr);
        return 1;
    }
    return 0;
}
