// The new-tab page in the browser, driven as a user drives it: the
// configured cluster is mainnet, whose endpoint is the local cluster, where
// a site is published under the demo site's name and the wallet's key holds
// an airdrop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "browser/src/app/layout.h"
#include "browser/src/app/settings.h"
#include "browser/src/profile/json_store.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/temp_dir.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/site_publisher.h"
#include "support/automation_launch.h"
#include "support/files.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

#ifdef VORLEN_PROGRAM

class NewTabWindow : public ClusterSuite<NewTabWindow, 1> {};

// The window's size and where the tab's page lies in it: below the chrome,
// left of the sidebar at its first width.
constexpr int kWindowWidth = 1360;
constexpr int kWindowHeight = 880;
constexpr int kPageTop = int(browser::chrome_height);
const int kPageWidth = kWindowWidth - browser::default_prefs()["sidebar"]["width"].get<int>();

TEST_F(NewTabWindow, OpensWhatIsTypedAndWhatIsClicked)
{
    SiteContent content;
    content.files = {
        {"/index.html", "<!doctype html><title>Typed</title><p id=\"typed\">typed site</p>"},
        {"/how-it-works.html", "<!doctype html><title>How</title><p id=\"how\">how it works</p>"},
    };
    SitePublisher publisher(cluster());
    auto site = publisher.publish("demo", content);
    ASSERT_TRUE(site) << site.error().message();
    ASSERT_TRUE(publisher.bind_name(*site, std::string(browser::kDemoSiteName), site->authority));
    const std::string address = site->site.to_base58();

    // A key file of a wallet with 2 SOL: the footer shows the overview the
    // browser reads from the chain.
    TempDir keys;
    const core::Keypair key = core::Keypair::from_seed(core::system_random(32)).value();
    std::string numbers;
    const core::SecretBytes secret = key.to_bytes();
    for (uint8_t byte : secret.span())
        numbers += (numbers.empty() ? "" : ",") + std::to_string(byte);
    write_file(keys.path() / "key.json", "[" + numbers + "]");
    const std::string wallet = key.public_key().to_base58();
    ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", core::Json::array({wallet, 2'000'000'000})));
    const std::string wallet_part = "wallet " + wallet.substr(0, 4) + "\u2026" + wallet.substr(wallet.size() - 4)
        + " \u00b7 \u25ce 2";

    const core::Json featured = {{"waitForText", {{"selector", "#featured-title"}, {"includes", "Demo · mainnet"}}}};
    const core::Json demo_link = "#featured li:nth-child(2) a";
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"newTab", true}}, featured, {{"eval", "document.getElementById('featured-title').textContent"}},
             // The field becomes valid only when it holds the whole address:
             // the test types until it does, then submits.
             {{"eval", "const q = document.getElementById('q'); q.pattern = '" + address + "'; q.required = true; 1"}},
             {{"waitForText", {{"selector", "#q:focus:valid"}, {"includes", ""}}}},
             {{"waitForText", {{"selector", "#typed"}, {"includes", "typed site"}}}}, {{"tabs", true}},
             {{"newTab", true}}, featured, {{"waitForText", {{"selector", "#stats"}, {"includes", wallet_part}}}},
             {{"eval", "document.getElementById('stats').textContent"}},
             {{"eval", "document.querySelector(" + demo_link.dump() + ").dataset.go"}},
             {{"click", demo_link}}, {{"waitForText", {{"selector", "#how"}, {"includes", "how it works"}}}},
             {{"tabs", true}}},
            .environment = {"VORLEN_CLUSTER=mainnet", "VORLEN_RPC_MAINNET=" + cluster().endpoint_url(0),
                "VORLEN_HOME=data:text/html,<title>home</title>", "VORLEN_WALLET=" + (keys.path() / "key.json").string()},
            .time_limit = 150s});
    WindowLaunch& window_launch = launch.window();
    ASSERT_TRUE(window_launch.started());
    const std::string window = window_launch.find_window("New tab · vorlen");
    ASSERT_FALSE(window.empty()) << launch.wait().run.err;

    // The page's black ground low on the left; the picture in the hero's
    // middle once it has faded in. A busy machine can take many seconds to
    // show a first page: the limits stay far from a quiet run's one.
    const int hero = std::clamp(int(0.64 * (kWindowHeight - kPageTop)), 320, 680);
    const Rgb ground = window_launch.wait_pixel(window, 20, 860, [](const Rgb& c) { return c == Rgb{0, 0, 0}; }, 60s);
    EXPECT_EQ(ground, (Rgb{0, 0, 0}));
    const Rgb sky = window_launch.wait_pixel(window, kPageWidth / 2, kPageTop + hero / 2,
        [](const Rgb& c) { return c[0] + c[1] + c[2] > 150; }, 60s);
    EXPECT_GT(sky[0] + sky[1] + sky[2], 150) << sky[0] << "," << sky[1] << "," << sky[2];

    // The search field sits 96 px up over the hero's foot and is 44 px high.
    const std::string x = std::to_string(kPageWidth / 2);
    const std::string y = std::to_string(kPageTop + hero - 96 + 22);
    // On a busy machine a press can come before the page can take the focus,
    // and typed keys can go astray (seen: all but the first one lost). The
    // test presses the field and types the address until the page says the
    // focused field holds all of it, then submits.
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        window_launch.on_display({"xdotool", "windowfocus", "--sync", window});
        EXPECT_EQ(window_launch.on_display({"xdotool", "mousemove", "--window", window, x, y, "click", "1"}).status, 0);
        window_launch.on_display({"xdotool", "key", "ctrl+a", "BackSpace"});
        EXPECT_EQ(window_launch.on_display({"xdotool", "type", "--delay", "15", address}).status, 0);
        typed = launch.await_lines(5, 12s).size() >= 5;
    }
    ASSERT_TRUE(typed) << launch.wait().run.err;
    EXPECT_EQ(window_launch.on_display({"xdotool", "key", "Return"}).status, 0);

    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 16u) << outcome.run.out << outcome.run.err;
    const core::Json& first_tab = outcome.lines[0]["active"];
    EXPECT_EQ(first_tab["url"], "vorlen://newtab/");
    EXPECT_EQ(outcome.lines[2]["result"].get<std::string>().rfind("Demo · mainnet", 0), 0u) << lines[2];
    // The typed address opened in the new tab itself.
    const core::Json& after_typing = outcome.lines[6];
    EXPECT_EQ(after_typing["tabs"].size(), 2u) << lines[6];
    EXPECT_EQ(after_typing["active"], first_tab["id"]);
    EXPECT_EQ(after_typing["tabs"][1]["display"], "sol://" + address + "/") << lines[6];
    // The home tab, the typed site and this one; the wallet with its
    // balance as the chain has it; the cluster last.
    const std::string stats = outcome.lines[10]["result"].get<std::string>();
    EXPECT_EQ(stats.rfind("3 tabs open\u2002\u00b7\u2002", 0), 0u) << stats;
    EXPECT_NE(stats.find("\u2002\u00b7\u2002" + wallet_part + "\u2002\u00b7\u2002cluster mainnet"), std::string::npos) << stats;
    // The demo entry's own address, without a cluster suffix on mainnet.
    const std::string demo_url = "sol://" + std::string(browser::kDemoSiteName) + "/how-it-works.html";
    EXPECT_EQ(outcome.lines[11]["result"], demo_url);
    const core::Json& after_click = outcome.lines[14];
    ASSERT_EQ(after_click["tabs"].size(), 3u) << lines[14];
    EXPECT_EQ(after_click["active"], outcome.lines[7]["active"]["id"]);
    EXPECT_EQ(after_click["tabs"][2]["url"], demo_url) << lines[14];
    EXPECT_EQ(lines[15], R"({"step":"done"})");
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
}

#endif

} // namespace
} // namespace vorlen::testing
