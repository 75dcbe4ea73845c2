// The browser program driven by a script against a site published on the
// local cluster: pages served from the chain, their request log and trust.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/site_publisher.h"
#include "support/automation_launch.h"
#include "support/files.h"

namespace vorlen::testing {
namespace {

#ifdef VORLEN_PROGRAM

// The log checks derive their expected count from this number: kImages + 2 = 8 requests, the two
// being the document and its script.
constexpr int kImages = 6;

// Eight files load with the page: the document, its script and six images.
SiteContent site_content()
{
    std::string images;
    SiteContent content;
    for (int i = 1; i <= kImages; ++i) {
        images += fmt::format("<img src=\"/i{}.svg\" width=\"8\" height=\"8\">", i);
        // The index is also the width of the drawn rectangle, so no two images have the same
        // bytes.
        content.files.push_back({fmt::format("/i{}.svg", i),
            fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"{}\" "
                        "height=\"8\" fill=\"rgb(4,5,6)\"/></svg>",
                i),
            "image/svg+xml"});
    }
    // Inserting at the front puts the document and its script ahead of the images in the list.
    // Within the document the script tag comes last, so the paragraph "v" already exists when the
    // script looks it up and turns "waiting" into "ready 42".
    content.files.insert(content.files.begin(),
        {{"/index.html",
             "<!doctype html><title>Automation site</title><body style=\"background:rgb(4,5,6)\">"
             "<p id=\"v\">waiting</p>"
                 + images + "<script src=\"/app.js\"></script>"},
            {"/app.js", "document.getElementById('v').textContent = 'ready ' + (40 + 2);", "text/javascript"}});
    std::string words;
    // The 5000 words are well above the 2000 matches the find test expects, so that test also sees
    // where the reported count stops.
    for (int i = 0; i < 5000; ++i)
        words += "word ";
    content.files.push_back({"/words.html", "<!doctype html><title>Words</title><p>" + words + "</p>"});
    return content;
}

// One cluster and one published site serve the whole suite, because both are set up per suite and
// not per test. What a test does to the cluster can therefore be seen by later ones, which is why
// the launch test clears the recorded requests before it starts.
class AutomationSite : public ClusterSuite<AutomationSite, 1> {
protected:
    static void SetUpTestSuite()
    {
        // The base class brings up the cluster that the publisher needs. A fatal assertion in
        // there only returns from that function, so the failure has to be looked up here before
        // going on.
        ClusterSuite::SetUpTestSuite();
        if (HasFatalFailure())
            return;
        SitePublisher publisher(cluster());
        auto site = publisher.publish("automation", site_content());
        ASSERT_TRUE(site) << site.error().message();
        // The suite owns this object through a plain pointer until teardown. If publishing failed,
        // the assertion above has already returned and the pointer stays null.
        s_site = new PublishedSite(std::move(*site));
    }
    static void TearDownTestSuite()
    {
        // The site goes before the cluster it was published on. Deleting a null pointer does
        // nothing, so this also works when publishing failed.
        delete s_site;
        ClusterSuite::TearDownTestSuite();
    }
    // Reads s_site, so it can be called only after publishing succeeded. The trailing slash lets
    // callers append a file name, as in site_url() + "words.html".
    static std::string site_url() { return "sol://" + s_site->site.to_base32() + ".localnet/"; }

    static inline PublishedSite* s_site = nullptr;
};

TEST_F(AutomationSite, ReportsThePageItsLogTrustAndTabs)
{
    // The seven steps print one line each and the run adds the closing "done", which makes eight.
    // A line's index in the checks below is its step's position in this script.
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", site_url()}}, {{"page", true}}, {{"trust", true}}, {{"newTab", true}},
             {{"switchTab", -1}}, {{"closeTab", "active"}}, {{"tabs", true}}},
            .localnet = cluster().endpoint_urls()});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.stray, std::vector<std::string>{});
    // The dumped text is for exact comparison and for failure messages; single fields are read
    // from outcome.lines.
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 8u) << outcome.run.out << outcome.run.err;

    const core::Json& go = outcome.lines[0];
    EXPECT_EQ(go["step"], "go");
    EXPECT_EQ(go["url"], site_url());
    EXPECT_EQ(go["status"], "sol");
    EXPECT_EQ(go["title"], "Automation site");
    // The go step gives the summary alone. The page step adds the entries, as a "log" beside
    // "page" and not inside it.
    EXPECT_FALSE(go["page"].contains("log"));

    // Every request of the page counted by kind; only the newest five shown.
    const core::Json& page = outcome.lines[1];
    EXPECT_EQ(page["step"], "page");
    EXPECT_EQ(page["page"]["requests"], kImages + 2) << lines[1];
    // Doubled braces are how fmt writes a single one, so the expected text is {"file":8}.
    EXPECT_EQ(core::dump_json(page["page"]["kinds"]), fmt::format(R"({{"file":{}}})", kImages + 2));
    EXPECT_EQ(page["page"]["failed"], 0);
    ASSERT_EQ(page["log"].size(), 5u);
    for (const core::Json& entry : page["log"]) {
        EXPECT_EQ(entry["status"], 200) << entry;
        EXPECT_EQ(entry["kind"], "file") << entry;
    }

    const core::Json& trust = outcome.lines[2];
    EXPECT_EQ(trust["trust"]["kind"], "sol") << lines[2];
    // The trust report names the site in base58, while its address uses base32: two spellings of
    // the same key.
    EXPECT_NE(lines[2].find(s_site->site.to_base58()), std::string::npos) << lines[2];

    // Collects the names in the order they were written, so moving a field fails this check just
    // as adding or removing one does.
    std::vector<std::string> keys;
    for (const auto& [key, value] : outcome.lines[3]["active"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "favicon", "loading", "kind", "frozen", "pinned",
                        "version", "url", "display"}));
    EXPECT_EQ(outcome.lines[3]["tabs"], 2);
    EXPECT_EQ(outcome.lines[3]["active"]["url"], "vorlen://newtab/");
    // Index -1 picks the last tab, which is the one newTab has just opened and made active, so the
    // id stays the same.
    EXPECT_EQ(outcome.lines[4]["active"]["id"], outcome.lines[3]["active"]["id"]);
    // The new tab was the active one, so closing it leaves the site's tab, which the tabs step
    // then reports as active.
    EXPECT_EQ(lines[5], R"({"step":"closeTab","tabs":1})");
    ASSERT_EQ(outcome.lines[6]["tabs"].size(), 1u);
    EXPECT_EQ(outcome.lines[6]["tabs"][0]["url"], site_url());
    EXPECT_EQ(outcome.lines[6]["tabs"][0]["kind"], "sol");
    // In the output of tabs, "active" is an id; in that of newTab and switchTab it is the whole
    // tab object.
    EXPECT_EQ(outcome.lines[6]["active"], outcome.lines[6]["tabs"][0]["id"]);
    EXPECT_EQ(lines[7], R"({"step":"done"})");
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
}

TEST_F(AutomationSite, WaitsForTheTextAPageScriptWrites)
{
    // The document arrives with "waiting" in the paragraph, so the wait can succeed only once the
    // page's script has run. The eval then reads the same element to confirm its full text.
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", site_url()}}, {{"waitForText", {{"selector", "#v"}, {"includes", "ready 42"}}}},
             {{"eval", "document.getElementById('v').textContent"}}},
            .localnet = cluster().endpoint_urls()});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 4u) << outcome.run.out << outcome.run.err;
    EXPECT_EQ(lines[1], R"({"step":"waitForText","selector":"#v","includes":"ready 42"})");
    EXPECT_EQ(outcome.lines[2]["result"], "ready 42");
}

TEST_F(AutomationSite, FindsInThePageAndChoosesAReadingStyle)
{
    // The words page has no style of its own, so the background read by the last step comes from
    // the chosen reading style.
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", site_url() + "words.html"}}, {{"find", "word"}}, {{"style", "paper"}},
             {{"eval", "getComputedStyle(document.documentElement).backgroundColor"}}},
            .localnet = cluster().endpoint_urls()});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 5u) << outcome.run.out << outcome.run.err;
    // The page holds 5000 words but the report says 2000 matches, with the first one active.
    EXPECT_EQ(lines[1], R"({"step":"find","text":"word","result":{"matches":2000,"active":1}})");
    EXPECT_EQ(lines[2], R"({"step":"style","style":"paper"})");
    EXPECT_EQ(outcome.lines[3]["result"], "rgb(251, 250, 246)");
    // The choice outlives the run: the stores were written before the end.
    EXPECT_NE(read_file(launch.window().profile() / "prefs.json").find("\"paper\""), std::string::npos);
}

// The chain holds every answer back, so the document comes well after its
// load started: it is still its page's first request.
TEST_F(AutomationSite, AHeldBackDocumentOpensItsPagesLog)
{
    // Set before the launch, so the very first request for the document is delayed as well.
    ASSERT_TRUE(cluster().set_fault(0, {{"mode", "delay"}, {"ms", 300}}));
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", site_url() + "words.html"}}, {{"page", true}}}, .localnet = cluster().endpoint_urls()});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 3u) << outcome.run.out << outcome.run.err;
    const core::Json& page = outcome.lines[1];
    // The words page has no script and no images, so its document is the one request to expect.
    EXPECT_EQ(page["page"]["requests"], 1) << lines[1];
    ASSERT_EQ(page["log"].size(), 1u) << lines[1];
    EXPECT_EQ(page["log"][0]["path"], "/words.html");
    EXPECT_EQ(page["log"][0]["type"], "mainFrame");
    EXPECT_EQ(page["log"][0]["status"], 200);
}

// The page a launch opens is read from the chain while the window starts:
// the first read of its site comes before the tab is even sent to it, and
// the page's log holds its document as its one request. That request took
// the read: it fetched the document from the chain, where a request served
// after the read would have found it stored.
TEST_F(AutomationSite, TheLaunchPagesSiteIsReadBeforeThePageAsks)
{
    // The cluster is shared, and earlier tests may have read the same site. Without clearing, the
    // search below could find one of their requests, which is older than this launch and would
    // pass the comparison for the wrong reason.
    ASSERT_TRUE(cluster().clear_requests());
    // There is no go step: the address is passed as a program argument, so the page opens as part
    // of the launch. Waiting for its text makes sure the document has arrived before the log is
    // read.
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"waitForText", {{"selector", "p"}, {"includes", "word"}}}}, {{"page", true}}},
            .localnet = cluster().endpoint_urls(), .arguments = {site_url() + "words.html"}});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 3u) << outcome.run.out << outcome.run.err;
    const core::Json& page = outcome.lines[1];
    ASSERT_EQ(page["log"].size(), 1u) << lines[1];
    EXPECT_EQ(page["log"][0]["path"], "/words.html");
    EXPECT_EQ(page["log"][0]["status"], 200);
    EXPECT_GT(page["log"][0]["misses"].get<uint64_t>(), 0u) << lines[1];
    // This time comes from the browser and is compared with one recorded by the cluster, so the
    // comparison means something only while both use the same clock and unit.
    const uint64_t sent = page["page"]["started"].get<uint64_t>();

    const auto requests = cluster().requests(0);
    ASSERT_TRUE(requests) << requests.error().message();
    const std::string site = s_site->site.to_base58();
    // Keeps the first recorded request whose parameters name the site; requests about anything
    // else are passed over. The optional tells "none found" apart from a time of zero.
    std::optional<uint64_t> first_read;
    for (const core::Json& request : *requests)
        if (!first_read && core::dump_json(request["params"]).find(site) != std::string::npos)
            first_read = request["at"].get<uint64_t>();
    ASSERT_TRUE(first_read) << core::dump_json(*requests);
    EXPECT_LT(*first_read, sent);
}

// Each window.open runs in its own step: each step is a user's gesture.
core::Json open_window(const std::string& url) { return {{"eval", "window.open(" + core::json_quote(url) + "), 1"}}; }

// A page gets new tabs for sites and web pages only: never for the
// browser's own pages, local files or addresses with no origin.
TEST_F(AutomationSite, APageOpensTabsOnlyForSitesAndWebPages)
{
    // A second site is needed because the allowed case must lead to an origin other than the
    // opener's.
    SitePublisher publisher(cluster());
    SiteContent content;
    content.files = {{"/index.html", "<!doctype html><title>Other site</title>"}};
    auto other = publisher.publish("other", content);
    ASSERT_TRUE(other) << other.error().message();
    const std::string other_url = "sol://" + other->site.to_base32() + ".localnet/";
    // The cluster's loopback endpoint stands in for a web page.
    const std::string web_url = cluster().endpoint_url(0) + "/";

    // A wait step prints no line, so the 13 steps give 11 lines plus "done". That puts the two
    // tabs reports at indexes 6 and 10. The waits give tabs time to appear, including any that
    // should not. The ", 1" in open_window makes each step's result a plain number and not the
    // window that was opened.
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", site_url()}}, open_window("vorlen://newtab/"), open_window("file:///etc/hostname"),
             open_window("data:text/html,x"), open_window("about:blank"), open_window(""), {{"wait", 500}},
             {{"tabs", true}}, open_window(other_url), {{"switchTab", 0}}, open_window(web_url), {{"wait", 500}},
             {{"tabs", true}}},
            .localnet = cluster().endpoint_urls()});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 12u) << outcome.run.out << outcome.run.err;
    // Keeps the order of the tab list, so the comparisons below check where a tab was placed as
    // well as whether it exists.
    const auto urls = [](const core::Json& line) {
        std::vector<std::string> out;
        for (const core::Json& tab : line["tabs"])
            out.push_back(tab["url"].get<std::string>());
        return out;
    };
    EXPECT_EQ(urls(outcome.lines[6]), std::vector<std::string>{site_url()}) << lines[6];
    // The other site opens first, giving site, other. After switchTab 0 the web page is opened
    // from the first tab and lands right beside its opener, giving site, web, other.
    EXPECT_EQ(urls(outcome.lines[10]), (std::vector<std::string>{site_url(), web_url, other_url})) << lines[10];
}

// The answers a site's page gets for a bad path and a missing file carry
// the site's policy; the answer for a site that does not exist lets its
// page reach nothing, yet shows in its own style.
TEST_F(AutomationSite, ErrorAnswersKeepTheSitesPolicy)
{
    // Goes in front of both scripts. It puts the outcome into the page as the element "answer",
    // where a later step can wait for it and read it, since fetch finishes after the eval step has
    // returned.
    const std::string report = R"(const note = (text) => {
  const p = document.createElement('p');
  p.id = 'answer';
  p.textContent = 'answer: ' + text;
  document.body.append(p);
};
)";
    // Promise.all keeps the order of its inputs, so the bad path is always the first answer and
    // the missing file the second. The closing 1 is the value of the eval, in place of a promise.
    const std::string headers = report + R"(Promise.all(['/%zz', '/no-such-file.txt'].map((path) => fetch(path).then((r) =>
  [r.status, r.headers.get('content-security-policy'), r.headers.get('x-content-type-options')])))
  .then((all) => note(JSON.stringify(all))); 1)";
    // Fetch rejects only when no response can be had; a response with an error status would still
    // count as "fetched". So "refused" means that the request itself was stopped.
    const std::string reach = report + "fetch('/x').then(() => note('fetched'), () => note('refused')); 1";
    const core::Json read_answer = {{"eval", "document.getElementById('answer').textContent"}};
    const core::Json wait_answer = {{"waitForText", {{"selector", "#answer"}, {"includes", "answer: "}}}};
    // Both evals declare the constant "note", which would clash within one document. The go step
    // between them loads a new one, and it also removes the first "answer" element, so the second
    // wait cannot be satisfied by old text.
    AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", site_url()}}, {{"eval", headers}}, wait_answer, read_answer,
             {{"go", "sol://nobody.sol.localnet/"}}, {{"eval", reach}}, wait_answer, read_answer,
             {{"eval", "getComputedStyle(document.body).backgroundColor"}}},
            .localnet = cluster().endpoint_urls()});
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 10u) << outcome.run.out << outcome.run.err;

    const std::string answer = outcome.lines[3]["result"].get<std::string>();
    ASSERT_TRUE(answer.starts_with("answer: ")) << answer;
    // Skips the 8 characters of "answer: "; what is left is the JSON the page wrote.
    const auto answers = core::parse_json(answer.substr(8));
    ASSERT_TRUE(answers && answers->size() == 2) << answer;
    const std::pair<int, const char*> expected[] = {{400, "/%zz"}, {404, "/no-such-file.txt"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].second);
        const core::Json& a = (*answers)[i];
        EXPECT_EQ(a[0], expected[i].first);
        // A header that is absent arrives as null. Using empty text for it makes the searches
        // below fail as ordinary checks and not throw.
        const std::string policy = a[1].is_string() ? a[1].get<std::string>() : "";
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << a;
        EXPECT_NE(policy.find("connect-src 'self' " + cluster().endpoint_url(0)), std::string::npos) << a;
        EXPECT_EQ(a[2], "nosniff");
    }
    EXPECT_EQ(outcome.lines[4]["status"], "error") << lines[4];
    EXPECT_EQ(outcome.lines[7]["result"], "answer: refused") << lines[7];
    // Its own style, named in that policy by its hash, still applies.
    EXPECT_EQ(outcome.lines[8]["result"], "rgb(251, 250, 246)") << lines[8];
}

#endif

} // namespace
} // namespace vorlen::testing
