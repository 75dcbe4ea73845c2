// Tab web views made through the shell, against pages of a loopback HTTP
// server: what a page may and may not do.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <string>

#include "browser/src/app/layout.h"
#include "browser/src/shell/natives.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// How long a page may take to load; the waits end as soon as it has, and a
// machine busy with several times its cores' work can take tens of seconds.
constexpr auto kLoadLimit = 60s;

// Pages by path; a "->" prefix makes a 302 to the rest of the text, with the
// port filled in for "PORT".
const std::map<std::string, std::string> pages = {
    {"/paste", "<!doctype html><textarea id=t></textarea><script>t.focus(); document.execCommand('paste');"
               "document.title = 'pasted:' + t.value</script>"},
    {"/attach", "<!doctype html><title>attach</title><a id=a href=/file>file</a>"},
    {"/links", "<!doctype html><title>links</title><a id=n href='vorlen://newtab/'>new tab</a>"},
    {"/plain", "<!doctype html><title>plain</title>"},
    {"/opener", "<!doctype html><title>opener</title><script>window.open('/attach')</script>"},
    {"/redirect", "->http://localhost:PORT/plain"},
    {"/cookie", "<!doctype html><script>document.cookie = 'kept=across-runs; max-age=3600'</script>"},
};

// Fixture whose tests share one window and one HTTP server, while each test gets its own guard and
// makes its own tab. The window records its events in one growing list, so the helpers pick out
// those of the newest tab by its id and read the list afresh at each call. Waits therefore poll a
// helper until the expected event has been recorded.
class TabWebviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_window = new testing::GuiWindow;
        s_server = soup_server_new(nullptr, nullptr);
        // With a null path this handler answers for the whole server. The unary plus turns the
        // lambda into a plain function pointer, so it can capture nothing and works on the static
        // members alone.
        soup_server_add_handler(s_server, nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
                // Counted before the path is looked up, so requests answered with 404 or a
                // redirect count too.
                ++s_requests[path];
                SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
                if (std::string_view(path) == "/file") {
                    // Shown as text by any browser, saved only because the
                    // server asks for it.
                    soup_message_headers_append(headers, "Content-Disposition", "attachment; filename=\"a.txt\"");
                    soup_server_message_set_status(message, 200, nullptr);
                    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, "saved", 5);
                    return;
                }
                auto page = pages.find(path);
                if (page == pages.end()) {
                    soup_server_message_set_status(message, 404, nullptr);
                    return;
                }
                if (page->second.starts_with("->")) {
                    std::string target = page->second.substr(2);
                    target.replace(target.find("PORT"), 4, std::to_string(s_port));
                    soup_server_message_set_redirect(message, 302, target.c_str());
                    return;
                }
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(
                    message, "text/html", SOUP_MEMORY_COPY, page->second.data(), page->second.size());
            },
            nullptr, nullptr);
        s_port = testing::listen_on_loopback(s_server);
        ASSERT_NE(s_port, 0u);
    }
    static void TearDownTestSuite()
    {
        g_object_unref(s_server);
        delete s_window;
    }

    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(s_port) + path; }

    // A new tab web view; the App does not know the tab, so it drops the
    // tab's events after the test has seen them.
    std::unique_ptr<WebviewHandle> make_tab()
    {
        // Raising the id makes this tab the one that loads, finished and last_title report on. A
        // test that made a second tab could no longer ask them about its first.
        auto view = s_window->shell().create_tab_webview(++s_next_id, std::make_shared<PageToken>(), m_guard, tab_background(false));
        view->set_bounds(true, {0, 84, 950, 796});
        return view;
    }

    // The tab's page-load events from the `from`th event on, as "stage url".
    std::vector<std::string> loads(size_t from = 0) const
    {
        // The names are indexed by the numeric value of LoadStage, so they have to stay in the
        // order of that enumeration.
        std::vector<std::string> out;
        const char* stages[] = {"started", "redirected", "committed", "finished", "replaced", "not started", "kept", "gone",
            "failed"};
        // The start index counts the window's events of every kind, not page loads. A caller takes
        // it from events.size() before the action it wants to observe.
        for (size_t i = from; i < s_window->events.size(); ++i)
            if (const auto* user = std::get_if<UserEvent>(&s_window->events[i]))
                if (const auto* load = std::get_if<PageLoad>(user); load && load->tab_id == s_next_id)
                    out.push_back(std::string(stages[size_t(load->stage)]) + " " + load->url);
        return out;
    }
    // Compares the whole address, so "/plain" on localhost does not match "/plain" on 127.0.0.1.
    bool finished(const std::string& page, size_t from = 0) const
    {
        for (const std::string& line : loads(from))
            if (line == "finished " + page)
                return true;
        return false;
    }
    std::string last_title() const
    {
        // Later events overwrite earlier ones, so the newest title wins. "(none)" keeps a tab that
        // has had no title event apart from one whose title is empty.
        std::string title = "(none)";
        for (const auto& event : s_window->events)
            if (const auto* user = std::get_if<UserEvent>(&event))
                if (const auto* t = std::get_if<TitleChanged>(user); t && t->tab_id == s_next_id)
                    title = t->title;
        return title;
    }
    // Runs a script and keeps the loop going until its answer comes. The answer is JSON text, so a
    // string comes back in quotes, which is why the tests compare location.href with a quoted
    // address. Without an answer the test is marked failed but continues with "(no answer)".
    static std::string eval(WebviewHandle& view, const std::string& script)
    {
        std::optional<std::string> result;
        view.eval_script_with_result(script, [&](std::string text) { result = std::move(text); });
        EXPECT_TRUE(testing::run_until([&] { return result.has_value(); }, testing::kWindowWait)) << script;
        return result.value_or("(no answer)");
    }

    // One guard per test, since a fixture object is built for each, so flags set in one test do
    // not reach the next.
    std::shared_ptr<NavigationGuard> m_guard = std::make_shared<NavigationGuard>();

    static inline testing::GuiWindow* s_window = nullptr;
    static inline SoupServer* s_server = nullptr;
    static inline unsigned s_port = 0;
    // Never reset between tests: events of earlier tabs stay in the shared window's list, and a
    // reused id would bring them back.
    static inline uint32_t s_next_id = 100;
    // Counts add up over the whole suite. The attachment test waits for exactly one request for
    // "/file", so no test before it may fetch that path.
    static inline std::map<std::string, int> s_requests;
};

TEST_F(TabWebviewTest, PagesCannotReadTheClipboard)
{
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "copied key", -1);
    auto tab = make_tab();
    tab->load_url(url("/paste"));
    // The page has no title element, so its first title comes from the script after the paste was
    // tried. Nothing after the colon means the text area stayed empty.
    ASSERT_TRUE(testing::run_until([&] { return last_title() != "(none)"; }, kLoadLimit));
    EXPECT_EQ(last_title(), "pasted:");

    // The interface views may, and the same page there reads it.
    WebviewAttributes a;
    a.name = "control";
    a.context = s_window->shell().tab_context();
    // This view shares the tabs' context and loads the same page with clipboard access granted.
    // That it reads "copied key" shows the paste script works and the clipboard was filled, so the
    // empty result above is a refusal.
    a.clipboard = true;
    std::string title;
    a.on_title = [&](std::string t) { title = std::move(t); };
    a.url = url("/paste");
    auto control = create_native_webview(std::move(a));
    ASSERT_TRUE(testing::run_until([&] { return !title.empty(); }, kLoadLimit));
    EXPECT_EQ(title, "pasted:copied key");
}

TEST_F(TabWebviewTest, AttachmentsAndDownloadsAreRefused)
{
    int started = 0;
    bool failed = false;
    // The handler holds a pointer to a local counter while the context outlives this test, so it
    // is disconnected at the end.
    const gulong watch = g_signal_connect(s_window->shell().tab_context(), "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload*, int* count) { ++*count; }), &started);
    auto tab = make_tab();
    tab->load_url(url("/attach"));
    ASSERT_TRUE(testing::run_until([&] { return finished(url("/attach")); }, kLoadLimit));
    tab->eval_script("document.getElementById('a').click()", ScriptFor::User);
    // The request at the server shows that the click did start a navigation. The refusal can only
    // follow the response, whose header makes it an attachment.
    ASSERT_TRUE(testing::run_until([&] { return s_requests["/file"] == 1; }, testing::kWindowWait));
    // An absence has no event to wait for, so the loop runs for half a second to give a download
    // time to start.
    testing::run_until([] { return false; }, 500ms);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(eval(*tab, "location.href"), "\"" + url("/attach") + "\"");

    // A download started any other way is cancelled at once.
    auto& native = static_cast<NativeWebview&>(*tab);
    // The call returns a reference the test owns and releases below. The handler is connected
    // before the loop runs again, so the failure cannot be missed.
    WebKitDownload* download = webkit_web_view_download_uri(native.web_view(), url("/file").c_str());
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, bool* f) { *f = true; }), &failed);
    ASSERT_TRUE(testing::run_until([&] { return failed; }, testing::kWindowWait));
    EXPECT_EQ(started, 1);
    g_object_unref(download);
    g_signal_handler_disconnect(s_window->shell().tab_context(), watch);
}

TEST_F(TabWebviewTest, PagesCannotOpenInternalPagesButBackReachesThem)
{
    auto tab = make_tab();
    // The browser itself opens the new-tab page, then the user a site.
    m_guard->internal_requested = true;
    // The guard has to allow the internal page before the load is asked for.
    tab->load_url("vorlen://newtab/");
    ASSERT_TRUE(testing::run_until([&] { return finished("vorlen://newtab/"); }, kLoadLimit));
    // The App does not know this tab, so the test updates the guard's address and withdraws the
    // permission itself.
    m_guard->url = "vorlen://newtab/";
    m_guard->internal_requested = false;
    tab->load_url(url("/links"));
    ASSERT_TRUE(testing::run_until([&] { return finished(url("/links")); }, kLoadLimit));
    m_guard->url = url("/links");

    // The new-tab page has already finished once in this tab. Counting from here keeps that first
    // visit from satisfying the checks below.
    const size_t before = s_window->events.size();
    tab->eval_script("document.getElementById('n').click()", ScriptFor::User);
    // Tries a script navigation besides the link click, in capitals because URL schemes ignore
    // case. A comparison with the lower-case scheme alone would miss it.
    tab->eval_script("location.href = 'VORLEN://newtab/'", ScriptFor::User);
    testing::run_until([] { return false; }, 500ms);
    EXPECT_EQ(loads(before), std::vector<std::string>{});
    EXPECT_EQ(eval(*tab, "location.href"), "\"" + url("/links") + "\"");

    // Back is possible and forward is not: the refused attempts left no entry in the history.
    EXPECT_EQ(tab->can_go_back_forward(), (std::pair<bool, bool>{true, false}));
    // False goes back. The internal page loads although internal_requested is still false, because
    // it is reached through the history.
    tab->go_back_forward(false);
    ASSERT_TRUE(testing::run_until([&] { return finished("vorlen://newtab/", before); }, kLoadLimit));
}

TEST_F(TabWebviewTest, RedirectsReportTheirNewAddress)
{
    auto tab = make_tab();
    tab->load_url(url("/redirect"));
    const std::string landing = "http://localhost:" + std::to_string(s_port) + "/plain";
    ASSERT_TRUE(testing::run_until([&] { return finished(landing); }, kLoadLimit));
    EXPECT_EQ(loads(), (std::vector<std::string>{"started " + url("/redirect"), "redirected " + landing,
                           "committed " + landing, "finished " + landing}));
}

TEST_F(TabWebviewTest, EvaluatesScriptsWithJsonResults)
{
    auto tab = make_tab();
    // Before the first commit, scripts wait and their callbacks are dropped.
    bool called = false;
    tab->eval_script("window.queued = 41 + 1", ScriptFor::User);
    tab->eval_script_with_result("window.queued2 = 'second'", [&](std::string) { called = true; });
    tab->load_url(url("/plain"));
    ASSERT_TRUE(testing::run_until([&] { return finished(url("/plain")); }, kLoadLimit));
    // Both values are present, so the second script ran after the commit as well; only its
    // callback was lost.
    EXPECT_EQ(eval(*tab, "[window.queued, window.queued2]"), R"([42,"second"])");
    EXPECT_FALSE(called);

    struct Case {
        const char* script;
        const char* result;
    };
    // Each result is the JSON of the script's last value. A value with no JSON form and a script
    // that throws both give empty text, which differs from eval's "(no answer)": the callback
    // still has to be called.
    const Case cases[] = {
        {"1 + 1", "2"},
        {"({a: [1, 'b'], c: null})", R"({"a":[1,"b"],"c":null})"},
        // Members keep their order, however many there are.
        {"({e: 1, d: {z: 2, b: 3}, c: 4, b: 5, a: 6})", R"({"e":1,"d":{"z":2,"b":3},"c":4,"b":5,"a":6})"},
        {"const k = 5; k * 2", "10"},
        {"// a comment\n'after'", R"("after")"},
        {"'text'", R"("text")"},
        {"undefined", ""},
        {"(function () {})", ""},
        {"throw new Error('no')", ""},
        {"nonexistent.member", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(*tab, c.script), c.result) << c.script;

    tab->history_go(0);
    tab->reload_page();
    // A plain load reports started, committed and finished, so more than four events means that at
    // least two came after the first load.
    EXPECT_TRUE(testing::run_until([&] { return loads().size() > 4; }, testing::kWindowWait));
}

TEST_F(TabWebviewTest, CookiesPersistInTheProfile)
{
    auto tab = make_tab();
    tab->load_url(url("/cookie"));
    // The max-age makes the cookie a persistent one, which belongs on disk. It is written some
    // time after the page sets it, so the file is polled.
    const auto file = s_window->profile.path() / "webview" / "cookies";
    EXPECT_TRUE(testing::run_until(
        [&] { return testing::read_file(file).find("across-runs") != std::string::npos; }, kLoadLimit));
}

TEST_F(TabWebviewTest, NewWindowsBecomeEventsAndAreRefused)
{
    auto tab = make_tab();
    tab->load_url(url("/opener"));
    ASSERT_TRUE(testing::run_until([&] { return finished(url("/opener")); }, kLoadLimit));
    // Gathers the addresses this tab has asked to open, from the whole event list at each call, so
    // it serves both the empty check and the wait.
    auto windows = [&] {
        std::vector<std::string> out;
        for (const auto& event : s_window->events)
            if (const auto* user = std::get_if<UserEvent>(&event))
                if (const auto* w = std::get_if<NewWindow>(user); w && w->tab_id == s_next_id)
                    out.push_back(w->url);
        return out;
    };
    // Without a user's gesture nothing opens at all.
    testing::run_until([] { return false; }, 300ms);
    EXPECT_EQ(windows(), std::vector<std::string>{});
    // The browser's own evaluation counts as a gesture, as a click would:
    // the window becomes an event and no web view.
    tab->eval_script("window.open('/plain')", ScriptFor::User);
    ASSERT_TRUE(testing::run_until([&] { return !windows().empty(); }, testing::kWindowWait));
    // The relative address arrives resolved against the opener, and one request gives exactly one
    // event.
    EXPECT_EQ(windows(), std::vector<std::string>{url("/plain")});
    EXPECT_EQ(eval(*tab, "location.href"), "\"" + url("/opener") + "\"");
}

} // namespace
} // namespace vorlen::browser
