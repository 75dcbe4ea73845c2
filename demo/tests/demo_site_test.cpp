// The demo site as the browser's core serves it from a local cluster: every
// file checked against the manifest, the not-found page, the site's record,
// and links that lead somewhere.
#include "demo_site.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "browser/src/app/launch_config.h"
#include "browser/src/ipc/site_inspector.h"
#include "core/src/metrics.h"
#include "core/src/resolver.h"
#include "core/src/site_request.h"
#include "core/src/store.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/temp_dir.h"

namespace vorlen::demo {
namespace {

using core::Json;

const std::filesystem::path kSite = VORLEN_DEMO_SITE;

// A file that cannot be opened reads as an empty string instead of failing here, so a wrong path
// shows up later as a mismatch in the caller.
std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes a path as the site serves it, starting with a slash. The slash is dropped because joining
// an absolute path would discard the folder before it: "/index.html" must become
// "files/index.html" below the site. The path must not be empty, since substr(1) would throw.
std::string source(const std::string& path)
{
    return read_whole(kSite / "files" / path.substr(1));
}

std::string text(const core::SharedBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Publishes the demo once for the whole suite, as that is the slow part, and gives each test a
// resolver of its own. Tests share the published site, so they must only read from it.
class DemoSite : public testing::ClusterSuite<DemoSite, 1> {
protected:
    static void SetUpTestSuite()
    {
        ClusterSuite::SetUpTestSuite();
        // A fatal assertion in the base's setup only returns from that function, so it has to be
        // checked for here before the cluster is used.
        if (HasFatalFailure())
            return;
        auto published = publish_demo_site(cluster(), kSite);
        ASSERT_TRUE(published) << published.error().message();
        s_demo = new PublishedDemo(std::move(*published));
    }
    // Runs in the reverse order of the setup. When publishing failed the pointer is still null,
    // and deleting it does nothing.
    static void TearDownTestSuite()
    {
        delete s_demo;
        s_demo = nullptr;
        ClusterSuite::TearDownTestSuite();
    }

    void SetUp() override
    {
        ClusterSuite::SetUp();
        if (HasFatalFailure())
            return;
        // Stops a test here if nothing was published, before it could dereference a null s_demo.
        ASSERT_TRUE(s_demo);
        core::ResolverOptions options;
        // The name must match the cluster that get() asks demo_home for, or the resolver would
        // have no endpoint for the demo's address.
        options.endpoints = {{"localnet", cluster().endpoint_urls()}};
        m_resolver = core::Resolver::create(std::move(options));
    }

    // Requests a path of the demo site. The home address ends in a slash and the path begins with
    // one, so the last character of the home is cut to keep the two from doubling. The fetch
    // statistics are required by the call and dropped.
    core::SiteResponse get(const std::string& path)
    {
        core::BlobFetchStats stats;
        const std::string home = browser::demo_home("localnet");
        return core::serve_site_request(*m_resolver, home.substr(0, home.size() - 1) + path, stats);
    }

    // Returns the first header whose name matches exactly, case included, so callers pass
    // lowercase names. An absent header gives an empty string, the same as an empty value.
    static std::string header(const core::SiteResponse& response, const std::string& name)
    {
        for (const auto& [key, value] : response.headers)
            if (key == name)
                return value;
        return {};
    }

    // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite, and static because
    // those run without a test object.
    static inline PublishedDemo* s_demo = nullptr;
    std::shared_ptr<core::Resolver> m_resolver;
};

// The folder reader supplies only the paths and types; the expected bytes are read from disk
// separately, so a reader that altered content would be caught. Matching the source also shows
// that compressed files arrive decoded.
TEST_F(DemoSite, EveryFileIsServedByNameAsWritten)
{
    const auto content = read_site_folder(kSite);
    ASSERT_TRUE(content);
    ASSERT_GE(content->files.size(), 6u);
    for (const auto& file : content->files) {
        SCOPED_TRACE(file.path);
        const core::SiteResponse response = get(file.path);
        EXPECT_EQ(response.status, 200) << response.error_message;
        EXPECT_EQ(text(response.body), source(file.path));
        EXPECT_EQ(header(response, "content-type"), file.type);
    }
    // The home is the index page, stored compressed like every text.
    const core::SiteResponse home = get("/");
    EXPECT_EQ(home.status, 200);
    EXPECT_EQ(text(home.body), source("/index.html"));
    // Set when a stored file answered. Its encoding tells how that file was stored, while the body
    // above is already decoded.
    ASSERT_TRUE(home.file);
    EXPECT_EQ(home.file->encoding, "br");
}

// Comparing the body as well as the status tells the site's own page from a generic error, and
// shows that serving it does not turn the answer into a 200.
TEST_F(DemoSite, AMissingPathGetsTheSitesNotFoundPage)
{
    const core::SiteResponse response = get("/no-such-page");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(text(response.body), source("/404.html"));
}

TEST_F(DemoSite, DescribesItselfAsReachedThroughItsName)
{
    const core::SiteResponse response = get("/.well-known/vorlen");
    ASSERT_EQ(response.status, 200) << response.error_message;
    const auto info = core::parse_json(text(response.body));
    ASSERT_TRUE(info && info->is_object());
    EXPECT_EQ((*info)["via"]["name"], "vorlen-demo.sol");
    EXPECT_EQ((*info)["site"]["address"], s_demo->site.site.to_base58());
    EXPECT_EQ((*info)["manifest"]["title"], "vorlen demo");
    // This count was taken from the folder at publishing, so it checks that the manifest on the
    // cluster lists as many files as were read.
    EXPECT_EQ((*info)["manifest"]["files"], s_demo->files);
    EXPECT_EQ((*info)["cluster"], "localnet");
}

// The page shows the value its script reads from facts.json, and every link
// and reference of the pages leads to something the site serves (but the
// one meant to miss).
TEST_F(DemoSite, ThePagesReferOnlyToWhatTheSiteServes)
{
    const auto facts = core::parse_json(source("/facts.json"));
    ASSERT_TRUE(facts && facts->is_object());
    ASSERT_TRUE((*facts)["motto"].is_string());
    // The script is searched as text, not run, so writing the path with other quotes would fail
    // this.
    EXPECT_NE(source("/app.js").find("'/facts.json'"), std::string::npos);

    // Captures double-quoted href and src values that start with a slash: href="/wallet.html"
    // gives "/wallet.html", while "#top" or a relative link is passed over. The raw string needs
    // its own delimiter because the pattern contains a parenthesis followed by a quote.
    const std::regex reference(R"re((?:href|src)="(/[^"]*)")re");
    // A fixed list: a page added to the site is only checked once it is named here.
    const std::set<std::string> pages = {"/index.html", "/how-it-works.html", "/wallet.html", "/404.html"};
    size_t checked = 0;
    for (const std::string& page : pages) {
        // Kept in a variable because the regex iterator points into this string for the whole
        // loop.
        const std::string html = source(page);
        for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
            const std::string path = (*it)[1];
            SCOPED_TRACE(page + " -> " + path);
            // The one link that shows the not-found page.
            EXPECT_EQ(get(path).status, path == "/no-such-page" ? 404 : 200);
            ++checked;
        }
    }
    // Guards against a pattern that stops matching, which would leave the loop with nothing to
    // check.
    EXPECT_GE(checked, 10u);
}

// The manifest's route is answered by the program the demo deploys at the
// address the route names: the page that program returns, no stored file.
TEST_F(DemoSite, ItsRouteIsAnsweredByItsProgram)
{
    const auto manifest = core::parse_json(read_whole(kSite / "manifest.json"));
    ASSERT_TRUE(manifest && (*manifest)["routes"].is_array() && !(*manifest)["routes"].empty());
    // Only the first route is followed; others in the manifest are not covered by this test.
    const Json& route = (*manifest)["routes"][0];
    const core::SiteResponse response = get(route["path"].get<std::string>());
    ASSERT_EQ(response.status, 200) << response.error_message;
    // No file but a route set is what tells a program's answer from a stored page at the same
    // path.
    EXPECT_FALSE(response.file);
    ASSERT_TRUE(response.route);
    EXPECT_EQ(response.route->program, route["program"]);
    EXPECT_EQ(header(response, "x-vorlen-handler"), route["program"]);
    EXPECT_EQ(header(response, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(text(response.body), read_whole(kSite.parent_path() / "programs" / "from-a-program.html"));
}

// Every program the sidebar's Site section lists for the demo (the site
// program, the declared ones, the routes') is an account of the cluster,
// the site program and the route's program deployed as programs are.
TEST_F(DemoSite, EveryProgramItListsIsOnTheCluster)
{
    const core::SiteResponse response = get("/.well-known/vorlen");
    ASSERT_EQ(response.status, 200) << response.error_message;
    const auto info = core::parse_json(text(response.body));
    ASSERT_TRUE(info && info->is_object());
    const std::string site_program = m_resolver->site_program_id().to_base58();
    const std::vector<std::string> programs = browser::site_program_list(*info, site_program);
    // Depends on the demo's manifest: declaring another program or routing to a new one changes
    // this number.
    ASSERT_EQ(programs.size(), 3u) << core::dump_json(*info);

    auto client = core::primary_rpc_client(*m_resolver, "localnet");
    ASSERT_TRUE(client);
    const auto records = core::program_info(**client, programs);
    ASSERT_TRUE(records) << records.error().message();
    ASSERT_EQ(records->size(), programs.size());
    for (const Json& record : *records) {
        SCOPED_TRACE(core::dump_json(record));
        EXPECT_EQ(record["exists"], true);
        EXPECT_EQ(record["executable"], true);
        // This address is the System Program, which is built into the runtime and not deployed
        // through a loader, so it has no deploy slot or upgrade authority to check. For the
        // route's program, the values below follow from the accounts deploy_programs wrote.
        if (record["address"] != "11111111111111111111111111111111") {
            EXPECT_EQ(record["loader"], "upgradeable");
            EXPECT_EQ(record["upgradeable"], false);
            EXPECT_TRUE(record["deploySlot"].is_number_unsigned());
        }
    }
}

TEST(DemoSiteFolder, RefusesWhatCannotBePublished)
{
    struct Case {
        const char* name;
        std::string manifest; // empty: no manifest.json
        std::vector<std::pair<std::string, std::string>> files;
        std::string message;
    };
    // Messages begin with the temporary folder's path, so each is matched by a part of it. A
    // missing manifest is matched only up to the system's reason, whose wording can differ. In the
    // last case index.html sorts first and is accepted, so the refusal comes from tool.exe.
    const std::vector<Case> cases = {
        {"no manifest", "", {{"index.html", "x"}}, "manifest.json: "},
        {"manifest not an object", "[1]", {{"index.html", "x"}}, "manifest.json: not a JSON object"},
        {"no files", "{}", {}, "files: "},
        {"unknown kind", "{}", {{"index.html", "x"}, {"tool.exe", "MZ"}},
            "tool.exe: no content type for a name ending in \".exe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        // Created for every case, so "no files" fails on an empty folder and not on a missing one.
        std::filesystem::create_directories(dir.path() / "files");
        // The unnamed stream is closed at the end of the statement, so the bytes are on disk
        // before the folder is read.
        if (!c.manifest.empty())
            std::ofstream(dir.path() / "manifest.json") << c.manifest;
        for (const auto& [name, bytes] : c.files)
            std::ofstream(dir.path() / "files" / name) << bytes;
        const auto content = read_site_folder(dir.path());
        ASSERT_FALSE(content);
        EXPECT_NE(content.error().message().find(c.message), std::string::npos) << content.error().message();
    }
}

// The picture holds plain text because the type is chosen by the name's suffix alone. "docs" sorts
// before "index.html", which fixes the positions checked below.
TEST(DemoSiteFolder, PublishesNestedFilesUnderTheirPaths)
{
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "files" / "docs");
    std::ofstream(dir.path() / "manifest.json") << R"({"title": "t"})";
    std::ofstream(dir.path() / "files" / "index.html") << "<p>home";
    std::ofstream(dir.path() / "files" / "docs" / "a.png") << "png";
    const auto content = read_site_folder(dir.path());
    ASSERT_TRUE(content) << content.error().message();
    ASSERT_EQ(content->files.size(), 2u);
    EXPECT_EQ(content->files[0].path, "/docs/a.png");
    EXPECT_EQ(content->files[0].type, "image/png");
    EXPECT_EQ(content->files[0].encoding, testing::FileEncoding::Identity);
    EXPECT_EQ(content->files[1].path, "/index.html");
    EXPECT_EQ(content->files[1].content, "<p>home");
    EXPECT_EQ(content->extra, Json({{"title", "t"}}));
}

} // namespace
} // namespace vorlen::demo
