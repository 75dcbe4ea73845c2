// A site published to the local cluster, opened in the window in the test
// process: the request log the sidebar shows for its page.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/src/app/request_log.h"
#include "browser/src/app/tabs.h"
#include "browser/src/profile/history.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/site_publisher.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

class SiteLogWindow : public testing::ClusterSuite<SiteLogWindow, 1> {
protected:
    static void SetUpTestSuite()
    {
        ClusterSuite::SetUpTestSuite();
        if (HasFatalFailure())
            return;
        core::ResolverOptions options;
        options.endpoints = {{"localnet", cluster().endpoint_urls()}};
        s_window = new testing::GuiWindow(core::Resolver::create(std::move(options)));
    }
    static void TearDownTestSuite()
    {
        delete s_window;
        ClusterSuite::TearDownTestSuite();
    }

    static inline testing::GuiWindow* s_window = nullptr;
};

// The chain holds every answer back, so the page's document is answered
// after its load has started; and the App hears of that start late, as a
// busy main thread would, when its clock is already past the moment the
// document was asked for. The document still opens its page's log.
TEST_F(SiteLogWindow, AHeldBackDocumentStaysFirstInItsPagesLog)
{
    testing::SiteContent content;
    content.files = {
        {"/index.html", "<!doctype html><title>held</title><script src=\"/app.js\"></script>"},
        {"/app.js", "document.title = 'ran';", "text/javascript"},
    };
    testing::SitePublisher publisher(cluster());
    auto site = publisher.publish("held", content);
    ASSERT_TRUE(site) << site.error().message();
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "delay"}, {"ms", 300}}));

    App& app = s_window->app();
    uint64_t late = 0;
    app.wall_clock_ms = [&late] { return now_ms() + late; };
    open_tab(app, "sol://" + site->site.to_base58() + ".localnet/", true);
    late = 2000;
    const uint32_t tab = app.tabs.back().id;
    const auto logged = [&](const char* path) {
        for (const core::Json& entry : app.find_tab(tab)->request_log)
            if (entry["path"] == path)
                return true;
        return false;
    };
    const bool both = testing::run_until(
        [&] { return logged("/") && logged("/app.js") && app.find_tab(tab)->title == "ran"; }, testing::kWindowWait);
    app.wall_clock_ms = nullptr;
    ASSERT_TRUE(both) << request_log_summary_json(*app.find_tab(tab)).dump();

    const Tab& shown = *app.find_tab(tab);
    // Newest first: the document is the oldest entry.
    const core::Json& first = shown.request_log.back();
    EXPECT_EQ(first["path"], "/");
    EXPECT_EQ(first["type"], "mainFrame");
    EXPECT_EQ(first["status"], 200);
    EXPECT_LE(shown.log_start, first["startedAt"].get<uint64_t>());
    EXPECT_EQ(shown.request_log.front()["path"], "/app.js");
}

} // namespace
} // namespace vorlen::browser
