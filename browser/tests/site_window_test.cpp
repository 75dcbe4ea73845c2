// Sites published to the local cluster, opened by the program in its own
// window as a user would.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/compress.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "support/window_launch.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

#ifdef VORLEN_PROGRAM
class SiteWindow : public ClusterSuite<SiteWindow, 1> {
protected:

    static std::string site_url(const PublishedSite& site, const std::string& path = "/")
    {
        return "sol://" + site.site.to_base58() + ".localnet" + path;
    }

    // The program on `url`, reading the cluster through its one endpoint.
    static std::unique_ptr<WindowLaunch> open(const std::string& url)
    {
        return std::make_unique<WindowLaunch>(VORLEN_PROGRAM,
            WindowLaunch::Options{.environment = {"VORLEN_RPC_LOCALNET=" + cluster().endpoint_url(0)},
                .arguments = {url}});
    }

    static void close(WindowLaunch& launch, const std::string& window)
    {
        EXPECT_EQ(launch.on_display({VORLEN_CLOSE_WINDOW, window}).status, 0);
        const WindowLaunch::Outcome outcome = launch.wait();
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.leftovers, std::vector<std::string>{});
    }
};

// The page, its script and the script's fetch of a JSON file all come from
// the chain; the script's title shows the fetch saw the file's content type.
TEST_F(SiteWindow, OpensAPublishedSite)
{
    SiteContent content;
    content.files = {
        {"/index.html", "<!doctype html><title>loading</title><body style=\"background:rgb(4,5,6)\">"
                        "<script src=\"/app.js\"></script>"},
        {"/app.js",
            "fetch('/data.json').then(async (r) => {"
            " const v = (await r.json()).v; document.title = 'ok:' + v + ':' + r.headers.get('content-type'); });",
            "text/javascript"},
        {"/data.json", "{\"v\":42}", "application/json"},
    };
    SitePublisher publisher(cluster());
    auto site = publisher.publish("window", content);
    ASSERT_TRUE(site) << site.error().message();

    auto launch = open(site_url(*site));
    ASSERT_TRUE(launch->started());
    const std::string window = launch->find_window("ok:42:application/json · vorlen");
    ASSERT_FALSE(window.empty()) << launch->wait().err;
    // The title may change before the page is painted.
    EXPECT_EQ(launch->wait_pixel(window, 400, 400, [](const Rgb& c) { return c == Rgb{4, 5, 6}; }, 10s), (Rgb{4, 5, 6}));
    close(*launch, window);
}

// A hostile site's files show the core's error page, whose title names the
// status; a page fetching a bomb in the background keeps running.
TEST_F(SiteWindow, HostileFilesShowTheErrorPage)
{
    SiteContent content;
    content.files = {
        // 16 MiB of zeros behind a manifest that declares 1000.
        {"/bomb.txt", std::string(1000, '\0'), "text/plain", FileEncoding::Gzip, gzip_zeros(16u << 20)},
        {"/wrong.html", "<p>the bytes the hash is of", "text/html", FileEncoding::Identity,
            core::Bytes{'<', 'p', '>', 'o', 't', 'h', 'e', 'r'}},
        {"/index.html", "<!doctype html><title>waiting</title><script src=\"/bg.js\"></script>"},
        {"/bg.js", "fetch('/bomb.txt').catch(() => {}); setTimeout(() => { document.title = 'alive' }, 300);",
            "text/javascript"},
    };
    SitePublisher publisher(cluster());
    auto site = publisher.publish("hostile", content);
    ASSERT_TRUE(site) << site.error().message();

    struct Case {
        std::string path;
        std::string title;
    };
    const Case cases[] = {
        {"/bomb.txt", "502 · vorlen · vorlen"},
        {"/wrong.html", "502 · vorlen · vorlen"},
        // WebKit drops plain ".." segments itself; encoded slashes arrive.
        {"/..%2f..%2fx", "400 · vorlen · vorlen"},
        {"/", "alive · vorlen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto launch = open(site_url(*site, c.path));
        ASSERT_TRUE(launch->started());
        const std::string window = launch->find_window(c.title);
        ASSERT_FALSE(window.empty()) << launch->wait().err;
        close(*launch, window);
    }
}

// Closing the window while the serve workers still wait on the chain ends
// the program as usual: the workers hold nothing the exit tears down.
TEST_F(SiteWindow, ClosesWhileRequestsWaitOnTheChain)
{
    SiteContent content;
    content.files = {{"/index.html", "<title>never shown</title>"}};
    SitePublisher publisher(cluster());
    auto site = publisher.publish("slow", content);
    ASSERT_TRUE(site) << site.error().message();
    // Each answer waits a minute: far longer than the window takes to
    // appear on a busy machine, so it is closed before the page can come.
    ASSERT_TRUE(cluster().set_fault(0, core::Json{{"mode", "delay"}, {"ms", 60000}}));

    auto launch = open(site_url(*site));
    ASSERT_TRUE(launch->started());
    const std::string window = launch->find_window(site_url(*site) + " · vorlen");
    ASSERT_FALSE(window.empty()) << launch->wait().err;
    close(*launch, window);
    EXPECT_TRUE(cluster().clear_fault(0));
}
#endif

} // namespace
} // namespace vorlen::testing
