// A sol:// tab in the real window: its page served by the pool from the local
// cluster, its requests in the tab's log, its site resolved in the
// background.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/nav/address.h"
#include "browser/src/serve/site_jobs.h"
#include "core/src/resolver.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// Publishes a three-file site to a local cluster, opens its address in a real window and waits for
// page, request log and site info to settle. The page is a chain: the document loads /app.js,
// which fetches /data.json and puts its number in the title, so "v7" shows that all three files
// arrived and the script ran. The slots are filled before the tab opens, and the log is read only
// after the wait.
TEST(SiteTab, LogsItsPagesRequestsAndResolvesItsSite)
{
    auto cluster = testing::LocalCluster::start();
    ASSERT_TRUE(cluster) << cluster.error().message();
    testing::SiteContent content;
    content.files = {
        {"/index.html", "<!doctype html><title>loading</title><script src=\"/app.js\"></script>"},
        {"/app.js", "fetch('/data.json').then((r) => r.json()).then((d) => { document.title = 'v' + d.v; });",
            "text/javascript"},
        {"/data.json", "{\"v\":7}", "application/json"},
    };
    testing::SitePublisher publisher(*cluster);
    auto site = publisher.publish("tab", content);
    ASSERT_TRUE(site) << site.error().message();

    core::ResolverOptions options;
    // The name "localnet" is also the suffix of the address opened below, which ties that address
    // to this cluster's endpoints.
    options.endpoints = {{"localnet", cluster->endpoint_urls()}};
    testing::GuiWindow w(core::Resolver::create(std::move(options)));
    App& app = w.app();
    fill_tab_slots(app);
    fill_navigation_slots(app);
    fill_site_job_slots(app);
    open_tab(app, "sol://" + site->site.to_base58() + ".localnet/", true);
    ASSERT_EQ(app.tabs.size(), 1u);
    const Tab& tab = app.tabs[0];
    // The three conditions are awaited together because the site resolves in the background and
    // may finish before or after the page's script.
    ASSERT_TRUE(testing::run_until(
        [&] { return tab.title == "v7" && tab.request_log.size() == 3 && tab.info["kind"] != "loading"; }, testing::kWindowWait))
        << tab.title << " " << tab.request_log.size() << " " << tab.info;

    EXPECT_EQ(tab.info["kind"], "sol") << tab.info;
    EXPECT_EQ(tab.info["info"]["site"]["address"], site->site.to_base58());
    // Keyed by path, so the order in which the requests were logged does not matter. With three
    // entries in the log, three distinct keys also mean that no path was logged twice.
    std::map<std::string, std::string> types;
    for (const core::Json& entry : tab.request_log) {
        EXPECT_EQ(entry["status"], 200) << entry;
        EXPECT_EQ(entry["kind"], "file") << entry;
        types[entry["path"].get<std::string>()] = entry["type"].get<std::string>();
    }
    // WebKit names no fetch destination on custom schemes: the types come
    // from the content types.
    EXPECT_EQ(types, (std::map<std::string, std::string>{{"/", "mainFrame"}, {"/app.js", "script"},
                         {"/data.json", "xhr"}}));
    EXPECT_EQ(tab.log_totals.requests, 3u);
}

} // namespace
} // namespace vorlen::browser
