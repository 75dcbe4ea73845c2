// Loads that fail or are refused, in the real window against a loopback
// HTTP server: the tab keeps the address the user asked for, shows the
// browser's page saying what failed, and a reload asks for that address
// again, never for what a page tried to send the tab to.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/tabs.h"
#include "browser/src/commands/commands.h"
#include "browser/src/shell/natives.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/gui_window_input.h"

namespace vorlen::browser {
namespace {

class FailedLoads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(s_server, nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
                ++s_requests[path];
                // A page that sends the tab on to a document of its own
                // making, whose script tells the server it ran.
                if (std::string_view(path) == "/to-data") {
                    const std::string target = fmt::format(
                        "data:text/html,<title>Owned</title><script>new Image().src='{}'</script>", url("/ran"));
                    soup_server_message_set_redirect(message, 302, target.c_str());
                    return;
                }
                soup_server_message_set_status(message, 404, nullptr);
            },
            nullptr, nullptr);
        s_port = testing::listen_on_loopback(s_server);
        ASSERT_NE(s_port, 0u);
    }
    static void TearDownTestSuite() { g_object_unref(s_server); }

    static std::string url(const std::string& path) { return fmt::format("http://127.0.0.1:{}{}", s_port, path); }

    static inline SoupServer* s_server = nullptr;
    static inline unsigned s_port = 0;
    static inline std::map<std::string, int> s_requests;
};

// A loopback port nothing listens on: bound, then let go.
unsigned closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    unsigned port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The window with the tabs, navigation, commands and the chrome a user
// sees.
void fill_slots(App& app) { testing::fill_interface_slots(app); }

// The address the web view itself shows, which a reload loads again.
std::string view_address(WebviewHandle& view)
{
    const char* uri = webkit_web_view_get_uri(dynamic_cast<NativeWebview&>(view).web_view());
    return uri ? uri : "";
}

// What the page the view ends on answers: the browser's page loads after
// the tab has heard of the failure.
std::string page_eval(WebviewHandle& view, const std::string& script)
{
    WebKitWebView* web_view = dynamic_cast<NativeWebview&>(view).web_view();
    EXPECT_TRUE(testing::run_until([&] { return !webkit_web_view_is_loading(web_view); }, testing::kWindowWait));
    std::optional<std::string> result;
    view.eval_script_with_result(script, [&](std::string text) { result = std::move(text); });
    EXPECT_TRUE(testing::run_until([&] { return result.has_value(); }, testing::kWindowWait)) << script;
    return result.value_or("(no answer)");
}

// The saved history's addresses, newest first.
std::vector<std::string> history_urls(const testing::GuiWindow& w)
{
    std::vector<std::string> urls;
    const auto saved = core::parse_json(testing::read_file(w.profile.path() / "history.json"));
    if (saved && saved->is_array())
        for (const core::Json& entry : *saved)
            urls.push_back(entry.value("url", "(none)"));
    return urls;
}

TEST_F(FailedLoads, ARefusedRedirectLeavesTheTabAtThePageThatRedirected)
{
    testing::GuiWindow w;
    App& app = w.app();
    fill_slots(app);
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    const std::string address = url("/to-data");
    open_tab(app, address, true);
    // Done once the tab shows the failure, or took the target for its own.
    const auto failed = [&] {
        const Tab& tab = app.tabs[0];
        return !tab.loading && (tab.info.value("kind", "") == "error" || tab.url.starts_with("data:"));
    };
    ASSERT_TRUE(testing::run_until(failed, testing::kWindowWait));

    for (int reload = 0; reload < 2; ++reload) {
        SCOPED_TRACE(reload ? "after a reload" : "first load");
        const Tab& tab = app.tabs[0];
        EXPECT_EQ(tab.url, address);
        EXPECT_EQ(tab_json(tab)["title"], tab_json(tab)["display"]);
        EXPECT_EQ(tab.info.value("error", ""), "LoadFailed");
        EXPECT_NE(tab.info.value("message", "").find("data:text/html"), std::string::npos) << tab.info.dump();
        // The browser's page, of no origin, at the address asked for.
        EXPECT_EQ(view_address(*tab.webview), address);
        EXPECT_EQ(page_eval(*tab.webview, "location.protocol + ' ' + document.title"), "\"about: \"");
        if (reload == 0) {
            run_command(app, "reload");
            ASSERT_TRUE(testing::run_until(
                [&] { return s_requests["/to-data"] == 2 && failed(); }, testing::kWindowWait));
        }
    }
    EXPECT_EQ(s_requests["/ran"], 0) << "the page's own document ran";
    // The browser's page in the window's colours.
    const std::array<int, 3> light{247, 245, 239};
    const std::array<int, 3> dark{26, 25, 22};
    EXPECT_TRUE(testing::run_until([&] { return w.pixel(400, 200) == light; }, testing::kWindowWait));
    w.save_shot("failed-load-light");
    run_command(app, "appearance:dark");
    EXPECT_TRUE(testing::run_until([&] { return w.pixel(400, 200) == dark; }, testing::kWindowWait));
    w.save_shot("failed-load-dark");

    handle_app_event(app, WindowEvent(CloseRequested{}));
    for (const std::string& saved : history_urls(w))
        EXPECT_FALSE(saved.starts_with("data:")) << saved;
    EXPECT_EQ(testing::read_file(w.profile.path() / "session.json"),
        fmt::format(R"({{"tabs":["{}"],"active":0}})", address));
}

// A load WebKit refuses before it starts and one that finds nobody there
// end alike: the address stays in the address bar, the history and the
// session a restore opens again.
TEST_F(FailedLoads, AFailedLoadKeepsTheAddressAskedFor)
{
    struct Case {
        const char* name;
        std::string address;
    };
    const Case cases[] = {
        {"a port WebKit refuses", "http://127.0.0.1:1/a"},
        {"a closed port", fmt::format("http://127.0.0.1:{}/b", closed_port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::GuiWindow w;
        App& app = w.app();
        fill_slots(app);
        ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
        // Opened as the restore of a saved session opens its tabs.
        open_tab(app, c.address, true);
        ASSERT_TRUE(testing::run_until([&] { return !app.tabs[0].loading; }, testing::kWindowWait));
        const Tab& tab = app.tabs[0];
        EXPECT_EQ(tab.url, c.address);
        EXPECT_EQ(tab_json(tab)["display"], c.address);
        EXPECT_EQ(tab.info.value("error", ""), "LoadFailed") << tab.info.dump();
        EXPECT_FALSE(tab.info.value("message", "").empty());
        EXPECT_EQ(view_address(*tab.webview), c.address);

        handle_app_event(app, WindowEvent(CloseRequested{}));
        EXPECT_EQ(history_urls(w), std::vector<std::string>{c.address});
        EXPECT_EQ(testing::read_file(w.profile.path() / "session.json"),
            fmt::format(R"({{"tabs":["{}"],"active":0}})", c.address));
    }
}

} // namespace
} // namespace vorlen::browser
