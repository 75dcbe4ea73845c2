/*
 * Serves three small in-memory files through the browser's two internal schemes, plus made-up
 * answers through a scheme of the test's own, and checks from inside real WebKit pages what
 * arrived. Each test first loads a page and then runs script in it, so the results are those a
 * page would see. The probing tests depend on that load: the probe function comes from a script
 * the loaded page brings in. The suite shares one web context, while each of the two internal
 * schemes is tested in a view of its own.
 */
#include "browser/src/shell/schemes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <array>

#include "support/gui_harness.h"

namespace vorlen::browser {
namespace {

// The title is not ASCII and the page names no charset: it reads right only
// if the content type's charset reaches WebKit.
constexpr std::array<UiFile, 3> test_files{{
    {"pages/newtab/index.html",
        "<!doctype html><title>\xc3\xa9t\xc3\xa9</title>"
        "<script>window.inlineRan = true</script><script src=\"t.js\"></script>"},
    {"pages/newtab/t.js",
        "window.scriptRan = true;\n"
        "window.probe = async (url) => {\n"
        "  const r = await fetch(url);\n"
        "  return {status: r.status, statusText: r.statusText, type: r.headers.get('content-type'),\n"
        "    policy: r.headers.get('content-security-policy'), body: await r.text()};\n"
        "};\n"},
    {"ui/k.css", "p { color: #222 }"},
}};

class SchemesTest : public ::testing::Test {
protected:
    // One context and two views for the suite: web processes are slow to start.
    static void SetUpTestSuite()
    {
        s_context = new testing::WebTestContext;
        register_internal_page_scheme(s_context->context(), test_files);
        register_ui_file_scheme(s_context->context(), test_files);
        // A scheme of the test's own, answered with whatever the path names.
        webkit_web_context_register_uri_scheme(
            s_context->context(), "t",
            +[](WebKitURISchemeRequest* request, gpointer) {
                finish_scheme_response(request, answer_for(webkit_uri_scheme_request_get_path(request)));
            },
            nullptr, nullptr);
        s_page_view = s_context->new_web_view();
        s_ui_view = s_context->new_web_view();
    }
    static void TearDownTestSuite()
    {
        g_object_unref(s_page_view);
        g_object_unref(s_ui_view);
        delete s_context;
    }

    static SchemeResponse answer_for(std::string_view path)
    {
        if (path == "/teapot")
            return build_response(418, {{"content-type", "text/plain"}}, "short and stout");
        if (path == "/unlisted")
            return build_response(299, {}, "");
        // The unusable headers sit between x-first and x-last, so the test shows that each is
        // dropped alone without ending the list. The explicit length 3 keeps the NUL inside the
        // value; a plain literal would stop after "a".
        return build_response(200,
            {{"content-type", "text/html; charset=utf-8"}, {"x-first", "1"}, {"bad name", "2"},
                {"x-split", "a\r\nx-injected: 1"}, {"x-nul", std::string("a\0b", 3)}, {"", "3"}, {"x-last", "4"}},
            "<!doctype html><p>headers");
    }

    // The body may use await and return. A script that fails is reported here and yields JSON
    // null, and text that is not JSON yields a discarded value instead of throwing.
    static nlohmann::json run(WebKitWebView* view, std::string_view body)
    {
        auto result = testing::call_js(view, body);
        EXPECT_TRUE(result) << result.error();
        return result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json();
    }

    struct Probe {
        std::string_view url;
        int status;
        std::string_view status_text;
        // JSON rather than text, so that an absent header (null) differs from an empty one.
        nlohmann::json type;
        nlohmann::json policy;
        std::string_view body;
    };

    static void check_probes(WebKitWebView* view, std::span<const Probe> probes)
    {
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.url);
            // Dumping the URL as JSON quotes and escapes it into a valid script string. A relative
            // URL resolves against the page loaded in the view.
            const nlohmann::json got = run(view, "return await probe(" + nlohmann::json(p.url).dump() + ");");
            EXPECT_EQ(got.value("status", 0), p.status);
            EXPECT_EQ(got.value("statusText", ""), p.status_text);
            EXPECT_EQ(got["type"], p.type);
            EXPECT_EQ(got["policy"], p.policy);
            EXPECT_EQ(got.value("body", ""), p.body);
        }
    }

    static inline testing::WebTestContext* s_context = nullptr;
    static inline WebKitWebView* s_page_view = nullptr;
    static inline WebKitWebView* s_ui_view = nullptr;
};

// What headers.get returns for a header that is not there, once turned into JSON.
const nlohmann::json no_header = nullptr;

TEST_F(SchemesTest, InternalPageRunsItsOwnScriptsOnly)
{
    ASSERT_TRUE(testing::load_and_wait(s_page_view, "vorlen://newtab/"));
    // The page's inline script would have set this to true. Taking typeof gives a string to send
    // back even when the variable does not exist.
    EXPECT_EQ(run(s_page_view, "return typeof window.inlineRan;"), "undefined");
    EXPECT_EQ(run(s_page_view, "return window.scriptRan === true;"), true);
    // Three characters in five bytes; decoded one byte per character, the title would come back as
    // five characters.
    EXPECT_EQ(run(s_page_view, "return document.title;"), "\xc3\xa9t\xc3\xa9");

    const std::string page_policy(internal_page_policy);
    // Here a bare name finds the shared ui/k.css, yet the table's own name for it does not. The
    // two "?k.css" cases show that a query never picks the file: the first still gets the script,
    // the second still gets 404.
    const Probe probes[] = {
        {"k.css", 200, "OK", "text/css", page_policy, "p { color: #222 }"},
        {"k.css?x=1", 200, "OK", "text/css", page_policy, "p { color: #222 }"},
        {"t.js?k.css", 200, "OK", "text/javascript", page_policy, test_files[1].bytes},
        {"missing.css", 404, "Not Found", "text/plain", no_header, "not found"},
        {"missing.css?k.css", 404, "Not Found", "text/plain", no_header, "not found"},
        {"ui/k.css", 404, "Not Found", "text/plain", no_header, "not found"},
    };
    check_probes(s_page_view, probes);
}

TEST_F(SchemesTest, InterfaceFilesByWholeName)
{
    ASSERT_TRUE(testing::load_and_wait(s_ui_view, "vorlen-ui://app/pages/newtab/index.html"));
    EXPECT_EQ(run(s_ui_view, "return typeof window.inlineRan;"), "undefined");
    EXPECT_EQ(run(s_ui_view, "return window.scriptRan === true;"), true);

    const std::string ui_policy(ui_file_policy);
    // The leading slash resolves from the root, giving the full name ui/k.css. Plain k.css becomes
    // pages/newtab/k.css, which is not in the table, so it is not found, unlike on an internal
    // page.
    const Probe probes[] = {
        {"/ui/k.css", 200, "OK", "text/css", ui_policy, "p { color: #222 }"},
        {"/ui/k.css?x=1", 200, "OK", "text/css", ui_policy, "p { color: #222 }"},
        {"k.css", 404, "Not Found", "text/plain", no_header, "not found"},
        {"/ui/missing.css", 404, "Not Found", "text/plain", no_header, "not found"},
    };
    check_probes(s_ui_view, probes);
}

// Status, reason phrase and headers reach the page; a header HTTP cannot
// carry is left out and cannot smuggle in another.
TEST_F(SchemesTest, AnswersKeepStatusAndSafeHeaders)
{
    WebKitWebView* view = s_context->new_web_view();
    ASSERT_TRUE(testing::load_and_wait(view, "t://x/"));
    // All three requests stay on the page's own origin, so the script may read every header.
    // Fetching location.href asks for the page again to get at its headers.
    const nlohmann::json got = run(view, R"(
        const r = await fetch(location.href);
        const t = await fetch('/teapot');
        const u = await fetch('/unlisted');
        return {names: [...r.headers.keys()], type: r.headers.get('content-type'),
            first: r.headers.get('x-first'), last: r.headers.get('x-last'),
            teapot: [t.status, t.statusText, await t.text()], unlisted: [u.status, u.statusText]};)");
    g_object_unref(view);
    // The whole list is compared, so an x-injected split out of x-split would show up. Headers
    // iterate sorted by name, which keeps the order fixed.
    EXPECT_EQ(got["names"], nlohmann::json({"content-type", "x-first", "x-last"}));
    EXPECT_EQ(got["type"], "text/html; charset=utf-8");
    EXPECT_EQ(got["first"], "1");
    EXPECT_EQ(got["last"], "4");
    EXPECT_EQ(got["teapot"], nlohmann::json({418, "", "short and stout"}));
    EXPECT_EQ(got["unlisted"], nlohmann::json({299, ""}));
}

} // namespace
} // namespace vorlen::browser
