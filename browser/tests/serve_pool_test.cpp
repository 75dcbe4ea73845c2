/*
 * Follows a page's request for a published site from its type and log entry to its answer on the
 * main loop. The plain functions are tested first; the suites after them publish real sites to a
 * local test cluster and read them back through a resolver. ServeRequests calls serve_site_job
 * directly and runs the jobs the app spawns by hand, feeding each result back as a TaskDone. The
 * pool tests instead turn the GLib main loop until the results are in. There an answer and its log
 * entry come by separate ways, the SiteAnswerQueue and the loop's poster, so a test that needs
 * both has to wait for both.
 */
#include "browser/src/serve/serve_pool.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/app/request_log.h"
#include "browser/src/serve/site_answers.h"
#include "browser/src/serve/site_jobs.h"
#include "core/src/base64.h"
#include "core/src/resolver.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/temp_dir.h"
#include "core/tests/support/vectors.h"
#include "support/loop_waits.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::FileEncoding;
using testing::PublishedSite;
using testing::SiteContent;
using testing::SitePublisher;

// Member names of a log entry in the order they have to come in. They are compared as a whole
// vector, so a member added, dropped or moved fails the tests that use this list.
const std::vector<std::string> kEntryMembers = {"at", "startedAt", "path", "type", "status", "ms", "bytes", "stored",
    "blobs", "hits", "misses", "rpcBytes", "kind", "encoding", "program", "computeUnits", "error"};

// Keeps the object's own iteration order and does not sort, so a comparison with an expected
// vector checks the order of the members as well as their presence.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The rest is joined straight on to the host, so it has to bring its own leading slash; it may
// also carry a query or a fragment. The ".localnet" ending picks the cluster that
// localnet_resolver sets up under the same name.
std::string site_url(const PublishedSite& site, const std::string& rest)
{
    return "sol://" + site.site.to_base58() + ".localnet" + rest;
}

std::shared_ptr<core::Resolver> localnet_resolver(const testing::LocalCluster& cluster)
{
    core::ResolverOptions options;
    options.endpoints = {{"localnet", cluster.endpoint_urls()}};
    return core::Resolver::create(std::move(options));
}

TEST(SiteRequestType, FromTheDestinationThenTheContentType)
{
    struct Case {
        std::string_view dest;
        std::string_view content_type;
        std::string_view type;
    };
    // A known destination wins over the content type: "document" with JSON is still a mainFrame,
    // and the literal word "empty" gives xhr even for HTML. The content type is looked at when the
    // destination is the empty string, and parameters after a semicolon then do not matter, as
    // "text/html; charset=utf-8" shows.
    const Case cases[] = {
        {"document", "application/json", "mainFrame"},
        {"iframe", "", "subFrame"},
        {"style", "", "stylesheet"},
        {"serviceworker", "", "script"},
        {"image", "", "image"},
        {"font", "", "font"},
        {"track", "", "media"},
        {"empty", "text/html", "xhr"},
        {"", "text/html; charset=utf-8", "mainFrame"},
        {"", "application/json; charset=utf-8", "xhr"},
        {"", "application/javascript", "script"},
        {"", "text/plain", "other"},
        {"", "text/css", "stylesheet"},
        {"", "image/svg+xml", "image"},
        {"", "font/woff2", "font"},
        // Taken as it stands: no trimming, no case folding.
        {"", " text/css", "other"},
        {"", "Text/HTML", "other"},
        {"", "application/json ; x", "other"},
        {"unknown", "", "other"},
        {"Document", "", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dest) + " / " + std::string(c.content_type));
        EXPECT_EQ(site_request_type(c.dest, c.content_type), c.type);
    }
}

TEST(SiteRequestType, FetchDestinationKeepsVisibleAsciiAndTabsOnly)
{
    // A request without the header, a null pointer here, counts as one with no destination, which
    // leaves the decision to the content type.
    EXPECT_EQ(fetch_destination(nullptr), "");
    EXPECT_EQ(fetch_destination("script"), "script");
    EXPECT_EQ(fetch_destination("a\tb ~"), "a\tb ~");
    // One byte out of range empties the whole value; it is not cut out of it. Otherwise "scr",
    // 0x7f, "ipt" would turn into the valid destination "script".
    EXPECT_EQ(fetch_destination("scr\x7fipt"), "");
    EXPECT_EQ(fetch_destination("d\xc3\xa9"), "");
    EXPECT_EQ(fetch_destination("a\nb"), "");
}

TEST(RequestLogSummary, TotalsThenTheLogNewestFirst)
{
    Tab tab;
    tab.log_start = 7;
    // Both entries lack most members of a full one, computeUnits among them here, so the totals
    // have to cope with absent members.
    push_request_log(tab, Json{{"status", 404}, {"bytes", 10}, {"kind", "error"}});
    push_request_log(tab, Json{{"status", 200}, {"bytes", 5}, {"kind", "program"}, {"computeUnits", 300}});
    const Json summary = request_log_summary_json(tab);
    EXPECT_EQ(keys_of(summary), (std::vector<std::string>{"started", "requests", "failed", "bytes", "stored", "blobs",
                                    "hits", "misses", "rpcBytes", "dynamic", "computeUnits", "ms", "log"}));
    EXPECT_EQ(summary["started"], 7);
    EXPECT_EQ(summary["requests"], 2);
    // Of the two entries just the 404 counts as failed, and just the one of kind "program" counts
    // as dynamic. The bytes of both are added, 10 + 5 = 15, whether the request failed or not.
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["bytes"], 15);
    EXPECT_EQ(summary["dynamic"], 1);
    EXPECT_EQ(summary["computeUnits"], 300);
    ASSERT_EQ(summary["log"].size(), 2u);
    // The program entry was pushed last and comes first in the log.
    EXPECT_EQ(summary["log"][0]["kind"], "program");
}

// A context menu runs a nested loop inside the App's handler, and GLib does
// not dispatch the App's source again meanwhile: answers for WebKit come
// through a source of their own, so pages keep loading.
TEST(SiteAnswers, ArriveWhileTheAppRunsANestedLoop)
{
    std::vector<uint64_t> answered;
    // Held by pointer so that the test can destroy the queue while a responder taken from it is
    // still around.
    auto answers = std::make_unique<SiteAnswerQueue>([&](uint64_t id, SiteAnswer) { answered.push_back(id); });
    bool menu_closed = false;
    EventLoop loop([&](std::optional<AppEvent> event) -> WakeUp {
        // The loop also calls its handler without an event; the nested loop must start only for
        // the one posted below.
        if (!event)
            return WaitForEvent{};
        // The answer is given on another thread while this handler has not returned yet. The
        // nested run_until can see it only if the queue delivers without the App's own source,
        // which is busy with this very call.
        std::thread worker([responder = answers->responder(7)]() mutable { responder(SiteAnswer{}); });
        testing::run_until([&] { return !answered.empty(); }, 10s);
        // Joined also when the wait above ran out of time, since destroying a thread that is still
        // joinable ends the process.
        worker.join();
        menu_closed = true;
        return WaitForEvent{};
    });
    // Any event would do: the handler does not look at what it gets, it only needs to be entered
    // from the main loop.
    loop.poster().post(UserEvent(RunOnApp{}));
    ASSERT_TRUE(testing::run_until([&] { return menu_closed; }));
    EXPECT_EQ(answered, std::vector<uint64_t>{7});

    // An answer given after the queue is gone is dropped where it was given.
    SiteResponder late = answers->responder(8);
    answers.reset();
    late(SiteAnswer{});
    EXPECT_EQ(answered, std::vector<uint64_t>{7});
}

// A published site served through the serve job, as a worker serves it.
class ServeRequests : public testing::ClusterSuite<ServeRequests, 1> {
protected:
    static void SetUpTestSuite()
    {
        // The suite hides the base's static method of the same name, so the cluster starts only
        // because of this call. A fatal failure inside it returns to here without stopping this
        // function, hence the check that follows.
        ClusterSuite::SetUpTestSuite();
        if (HasFatalFailure())
            return;
        // A route handler that answers 512, run in the cluster's VM.
        const Json elves = testing::load_vectors("route_programs.json");
        const core::Address program = SitePublisher::random_address();
        testing::AccountFixture account;
        account.pubkey = program.to_base58();
        account.lamports = 10'000'000;
        // Under this loader a program's ELF bytes are the data of the program account itself, so a
        // single account is enough to install it.
        account.owner = "BPFLoader2111111111111111111111111111111111";
        account.executable = true;
        account.data_base64 = elves.at("status512").get<std::string>();
        ASSERT_TRUE(cluster().set_account(account));
        s_program = program.to_base58();

        SiteContent content;
        // The order counts: EntriesOfFilesMetaErrorsAndRoutes takes the stored size of
        // "/notes.txt" from index 3, the fourth file here.
        content.files = {
            {"/index.html", "<p>home", "text/html; charset=utf-8"},
            {"/data.json", "{\"v\":1}", "application/json; charset=utf-8"},
            {"/app.js", "let x = 1", "application/javascript"},
            {"/notes.txt", "plain words", "text/plain", FileEncoding::Gzip},
        };
        content.extra = Json{{"routes", Json::array({Json{{"path", "/s512"}, {"program", s_program}}})}};
        SitePublisher publisher(cluster(), 1024);
        auto site = publisher.publish("served", content);
        ASSERT_TRUE(site) << site.error().message();
        ASSERT_TRUE(cluster().call_result(0, "requestAirdrop", Json::array({site->authority.to_base58(), 1'000'000'000})));
        s_site = std::make_unique<PublishedSite>(std::move(*site));
    }
    static void TearDownTestSuite()
    {
        // The pointer is static and would otherwise keep the site until the process exits, long
        // after the cluster is gone.
        s_site.reset();
        ClusterSuite::TearDownTestSuite();
    }

    // Serves one request on the calling thread, without the pool, and checks what has to hold for
    // every entry whatever the outcome: the full member list, the start time, status and body size
    // of the answer itself, and a start no later than the end. With the default empty destination
    // the type comes from the content type.
    Json serve(const std::string& rest, std::string dest = "")
    {
        SiteRequestJob job{"tab-1", site_url(*s_site, rest), std::move(dest), {}};
        ServedSiteRequest served = serve_site_job(*m_resolver, job);
        EXPECT_EQ(keys_of(served.entry), kEntryMembers) << rest;
        EXPECT_EQ(served.entry["startedAt"], served.started_at_ms);
        EXPECT_EQ(served.entry["status"], served.answer.status);
        EXPECT_EQ(served.entry["bytes"], served.answer.body.size());
        EXPECT_LE(served.entry["startedAt"].get<uint64_t>(), served.entry["at"].get<uint64_t>());
        return served.entry;
    }

    void SetUp() override
    {
        ClusterSuite::SetUp();
        // A new resolver for each test, so that a first read really is a cold one. The test that
        // expects misses above zero would depend on the order of the tests if they shared one.
        m_resolver = localnet_resolver(cluster());
    }

    std::shared_ptr<core::Resolver> m_resolver;
    // Published once and shared by all tests of the suite, which therefore must only read it.
    static inline std::unique_ptr<PublishedSite> s_site;
    static inline std::string s_program;
};

TEST_F(ServeRequests, EntriesTypedByTheirContent)
{
    struct Case {
        std::string rest;
        std::string dest;
        std::string type;
    };
    // "/data.json" stands here twice: by its content type it is an xhr, and with the destination
    // "document" the same file is the mainFrame.
    const Case cases[] = {
        {"/index.html", "", "mainFrame"},
        {"/data.json", "", "xhr"},
        {"/app.js", "", "script"},
        {"/notes.txt", "", "other"},
        {"/data.json", "document", "mainFrame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest + " " + c.dest);
        const Json entry = serve(c.rest, c.dest);
        EXPECT_EQ(entry["status"], 200);
        EXPECT_EQ(entry["type"], c.type);
        EXPECT_EQ(entry["kind"], "file");
    }
}

TEST_F(ServeRequests, EntriesOfFilesMetaErrorsAndRoutes)
{
    // The fragment is left out of the logged path while the query stays, so "/notes.txt?x=1#top"
    // is logged as "/notes.txt?x=1".
    const Json cold = serve("/notes.txt?x=1#top");
    EXPECT_EQ(cold["path"], "/notes.txt?x=1");
    EXPECT_EQ(cold["kind"], "file");
    EXPECT_EQ(cold["encoding"], "gzip");
    // The stored size is that of the gzip bytes as published, a different number from "bytes",
    // which serve() compares with the answer's body.
    EXPECT_EQ(cold["stored"], s_site->versions[0].files[3].stored.size());
    EXPECT_EQ(cold["blobs"], 1);
    EXPECT_GT(cold["misses"], 0);
    EXPECT_GT(cold["rpcBytes"], 0);
    EXPECT_EQ(cold["error"], nullptr);
    // The same resolver has just read this file, so nothing is fetched again: no misses and no RPC
    // bytes. The query of the first request makes no difference, and the two requests have to stay
    // in this order.
    const Json warm = serve("/notes.txt");
    EXPECT_EQ(warm["misses"], 0);
    EXPECT_EQ(warm["rpcBytes"], 0);
    EXPECT_EQ(warm["kind"], "file");

    // This answer has no stored file behind it. Members that describe one, the stored size and the
    // encoding, are null, while the number of blobs is a plain zero.
    const Json meta = serve("/.well-known/vorlen");
    EXPECT_EQ(meta["status"], 200);
    EXPECT_EQ(meta["kind"], "meta");
    EXPECT_EQ(meta["stored"], nullptr);
    EXPECT_EQ(meta["blobs"], 0);
    EXPECT_EQ(meta["encoding"], nullptr);

    const Json missing = serve("/missing.png");
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["kind"], "error");
    // The type follows the content type of what was sent, not the ".png" in the path.
    EXPECT_EQ(missing["type"], "mainFrame") << "the error page is html";
    EXPECT_TRUE(missing["error"].get<std::string>().starts_with("NotFoundError: ")) << missing["error"];

    const Json route = serve("/s512");
    // The handler's status is passed on as it is, even one as unusual as 512, and the entry names
    // the program that gave it.
    EXPECT_EQ(route["status"], 512);
    EXPECT_EQ(route["kind"], "program");
    EXPECT_EQ(route["program"], s_program);
    EXPECT_TRUE(route["computeUnits"].is_number_unsigned()) << route;
    EXPECT_EQ(route["encoding"], nullptr);

    // The path has 1 + 299 = 300 characters, 304 with the query. The log keeps the first 160, so
    // the query is gone entirely.
    const std::string long_path = "/" + std::string(299, 'a');
    const Json cut = serve(long_path + "?q=1");
    EXPECT_EQ(cut["path"], long_path.substr(0, 160));
}

// The site's resolution in the background: its trust information lands on
// the tab unless the tab has moved on; one resolution runs per tab, and a
// tab that loaded another site meanwhile has that one resolved next.
TEST_F(ServeRequests, ResolveJobLeavesTheSiteOnTheTab)
{
    testing::TempDir profile;
    testing::TestApp test(profile.path(), "localnet");
    App& app = test.app;
    app.resolver = m_resolver;
    const std::string url = site_url(*s_site, "/");
    // A random address has no site behind it, so resolving it has to fail.
    const std::string unknown = "sol://" + SitePublisher::random_address().to_base58() + ".localnet/";
    const uint32_t shown = test.add_tab(url).id;
    const uint32_t moved = test.add_tab(url).id;
    const uint32_t failed = test.add_tab(unknown).id;
    const uint32_t reloaded = test.add_tab(unknown).id;
    // The shell only collects the jobs; none has run yet. The changes to the tabs below therefore
    // happen while all four resolutions are still under way.
    for (uint32_t id : {shown, moved, failed, reloaded})
        resolve_site_job(app, id, app.find_tab(id)->url);
    app.find_tab(moved)->url = "https://example.com/";
    app.find_tab(reloaded)->url = url;
    // The tab still waits for its first resolution, so this call starts no job; the count stays at
    // four. The new URL gets its turn when the first result comes back.
    resolve_site_job(app, reloaded, url);
    ASSERT_EQ(test.shell->spawned.size(), 4u) << "a second resolution for one tab";
    // Jobs run in turn; a continuation may start the next.
    for (size_t i = 0; i < test.shell->spawned.size(); ++i) {
        // Both names refer into the shell's list, which the handler below may grow, so neither is
        // used after that call.
        auto& [id, job] = test.shell->spawned[i];
        BoxedResult result = job();
        handle_app_event(app, UserEvent(TaskDone{id, std::move(result)}));
    }
    // Four first jobs and one that followed: the result for "reloaded" belonged to its old URL, so
    // the tab's present URL was resolved next.
    EXPECT_EQ(test.shell->spawned.size(), 5u);

    for (uint32_t id : {shown, reloaded}) {
        const Tab& tab = *app.find_tab(id);
        ASSERT_EQ(tab.info["kind"], "sol") << tab.info;
        EXPECT_EQ(keys_of(tab.info), (std::vector<std::string>{"kind", "info"}));
        EXPECT_EQ(tab.info["info"]["site"]["address"], s_site->site.to_base58());
        EXPECT_EQ(tab.info["info"]["cluster"], "localnet");
        ASSERT_TRUE(tab.resolved_site);
        EXPECT_EQ(tab.resolved_site->site, s_site->site);
        EXPECT_FALSE(tab.resolving_site);
    }

    // Its resolution succeeded, but the tab had gone to another address by then, so the result was
    // thrown away and the info is still what it was at the start.
    EXPECT_EQ(app.find_tab(moved)->info, (Json{{"kind", "loading"}}));
    EXPECT_FALSE(app.find_tab(moved)->resolved_site);

    // This tab had not moved, so here the failure itself is shown, with a text to read and the
    // name of the error.
    const Json& error = app.find_tab(failed)->info;
    EXPECT_EQ(keys_of(error), (std::vector<std::string>{"kind", "message", "error"}));
    EXPECT_EQ(error["kind"], "error");
    EXPECT_EQ(error["message"], "site does not exist");
    EXPECT_EQ(error["error"], "AccountError");
}

TEST_F(ServeRequests, FaviconsInlinedOnlyWhenSmallImages)
{
    // The opening tag has 40 characters and the closing one 6, so 2000 - 46 = 1954 spaces bring
    // the file to exactly 2000 bytes.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + std::string(2000 - 46, ' ') + "</svg>";
    ASSERT_EQ(svg.size(), 2000u);
    SiteContent content;
    content.files = {{"/small.svg", svg, "image/svg+xml"}, {"/large.png", std::string(70000, 'p'), "image/png"},
        {"/page.html", "<p>not an image"}};
    SitePublisher publisher(cluster(), 16384);
    auto site = publisher.publish("icons", content);
    ASSERT_TRUE(site) << site.error().message();

    testing::TempDir profile;
    testing::TestApp test(profile.path(), "localnet");
    App& app = test.app;
    app.resolver = m_resolver;
    const std::string page = site_url(*site, "/");
    struct Case {
        std::string icon;
        std::optional<std::string> favicon;
    };
    // Only the small image gives a favicon. The others fail for one reason each: 70,000 bytes are
    // too many, an HTML page is not an image, and the last path has no file.
    const Case cases[] = {
        {"/small.svg", "data:image/svg+xml;base64," + core::base64_encode(core::as_bytes(svg))},
        {"/large.png", std::nullopt},
        {"/page.html", std::nullopt},
        {"/absent.png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        // Each case gets a tab of its own, since the favicon is kept on the tab and one case's
        // icon would show up in the next.
        const uint32_t id = test.add_tab(page).id;
        // Drops whatever was spawned before, so that the single job counted and run below is the
        // favicon's.
        test.shell->spawned.clear();
        fetch_favicon_job(app, id, page, site_url(*site, c.icon));
        ASSERT_EQ(test.shell->spawned.size(), 1u);
        auto& [task, job] = test.shell->spawned[0];
        handle_app_event(app, UserEvent(TaskDone{task, job()}));
        // Compared without printing 90 KB of base64 on a failure.
        const std::optional<std::string>& favicon = app.find_tab(id)->favicon;
        EXPECT_EQ(favicon.has_value(), c.favicon.has_value());
        EXPECT_TRUE(favicon == c.favicon) << favicon.value_or("none").substr(0, 40);
    }
}

// Nine slow requests through the pool: eight at once, the ninth after one
// of them ends, while the main loop keeps its timers on time. A main
// thread that waited for any one request would be three seconds late; the
// bound sits far from that and from what a busy machine adds (two thirds of
// a second seen with eight busy processes per core).
class ServePoolTiming : public testing::ClusterSuite<ServePoolTiming, 1> {};

TEST_F(ServePoolTiming, EightAtOnceAndTheLoopStaysOnTime)
{
    SiteContent content;
    // Nine different paths with different contents, so that no request can be answered by what
    // another has already read.
    for (int i = 0; i < 9; ++i)
        content.files.push_back({"/f" + std::to_string(i) + ".txt", "file " + std::to_string(i), "text/plain"});
    SitePublisher publisher(cluster(), 1024);
    auto site = publisher.publish("slow", content);
    ASSERT_TRUE(site) << site.error().message();
    constexpr int kDelayMs = 3000;
    // Set only after publishing, which would otherwise be slowed by the same delay of 3000 ms.
    ASSERT_TRUE(cluster().set_fault(0, Json{{"mode", "delay"}, {"ms", kDelayMs}}));

    // Filled by the loop's handler, as the map of answers is by its queue, while this thread turns
    // the main loop; no lock is needed. The entries come in the order the requests end, not in the
    // order they were sent.
    std::vector<Json> entries;
    EventLoop loop([&](std::optional<AppEvent> event) -> WakeUp {
        if (event)
            if (auto* user = std::get_if<UserEvent>(&*event))
                if (auto* log = std::get_if<RequestLog>(user); log && log->record)
                    entries.push_back(log->record->entry);
        return WaitForEvent{};
    });
    std::map<uint64_t, uint16_t> answered;
    SiteAnswerQueue answers([&](uint64_t id, SiteAnswer answer) { answered[id] = answer.status; });
    auto pool = start_serve_pool({.resolver = localnet_resolver(cluster()), .poster = loop.poster()});

    // How late a 10 ms timer fires, at worst, while the requests are served.
    struct Lateness {
        // The time the next tick should come, on the monotonic clock, so that a change of the
        // system time does not count as lateness.
        int64_t due_us = 0;
        int64_t worst_us = 0;
    } lateness{g_get_monotonic_time() + 10'000, 0};
    const guint timer = g_timeout_add(
        10,
        +[](gpointer data) -> gboolean {
            auto* l = static_cast<Lateness*>(data);
            const int64_t now = g_get_monotonic_time();
            // Each tick is measured against its own due time and the next one is set from now, so
            // a stall counts once and does not add up. A tick due at 10,000 µs that fires at
            // 14,000 is 4,000 late, and the next is due at 24,000.
            l->worst_us = std::max(l->worst_us, now - l->due_us);
            l->due_us = now + 10'000;
            return G_SOURCE_CONTINUE;
        },
        &lateness);

    for (uint64_t i = 0; i < 9; ++i)
        pool->send({"tab-1", site_url(*site, "/f" + std::to_string(i) + ".txt"), "", answers.responder(i)});
    // Waiting for the answers alone would not do: a request's log entry may arrive after its
    // answer, and the checks below need all nine entries.
    ASSERT_TRUE(testing::run_until([&] { return answered.size() == 9 && entries.size() == 9; }));
    g_source_remove(timer);

    for (const auto& [id, status] : answered)
        EXPECT_EQ(status, 200) << id;
    std::ranges::sort(entries, {}, [](const Json& e) { return e["startedAt"].get<uint64_t>(); });
    // The moment the first of the eight earliest requests ended. If the eighth had already started
    // by then, all eight ran at the same time; the ninth must not have started before it. With
    // starts near 100 ms and ends from 3100 ms on, the ninth starts at 3100 or later.
    uint64_t first_end = UINT64_MAX;
    for (size_t i = 0; i < 8; ++i)
        first_end = std::min(first_end, entries[i]["at"].get<uint64_t>());
    EXPECT_LT(entries[7]["startedAt"].get<uint64_t>(), first_end) << "fewer than eight ran at once";
    // Equal times are allowed, because the ninth may take the free place within the same
    // millisecond.
    EXPECT_GE(entries[8]["startedAt"].get<uint64_t>(), first_end) << "a ninth request ran beside eight";
    // Half the delay in microseconds: 3000 * 1000 / 2 = 1,500,000, or one and a half seconds.
    EXPECT_LT(lateness.worst_us, kDelayMs * 1000 / 2);
}

class ServeAhead : public testing::ClusterSuite<ServeAhead, 1> {};

// A request that comes while the read ahead of its URI still runs waits for
// that read instead of reading the site again: the chain is asked no more
// than for the request alone, and the tab's log has the one request, from
// its arrival.
TEST_F(ServeAhead, TheFirstRequestTakesTheReadAhead)
{
    SiteContent content;
    content.files = {{"/index.html", "<!doctype html><title>ahead</title>"}};
    SitePublisher publisher(cluster(), 1024);
    auto site = publisher.publish("ahead", content);
    ASSERT_TRUE(site) << site.error().message();
    const std::string url = site_url(*site, "/index.html");

    struct Served {
        int calls = 0;
        std::vector<Json> entries;
        uint16_t status = 0;
        uint64_t sent_ms = 0;
    };
    // Runs the same request with or without a read ahead. Each run clears the cluster's counts and
    // has its own resolver and pool, so nothing read in the first run makes the second one
    // cheaper. The delay of 200 ms keeps the read ahead busy when the request arrives.
    const auto serve = [&](bool ahead) {
        Served served;
        EXPECT_TRUE(cluster().clear_requests());
        EXPECT_TRUE(cluster().set_fault(0, Json{{"mode", "delay"}, {"ms", 200}}));
        EventLoop loop([&](std::optional<AppEvent> event) -> WakeUp {
            if (event)
                if (auto* user = std::get_if<UserEvent>(&*event))
                    if (auto* log = std::get_if<RequestLog>(user); log && log->record)
                        served.entries.push_back(log->record->entry);
            return WaitForEvent{};
        });
        SiteAnswerQueue answers([&](uint64_t, SiteAnswer answer) { served.status = answer.status; });
        auto pool = start_serve_pool({.resolver = localnet_resolver(cluster()), .poster = loop.poster()});
        if (ahead)
            pool->read_ahead(url);
        // Wall clock time in milliseconds, to compare with the entry's "startedAt". It is taken
        // after the read ahead began and before the request is sent, so an entry timed from the
        // read would fall before it.
        served.sent_ms = static_cast<uint64_t>(g_get_real_time() / 1000);
        pool->send({"tab-1", url, "", answers.responder(1)});
        EXPECT_TRUE(testing::run_until([&] { return served.status && !served.entries.empty(); }));
        EXPECT_TRUE(cluster().clear_fault(0));
        // When the counts can't be read the number of calls stays zero, which the check on the run
        // without a read ahead then catches.
        if (auto counts = testing::request_counts(cluster(), 0))
            for (const auto& [method, calls] : counts->methods)
                served.calls += calls;
        return served;
    };
    const Served alone = serve(false);
    const Served ahead = serve(true);
    EXPECT_EQ(ahead.status, 200);
    // Without this the comparison below could pass with zero on both sides.
    EXPECT_GT(alone.calls, 0);
    EXPECT_EQ(ahead.calls, alone.calls);
    // The read ahead writes no entry of its own.
    ASSERT_EQ(ahead.entries.size(), 1u);
    const Json& entry = ahead.entries[0];
    EXPECT_EQ(entry["path"], "/index.html");
    EXPECT_EQ(entry["type"], "mainFrame");
    EXPECT_EQ(keys_of(entry), kEntryMembers);
    EXPECT_GE(entry["startedAt"].get<uint64_t>(), ahead.sent_ms);
}

// A read ahead that no request takes does not keep its body until some
// request comes: it goes when its lifetime ends, at its end when it ended
// in an error page, or at once when the page it was for went elsewhere.
TEST_F(ServeAhead, AReadNobodyTakesIsDropped)
{
    SiteContent content;
    content.files = {{"/index.html", "<!doctype html><title>ahead</title>"}};
    SitePublisher publisher(cluster(), 1024);
    auto site = publisher.publish("unasked", content);
    ASSERT_TRUE(site) << site.error().message();
    struct Case {
        const char* name;
        std::string path;
        std::chrono::milliseconds lifetime;
        bool went_elsewhere;
    };
    // Each case leaves one way for the read to go. With a lifetime of an hour it can't be the
    // timer that drops it within the test, so the error page or the call to drop_reads_ahead must
    // have done it.
    const Case cases[] = {
        {"its lifetime ends", "/index.html", std::chrono::milliseconds(50), false},
        {"it ended in an error page", "/missing.html", std::chrono::hours(1), false},
        {"its page went elsewhere", "/index.html", std::chrono::hours(1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop([](std::optional<AppEvent>) -> WakeUp { return WaitForEvent{}; });
        auto pool = start_serve_pool(
            {.resolver = localnet_resolver(cluster()), .poster = loop.poster(), .read_ahead_lifetime = c.lifetime});
        pool->read_ahead(site_url(*site, c.path));
        // The read counts from the moment it is asked for. The main loop has not turned since, so
        // even the lifetime of 50 ms has not been acted on yet.
        EXPECT_EQ(pool->reads_ahead(), 1u);
        if (c.went_elsewhere)
            pool->drop_reads_ahead();
        EXPECT_TRUE(testing::run_until([&] { return pool->reads_ahead() == 0; }));
    }
}

} // namespace
} // namespace vorlen::browser
